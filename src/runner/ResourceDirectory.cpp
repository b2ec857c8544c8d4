/*
 * Looks up the folder through a replaceable locator, falling back to a fixed place relative to the
 * executable's directory.
 */
#include "runner/ResourceDirectory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace Quorvel::QuorvelRunner {

namespace {
ResourceLocator &locatorOverride()
{
    static ResourceLocator locator;
    return locator;
}

std::optional<QString> defaultResourceDirectory()
{
    const QDir binDir(QCoreApplication::applicationDirPath());
#ifdef Q_OS_MACOS
    const QString candidate = binDir.filePath(QStringLiteral("../Resources"));
#else
    const QString candidate = binDir.filePath(QStringLiteral("../share/quorvel"));
#endif
    const QFileInfo info(candidate);
    if (!info.isDir())
        return std::nullopt;
    // Resolves the ".." textually: /opt/x/bin/../share/quorvel becomes /opt/x/share/quorvel.
    return QDir::cleanPath(info.absoluteFilePath());
}
} // namespace

std::optional<QString> resourceDirectory()
{
    // A set locator has the last word: its nullopt is returned as it is, without trying the
    // default.
    if (const ResourceLocator &locator = locatorOverride())
        return locator();
    return defaultResourceDirectory();
}

void setResourceLocator(ResourceLocator locator)
{
    locatorOverride() = std::move(locator);
}

} // namespace Quorvel::QuorvelRunner
