/*
 * Splits and joins paths purely as text, without touching the disk. The splits all start from
 * nameStart, and both extension methods share extensionDotIndex, so base name and extension agree
 * on the same dot.
 */
#include "model/FileLocation.h"

namespace Quorvel {

namespace {
qsizetype nameStart(const QString &path)
{
    return path.lastIndexOf(QLatin1Char('/')) + 1;
}
} // namespace

FileLocation FileLocation::deletingLastPathComponent() const
{
    const qsizetype start = nameStart(m_path);
    if (start <= 0)
        return FileLocation();
    // For "/a" the cut below would leave an empty path, so the root is returned by name.
    if (start == 1)
        return FileLocation(QStringLiteral("/"));
    return FileLocation(m_path.left(start - 1));
}

QString FileLocation::lastPathComponent() const
{
    return m_path.mid(nameStart(m_path));
}

qsizetype FileLocation::extensionDotIndex() const
{
    const qsizetype start = nameStart(m_path);
    const qsizetype dot = m_path.lastIndexOf(QLatin1Char('.'));
    // In "/d.x/orion" the dot at 2 lies before the name's start at 5, so there is no extension.
    return dot > start ? dot : -1;
}

QString FileLocation::pathExtension() const
{
    const qsizetype dot = extensionDotIndex();
    return dot < 0 ? QString() : m_path.mid(dot + 1);
}

FileLocation FileLocation::deletingPathExtension() const
{
    const qsizetype dot = extensionDotIndex();
    return dot < 0 ? *this : FileLocation(m_path.left(dot));
}

FileLocation FileLocation::appendingPathComponent(const QString &name) const
{
    if (m_path.endsWith(QLatin1Char('/')))
        return FileLocation(m_path + name);
    return FileLocation(m_path + QLatin1Char('/') + name);
}

} // namespace Quorvel
