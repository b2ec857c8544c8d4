/*
 * Loads the app's own catalogue and Qt's, each into a translator that the application object owns,
 * and installs only those that loaded.
 */
#include "Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace Quorvel {

void Translations::install(QCoreApplication &application, const QLocale &locale)
{
    auto *own = new QTranslator(&application);
    const QString folder = QStringLiteral(":/i18n");
    if (own->load(locale, QStringLiteral("quorvel"), QStringLiteral("_"), folder) ||
        own->load(QStringLiteral("quorvel_en"), folder))
        QCoreApplication::installTranslator(own);
    // Qt asks the translator installed last first, so this one is consulted before the app's own.
    auto *qt = new QTranslator(&application);
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
}

} // namespace Quorvel
