/*
 * Checks how console text with carriage returns and line feeds is rendered, first for a single
 * line, then for chunks fed through ProcessingViewModel, and last directly on ConsoleText. The
 * rule behind the tests is that a line feed finishes a line for good, while text after a carriage
 * return replaces what the unfinished line shows. Tables cover the known cases, and random text
 * compares the incremental result with a plain rendering of the whole. Notifications and the
 * revision counter are checked along with the text.
 */
#include "model/ConsoleText.h"
#include "model/ProcessingViewModel.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

using Quorvel::ConsoleText;
using Quorvel::ProcessingViewModel;

namespace {
// Renders a whole raw text at once, line by line: the plain reading of how a terminal shows it.
QString renderWhole(const QString &raw)
{
    // The last piece is the unfinished line: "a\nb" gives "a" and "b", and "a\n" gives "a" and an
    // empty piece.
    QStringList lines = raw.split(QLatin1Char('\n'));
    QString out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        out += ConsoleText::processCarriageReturns(lines[i]);
        // Line feeds go between the pieces and not after the last, so that an unfinished line does
        // not gain one.
        if (i + 1 < lines.size())
            out += QLatin1Char('\n');
    }
    return out;
}
} // namespace

class TestConsole : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The shown text is the last non-empty piece between carriage returns. Nothing is overlaid
    // character by character: "abc\rxy" shows "xy" and not "xyc".
    void processCarriageReturns_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("shown");

        QTest::newRow("plain") << "abc" << "abc";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("redraw replaces whole line") << "abc\rxy" << "xy";
        QTest::newRow("trailing CR keeps line") << "50%\r" << "50%";
        QTest::newRow("CRs only") << "\r\r\r" << "";
        QTest::newRow("leading CR") << "\rabc" << "abc";
        QTest::newRow("last non-empty wins") << "10%\r20%\r\r" << "20%";
    }

    void processCarriageReturns()
    {
        QFETCH(QString, raw);
        QTEST(ConsoleText::processCarriageReturns(raw), "shown");
    }

    // Chunks fed in order, with what the console shows after the last one.
    void appendOutput_data()
    {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QString>("shown");

        // The unfinished line grows to "10%\r20%\r\r30%" over three chunks. Its last non-empty
        // piece is 30%, which the line feed then fixes.
        QTest::newRow("worked example")
            << QStringList{"--- Processing: a.png (1/1) ---\n", "Loading model\n10%", "\r20%\r", "\r30%\nDone\n"}
            << "--- Processing: a.png (1/1) ---\nLoading model\n30%\nDone\n";
        QTest::newRow("single LF finishes empty line") << QStringList{"\n"} << "\n";
        QTest::newRow("two LFs") << QStringList{"a\n\n"} << "a\n\n";
        QTest::newRow("redraw without LF") << QStringList{"abc\rxy"} << "xy";
        QTest::newRow("redraw then LF") << QStringList{"abc\rxy", "\n"} << "xy\n";
        QTest::newRow("trailing CR then LF") << QStringList{"abc\r", "\n"} << "abc\n";
        QTest::newRow("CRs only then LF") << QStringList{"\r\r", "\n"} << "\n";
        QTest::newRow("redraw across chunks") << QStringList{"30%", "\r40%"} << "40%";
        QTest::newRow("CRLF in one chunk") << QStringList{"line\r\nnext"} << "line\nnext";
        QTest::newRow("CR then LF in next chunk") << QStringList{"line\r", "\nnext"} << "line\nnext";
        QTest::newRow("header replaces progress") << QStringList{"80%\r", "--- Processing: b (2/2) ---\n"}
                                                  << "--- Processing: b (2/2) ---\n";
        // With no carriage return after 50%, the new text joins the same line. The row above has
        // one, and there the header replaces the progress.
        QTest::newRow("error replaces unfinished line") << QStringList{"50%", "Error: quorvel2 exited with code 2\n"}
                                                        << "50%Error: quorvel2 exited with code 2\n";
        QTest::newRow("empty chunks") << QStringList{"", "a", "", "\n", ""} << "a\n";
        QTest::newRow("multi-byte text") << QStringList{"Ωmega ✨\r", "星\n"} << "星\n";
        QTest::newRow("whole lines, then a redraw") << QStringList{"a\nb\nc\r50%"} << "a\nb\n50%";
        // Text after the carriage return replaces the 50%, while in the next row a line feed comes
        // first and so finishes the line with 50% still on it.
        QTest::newRow("whole lines after a redraw") << QStringList{"50%\r", "a\nb\n"} << "a\nb\n";
        QTest::newRow("line feed right after a redraw") << QStringList{"50%\r", "\nnext\n"} << "50%\nnext\n";
        // After a redraw the new text keeps growing across chunks: "sh", "ort" and " one" add up
        // to "short one".
        QTest::newRow("line grows after a redraw") << QStringList{"long line\rsh", "ort", " one\n"} << "short one\n";
        QTest::newRow("redraw the same text") << QStringList{"50%\r", "50%", "\n"} << "50%\n";
    }

    void appendOutput()
    {
        QFETCH(QStringList, chunks);
        ProcessingViewModel model;
        QSignalSpy spy(&model, &ProcessingViewModel::objectWillChange);
        for (const QString &chunk : chunks)
            model.appendOutput(chunk);
        QTEST(model.renderedOutput(), "shown");
        QCOMPARE(spy.count(), chunks.size()); // one notification per chunk, never per line
        // The rendered text is always the finished lines followed by the shown unfinished line.
        const ConsoleText &console = model.console();
        QCOMPARE(console.text(),
                 console.renderedPrefix().toString() + ConsoleText::processCarriageReturns(console.currentLineRaw()));
    }

    // A carriage return alone leaves the old text visible; it disappears when the next text
    // arrives, so 30% and 40% are never seen together.
    void progressLineSteps()
    {
        // The shown last line never joins two redraws.
        ProcessingViewModel model;
        model.appendOutput(QStringLiteral("head\n30%"));
        QCOMPARE(model.renderedOutput(), QStringLiteral("head\n30%"));
        model.appendOutput(QStringLiteral("\r"));
        QCOMPARE(model.renderedOutput(), QStringLiteral("head\n30%"));
        model.appendOutput(QStringLiteral("40%"));
        QCOMPARE(model.renderedOutput(), QStringLiteral("head\n40%"));
        // The finished part is "head" and its line feed, five characters; the progress text is not
        // counted.
        QCOMPARE(model.console().finishedLength(), 5);
    }

    void clearOutputLeavesNothing()
    {
        auto model = std::make_shared<ProcessingViewModel>();
        model->appendOutput(QStringLiteral("done\nunfinished 50%\r"));
        model->clearAll(); // clears the console like the start of a batch does
        QVERIFY(model->renderedOutput().isEmpty());
        // The raw line is checked separately, because a leftover "50%\r" would stay hidden: the
        // "x" appended next would replace it and look correct anyway.
        QVERIFY(model->console().currentLineRaw().isEmpty());
        model->appendOutput(QStringLiteral("x"));
        QCOMPARE(model->renderedOutput(), QStringLiteral("x"));
    }

    // The notification goes out before the text changes, so a listener that reads at once gets the
    // old text and has to read again later.
    void observerSeesOldText()
    {
        ProcessingViewModel model;
        model.appendOutput(QStringLiteral("old"));
        QString seen;
        connect(&model, &ProcessingViewModel::objectWillChange, this, [&] { seen = model.renderedOutput(); });
        model.appendOutput(QStringLiteral("\rnew"));
        QCOMPARE(seen, QStringLiteral("old"));
        QCOMPARE(model.renderedOutput(), QStringLiteral("new"));
    }

    // The revision follows the visible text and not the number of appends, so a caller can skip a
    // redraw when it has not moved.
    void revisionTracksRealChanges()
    {
        ConsoleText console;
        const quint64 start = console.revision();
        console.append(u"");
        QCOMPARE(console.revision(), start);
        console.append(u"50%");
        QVERIFY(console.revision() > start);
        quint64 before = console.revision();
        console.append(u"\r");
        QCOMPARE(console.revision(), before); // still shows 50%
        console.append(u"\r60%");
        QVERIFY(console.revision() > before);
        before = console.revision();
        console.append(u"\r60%");
        QCOMPARE(console.revision(), before); // same text redrawn
        console.clear();
        QVERIFY(console.revision() > before);
    }

    // Chunk boundaries never change the result: random CR/LF text cut at random points
    // renders like the whole text at once.
    void chunkBoundariesDoNotMatter()
    {
        // The fixed seed gives the same texts and cuts on each run, so a failure can be repeated.
        QRandomGenerator random(20261216);
        // Carriage return and line feed each appear twice among the eight characters, so about
        // half of the text is control characters.
        const QString alphabet = QStringLiteral("ab\r\n\r\nΩ%");
        for (int round = 0; round < 300; ++round) {
            QString raw;
            // The length runs from 0 to 59, so empty text is covered too.
            const int length = random.bounded(60);
            for (int i = 0; i < length; ++i)
                raw += alphabet[random.bounded(alphabet.size())];
            ConsoleText console;
            for (qsizetype at = 0; at < raw.size();) {
                // A chunk has at least one character and at most what is left: with 5 remaining, n
                // is 1 to 5. So the loop ends and the slice stays inside the text.
                const qsizetype n = 1 + random.bounded(int(raw.size() - at));
                console.append(QStringView(raw).sliced(at, n));
                at += n;
            }
            QCOMPARE(console.text(), renderWhole(raw));
        }
    }
};

QTEST_GUILESS_MAIN(TestConsole)
#include "tst_console.moc"
