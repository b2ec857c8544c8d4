#pragma once

#include "preview/PreviewPart.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>

namespace Quorvel {

// Turns an input, its starless image and its star mask into the preview's pictures, off the
// main thread.
//
// The files are read with the engine's own readers, one after the other: the input first, so
// that it shows while the others are read, and so that its display stretch is known before the
// starless image is converted with it. An input larger than the reduced copies is first read
// reduced, streamed into block means, and so are its starless image and mask: those parts come
// without a full picture, and the full ones follow in the same order. Each image's samples are freed as its picture is made.
// Loads of every window run one at a time on one worker thread, so two images' samples are
// never held at once. A new load or cancel() drops the pictures of the previous one, which
// stops before its next file.
class PreviewLoader : public QObject
{
    Q_OBJECT

public:
    explicit PreviewLoader(QObject *parent = nullptr);
    ~PreviewLoader() override;

    // Paths of the three files; an empty path skips that file.
    void load(const QString &input, const QString &output, const QString &mask);
    void cancel();
    // From load() until finished() is emitted (or the load is cancelled).
    bool isLoading() const;

Q_SIGNALS:
    // Input, then starless image, then mask, each as soon as it is ready (for a large input
    // first each reduced alone, then each again with its full picture). A failed input ends
    // the load; a failed starless image or mask comes with its error and the load goes on.
    void partReady(const Quorvel::PreviewPart &part);
    // After the last part of a load that was not cancelled.
    void finished();

private:
    void deliverResults(int begin, int end);
    void deliverFinished();

    QFutureWatcher<PreviewPart> *m_watcher = nullptr;
    bool m_delivering = false;
    bool m_finishedDelivered = false;
};

} // namespace Quorvel
