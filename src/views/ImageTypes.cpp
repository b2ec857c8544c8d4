/*
 * Decides by name which files are images, from glob patterns collected once out of Qt's MIME
 * database. The dialog filters and the file check both build on globPatterns, so they accept the
 * same names. The pattern list, the extension list and the compiled matchers are function-local
 * statics, built on first use and then kept for the rest of the run.
 */
#include "views/ImageTypes.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>

#include <algorithm>

namespace Quorvel {

namespace {
bool isImageName(const QString &mimeName)
{
    return mimeName.startsWith(QLatin1String("image/"));
}

// FITS is filed as "application/fits" with "image/fits" only as an alias, so the aliases count.
bool isImageType(const QMimeType &type)
{
    const QStringList aliases = type.aliases();
    return isImageName(type.name()) || std::any_of(aliases.cbegin(), aliases.cend(), isImageName);
}
} // namespace

const QStringList &ImageTypes::globPatterns()
{
    static const QStringList patterns = [] {
        QStringList all;
        const QList<QMimeType> types = QMimeDatabase().allMimeTypes();
        for (const QMimeType &type : types) {
            if (isImageType(type))
                all += type.globPatterns();
        }
        all.sort();
        all.removeDuplicates();
        return all;
    }();
    return patterns;
}

const QStringList &ImageTypes::engineExtensions()
{
    static const QStringList extensions = {QStringLiteral("fits"), QStringLiteral("fit"), QStringLiteral("fts"),
                                           QStringLiteral("tif"),  QStringLiteral("tiff"), QStringLiteral("png"),
                                           QStringLiteral("jpg"),  QStringLiteral("jpeg")};
    return extensions;
}

namespace {
QString bothCases(const QStringList &patterns)
{
    QStringList both;
    for (const QString &pattern : patterns) {
        both.append(pattern.toLower());
        // A pattern without letters after the dot, such as "*.001", has no second form.
        if (pattern.toUpper() != pattern.toLower())
            both.append(pattern.toUpper());
    }
    // A list that holds both "*.c" and "*.C" would otherwise yield each form twice.
    both.removeDuplicates();
    // Qt's file dialog expects the patterns of a filter inside the parentheses, separated by
    // spaces.
    return both.join(QLatin1Char(' '));
}
} // namespace

QStringList ImageTypes::nameFilters()
{
    QStringList engine;
    for (const QString &extension : engineExtensions())
        engine.append(QStringLiteral("*.") + extension);
    return {tr("FITS, TIFF, PNG and JPEG images (%1)").arg(bothCases(engine)),
            tr("All images (%1)").arg(bothCases(globPatterns()))};
}

bool ImageTypes::isImageFile(const QString &path)
{
    // Photographers' files often come with upper-case extensions straight from the camera.
    static const QList<QRegularExpression> matchers = [] {
        QList<QRegularExpression> list;
        for (const QString &pattern : globPatterns()) {
            // The conversion anchors the expression, so "*.fit" matches "a.fit" but not "a.fits".
            list.append(QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
                                           QRegularExpression::CaseInsensitiveOption));
        }
        return list;
    }();
    // The directories must go first, because "*" in a converted wildcard does not match a path
    // separator.
    const QString name = QFileInfo(path).fileName();
    for (const QRegularExpression &matcher : matchers) {
        if (matcher.match(name).hasMatch())
            return true;
    }
    return false;
}

} // namespace Quorvel
