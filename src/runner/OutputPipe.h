#pragma once

#include "runner/Utf8StreamDecoder.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace Quorvel::QuorvelRunner {

// One of the tool's output streams: a pipe whose writing end the tool gets as its standard output
// or standard error, read on the main thread's event loop until end of file.
//
// The pipe is the runner's own rather than the process object's, which stops reading the moment
// the tool ends: a helper process the tool started keeps the writing end and may still print,
// and only the end of file says that everyone is done. Both ends are close-on-exec, so no other
// tool started meanwhile (another window's) inherits them and keeps the pipe open.
class OutputPipe
{
public:
    // Receives each block of decoded text as soon as it is read.
    using TextHandler = std::function<void(const QString &)>;

    OutputPipe();
    ~OutputPipe();
    OutputPipe(const OutputPipe &) = delete;
    OutputPipe &operator=(const OutputPipe &) = delete;

    // Creates the pipe; false with errno set when the system refuses.
    bool open();
    // The end to hand to the tool, or -1.
    int writeEnd() const { return m_writeEnd; }
    // Lets go of the writing end once the tool has its copy: from then on, end of file comes
    // when the tool and every helper it left behind have closed theirs.
    void closeWriteEnd();

    // Reads whatever arrives from now on, handing it to onText, and calls onEnd once at end of
    // file. Both are called on the main thread.
    void startReading(TextHandler onText, std::function<void()> onEnd);
    bool atEnd() const { return m_atEnd; }
    // Reads what is there now, then stops reading for good: the end of the wait for end of file.
    void readRemainingAndStop();
    // Stops reading without reading on.
    void stop();
    // A character cut off by the end of the stream, as U+FFFD, or nothing.
    QString finish() { return m_decoder.finish(); }

private:
    void readAvailable();
    void deliver(QByteArrayView bytes);
    void closeReadEnd();

    int m_readEnd = -1;
    int m_writeEnd = -1;
    bool m_atEnd = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_buffer;
    Utf8StreamDecoder m_decoder;
    TextHandler m_onText;
    std::function<void()> m_onEnd;
};

} // namespace Quorvel::QuorvelRunner
