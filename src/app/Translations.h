#pragma once

class QCoreApplication;
class QLocale;

namespace Quorvel {

// The catalogues of the app's own labels, compiled into the app, and Qt's own for its dialogs.
class Translations
{
public:
    // Installs the catalogue for locale's languages, or the English one when there is none:
    // English carries the plural forms ("1 file", "3 files") that the source texts leave open.
    static void install(QCoreApplication &application, const QLocale &locale);
};

} // namespace Quorvel
