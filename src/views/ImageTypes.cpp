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

QString ImageTypes::nameFilter()
{
    return tr("Images (%1)").arg(globPatterns().join(QLatin1Char(' ')));
}

bool ImageTypes::isImageFile(const QString &path)
{
    // Photographers' files often come with upper-case extensions straight from the camera.
    static const QList<QRegularExpression> matchers = [] {
        QList<QRegularExpression> list;
        for (const QString &pattern : globPatterns()) {
            list.append(QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
                                           QRegularExpression::CaseInsensitiveOption));
        }
        return list;
    }();
    const QString name = QFileInfo(path).fileName();
    for (const QRegularExpression &matcher : matchers) {
        if (matcher.match(name).hasMatch())
            return true;
    }
    return false;
}

} // namespace Quorvel
