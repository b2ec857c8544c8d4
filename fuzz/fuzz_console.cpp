// The console must show the same text however the tool's output is cut into chunks.
//
// The input is read as a little program of tokens: characters that matter to a terminal (LF, CR),
// multi-byte text (including surrogate pairs and lone surrogate halves), ASCII, chunk boundaries
// and console clears. The chunks go into ProcessingViewModel::appendOutput and, with the clears,
// into a standalone ConsoleText; after every chunk both are compared against a plain reference
// that renders the whole raw text received so far at once. Any difference aborts.

#include "model/ConsoleText.h"
#include "model/ProcessingViewModel.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using Quorvel::ConsoleText;
using Quorvel::ProcessingViewModel;

namespace {

// The plain reading of how a terminal shows a whole raw text: split at LF, each line shown as its
// carriage-return processing gives.
QString renderWhole(const QString &raw)
{
    const QStringList lines = raw.split(QLatin1Char('\n'));
    QString out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        out += ConsoleText::processCarriageReturns(lines[i]);
        if (i + 1 < lines.size())
            out += QLatin1Char('\n');
    }
    return out;
}

[[noreturn]] void fail(const char *what, const QString &raw, const QString &expected, const QString &actual)
{
    auto show = [](const QString &s) {
        QString v = s;
        v.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
        return v.toUtf8();
    };
    std::fprintf(stderr, "console mismatch: %s\n  raw:      \"%s\"\n  expected: \"%s\"\n  actual:   \"%s\"\n", what,
                 show(raw).constData(), show(expected).constData(), show(actual).constData());
    std::abort();
}

// The checks every console must pass after each chunk, given the raw text it received since its
// last clear.
void checkConsole(const ConsoleText &console, const QString &raw)
{
    const QString expected = renderWhole(raw);
    if (console.text() != expected)
        fail("text() differs from rendering the whole raw text", raw, expected, console.text());

    const QString shownTail = ConsoleText::processCarriageReturns(console.currentLineRaw());
    const QString recomposed = console.renderedPrefix().toString() + shownTail;
    if (console.text() != recomposed)
        fail("text() != renderedPrefix + processCarriageReturns(currentLineRaw())", raw, recomposed, console.text());

    const qsizetype lastLf = raw.lastIndexOf(QLatin1Char('\n'));
    const QString finishedRaw = raw.first(lastLf + 1);
    const QString expectedPrefix = renderWhole(finishedRaw);
    if (console.renderedPrefix() != expectedPrefix)
        fail("renderedPrefix() differs from rendering the finished lines", raw, expectedPrefix,
             console.renderedPrefix().toString());
    if (console.finishedLength() != console.renderedPrefix().size())
        fail("finishedLength() differs from the length of renderedPrefix()", raw, QString(), QString());
}

struct Tokens
{
    const std::uint8_t *data;
    std::size_t size;
    std::size_t at = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Multi-byte text the tool may print: two-, three- and four-byte UTF-8 characters, a combining
    // mark, and the halves of a surrogate pair on their own (a chunk may end between them).
    static const QString wide[] = {
        QString::fromUtf8("\xCE\xA9"),         QString::fromUtf8("\xE2\x9C\xA8"), QString::fromUtf8("\xE6\x98\x9F"),
        QString::fromUtf8("\xF0\x9F\x8C\x9F"), QString::fromUtf8("e\xCC\x81"),    QString(QChar(0xD83C)),
        QString(QChar(0xDF1F)),                QString(QChar(0xFFFD)),
    };
    static const char ascii[] = "abcdeghilnoprstx 0123456789%/-:."; // 32, one per value of the high bits

    ProcessingViewModel model;
    int willChangeCount = 0;
    QObject::connect(&model, &ProcessingViewModel::objectWillChange, &model, [&] { ++willChangeCount; });
    ConsoleText standalone; // also sees clears

    QString modelRaw, standaloneRaw, chunk;

    auto flush = [&] {
        // The unfinished line must continue as the raw line it stands for: whatever part of the
        // new chunk comes before its first LF shows the same either way.
        const qsizetype lastLf = modelRaw.lastIndexOf(QLatin1Char('\n'));
        const QString rawTail = modelRaw.sliced(lastLf + 1);
        const qsizetype lf = chunk.indexOf(QLatin1Char('\n'));
        const QString continuation = lf < 0 ? chunk : chunk.first(lf);
        const QString viaReduced = ConsoleText::processCarriageReturns(model.console().currentLineRaw() + continuation);
        const QString viaRaw = ConsoleText::processCarriageReturns(rawTail + continuation);
        if (viaReduced != viaRaw)
            fail("currentLineRaw() does not continue like the raw unfinished line", modelRaw + chunk, viaRaw,
                 viaReduced);

        const QString before = model.renderedOutput();
        const quint64 revisionBefore = model.console().revision();
        const int signalsBefore = willChangeCount;
        model.appendOutput(chunk);
        modelRaw += chunk;
        if (willChangeCount == signalsBefore)
            fail("appendOutput() did not announce the change", modelRaw, QString(), QString());
        checkConsole(model.console(), modelRaw);
        const bool changed = model.renderedOutput() != before;
        const quint64 revisionAfter = model.console().revision();
        if (changed && revisionAfter <= revisionBefore)
            fail("text changed but revision() did not grow", modelRaw, before, model.renderedOutput());
        if (!changed && revisionAfter != revisionBefore)
            fail("text stayed the same but revision() changed", modelRaw, before, model.renderedOutput());

        standalone.append(chunk);
        standaloneRaw += chunk;
        checkConsole(standalone, standaloneRaw);
        chunk.clear();
    };

    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = data[i];
        switch (b & 7) {
        case 0: chunk += QLatin1Char('\n'); break;
        case 1: chunk += QLatin1Char('\r'); break;
        case 2: flush(); break;
        case 3: chunk += wide[(b >> 3) % std::size(wide)]; break;
        case 4:
            if ((b >> 3) == 0) { // rarely: clear the standalone console
                flush();
                const quint64 clears = standalone.clearCount();
                standalone.clear();
                standaloneRaw.clear();
                if (standalone.clearCount() != clears + 1 || !standalone.text().isEmpty())
                    fail("clear() left text behind or did not count", standaloneRaw, QString(), standalone.text());
                checkConsole(standalone, standaloneRaw);
                break;
            }
            [[fallthrough]];
        default: chunk += QLatin1Char(ascii[(b >> 3) % (sizeof ascii - 1)]); break;
        }
    }
    flush();
    return 0;
}
