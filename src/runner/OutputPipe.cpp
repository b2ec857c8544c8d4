#include "runner/OutputPipe.h"

#include <QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace Quorvel::QuorvelRunner {

namespace {
// A pipe of 1 MB instead of the usual 64 KB lets a chatty tool write on while the window draws.
// The system may refuse the size; the default works too, only with more turns.
constexpr int pipeSize = 1 << 20;
// At most this much is read in one go before the event loop gets its turn again, so the window
// keeps answering while a tool floods it. A pipe's worth: in a flood, reads of 4 MB and of
// 256 KB both cost the app more time than this.
constexpr qsizetype readBudget = 1 << 20;
} // namespace

OutputPipe::OutputPipe() = default;

OutputPipe::~OutputPipe()
{
    closeReadEnd();
    closeWriteEnd();
}

bool OutputPipe::open()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    m_readEnd = ends[0];
    m_writeEnd = ends[1];
    ::fcntl(m_readEnd, F_SETFL, ::fcntl(m_readEnd, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_writeEnd, F_SETPIPE_SZ, pipeSize);
    return true;
}

void OutputPipe::closeWriteEnd()
{
    if (m_writeEnd >= 0)
        ::close(m_writeEnd);
    m_writeEnd = -1;
}

void OutputPipe::startReading(TextHandler onText, std::function<void()> onEnd)
{
    m_onText = std::move(onText);
    m_onEnd = std::move(onEnd);
    m_notifier = std::make_unique<QSocketNotifier>(m_readEnd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { readAvailable(); });
}

void OutputPipe::readAvailable()
{
    if (m_readEnd < 0)
        return;
    if (m_buffer.isEmpty())
        m_buffer.resize(readBudget);
    qsizetype filled = 0;
    bool ended = false;
    while (filled < m_buffer.size()) {
        const ssize_t n = ::read(m_readEnd, m_buffer.data() + filled, size_t(m_buffer.size() - filled));
        if (n > 0) {
            filled += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // End of file, or a read error, which ends the stream just the same.
            ended = n == 0 || errno != EAGAIN;
            break;
        }
    }
    deliver(QByteArrayView(m_buffer).first(filled));
    if (ended) {
        closeReadEnd();
        m_atEnd = true;
        if (m_onEnd)
            m_onEnd();
    }
}

void OutputPipe::deliver(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    const QString text = m_decoder.decode(bytes);
    if (!text.isEmpty() && m_onText)
        m_onText(text);
}

void OutputPipe::readRemainingAndStop()
{
    if (m_atEnd)
        return;
    // The caller is ending the wait itself: end of file found now is no news to it.
    m_onEnd = nullptr;
    readAvailable();
    stop();
}

void OutputPipe::stop()
{
    closeReadEnd();
    m_atEnd = true;
}

void OutputPipe::closeReadEnd()
{
    // The notifier may be the sender of the signal being handled: it is only switched off here
    // and destroyed with the pipe.
    if (m_notifier)
        m_notifier->setEnabled(false);
    if (m_readEnd >= 0)
        ::close(m_readEnd);
    m_readEnd = -1;
}

} // namespace Quorvel::QuorvelRunner
