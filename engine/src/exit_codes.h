// The engine's exit statuses: the app reports a failed file by this number.
#pragma once

namespace quorvel2 {

enum ExitCode {
    kExitOk = 0,
    kExitUsage = 2,
    kExitParams = 3,
    kExitInput = 4,
    kExitProcessing = 5,
    kExitOutput = 6,
};

} // namespace quorvel2
