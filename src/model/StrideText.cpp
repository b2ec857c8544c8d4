/*
 * Reads the typed stride strictly or bends it into a valid one. Both value and repaired rest on
 * parseInteger, so overflowing text counts as no number.
 */
#include "model/StrideText.h"

#include <algorithm>
#include <limits>

namespace Quorvel::StrideText {

std::optional<qint64> parseInteger(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        i = 1;
    }
    if (i == text.size())
        return std::nullopt;

    // Accumulate towards the negative side, which holds one more value than the positive one.
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Division rounds towards zero, so this refuses just what would overflow: after
        // 922337203685477580 a digit 8 still fits, a 9 does not.
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // The lowest value has no positive counterpart, so negating it would overflow.
    if (value == lowest)
        return std::nullopt;
    return -value;
}

std::optional<qint64> value(QStringView text)
{
    const std::optional<qint64> parsed = parseInteger(text);
    if (!parsed || *parsed < minimum || *parsed > maximum || *parsed % 2 != 0)
        return std::nullopt;
    return parsed;
}

QString repaired(QStringView text)
{
    const std::optional<qint64> parsed = parseInteger(text);
    if (!parsed)
        return defaultText;
    qint64 limited = std::clamp(*parsed, minimum, maximum);
    // Lowering cannot leave the range because the minimum is even: 3 becomes 2.
    if (limited % 2 != 0)
        --limited;
    return QString::number(limited);
}

} // namespace Quorvel::StrideText
