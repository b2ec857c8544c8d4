/*
 * Keeps no record of grants, so unpaired calls go unnoticed here.
 */
#include "model/FileAccess.h"

namespace Quorvel {

FileAccess::~FileAccess() = default;

bool FileAccess::beginAccess(const FileLocation &)
{
    return true;
}

void FileAccess::endAccess(const FileLocation &) {}

} // namespace Quorvel
