#include "runner/Utf8StreamDecoder.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Quorvel {

namespace {
constexpr char16_t replacement = 0xFFFD;

char16_t *appendCodePoint(char16_t *out, char32_t codePoint)
{
    if (codePoint < 0x10000) {
        *out++ = char16_t(codePoint);
    } else {
        const char32_t v = codePoint - 0x10000;
        *out++ = char16_t(0xD800 + (v >> 10));
        *out++ = char16_t(0xDC00 + (v & 0x3FF));
    }
    return out;
}

// Widens the run of ASCII bytes at bytes[i] on, up to the first other byte or size.
void widenAscii(const unsigned char *bytes, qsizetype &i, qsizetype size, char16_t *&out)
{
#if defined(__SSE2__)
    // Sixteen bytes at a time while none has its high bit set.
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= size) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        if (_mm_movemask_epi8(block) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(block, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpackhi_epi8(block, zero));
        i += 16;
        out += 16;
    }
#endif
    while (i < size && bytes[i] < 0x80)
        *out++ = bytes[i++];
}
} // namespace

QString Utf8StreamDecoder::decode(QByteArrayView block)
{
    // No byte gives more than one UTF-16 unit, except that the bytes completing a character
    // begun in the last block can give two, and the first byte after an unfinished sequence
    // can give its U+FFFD besides its own unit.
    QString text(block.size() + 2, Qt::Uninitialized);
    char16_t *const begin = reinterpret_cast<char16_t *>(text.data());
    char16_t *out = begin;
    const auto *bytes = reinterpret_cast<const unsigned char *>(block.data());
    const qsizetype size = block.size();
    for (qsizetype i = 0; i < size;) {
        if (m_needed == 0) {
            // Plain ASCII, by far the most of what a tool prints, is widened in bulk.
            widenAscii(bytes, i, size, out);
            if (i == size)
                break;
            const unsigned char byte = bytes[i++];
            if (byte >= 0xC2 && byte <= 0xDF) {
                m_needed = 1;
                m_codePoint = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                m_needed = 2;
                m_codePoint = byte & 0x0F;
                m_lower = byte == 0xE0 ? 0xA0 : 0x80; // no overlong forms
                m_upper = byte == 0xED ? 0x9F : 0xBF; // no surrogates
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                m_needed = 3;
                m_codePoint = byte & 0x07;
                m_lower = byte == 0xF0 ? 0x90 : 0x80; // no overlong forms
                m_upper = byte == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
            } else {
                *out++ = replacement;
            }
            continue;
        }
        const unsigned char byte = bytes[i];
        if (byte < m_lower || byte > m_upper) {
            // The sequence so far is a maximal invalid subpart: replace it and look at this
            // byte again as the start of something new.
            *out++ = replacement;
            m_needed = 0;
            m_lower = 0x80;
            m_upper = 0xBF;
            continue;
        }
        ++i;
        m_lower = 0x80;
        m_upper = 0xBF;
        m_codePoint = (m_codePoint << 6) | (byte & 0x3F);
        if (--m_needed == 0)
            out = appendCodePoint(out, m_codePoint);
    }
    text.truncate(out - begin);
    return text;
}

QString Utf8StreamDecoder::finish()
{
    if (m_needed == 0)
        return QString();
    m_needed = 0;
    m_lower = 0x80;
    m_upper = 0xBF;
    return QString(QChar(replacement));
}

QString Utf8StreamDecoder::decodeAll(QByteArrayView bytes)
{
    Utf8StreamDecoder decoder;
    QString text = decoder.decode(bytes);
    text += decoder.finish();
    return text;
}

} // namespace Quorvel
