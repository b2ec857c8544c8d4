#pragma once

#include <QString>

#include <optional>

namespace Quorvel {

// Parsing and repair of the stride as typed in the stride field.
namespace StrideText {

inline constexpr qint64 minimum = 2;
inline constexpr qint64 maximum = 512;
inline const QString defaultText = QStringLiteral("384");

// The whole text as a decimal 64-bit signed integer: one optional sign and one or more ASCII
// digits, nothing else (no spaces, no grouping, no other digits). Absent when it does not fit.
std::optional<qint64> parseInteger(QStringView text);

// The stride the text stands for: an even integer from 2 to 512, or absent.
std::optional<qint64> value(QStringView text);

// The text repaired into a valid stride: not a number becomes the default, other numbers are
// limited to 2..512 and lowered to an even value.
QString repaired(QStringView text);

} // namespace StrideText
} // namespace Quorvel
