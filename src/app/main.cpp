#include "LaunchFiles.h"
#include "QuorvelApp.h"
#include "Translations.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QIcon>
#include <QLocale>

#include <cstdio>

namespace {
QIcon applicationIcon()
{
    QIcon bundled;
    for (int size : {16, 32, 48, 64, 128, 256})
        bundled.addFile(QStringLiteral(":/icons/quorvel-%1.png").arg(size), QSize(size, size));
    return QIcon::fromTheme(QStringLiteral("io.github.quorvel.Quorvel"), bundled);
}

// The files to queue at launch. QApplication has already taken its own options (-platform,
// -style...) out of the arguments; --help and --version end the process here.
QList<Quorvel::FileLocation> launchFiles(const QApplication &application)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(Quorvel::LaunchFiles::tr("Removes the stars from astronomical images."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("files"),
                                 Quorvel::LaunchFiles::tr("Images to queue; without any, the file dialog opens."),
                                 QStringLiteral("[FILE...]"));
    parser.process(application);
    const Quorvel::LaunchFiles launch =
        Quorvel::LaunchFiles::fromArguments(parser.positionalArguments(), QDir::current());
    for (const QString &message : launch.messages)
        std::fprintf(stderr, "quorvel: %s\n", message.toLocal8Bit().constData());
    return launch.files;
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    // Settings land in ~/.config/Quorvel/Quorvel.conf.
    QApplication::setOrganizationName(QStringLiteral("Quorvel"));
    // No display name: Qt would append it to every window title, which already starts with it.
    QApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quorvel.Quorvel"));
    QApplication::setWindowIcon(applicationIcon());
    Quorvel::Translations::install(application, QLocale());
    const QList<Quorvel::FileLocation> files = launchFiles(application);
    Quorvel::QuorvelApp app;
    return app.exec(files);
}
