#include "views/ImageTypes.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>

namespace Quorvel {

const QStringList &ImageTypes::globPatterns()
{
    static const QStringList patterns = [] {
        QStringList all;
        const QList<QMimeType> types = QMimeDatabase().allMimeTypes();
        for (const QMimeType &type : types) {
            if (type.name().startsWith(QLatin1String("image/")))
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
