// What happens when things go wrong, end to end: the real window, the real batch and runner,
// real tool processes (the fixture or the bundled engine), real files. Every case checks that
// nothing is lost (no output destroyed, no console text dropped, every file accounted for) and
// that the window is still usable afterwards.
#include "ConsoleProbe.h"
#include "FakePicker.h"
#include "FixtureTool.h"
#include "QuorvelApp.h"
#include "StarField.h"
#include "WindowUnderTest.h"

#include "model/ProcessingViewModel.h"
#include "runner/QuorvelRunner.h"
#include "views/ConsoleView.h"
#include "views/ContentView.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <csignal>

#include <unistd.h>

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

// In milliseconds. It only stops a hung test, so it is far longer than a batch should need.
constexpr int batchTimeout = 120000;

// Asks the view model for the name instead of spelling it out, so the tests follow the
// application's own naming rule.
FileLocation outputOf(const FileLocation &input)
{
    return ProcessingViewModel::quorvelURL(input, ProcessingViewModel::outputSuffix);
}

FileLocation maskOf(const FileLocation &input)
{
    return ProcessingViewModel::quorvelURL(input, ProcessingViewModel::maskSuffix);
}

// Starts the count of the process's peak resident memory afresh (Linux).
void resetPeakMemory()
{
    // The kernel's peak figure otherwise only rises, so an earlier test's peak would hide the
    // growth measured here. If the file cannot be opened, the old peak simply stays.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

// The process's peak resident memory since the last reset, in kB.
qint64 peakMemoryKB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The line has the form "VmHWM:   12345 kB": dropping the 6-character label and the padding
    // leaves the number as the first word. A result of 0 means the figure was not available.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

// Hidden entries are included so that a leftover temporary dot file shows up, and sorting by name
// lets two listings be compared directly.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Makes a folder unwritable, also for root (who ignores permission bits), and undoes it.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(QString path) : m_path(std::move(path))
    {
        // Permissions change before the immutable flag is set, because that flag also blocks
        // chmod. The destructor undoes the two in reverse order for the same reason.
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
        // chattr can fail, for instance on a file system without such flags, so success is
        // remembered and the destructor clears only a flag that was set here.
        if (::geteuid() == 0)
            m_immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), m_path}) == 0;
    }
    ~ReadOnlyFolder()
    {
        if (m_immutable)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Tries to create a file instead of trusting the steps above, as either may have had no
    // effect. Tests skip themselves when this returns false.
    bool isReadOnly() const
    {
        QFile probe(QDir(m_path).filePath(QStringLiteral(".probe")));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            return false;
        }
        return true;
    }

private:
    QString m_path;
    bool m_immutable = false;
};


// Closes a window whose batch still runs and gives its question the default answer, which
// lets the batch end (finish in the background).
void closeLettingTheBatchEnd(QWidget *window)
{
    window->close();
    // The question is looked up as a child of the window right after close(). If the window closed
    // without asking, there is nothing to click.
    if (auto *question = window->findChild<QMessageBox *>(QStringLiteral("closeQuestion")))
        question->defaultButton()->click();
}

// Runs the event loop until the application quits, or exits it with 99 after batchTimeout.
int execGuarded()
{
    QTimer guard;
    guard.setSingleShot(true);
    // 99 differs from the 0 of a normal quit, so callers comparing with 0 see a hang as a failure.
    // The timer lives on the stack and cannot fire after this function returns.
    QObject::connect(&guard, &QTimer::timeout, &guard, [] { QCoreApplication::exit(99); });
    guard.start(batchTimeout);
    return QApplication::exec();
}

} // namespace

// Qt Test runs the private slots as tests and takes the rows for a test from the slot with the
// _data suffix; the helpers above them are not slots and so are not run. m_images serves all
// tests, so files placed there need names that differ between tests. Tests that count or compare
// folder entries use a folder of their own.
class FaultMatrix : public QObject
{
    Q_OBJECT

    QTemporaryDir m_images;

    FileLocation starField(const QString &name, int width = 160, int height = 120, const QString &folder = {})
    {
        const QString dir = folder.isEmpty() ? m_images.path() : folder;
        const QString path = QDir(dir).filePath(name);
        // Seeding from the name gives the same name the same picture again. A failed write only
        // warns here; the test then fails where it needs the file.
        const QString error = writeStarField(path, width, height, qHash(name));
        if (!error.isEmpty())
            qWarning("%s", qPrintable(error));
        return FileLocation(path);
    }

    static QPushButton *button(WindowUnderTest &window, const QString &name)
    {
        return window.find<QPushButton>(name);
    }

    // Returns false when the button is missing or disabled. The click is handled before mouseClick
    // returns, so the model must already be processing on the next line.
    static bool pressRemoveStars(WindowUnderTest &window)
    {
        QPushButton *start = button(window, QStringLiteral("removeStarsButton"));
        if (!start || !start->isEnabled())
            return false;
        QTest::mouseClick(start, Qt::LeftButton);
        return window.model().isProcessing();
    }

    // Lets queued redraws run.
    static bool settle()
    {
        // The result is true only so that waitForBatchEnd() can chain this after a successful
        // wait; after a timeout it is skipped.
        QTest::qWait(100);
        return true;
    }

    static bool waitForBatchEnd(WindowUnderTest &window, int timeout = batchTimeout)
    {
        return QTest::qWaitFor([&] { return !window.model().isProcessing(); }, timeout) && settle();
    }

    // The window answers again after a fault: its controls are back, and a new batch runs.
    static void checkUsable(WindowUnderTest &window)
    {
        // QVERIFY leaves only the function it stands in. A failure here is recorded, but the
        // calling test continues after the call.
        QVERIFY(!window.model().isProcessing());
        QVERIFY(button(window, QStringLiteral("addFilesButton"))->isEnabled());
        QVERIFY(!window.shows(QStringLiteral("cancelButton")));
        // Starting and editing settings are required only while files are selected, since an empty
        // list leaves nothing to start.
        if (!window.model().selectedFileURLs().isEmpty()) {
            QVERIFY(button(window, QStringLiteral("removeStarsButton"))->isEnabled());
            QVERIFY(window.find<QLineEdit>(QStringLiteral("strideField"))->isEnabled());
        }
    }

    // The console widget shows exactly the model's text, at its end: nothing dropped on the way.
    static void checkConsoleShowsEverything(WindowUnderTest &window)
    {
        auto *console = window.find<ConsoleView>(QStringLiteral("console"));
        QVERIFY(console);
        QVERIFY(showsModelText(*console, window.model().renderedOutput()));
        QVERIFY(endIsVisible(*console));
    }

private Q_SLOTS:
    void toolCrashesMidRun()
    {
        FixtureTool tool;
        WindowUnderTest window;
        // The fixture prints a line, then a progress text ending in a carriage return, then dies
        // from signal 11. The later "Cancelled." replaces the "40%", which is why the expected
        // text lacks it.
        const FileLocation a = tool.input(QStringLiteral("a.tif"), QStringLiteral("out tile 1\\n\nout 40%\\r\nsignal 11"));
        const FileLocation b = tool.input(QStringLiteral("b.tif"), QStringLiteral("write"));
        QVERIFY(window.queue({a, b}));
        QVERIFY(pressRemoveStars(window));
        QVERIFY(waitForBatchEnd(window));
        QCOMPARE(window.model().renderedOutput(),
                 QStringLiteral("--- Processing: a.tif (1/2) ---\ntile 1\nCancelled.\n"));
        // Death by a signal ends the batch, so b.tif is never started: of 2 files none succeeded
        // and only 1 counts as failed.
        QCOMPARE(window.model().statusMessage(), QStringLiteral("Error: 0/2 succeeded, 1 failed."));
        // The default of true makes a missing entry fail as well: the result must be recorded, and
        // as false. The cancel test below relies on the same trick.
        QCOMPARE(window.model().fileResults().value(a, true), false);
        checkConsoleShowsEverything(window);
        checkUsable(window);

        // Running again processes both files: the crash left nothing behind that blocks.
        QFile::remove(a.path());
        // Same name, so the queued path stays valid, but now with a script that succeeds.
        tool.input(QStringLiteral("a.tif"), QStringLiteral("write"));
        QVERIFY(pressRemoveStars(window));
        QVERIFY(waitForBatchEnd(window));
        QCOMPARE(window.model().statusMessage(), QStringLiteral("Done. 2/2 succeeded."));
    }

    // A tool that prints as fast as the pipe takes it: nothing is lost, the console shows all of
    // it from the model's own text (no second copy), at its end, and the window stays usable.
    void toolFloods_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("200 MB of lines") << "flood" << 200LL * 1024 * 1024;
        // Redraws overwrite one another in the model, so this row tests how they are folded
        // together rather than how much text is kept.
        QTest::newRow("50 MB of progress redraws") << "floodcr" << 50LL * 1024 * 1024;
    }

    void toolFloods()
    {
        QFETCH(QString, command);
        QFETCH(qint64, bytes);
        FixtureTool tool;
        WindowUnderTest window;
        const FileLocation a =
            tool.input(QStringLiteral("flood.tif"), QStringLiteral("%1 %2\nout end\\n").arg(command).arg(bytes));
        QVERIFY(window.queue({a}));
        resetPeakMemory();
        // Read after the reset, so that only growth during the batch enters the ratio printed at
        // the end.
        const qint64 peakBefore = peakMemoryKB();
        QVERIFY(pressRemoveStars(window));
        QVERIFY(waitForBatchEnd(window, 600000));
        // Must stay a reference. A copied QString would share the buffer and make the isDetached()
        // check below fail by itself.
        const QString &text = window.model().renderedOutput();
        const QString header = QStringLiteral("--- Processing: flood.tif (1/1) ---\n");
        // The 4 is the length of "end" plus its newline. Each flooded byte must appear as one
        // character. For redraws the final length is not fixed, so only the absence of carriage
        // returns is checked.
        if (command == QLatin1String("flood"))
            QCOMPARE(text.size(), header.size() + bytes + 4);
        else
            QVERIFY(!text.contains(QLatin1Char('\r')));
        QVERIFY(text.startsWith(header));
        QVERIFY(text.endsWith(QStringLiteral("end\n")));
        QCOMPARE(window.model().statusMessage(), QStringLiteral("Done. 1/1 succeeded."));
        // isDetached() is true only while a single QString owns the buffer, so a console holding
        // even a shared copy would be noticed.
        QVERIFY(text.isDetached()); // the console reads the model's text, it keeps no copy
        checkConsoleShowsEverything(window);
        checkUsable(window);
        // Information only, not a check. The kB figure is scaled to bytes: growth of 409600 kB for
        // the 200 MB row prints as 2.00.
        qInfo("peak memory grew by %.2f bytes per byte of output",
              double(peakMemoryKB() - peakBefore) * 1024 / double(bytes));
    }

    // Cancel sends SIGTERM and nothing else for the grace period, then SIGKILL: a tool that
    // ignores SIGTERM still ends, the file is reported cancelled, and a window closed meanwhile
    // does not leave the app running behind it. The one run with the real ten seconds.
    void toolIgnoresTerminate()
    {
        FixtureTool tool;
        const QString pidFile = QDir(tool.workDirectory()).filePath(QStringLiteral("pid"));
        const FileLocation stubborn = tool.input(
            QStringLiteral("stubborn.tif"), QStringLiteral("ignoreterm\npidto %1\nout working\\n\nwaitterm").arg(pidFile));
        const FileLocation next = tool.input(QStringLiteral("next.tif"), QStringLiteral("write"));
        // Shared between the test and the pickers the application creates, so the test can see
        // when one is open and answer it.
        auto requests = std::make_shared<FakePicker::Requests>();
        QuorvelApp app([requests] { return std::make_unique<FakePicker>(requests); });
        ContentView *window = app.openWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(QTest::qWaitFor([&] { return requests->isOpen(); }));
        QVERIFY(requests->answer(QList<FileLocation>{stubborn, next}));
        auto *start = window->findChild<QPushButton *>(QStringLiteral("removeStarsButton"));
        QTRY_VERIFY(start->isEnabled());
        QTest::mouseClick(start, Qt::LeftButton);
        // Holding the model keeps it alive once the window is gone, so its final text and results
        // can be checked after the application quits.
        const std::shared_ptr<ProcessingViewModel> model = window->model();
        QTRY_VERIFY_WITH_TIMEOUT(model->renderedOutput().contains(QStringLiteral("working")), 10000);
        // The script writes its pid before it prints "working", so waiting for that text first
        // ensures the file is there to read.
        const pid_t pid = readText(pidFile).toInt();
        QVERIFY(pid > 0);

        auto *cancel = window->findChild<QPushButton *>(QStringLiteral("cancelButton"));
        QTRY_VERIFY(cancel->isVisible());
        // Started before the click, so the measured time covers the whole grace period.
        QElapsedTimer sinceCancel;
        sinceCancel.start();
        QTest::mouseClick(cancel, Qt::LeftButton);
        QTest::mouseClick(cancel, Qt::LeftButton); // a second click adds nothing
        // Half-way through the grace the tool still runs: SIGTERM is all it got so far.
        bool aliveHalfWay = false;
        // The timer fires inside execGuarded() below. Closing the window at this point also tests
        // that the application waits for the kill before it quits.
        QTimer::singleShot(QuorvelRunner::terminateGrace / 2, window, [&] {
            // Signal 0 delivers nothing and only asks whether the process still exists.
            aliveHalfWay = ::kill(pid, 0) == 0 && model->isProcessing();
            closeLettingTheBatchEnd(window);
        });
        QCOMPARE(execGuarded(), 0);
        const qint64 took = sinceCancel.elapsed();
        QVERIFY(aliveHalfWay);
        // The lower bound shows that SIGKILL did not come early; the upper one allows a second for
        // ending the tool and quitting.
        QVERIFY2(took >= QuorvelRunner::terminateGrace.count(), qPrintable(QString::number(took)));
        QVERIFY2(took <= QuorvelRunner::terminateGrace.count() + 1000, qPrintable(QString::number(took)));
        // A process that ended but was not waited for would still answer 0, so this also shows
        // that the runner reaped it.
        QCOMPARE(::kill(pid, 0), -1); // gone, not left running
        QCOMPARE(model->statusMessage(), QStringLiteral("Cancelled. 0/2 completed."));
        QVERIFY(model->renderedOutput().endsWith(QStringLiteral("working\nCancelled.\n")));
        QCOMPARE(model->fileResults().value(stubborn, true), false);
        // Cancelling stops the batch, so the second file has no result at all, not even a failed
        // one.
        QVERIFY(!model->fileResults().contains(next));
        QVERIFY(!QFile::exists(outputOf(next).path()));
    }

    // Output a helper of the tool writes after the tool has ended still reaches the console,
    // before the file's result; a helper that holds the pipes open delays the batch by the
    // output grace only.
    void outputAfterTheToolEnded()
    {
        FixtureTool tool;
        WindowUnderTest window;
        const QString helperPidFile = QDir(tool.workDirectory()).filePath(QStringLiteral("helper"));
        // The main process exits with 3 while its helper has yet to write, so the text can arrive
        // only through a pipe that outlives the tool.
        const FileLocation late = tool.input(QStringLiteral("late.tif"),
                                             QStringLiteral("out working\\n\nlate 300 written late\\n\nexit 3"));
        // Here the helper keeps the pipes open and writes nothing more. Waiting for them to close
        // would stall the batch, so only the output grace can end the wait.
        const FileLocation holding =
            tool.input(QStringLiteral("holding.tif"), QStringLiteral("out x\\n\nhold %1\nexit 4").arg(helperPidFile));
        const FileLocation last = tool.input(QStringLiteral("last.tif"), QStringLiteral("write"));
        QVERIFY(window.queue({late, holding, last}));
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(pressRemoveStars(window));
        QVERIFY(waitForBatchEnd(window));
        const qint64 took = elapsed.elapsed();
        // The helper would outlive the test. It is killed before the checks because a failed
        // comparison returns at once and would skip this.
        if (const pid_t helper = readText(helperPidFile).toInt(); helper > 0)
            ::kill(helper, SIGKILL);
        // "written late" must stand before the error line of its file, and each header after the
        // previous file's result: a file is finished only when its output is in.
        QCOMPARE(window.model().renderedOutput(),
                 QStringLiteral("--- Processing: late.tif (1/3) ---\nworking\nwritten late\n"
                                "Error: quorvel2 exited with code 3\n"
                                "--- Processing: holding.tif (2/3) ---\nx\nError: quorvel2 exited with code 4\n"
                                "--- Processing: last.tif (3/3) ---\n"));
        // An exit code, unlike a signal, lets the batch go on, so the third file is still
        // processed. The text begins with "Warning" when some files succeed and with "Error" when
        // none do.
        QCOMPARE(window.model().statusMessage(), QStringLiteral("Warning: 1/3 succeeded, 2 failed."));
        QVERIFY(QFile::exists(outputOf(last).path()));
        // Only a lower bound: the pipe-holding file must use up the whole grace, and without that
        // delay the test would not have exercised it.
        QVERIFY2(took >= QuorvelRunner::outputGrace.count(), qPrintable(QString::number(took)));
        checkConsoleShowsEverything(window);
        checkUsable(window);
    }

    void inputDeletedAfterQueueing()
    {
        // Passing the build folder selects the real engine instead of the scripted fixture, so
        // exit codes and images below come from actual processing.
        FixtureTool engine(QStringLiteral(QUORVEL_TOOL_DIR_PATH));
        WindowUnderTest window;
        const FileLocation gone = starField(QStringLiteral("gone.png"));
        const FileLocation kept = starField(QStringLiteral("kept.png"));
        QVERIFY(window.queue({gone, kept}));
        // Removed after queueing, so the window has already accepted the file and the failure must
        // come from the engine.
        QVERIFY(QFile::remove(gone.path()));
        QVERIFY(pressRemoveStars(window));
        QVERIFY(waitForBatchEnd(window));
        QCOMPARE(window.model().statusMessage(), QStringLiteral("Warning: 1/2 succeeded, 1 failed."));
        QVERIFY(window.model().renderedOutput().contains(QStringLiteral("Error: quorvel2 exited with code 4\n")));
        QVERIFY(window.model().renderedOutput().contains(gone.path())); // the engine names the file
        QVERIFY(!QFile::exists(outputOf(gone).path()));
        // The missing file must not affect the one after it, which still gets both an output and a
        // mask at the input's size.
        QCOMPARE(describeImage(outputOf(kept).path()), QStringLiteral("160x120x1"));
        QCOMPARE(describeImage(maskOf(kept).path()), QStringLiteral("160x120x1"));
        checkUsable(window);
    }

    void readOnlyOutputFolder()
    {
        FixtureTool engine(QStringLiteral(QUORVEL_TOOL_DIR_PATH));
        WindowUnderTest window;
        QTemporaryDir folder;
        const FileLocation input = starField(QStringLiteral("locked.png"), 160, 120, folder.path());
        const QByteArray before = readText(input.path()).toLatin1();
        // Declared after folder, so it is destroyed first and the folder is writable again when
        // QTemporaryDir deletes it. The star field above has to be written before this line.
        ReadOnlyFolder readOnly(folder.path());
        if (!readOnly.isReadOnly())
            QSKIP("cannot make a folder read-only here");
        QVERIFY(window.queue({input}));
        QVERIFY(pressRemoveStars(window));
        QVERIFY(waitForBatchEnd(window));
        QCOMPARE(window.model().statusMessage(), QStringLiteral("Error: 0/1 succeeded, 1 failed."));
        QVERIFY(window.model().renderedOutput().contains(QStringLiteral("Error: quorvel2 exited with code 6\n")));
        // The input must be the sole entry, hidden ones included, so a partly written output would
        // fail this.
        QCOMPARE(entries(folder.path()), QStringList{QStringLiteral("locked.png")}); // no stray temporary file
        QCOMPARE(readText(input.path()).toLatin1(), before);
        checkUsable(window);
    }

    // Names the shell, a format string or an argument parser could trip over all reach the tool
    // verbatim, and the outputs land under the derived names.
    void awkwardFileNames_data()
    {
        // The rows also vary the extension, so PNG, TIFF and FITS files all pass through with such
        // names.
        QTest::addColumn<QString>("name");
        QTest::newRow("spaces") << "M 42  Orion nebula.png";
        QTest::newRow("non-ASCII letters") << QString::fromUtf8("Ωmega Cênturi 星雲.tif");
        // Holds both a Qt placeholder and a printf one, so text built with the name as its format
        // would come out changed.
        QTest::newRow("per-cent sign") << "100% crop %1 %s.png";
        QTest::newRow("leading dash") << "-s 2 -o x.png";
        QTest::newRow("newline") << "first line\nsecond.fits";
        QTest::newRow("quotes and shell characters") << "a'b\"c$(id)`x`;|&.tiff";
    }

    void awkwardFileNames()
    {
        QFETCH(QString, name);
        FixtureTool engine(QStringLiteral(QUORVEL_TOOL_DIR_PATH));
        WindowUnderTest window;
        QTemporaryDir folder;
        // A fresh folder for each row lets the test count the entries at the end.
        const FileLocation input = starField(name, 96, 80, folder.path());
        QVERIFY(QFile::exists(input.path()));
        QVERIFY(window.queue({input}));
        QVERIFY(pressRemoveStars(window));
        QVERIFY(waitForBatchEnd(window));
        QCOMPARE(window.model().statusMessage(), QStringLiteral("Done. 1/1 succeeded."));
        // A single arg() call does not look again at the text it inserts, so a "%1" inside the
        // name survives in the expected header too.
        QVERIFY(window.model().renderedOutput().startsWith(QStringLiteral("--- Processing: %1 (1/1) ---\n").arg(name)));
        QCOMPARE(describeImage(outputOf(input).path()), QStringLiteral("96x80x1"));
        QCOMPARE(describeImage(maskOf(input).path()), QStringLiteral("96x80x1"));
        QCOMPARE(entries(folder.path()).size(), 3); // input, output, mask: nothing else
        checkUsable(window);
    }

    void weightsMissing()
    {
        FixtureTool engine(QStringLiteral(QUORVEL_TOOL_DIR_PATH));
        // Done before the window exists, so the engine finds no weights from the very first file
        // on.
        QVERIFY(QFile::remove(engine.weightsPath()));
        WindowUnderTest window;
        const FileLocation a = starField(QStringLiteral("w1.png")), b = starField(QStringLiteral("w2.png"));
        QVERIFY(window.queue({a, b}));
        QVERIFY(pressRemoveStars(window));
        QVERIFY(waitForBatchEnd(window));
        QCOMPARE(window.model().statusMessage(), QStringLiteral("Error: 0/2 succeeded, 2 failed."));
        // Each file reports the failure for itself: exit code 3 does not stop the batch, so the
        // message appears twice for two files.
        QCOMPARE(window.model().renderedOutput().count(QStringLiteral("Error: quorvel2 exited with code 3\n")), 2);
        QVERIFY(window.model().renderedOutput().contains(engine.weightsPath()));
        QVERIFY(!QFile::exists(outputOf(a).path()));
        checkUsable(window);
    }

    void twoWindowsAtOnce()
    {
        FixtureTool engine(QStringLiteral(QUORVEL_TOOL_DIR_PATH));
        WindowUnderTest left;
        WindowUnderTest right;
        const QList<FileLocation> leftFiles{starField(QStringLiteral("left1.png"), 400, 300),
                                            starField(QStringLiteral("left2.png"), 400, 300)};
        const QList<FileLocation> rightFiles{starField(QStringLiteral("right1.tif"), 300, 200)};
        QVERIFY(left.queue(leftFiles));
        QVERIFY(right.queue(rightFiles));
        // Both batches start before either is awaited, so they can overlap. Waiting for the left
        // one runs the shared event loop, which serves the right one as well.
        QVERIFY(pressRemoveStars(left));
        QVERIFY(pressRemoveStars(right));
        QVERIFY(waitForBatchEnd(left));
        QVERIFY(waitForBatchEnd(right));
        QCOMPARE(left.model().statusMessage(), QStringLiteral("Done. 2/2 succeeded."));
        QCOMPARE(right.model().statusMessage(), QStringLiteral("Done. 1/1 succeeded."));
        // The file names tell the windows apart, so a line sent to the wrong console is found by
        // searching for the other side's names.
        QVERIFY(!left.model().renderedOutput().contains(QStringLiteral("right1")));
        QVERIFY(!right.model().renderedOutput().contains(QStringLiteral("left")));
        for (const FileLocation &file : leftFiles)
            QCOMPARE(describeImage(outputOf(file).path()), QStringLiteral("400x300x1"));
        QCOMPARE(describeImage(maskOf(rightFiles[0]).path()), QStringLiteral("300x200x1"));
        checkUsable(left);
        checkUsable(right);
    }

    // Cancelling the engine mid-run leaves no partial file and never touches an earlier output.
    void cancelKeepsOutputsWhole_data()
    {
        QTest::addColumn<bool>("earlierOutputs");
        QTest::newRow("no earlier output") << false;
        QTest::newRow("earlier outputs kept") << true;
    }

    void cancelKeepsOutputsWhole()
    {
        QFETCH(bool, earlierOutputs);
        FixtureTool engine(QStringLiteral(QUORVEL_TOOL_DIR_PATH));
        WindowUnderTest window;
        QTemporaryDir folder;
        // Large enough, at 7.2 million pixels, for the work to be still under way when the first
        // progress text appears and the cancel click follows.
        const FileLocation input = starField(QStringLiteral("big.png"), 3000, 2400, folder.path());
        if (earlierOutputs) {
            for (const FileLocation &file : {outputOf(input), maskOf(input)}) {
                QFile earlier(file.path());
                QVERIFY(earlier.open(QIODevice::WriteOnly));
                earlier.write("earlier result");
            }
        }
        // Taken after any earlier outputs are written, so one comparison serves both rows: one
        // entry without them, three with them.
        const QStringList before = entries(folder.path());
        QVERIFY(window.queue({input}));
        QVERIFY(pressRemoveStars(window));
        // Cancel once the engine reports progress, in the middle of its work.
        QTRY_VERIFY_WITH_TIMEOUT(window.model().renderedOutput().contains(QLatin1Char('%')), 60000);
        // Relies on the engine still working: had it finished first, the status would not read as
        // cancelled and the test would fail.
        QTest::mouseClick(button(window, QStringLiteral("cancelButton")), Qt::LeftButton);
        QVERIFY(waitForBatchEnd(window));
        QCOMPARE(window.model().statusMessage(), QStringLiteral("Cancelled. 0/1 completed."));
        QVERIFY(window.model().renderedOutput().endsWith(QStringLiteral("Cancelled.\n")));
        QCOMPARE(entries(folder.path()), before);
        if (earlierOutputs) {
            // The folder listing shows only names, so the contents are compared as well; an
            // overwritten output would keep its name.
            QCOMPARE(readText(outputOf(input).path()), QStringLiteral("earlier result"));
            QCOMPARE(readText(maskOf(input).path()), QStringLiteral("earlier result"));
        }
        checkUsable(window);
    }

    // Closing the only window mid-batch: the files are finished, then the application quits.
    void windowClosedMidBatch()
    {
        FixtureTool engine(QStringLiteral(QUORVEL_TOOL_DIR_PATH));
        auto requests = std::make_shared<FakePicker::Requests>();
        QuorvelApp app([requests] { return std::make_unique<FakePicker>(requests); });
        ContentView *window = app.openWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QList<FileLocation> files{starField(QStringLiteral("close1.png"), 1200, 900),
                                        starField(QStringLiteral("close2.png"), 1200, 900)};
        QVERIFY(QTest::qWaitFor([&] { return requests->isOpen(); }));
        QVERIFY(requests->answer(files));
        QTRY_VERIFY(window->findChild<QPushButton *>(QStringLiteral("removeStarsButton"))->isEnabled());
        QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("removeStarsButton")), Qt::LeftButton);
        // Weak on purpose: a shared pointer held by the test would keep the model alive and make
        // the expired() check at the end meaningless.
        std::weak_ptr<ProcessingViewModel> model = window->model();
        QVERIFY(model.lock()->isProcessing());

        bool closedMidBatch = false;
        // The captured locals stay valid because execGuarded() runs inside this function. Using
        // window as the context ends the connection when the window is destroyed.
        connect(model.lock().get(), &ProcessingViewModel::objectWillChange, window, [&, window] {
            if (!closedMidBatch && model.lock()->renderedOutput().contains(QLatin1Char('%'))) {
                // True only if the second output does not exist yet at the first sign of progress,
                // which proves that the close came before the batch was done.
                closedMidBatch = !QFile::exists(outputOf(files[1]).path());
                // Deferred to the event loop so that the window is not closed from within the
                // model's own change notification.
                QTimer::singleShot(0, window, [window] { closeLettingTheBatchEnd(window); });
            }
        });
        QCOMPARE(execGuarded(), 0);
        QVERIFY(closedMidBatch);
        // With the window gone and the batch finished, nothing may still hold the model.
        QVERIFY(model.expired());
        for (const FileLocation &file : files) {
            // Files written after the close must be complete, so each is read back in full, mask
            // included, instead of merely checked for existence.
            QCOMPARE(describeImage(outputOf(file).path()), QStringLiteral("1200x900x1"));
            QCOMPARE(describeImage(maskOf(file).path()), QStringLiteral("1200x900x1"));
        }
    }
};

// Supplies main() with an application object and runs the tests in the order of their declaration.
// The moc output is included after it because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_MAIN(FaultMatrix)
#include "tst_faultmatrix.moc"
