#pragma once

#include "model/FileLocation.h"

namespace Quorvel {

// Access to a file the user chose in the file-open dialog. Each queued file holds one grant
// from the moment it is queued until it leaves the queue.
//
// Desktop Linux has no per-file sandbox grants, so the default grants every request and
// ending a grant does nothing. A sandboxing layer (or a test) overrides both.
class FileAccess
{
public:
    virtual ~FileAccess();

    // Begins access to location; false when access is refused.
    virtual bool beginAccess(const FileLocation &location);
    // Ends one grant begun by beginAccess.
    virtual void endAccess(const FileLocation &location);
};

} // namespace Quorvel
