#include "preview/PreviewLoader.h"

#include "preview/DisplayImage.h"
#include "preview/DisplayStretch.h"
#include "preview/MemoryRelease.h"

#include "quorvel2/image.h"
#include "quorvel2/reduced_image.h"

#include <QFile>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>

namespace Quorvel {

namespace {

// One worker for the loads of every window: a 24-megapixel colour image alone takes 288 MB
// of samples, so loads never run side by side.
Q_GLOBAL_STATIC(QThreadPool, loaderPool)

QThreadPool *pool()
{
    returnLargeBlocksWhenFreed();
    QThreadPool *threads = loaderPool();
    threads->setMaxThreadCount(1);
    return threads;
}

PreviewPart failedPart(PreviewPart::Role role, const QString &error)
{
    PreviewPart part;
    part.role = role;
    part.error = error;
    return part;
}

QString readError(PreviewPart::Role role, const std::string &why)
{
    const QString reason = QString::fromStdString(why);
    switch (role) {
    case PreviewPart::Role::Input:
        return PreviewLoader::tr("The input cannot be shown: %1").arg(reason);
    case PreviewPart::Role::Output:
        return PreviewLoader::tr("The starless image cannot be shown: %1").arg(reason);
    case PreviewPart::Role::Mask:
        break;
    }
    return PreviewLoader::tr("The star mask cannot be shown: %1").arg(reason);
}

QString sizeMismatch(PreviewPart::Role role, QSize size, QSize inputSize)
{
    const QString what = role == PreviewPart::Role::Output ? PreviewLoader::tr("The starless image")
                                                           : PreviewLoader::tr("The star mask");
    return PreviewLoader::tr("%1 is %2 x %3 pixels, the input %4 x %5: they cannot be compared.")
        .arg(what)
        .arg(size.width())
        .arg(size.height())
        .arg(inputSize.width())
        .arg(inputSize.height());
}

QImage pictureOf(PreviewPart::Role role, quorvel2::Image &&image, const DisplayStretch &stretch)
{
    return role == PreviewPart::Role::Mask ? DisplayImage::maskFromImage(std::move(image))
                                           : DisplayImage::fromImage(std::move(image), stretch);
}

// What a load has learnt so far: the input's size and stretch, and the reduced pictures made
// before the full ones, kept so that the full pictures come with the very copies already shown.
struct LoadState
{
    DisplayStretch stretch;
    bool stretchKnown = false;
    QSize inputSize;
    QImage reduced[3];

    QImage &reducedOf(PreviewPart::Role role) { return reduced[int(role)]; }
};

// The reduced picture of a file larger than the preview's reduced copies, read without ever
// holding the full image. Nothing comes back when the file is no larger (its full read is as
// quick), or when it cannot be read reduced: its full read then says why.
std::optional<PreviewPart> loadReducedPart(PreviewPart::Role role, const QString &path, LoadState &state)
{
    quorvel2::ReducedReadResult read =
        quorvel2::readImageReduced(QFile::encodeName(path).toStdString(), DisplayImage::reducedSide);
    if (!read.image || read.image->factor <= 1)
        return std::nullopt;
    quorvel2::ReducedImage &image = *read.image;
    const QSize size(image.fullWidth, image.fullHeight);
    if (role == PreviewPart::Role::Input) {
        state.inputSize = size;
        // From single pixels, not from the means, whose noise is smaller: the stretch then
        // fits the full picture too, which is drawn with it when it arrives.
        state.stretch = DisplayStretch::measure(image.samples, image.lowest, image.highest);
        state.stretchKnown = true;
    } else if (size != state.inputSize) {
        return std::nullopt;
    }
    image.samples = {};
    PreviewPart part;
    part.role = role;
    part.stretched = state.stretch.isStretched();
    part.fullSize = size;
    part.reduced = pictureOf(role, std::move(image.means), state.stretch);
    if (part.reduced.isNull())
        return std::nullopt;
    state.reducedOf(role) = part.reduced;
    return part;
}

// Reads one file and makes its pictures. The input's stretch is measured here unless its
// reduced read measured it; the starless image and the mask must have the input's size to be
// compared with it. Nothing is made when the load was cancelled while the file was read.
std::optional<PreviewPart> loadPart(PreviewPart::Role role, const QString &path, LoadState &state,
                                    const QPromise<PreviewPart> &promise)
{
    quorvel2::ReadResult read = quorvel2::readImage(QFile::encodeName(path).toStdString());
    if (promise.isCanceled())
        return std::nullopt;
    if (!read.image)
        return failedPart(role, readError(role, read.error));
    const QSize size(read.image->width, read.image->height);
    if (role == PreviewPart::Role::Input) {
        if (size != state.inputSize) { // changed since its reduced read, or never read reduced
            state.inputSize = size;
            state.stretchKnown = false;
            for (QImage &reduced : state.reduced)
                reduced = {};
        }
        if (!state.stretchKnown)
            state.stretch = DisplayStretch::measure(*read.image);
    } else if (size != state.inputSize) {
        return failedPart(role, sizeMismatch(role, size, state.inputSize));
    }
    PreviewPart part;
    part.role = role;
    part.stretched = state.stretch.isStretched();
    part.fullSize = size;
    part.picture = pictureOf(role, std::move(*read.image), state.stretch);
    read = {};
    if (part.picture.isNull())
        return failedPart(role, readError(role, "not enough memory"));
    part.reduced = state.reducedOf(role);
    if (part.reduced.isNull())
        part.reduced = DisplayImage::reducedCopy(part.picture);
    return part;
}

void loadPictures(QPromise<PreviewPart> &promise, const QString &input, const QString &output, const QString &mask)
{
    LoadState state;
    const std::pair<PreviewPart::Role, QString> files[] = {
        {PreviewPart::Role::Input, input},
        {PreviewPart::Role::Output, output},
        {PreviewPart::Role::Mask, mask},
    };
    // A large input shows reduced first, with its starless image and mask, in a fraction of
    // the time the full pictures take.
    if (!input.isEmpty()) {
        for (const auto &[role, path] : files) {
            if (promise.isCanceled())
                return;
            if (path.isEmpty())
                continue;
            std::optional<PreviewPart> part = loadReducedPart(role, path, state);
            if (part)
                promise.addResult(std::move(*part));
            else if (role == PreviewPart::Role::Input)
                break;
        }
    }
    for (const auto &[role, path] : files) {
        if (promise.isCanceled())
            return;
        if (path.isEmpty())
            continue;
        std::optional<PreviewPart> part = loadPart(role, path, state, promise);
        if (!part)
            return;
        const bool inputFailed = role == PreviewPart::Role::Input && !part->error.isEmpty();
        promise.addResult(std::move(*part));
        if (inputFailed)
            return;
    }
}

} // namespace

PreviewLoader::PreviewLoader(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<PreviewPart>();
}

PreviewLoader::~PreviewLoader()
{
    cancel();
}

void PreviewLoader::load(const QString &input, const QString &output, const QString &mask)
{
    cancel();
    m_finishedDelivered = false;
    m_watcher = new QFutureWatcher<PreviewPart>(this);
    connect(m_watcher, &QFutureWatcherBase::resultsReadyAt, this, &PreviewLoader::deliverResults);
    connect(m_watcher, &QFutureWatcherBase::finished, this, &PreviewLoader::deliverFinished);
    m_watcher->setFuture(QtConcurrent::run(pool(), loadPictures, input, output, mask));
}

void PreviewLoader::cancel()
{
    if (!m_watcher)
        return;
    // The worker may still be reading a file: it is left to stop at its next check, and
    // nothing it makes reaches this loader any more.
    // The watcher's future holds the pictures delivered so far: they go with it. A receiver of
    // partReady may call this while the watcher is emitting; then it goes a moment later.
    m_watcher->disconnect(this);
    m_watcher->future().cancel();
    if (m_delivering)
        m_watcher->deleteLater();
    else
        delete m_watcher;
    m_watcher = nullptr;
}

bool PreviewLoader::isLoading() const
{
    // Not the future's state: its worker may be done while its pictures still wait in the
    // event queue.
    return m_watcher && !m_finishedDelivered;
}

void PreviewLoader::deliverResults(int begin, int end)
{
    // A receiver may start a new load or cancel from here, which replaces the watcher.
    QFutureWatcher<PreviewPart> *const watcher = m_watcher;
    const bool outerDelivery = m_delivering;
    m_delivering = true;
    for (int i = begin; i < end && m_watcher == watcher; ++i) {
        const PreviewPart part = watcher->resultAt(i);
        Q_EMIT partReady(part);
    }
    m_delivering = outerDelivery;
}

void PreviewLoader::deliverFinished()
{
    const bool outerDelivery = m_delivering;
    m_delivering = true;
    m_finishedDelivered = true;
    Q_EMIT finished();
    m_delivering = outerDelivery;
}

} // namespace Quorvel
