/*
 * Gives a test its own engine folder: the constructor copies the tool and its weights into a
 * temporary directory and points the runner's static locator there, and the destructor resets that
 * locator.
 */
#include "EngineResources.h"

#include "runner/QuorvelRunner.h"

#include <QDir>
#include <QFile>

namespace Quorvel::Testing {

EngineResources::EngineResources()
{
    // Must come first, since QFile::copy does not create missing folders.
    QDir(m_resources.path()).mkpath(QuorvelRunner::toolDirectoryName);
    const QDir built(QStringLiteral(QUORVEL_TOOL_DIR_PATH));
    for (const QString &name : {QuorvelRunner::executableName, QuorvelRunner::weightsFileName}) {
        const QString target = QDir(toolDirectory()).filePath(name);
        QFile::copy(built.filePath(name), target);
        QFile::setPermissions(target, QFile::permissions(built.filePath(name)));
    }
    const QString dir = m_resources.path();
    // The lambda holds its own copy of the path, not a pointer to this object.
    QuorvelRunner::setResourceLocator([dir]() -> std::optional<QString> { return dir; });
}

EngineResources::~EngineResources()
{
    QuorvelRunner::setResourceLocator({});
}

QString EngineResources::toolDirectory() const
{
    return QDir(m_resources.path()).filePath(QuorvelRunner::toolDirectoryName);
}

QString EngineResources::weightsPath() const
{
    return QDir(toolDirectory()).filePath(QuorvelRunner::weightsFileName);
}

} // namespace Quorvel::Testing
