#pragma once

#include "views/SymbolIcon.h"
#include "views/ThemeColors.h"

#include <QString>

namespace Quorvel {

// How the status line presents a summary: failures and warnings stand out from success.
// The words are matched exactly as the batch writes them, case included.
class StatusStyle
{
public:
    static Symbol statusIcon(const QString &message);
    static NamedColor statusColor(const QString &message);
};

} // namespace Quorvel
