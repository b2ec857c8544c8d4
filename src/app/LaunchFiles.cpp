#include "LaunchFiles.h"

#include "views/ImageTypes.h"

#include <QFileInfo>

namespace Quorvel {

LaunchFiles LaunchFiles::fromArguments(const QStringList &arguments, const QDir &workingDirectory)
{
    LaunchFiles launch;
    for (const QString &argument : arguments) {
        // Only "." and ".." are folded, as the dialog hands back its paths; links stay as typed,
        // so "./a.fits" and "a.fits" are one queued file.
        const QString path = QDir::cleanPath(workingDirectory.absoluteFilePath(argument));
        const QFileInfo info(path);
        if (!info.exists())
            launch.messages.append(tr("%1: no such file").arg(argument));
        else if (info.isDir())
            launch.messages.append(tr("%1: is a folder, not an image file").arg(argument));
        else if (!ImageTypes::isImageFile(path))
            launch.messages.append(tr("%1: not an image file").arg(argument));
        else
            launch.files.append(FileLocation(path));
    }
    return launch;
}

} // namespace Quorvel
