#pragma once

#include <cstddef>

namespace Quorvel {

// Hands the whole pages inside [begin, end) back to the system while the buffer that holds them
// stays allocated; reading them afterwards gives zeros. Lets a picture be made from a large
// buffer that is consumed front to back without the two ever being held in full at once.
// Does nothing where the system offers no such call.
void releaseConsumedPages(const void *begin, const void *end);

// Makes every block of a megabyte or more go back to the system as soon as it is freed. The
// allocator otherwise raises that bound to 32 MB once such a block was freed, and keeps blocks
// below it for later: the reduced reads' buffers of tens of megabytes would then stay with the
// process on top of the full reads' peak. Once per process; does nothing where the allocator
// has no such setting.
void returnLargeBlocksWhenFreed();

} // namespace Quorvel
