/*
 * Sorts a message by its opening words and maps the result to an icon and a colour, which agree
 * because both use kindOf.
 */
#include "views/StatusStyle.h"

namespace Quorvel {

namespace {
enum class Kind { Failure, Caution, Success };

// "Cancelled" needs no colon, unlike the other two. Text with no known prefix, even an empty one,
// counts as Success, so a new kind of failure message needs a prefix listed here.
Kind kindOf(const QString &message)
{
    if (message.startsWith(QLatin1String("Error:")))
        return Kind::Failure;
    if (message.startsWith(QLatin1String("Warning:")) || message.startsWith(QLatin1String("Cancelled")))
        return Kind::Caution;
    return Kind::Success;
}
} // namespace

Symbol StatusStyle::statusIcon(const QString &message)
{
    switch (kindOf(message)) {
    case Kind::Failure:
        return Symbol::XmarkCircleFill;
    case Kind::Caution:
        return Symbol::ExclamationmarkCircleFill;
    case Kind::Success:
        break;
    }
    return Symbol::CheckmarkCircleFill;
}

NamedColor StatusStyle::statusColor(const QString &message)
{
    switch (kindOf(message)) {
    case Kind::Failure:
        return NamedColor::Red;
    case Kind::Caution:
        return NamedColor::Orange;
    case Kind::Success:
        break;
    }
    return NamedColor::Green;
}

} // namespace Quorvel
