// Names an output has on its way to its own: short, whatever the output's
// name (a legal 255-byte name leaves no room for a suffix), hidden, and
// recognisably one process's temporary for one output:
//
//   .q2tmp-HASH-PID-N    HASH: 8 hex digits of the output's file name
#pragma once

#include <string>

namespace quorvel2 {

std::string folderOf(const std::string &path);
std::string fileNameOf(const std::string &path);

// The n-th temporary name of this process for `finalPath`, in its folder.
std::string temporaryPathFor(const std::string &finalPath, int n);

// Removes the temporaries an earlier run left for `finalPath` when its
// process is gone: killed outright, or the machine lost power.  Those of
// running processes stay.  Also knows the longer names earlier versions used
// (NAME.q2tmp-PID-N).
void removeStaleTemporaries(const std::string &finalPath);

} // namespace quorvel2
