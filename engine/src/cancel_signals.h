// How the engine ends when it is asked to stop.  SIGINT, SIGTERM, SIGHUP and
// SIGQUIT remove every named temporary file the run has made, then end the
// process by the same signal, so whoever started it sees a cancel and finds
// nothing new on disk.  SIGPIPE is ignored: a reader of standard output that
// went away must not cost the outputs (see console.h).
#pragma once

#include <string>

namespace quorvel2 {

void installCancelHandlers();

// Names a cancel removes.  Registration copies the path into fixed storage a
// signal handler can read; it fails (returns -1) only for absurd lengths or
// when every slot is taken.
int rememberForCleanup(const std::string &path);
void forgetCleanup(int slot);

// While one exists, a cancel waits: the outputs' final renames are a few
// system calls that must not be cut in half.  Its end carries out a cancel
// that came meanwhile.
class CancelsHeld {
public:
    CancelsHeld();
    ~CancelsHeld();
    CancelsHeld(const CancelsHeld &) = delete;
    CancelsHeld &operator=(const CancelsHeld &) = delete;
};

} // namespace quorvel2
