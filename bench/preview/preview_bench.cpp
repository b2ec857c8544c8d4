// The preview of a large pair, loaded as the window loads it: when each picture arrives (a large
// file's reduced pictures first, then the full ones), the longest the main thread's event loop
// had to wait meanwhile, and the process's peak memory.
//
// usage: preview_bench INPUT STARLESS MASK
#include "preview/PreviewLoader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace Quorvel;

namespace {
// A figure of /proc/self/status in MB ("VmRSS", "VmHWM").
double statusMegabytes(const char *field)
{
    // Where the file can't be opened, as on a system without /proc, the caller gets -1 instead of
    // a size.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon makes the match cover the whole field name, so a longer name that starts the same
    // way isn't taken for it.
    const QByteArray prefix = QByteArray(field) + ':';
    // The kernel gives these sizes in kB after some padding: "VmHWM:   204800 kB" is cut to
    // "204800" and returned as 200.0.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

const char *roleName(PreviewPart::Role role)
{
    switch (role) {
    case PreviewPart::Role::Input: return "input";
    case PreviewPart::Role::Output: return "starless image";
    case PreviewPart::Role::Mask: return "mask";
    }
    return "";
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: preview_bench INPUT STARLESS MASK\n");
        return 2;
    }
    // Taken before the loader exists, so that subtracting it from the peak leaves out what Qt and
    // the process already held.
    const double atStart = statusMegabytes("VmRSS");
    PreviewLoader loader;
    QElapsedTimer clock;
    // Times are in milliseconds; -1 means no such picture yet, since 0 would be a valid time.
    qint64 lastTick = 0, longestWait = 0, firstPicture = -1, lastFull = -1;
    QTimer ticker;
    ticker.setInterval(5);
    // The gap between two ticks shows how long the loop was held up. It includes the timer's own 5
    // ms: ticks at 100 and 148 ms count as a wait of 48.
    QObject::connect(&ticker, &QTimer::timeout, &app, [&] {
        longestWait = std::max(longestWait, clock.elapsed() - lastTick);
        lastTick = clock.elapsed();
    });
    // With app as the context object the handler runs in the main thread, so it shares these
    // locals with the ticker without a lock.
    QObject::connect(&loader, &PreviewLoader::partReady, &app, [&](const PreviewPart &part) {
        if (firstPicture < 0 && part.error.isEmpty())
            firstPicture = clock.elapsed();
        // Overwritten by each full picture, so the last one to arrive sets the final value.
        if (!part.picture.isNull())
            lastFull = clock.elapsed();
        const char *what = !part.error.isEmpty() ? qPrintable(part.error)
                           : part.picture.isNull() ? "reduced picture alone"
                                                   : "full picture";
        std::printf("%-15s %6.2f s  %s %dx%d, reduced %dx%d, RSS now %.0f MB\n", roleName(part.role),
                    clock.elapsed() / 1000.0, what,
                    part.picture.width(), part.picture.height(), part.reduced.width(), part.reduced.height(),
                    statusMegabytes("VmRSS"));
    });
    QObject::connect(&loader, &PreviewLoader::finished, &app, [&] {
        // The kernel keeps this high-water mark for the whole life of the process, so one reading
        // at the end also catches peaks between two parts.
        const double peak = statusMegabytes("VmHWM");
        std::printf("done after %.2f s\n", clock.elapsed() / 1000.0);
        std::printf("first picture after %.2f s, last full picture after %.2f s\n", firstPicture / 1000.0,
                    lastFull / 1000.0);
        std::printf("peak memory %.0f MB (at start %.0f MB, the preview's share %.0f MB)\n", peak, atStart,
                    peak - atStart);
        std::printf("longest wait of the main thread's event loop %lld ms (timer every 5 ms)\n",
                    static_cast<long long>(longestWait));
        // Ends app.exec() with 0, so the exit status is 0 even if parts reported errors.
        app.quit();
    });
    // The clock has to run before the ticker and the load, as every handler reads it. lastTick
    // starts at 0 on this clock, so time spent inside load() itself counts as a wait too.
    clock.start();
    ticker.start();
    loader.load(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    return app.exec();
}
