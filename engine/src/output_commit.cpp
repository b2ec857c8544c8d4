#include "output_commit.h"

#include "cancel_signals.h"
#include "temp_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace quorvel2 {
namespace {

// An unnamed file takes its name with a link when the name is free; over an
// earlier file it needs a name of its own first, which a rename then moves
// over the earlier one in one atomic step.
std::string giveName(OutputFile &f, int &counter)
{
    const std::string &final = f.finalPath();
    std::string source = f.temporaryPath();
    int slot = -1;
    if (f.isUnnamed()) {
        if (f.linkAs(final))
            return {};
        if (errno != EEXIST)
            return f.cannotWrite(std::strerror(errno));
        for (int tries = 0; tries < 100 && slot < 0; ++tries) {
            source = temporaryPathFor(final, 100 + counter++);
            slot = rememberForCleanup(source);
            if (slot < 0)
                return f.cannotWrite(std::strerror(ENAMETOOLONG));
            if (!f.linkAs(source)) {
                const int err = errno;
                forgetCleanup(slot);
                slot = -1;
                if (err != EEXIST)
                    return f.cannotWrite(std::strerror(err));
            }
        }
        if (slot < 0)
            return f.cannotWrite("no free temporary name beside it");
    }
    const bool renamed = ::rename(source.c_str(), final.c_str()) == 0;
    const int err = errno;
    if (f.isUnnamed()) {
        if (!renamed)
            ::unlink(source.c_str());
        forgetCleanup(slot);
    } else if (renamed) {
        f.temporaryNameTaken();
    }
    return renamed ? std::string() : f.cannotWrite(std::strerror(err));
}

} // namespace

std::string commitOutputs(OutputFile &output, OutputFile &mask)
{
    // The renames are a few system calls a cancel must not cut in half.
    CancelsHeld held;
    int counter = 0;
    for (OutputFile *f : {&output, &mask})
        if (std::string error = giveName(*f, counter); !error.empty())
            return error;
    return {};
}

} // namespace quorvel2
