#include "runner/Utf8StreamDecoder.h"

namespace Quorvel {

namespace {
constexpr char16_t replacement = 0xFFFD;

void appendCodePoint(QString &text, char32_t codePoint)
{
    if (codePoint < 0x10000) {
        text.append(QChar(char16_t(codePoint)));
    } else {
        const char32_t v = codePoint - 0x10000;
        text.append(QChar(char16_t(0xD800 + (v >> 10))));
        text.append(QChar(char16_t(0xDC00 + (v & 0x3FF))));
    }
}
} // namespace

QString Utf8StreamDecoder::decode(QByteArrayView block)
{
    QString text;
    text.reserve(block.size());
    for (qsizetype i = 0; i < block.size();) {
        const auto byte = static_cast<unsigned char>(block[i]);
        if (m_needed == 0) {
            ++i;
            if (byte < 0x80) {
                text.append(QChar(char16_t(byte)));
            } else if (byte >= 0xC2 && byte <= 0xDF) {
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
                text.append(QChar(replacement));
            }
            continue;
        }
        if (byte < m_lower || byte > m_upper) {
            // The sequence so far is a maximal invalid subpart: replace it and look at this
            // byte again as the start of something new.
            text.append(QChar(replacement));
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
            appendCodePoint(text, m_codePoint);
    }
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
