#include "views/DialogFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace Quorvel {

namespace {
const QString lastFolderKey = QStringLiteral("fileDialog/lastFolder");

bool isFolder(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}
} // namespace

QString DialogFolder::startFolder()
{
    // A remembered folder may be gone since (an unplugged disk, a tidied night folder).
    const QString remembered = QSettings().value(lastFolderKey).toString();
    if (isFolder(remembered))
        return remembered;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (isFolder(pictures))
        return pictures;
    return QDir::homePath();
}

void DialogFolder::remember(const FileLocation &file)
{
    QSettings().setValue(lastFolderKey, file.deletingLastPathComponent().path());
}

} // namespace Quorvel
