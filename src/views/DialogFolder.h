#pragma once

#include "model/FileLocation.h"

#include <QString>

namespace Quorvel {

// Where the file-open dialog starts: the folder of the files added last, remembered across runs
// in the user's settings; else the user's Pictures folder; else the home folder. Never the folder
// the app happened to be started from, which is rarely where the images are.
class DialogFolder
{
public:
    static QString startFolder();
    // Remembers the folder that holds file, for this and later runs.
    static void remember(const FileLocation &file);
};

} // namespace Quorvel
