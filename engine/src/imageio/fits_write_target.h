// Where the FITS writer puts a new file.  cfitsio creates only files that do
// not exist yet, but the engine hands its writers files it has already opened
// (an unnamed file reached through /proc/self/fd, or a reserved temporary), so
// the FITS writer opens its target through a driver that truncates an existing
// file instead of refusing it.
#pragma once

#include <fitsio.h>

#include <string>

namespace quorvel2 {

// fits_create_diskfile() that also accepts an existing file, which it empties.
// `path` is used as it is: no cfitsio file-name syntax is read from it.
int createFitsFile(fitsfile **f, const std::string &path, int *status);

} // namespace quorvel2
