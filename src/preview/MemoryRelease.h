#pragma once

#include <cstddef>

namespace Quorvel {

// Hands the whole pages inside [begin, end) back to the system while the buffer that holds them
// stays allocated; reading them afterwards gives zeros. Lets a picture be made from a large
// buffer that is consumed front to back without the two ever being held in full at once.
// Does nothing where the system offers no such call.
void releaseConsumedPages(const void *begin, const void *end);

} // namespace Quorvel
