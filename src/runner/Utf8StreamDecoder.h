#pragma once

#include <QByteArray>
#include <QString>

namespace Quorvel {

// Decodes one byte stream as UTF-8 block by block.
//
// A pipe hands over whatever bytes are there, so a block can end in the middle of a character.
// The decoder keeps such an incomplete sequence and finishes it with the next block; bytes that
// can never be part of valid UTF-8 become U+FFFD, one per maximal invalid subpart, as the
// Unicode standard recommends. How the stream is cut into blocks never changes the text:
// decoding the blocks one by one and then calling finish() gives exactly what decoding the
// whole stream at once gives.
// Not QStringDecoder: after invalid bytes its text depends on where the stream was cut.
class Utf8StreamDecoder
{
public:
    // Decodes block; an incomplete sequence at its end is kept for the next call.
    QString decode(QByteArrayView block);
    // Ends the stream: a kept incomplete sequence becomes one U+FFFD.
    QString finish();

    // Decodes a whole stream at once.
    static QString decodeAll(QByteArrayView bytes);

private:
    char32_t m_codePoint = 0;
    int m_needed = 0;      // continuation bytes still expected
    unsigned char m_lower = 0x80; // allowed range of the next continuation byte
    unsigned char m_upper = 0xBF;
};

} // namespace Quorvel
