// Whether two command-line paths lead to the same file, judged by what they
// lead to rather than by how they are spelled: writing one output over the
// input, or the mask over the starless image, would lose a user's data.
#pragma once

#include "arguments.h"

#include <string>
#include <sys/types.h>

namespace quorvel2 {

// A file that exists is its device and inode (symbolic and hard links lead
// there too); one that does not yet exist is the absolute path it would get,
// with ".", ".." and linked folders resolved as the kernel would resolve them.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;

    bool operator==(const FileIdentity &o) const
    {
        return exists == o.exists && (exists ? device == o.device && inode == o.inode : path == o.path);
    }
};

FileIdentity identityOf(const std::string &path);

// The usage error for the first clash among IN, OUT and MASK; empty when they
// are three different files.  Only looks at the file system: opens nothing.
std::string distinctFilesError(const Arguments &a);

} // namespace quorvel2
