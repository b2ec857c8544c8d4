// A FITS header is checked card by card before cfitsio reads it: cfitsio
// trusts what it parses (it sizes lists from counts, divides by sizes, copies
// values into fixed buffers), and a damaged card has led it into memory it
// never set or owned.
#pragma once

#include <string>

#include <sys/types.h>

namespace quorvel2::io {

// What is wrong with the header that starts at byte `start` of the file open
// as `fd`, or an empty string when nothing is.  `primary` for the file's first
// header (SIMPLE), otherwise an extension's (XTENSION).  A header cut short is
// left for cfitsio to report.
std::string checkHeader(int fd, off_t start, bool primary);

} // namespace quorvel2::io
