// Streaming UTF-8 decoding must not depend on where the pipe cuts the stream.
//
// The first bytes of the input choose the cut points, the rest is the stream. Checked, aborting on
// any difference:
//  - decoding block by block, then finish(), gives exactly decodeAll() of the whole stream;
//  - decodeAll() agrees with a plain reference decoder written here from the definition of
//    well-formed UTF-8 (each maximal invalid subpart becomes one U+FFFD);
//  - valid UTF-8 comes out exactly as QString::fromUtf8 reads it: valid text is never lost
//    (a leading byte order mark, which QString::fromUtf8 drops, is kept);
//  - the result is well-formed UTF-16, and decoding its UTF-8 encoding again changes nothing.

#include "runner/Utf8StreamDecoder.h"

#include <QByteArray>
#include <QString>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

using Quorvel::Utf8StreamDecoder;

namespace {

// Allowed range of the second byte for a lead byte, 0 when the byte cannot start a sequence
// (Unicode Table 3-7, well-formed UTF-8 byte sequences).
struct Lead
{
    int length;
    unsigned char lo, hi;
};

Lead leadOf(unsigned char b)
{
    if (b < 0x80)
        return {1, 0, 0};
    if (b >= 0xC2 && b <= 0xDF)
        return {2, 0x80, 0xBF};
    if (b == 0xE0)
        return {3, 0xA0, 0xBF};
    if (b == 0xED)
        return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF)
        return {3, 0x80, 0xBF};
    if (b == 0xF0)
        return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3)
        return {4, 0x80, 0xBF};
    if (b == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// Decodes from the definition: at each position take the longest prefix of a well-formed
// sequence; a complete one is a character, an incomplete or empty one is a maximal invalid
// subpart (at least one byte) and becomes one U+FFFD.
QString referenceDecode(const std::vector<unsigned char> &s, bool *valid)
{
    QString out;
    *valid = true;
    std::size_t i = 0;
    while (i < s.size()) {
        const Lead lead = leadOf(s[i]);
        if (lead.length == 1) {
            out += QChar(char16_t(s[i]));
            ++i;
            continue;
        }
        std::size_t matched = lead.length == 0 ? 0 : 1;
        for (int k = 1; lead.length > 0 && k < lead.length && i + k < s.size(); ++k) {
            const unsigned char lo = k == 1 ? lead.lo : 0x80, hi = k == 1 ? lead.hi : 0xBF;
            if (s[i + k] < lo || s[i + k] > hi)
                break;
            ++matched;
        }
        if (lead.length > 0 && matched == std::size_t(lead.length)) {
            char32_t cp = s[i] & (lead.length == 2 ? 0x1F : lead.length == 3 ? 0x0F : 0x07);
            for (int k = 1; k < lead.length; ++k)
                cp = (cp << 6) | (s[i + k] & 0x3F);
            // By hand: QString::fromUcs4 drops a byte order mark, and U+FEFF is text here.
            if (cp < 0x10000) {
                out += QChar(char16_t(cp));
            } else {
                out += QChar(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
                out += QChar(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            }
            i += matched;
        } else {
            *valid = false;
            out += QChar(0xFFFD);
            i += matched == 0 ? 1 : matched;
        }
    }
    return out;
}

bool isWellFormedUtf16(const QString &s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate()) {
            if (i + 1 >= s.size() || !s[i + 1].isLowSurrogate())
                return false;
            ++i;
        } else if (s[i].isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

[[noreturn]] void fail(const char *what, const QByteArray &bytes, const QString &expected, const QString &actual)
{
    std::fprintf(stderr, "UTF-8 decoding mismatch: %s\n  bytes:    %s\n  expected: %s\n  actual:   %s\n", what,
                 bytes.toHex(' ').constData(), expected.toUtf8().toHex(' ').constData(),
                 actual.toUtf8().toHex(' ').constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    // Up to 15 cut points, each as a distance from the previous one.
    const int cuts = provider.ConsumeIntegralInRange<int>(0, 15);
    std::vector<std::size_t> steps;
    for (int i = 0; i < cuts; ++i)
        steps.push_back(provider.ConsumeIntegralInRange<std::size_t>(0, 16));
    const std::vector<unsigned char> stream = provider.ConsumeRemainingBytes<unsigned char>();
    const QByteArray bytes(reinterpret_cast<const char *>(stream.data()), qsizetype(stream.size()));

    const QString whole = Utf8StreamDecoder::decodeAll(bytes);

    Utf8StreamDecoder decoder;
    QString streamed;
    qsizetype at = 0;
    for (std::size_t step : steps) {
        const qsizetype n = std::min<qsizetype>(qsizetype(step), bytes.size() - at);
        streamed += decoder.decode(QByteArrayView(bytes).sliced(at, n));
        at += n;
    }
    streamed += decoder.decode(QByteArrayView(bytes).sliced(at));
    streamed += decoder.finish();
    if (streamed != whole)
        fail("block-by-block decoding differs from decodeAll", bytes, whole, streamed);
    // A finished decoder starts a fresh stream.
    if (decoder.decode(QByteArrayView(bytes)) + decoder.finish() != whole)
        fail("decoder reused after finish() differs from decodeAll", bytes, whole, streamed);

    bool valid = false;
    const QString reference = referenceDecode(stream, &valid);
    if (whole != reference)
        fail("decodeAll differs from the reference decoder", bytes, reference, whole);
    if (valid) {
        // QString::fromUtf8 drops a byte order mark at the very start; the stream decoder keeps it
        // as the character it is. Compare behind a leading ASCII byte so only the text counts.
        const QString qt = QString::fromUtf8(QByteArray("x") + bytes).sliced(1);
        if (whole != qt)
            fail("valid UTF-8 decodes differently from QString::fromUtf8", bytes, qt, whole);
    }
    if (!isWellFormedUtf16(whole))
        fail("result holds an unpaired surrogate", bytes, QString(), whole);
    if (Utf8StreamDecoder::decodeAll(whole.toUtf8()) != whole)
        fail("decoding the re-encoded result changes it", bytes, whole, Utf8StreamDecoder::decodeAll(whole.toUtf8()));
    return 0;
}
