#include "rice_stream.h"

#include <algorithm>

namespace quorvel2::io {

namespace {

// The bytes of a tile, read one at a time; false once they are used up.
class ByteReader
{
public:
    ByteReader(const std::uint8_t *bytes, std::size_t size)
        : m_bytes(bytes)
        , m_size(size)
    {
    }
    bool next(std::uint32_t &out)
    {
        if (m_at >= m_size)
            return false;
        out = m_bytes[m_at++];
        return true;
    }
    bool skip(std::size_t n)
    {
        if (n > m_size - m_at)
            return false;
        m_at += n;
        return true;
    }

private:
    const std::uint8_t *m_bytes;
    std::size_t m_size, m_at = 0;
};

// The number of the highest bit set in b (1 for bit 0), 0 for none.
int highestBit(std::uint32_t b)
{
    int n = 0;
    while (b) {
        ++n;
        b >>= 1;
    }
    return n;
}

} // namespace

// The steps follow the decoder's bit for bit: `b` holds the `nbits` bits not
// used yet of the bytes read so far; only the values are left out.
bool riceStreamFits(const std::uint8_t *bytes, std::size_t size, std::size_t pixels, int blockSize, int bytesPerPixel)
{
    int fsBits = 0, fsMax = 0;
    switch (bytesPerPixel) {
    case 1: fsBits = 3, fsMax = 6; break;
    case 2: fsBits = 4, fsMax = 14; break;
    case 4: fsBits = 5, fsMax = 25; break;
    default: return false;
    }
    const int valueBits = 8 * bytesPerPixel;
    if (blockSize < 1)
        return false;
    ByteReader in(bytes, size);
    std::uint32_t b = 0;
    if (!in.skip(std::size_t(bytesPerPixel)) || !in.next(b)) // the first pixel as it is, then the codes
        return false;
    int nbits = 8;
    auto refill = [&]() { // until nbits is not negative
        while (nbits < 0) {
            std::uint32_t c = 0;
            if (!in.next(c))
                return false;
            b = (b << 8) | c;
            nbits += 8;
        }
        return true;
    };
    for (std::size_t i = 0; i < pixels;) {
        nbits -= fsBits;
        if (!refill())
            return false;
        const int fs = int(b >> nbits) - 1;
        b &= (1u << nbits) - 1;
        const std::size_t end = std::min(pixels, i + std::size_t(blockSize));
        if (fs < 0) { // a block of equal pixels
            i = end;
        } else if (fs == fsMax) { // differences stored as they are
            for (; i < end; ++i) {
                int k = valueBits - nbits;
                for (k -= 8; k >= 0; k -= 8)
                    if (!in.next(b))
                        return false;
                if (nbits > 0) {
                    if (!in.next(b))
                        return false;
                    b &= (1u << nbits) - 1;
                } else {
                    b = 0;
                }
            }
        } else if (fs > fsMax) {
            return false; // no code the coder writes
        } else {
            for (; i < end; ++i) {
                while (b == 0) { // the leading zeros of the difference's high part
                    nbits += 8;
                    if (!in.next(b))
                        return false;
                }
                nbits = highestBit(b) - 1;
                b ^= 1u << nbits;
                nbits -= fs;
                if (!refill())
                    return false;
                b &= (1u << nbits) - 1;
            }
        }
    }
    return true;
}

} // namespace quorvel2::io
