/*
 * Lays out a temporary resource folder with an executable and a weights file, then installs a
 * locator in QuorvelRunner that answers with that folder. The locator belongs to the runner rather
 * than to a fixture, so a second fixture made while one is alive takes over from it, and
 * destroying either clears the locator for both. Input files go into a separate temporary folder.
 */
#include "FixtureTool.h"

#include "runner/QuorvelRunner.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTest>
#include <QFile>

namespace Quorvel::Testing {

FixtureTool::FixtureTool()
{
    // QFile does not create missing folders, so the directory has to exist before anything is
    // copied or written into it.
    QDir(m_resources.path()).mkpath(QuorvelRunner::toolDirectoryName);
    const QString tool = QDir(toolDirectory()).filePath(QuorvelRunner::executableName);
    QFile::copy(QStringLiteral(FAKE_QUORVEL2_PATH), tool);
    QFile::setPermissions(tool, QFile::permissions(QStringLiteral(FAKE_QUORVEL2_PATH)));
    QFile weights(weightsPath());
    weights.open(QIODevice::WriteOnly);
    weights.write("# fixture weights\n");
    useThisDirectory();
}

FixtureTool::FixtureTool(const QString &sourceToolDirectory)
{
    QDir(m_resources.path()).mkpath(QuorvelRunner::toolDirectoryName);
    const QDir source(sourceToolDirectory);
    // These are real copies, so whatever a test does to them leaves the source directory
    // untouched.
    for (const QString &name : {QuorvelRunner::executableName, QuorvelRunner::weightsFileName}) {
        const QString target = QDir(toolDirectory()).filePath(name);
        QFile::copy(source.filePath(name), target);
        QFile::setPermissions(target, QFile::permissions(source.filePath(name)));
    }
    useThisDirectory();
}

void FixtureTool::useThisDirectory()
{
    const QString dir = resourceDirectory();
    // The path is captured by value, so the locator holds no pointer to this fixture.
    QuorvelRunner::setResourceLocator([dir]() -> std::optional<QString> { return dir; });
}

FixtureTool::~FixtureTool()
{
    // This runs before the members are destroyed, so the locator is gone by the time the temporary
    // folder is deleted.
    QuorvelRunner::setResourceLocator({});
}

QString FixtureTool::resourceDirectory() const
{
    return m_resources.path();
}

QString FixtureTool::toolDirectory() const
{
    return QDir(m_resources.path()).filePath(QuorvelRunner::toolDirectoryName);
}

QString FixtureTool::weightsPath() const
{
    return QDir(toolDirectory()).filePath(QuorvelRunner::weightsFileName);
}

QString FixtureTool::workDirectory() const
{
    return m_work.path();
}

FileLocation FixtureTool::input(const QString &name, const QString &scenario) const
{
    const QString path = QDir(m_work.path()).filePath(name);
    QFile file(path);
    // Truncate lets a test reuse a name: the new scenario replaces the old one entirely.
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(scenario.toUtf8());
    return FileLocation(path);
}

void FixtureTool::useNoResources()
{
    QuorvelRunner::setResourceLocator([]() -> std::optional<QString> { return std::nullopt; });
}

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

int waitForPid(const QString &path)
{
    QDeadlineTimer deadline(20000);
    // A missing file, an empty one and text that is not a number all give 0 from toInt, so each of
    // them means keep waiting.
    while (readText(path).toInt() <= 0 && !deadline.hasExpired())
        QTest::qWait(10);
    return readText(path).toInt();
}

} // namespace Quorvel::Testing
