#pragma once

#include "model/FileLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QList>
#include <QStringList>

namespace Quorvel {

// The files named on the command line, turned into what the file-open dialog would have handed
// back: absolute locations of existing image files. The dialog cannot choose a missing file or
// a folder, so such arguments are left out, each with a message for the terminal.
class LaunchFiles
{
    Q_DECLARE_TR_FUNCTIONS(LaunchFiles)

public:
    // arguments as typed; relative ones are taken from workingDirectory.
    static LaunchFiles fromArguments(const QStringList &arguments, const QDir &workingDirectory);

    // The files to queue, in command-line order (repeats are left to the queue, which skips them).
    QList<FileLocation> files;
    // One line per argument that was left out, saying why.
    QStringList messages;
};

} // namespace Quorvel
