#pragma once

#include <QFont>

namespace Quorvel {

// The text styles of the window, derived from the body font the platform gives.
class ThemeFonts
{
public:
    static QFont headline(const QFont &body);
    static QFont caption(const QFont &body);
    static QFont medium(const QFont &font);
    static QFont monospaced();
    // Monospaced at caption size, for the file rows.
    static QFont captionMonospaced(const QFont &body);
};

} // namespace Quorvel
