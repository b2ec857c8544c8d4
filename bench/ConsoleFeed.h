#pragma once

// What the console benchmarks feed: consoles already full of finished lines, and the progress
// output a tool prints while it works.
#include <QString>
#include <QStringList>

namespace Quorvel::Bench {

// Finished lines adding up to at least bytes characters.
inline QString finishedLines(qint64 bytes)
{
    const QString line = QStringLiteral("tile 12/96 done: 1532 stars fitted, background 0.0213, noise 0.0019\n");
    QString text;
    text.reserve(bytes + line.size());
    while (text.size() < bytes)
        text += line;
    return text;
}

// Progress redraws with a short finished line now and then, as the tool prints them.
inline const QStringList &progressChunks()
{
    static const QStringList list = [] {
        QStringList c;
        for (int i = 0; i < 96; ++i) {
            c << QStringLiteral("\r %1% tile %2/96").arg(i * 100 / 96).arg(i + 1);
            if (i % 16 == 15)
                c << QStringLiteral("\nwrote tile %1\n").arg(i + 1);
        }
        return c;
    }();
    return list;
}

} // namespace Quorvel::Bench
