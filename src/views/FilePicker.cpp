#include "views/FilePicker.h"

namespace Quorvel {

FilePicker::~FilePicker() = default;

} // namespace Quorvel
