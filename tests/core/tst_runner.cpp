/*
 * Runs a scripted tool as a real process through QuorvelRunner::run and checks the exit code, the
 * cancelled flag, the output and its arrival before the result, and the errors thrown when the
 * launch fails. A test gets an input from FixtureTool together with a scenario, a list of commands
 * such as out, sleep or exit for the tool to carry out. The coroutine runOnce awaits the run and
 * fills a shared Outcome, while the test keeps the event loop turning until done is set. Tests
 * that cancel hold on to the task; the others let start() drop it and only watch the Outcome.
 */
#include "FixtureTool.h"
#include "runner/QuorvelRunner.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

// What one run left behind. It is shared because the coroutine, the output handler and chunks
// still in the event queue refer to it, and these can outlive a test function that gave up at a
// timeout.
struct Outcome
{
    // Set last, after the result or an error flag, so a test that has seen it can read the other
    // fields.
    bool done = false;
    // Stays empty when run() throws.
    std::optional<QuorvelRunner::Result> result;
    bool runError = false;
    bool launchError = false;
    QString errorText;
    QString output;        // every chunk, in order
    bool postedAll = true; // every posted chunk had arrived when the result did
    // Goes up when the handler is called, arrived when the queued copy is delivered. A difference
    // means that chunks are still waiting in the event queue.
    int posted = 0;
    int arrived = 0;
    qint64 characters = 0; // for floods, instead of keeping the text
};

// Runs the tool once inside a main-thread task. Chunks go through the main queue, as the batch
// driver sends them, unless countOnly is set.
MainThreadTask runOnce(FileLocation input, std::shared_ptr<Outcome> outcome, bool countOnly = false)
{
    // Only named values go into the co_await expression (see MainThreadTask.h).
    const QString output = input.path() + QStringLiteral(".out");
    // Both names extend the full input path: in.tif gives in.tif.out and in.tif.mask. The argument
    // test expects exactly these.
    const QString mask = input.path() + QStringLiteral(".mask");
    const QuorvelRunner::OutputHandler onOutput = [outcome, countOnly](const QString &chunk) {
        if (countOnly) {
            // Counting on the spot avoids queued events and stored text, which a flood of 200 MB
            // would otherwise pile up in memory.
            outcome->characters += chunk.size();
            return;
        }
        ++outcome->posted;
        // The chunk is copied into the queued call and appended when the event loop reaches it.
        // Queued calls run in the order they were posted, so the output keeps the order of the
        // chunks.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [outcome, chunk] {
                ++outcome->arrived;
                outcome->output += chunk;
            },
            Qt::QueuedConnection);
    };
    try {
        const QString inputPath = input.path();
        // Suspends until the run has ended or failed; the test's event loop goes on meanwhile and
        // delivers chunks.
        outcome->result = co_await QuorvelRunner::run(inputPath, output, mask, 384, onOutput);
        // Must be taken right on resumption: a chunk that arrives later would make the counts
        // equal again and hide that the result overtook it. With countOnly both counts are 0.
        outcome->postedAll = outcome->posted == outcome->arrived;
    } catch (const QuorvelRunner::RunError &error) {
        // This handler stands before the one for Error, so a RunError sets runError alone even if
        // it also counts as an Error.
        outcome->runError = true;
        outcome->errorText = error.errorDescription();
    } catch (const QuorvelRunner::Error &error) {
        outcome->launchError = true;
        outcome->errorText = error.errorDescription();
    }
    // Reached after a caught error as well, so a test does not wait for its timeout when the
    // launch fails.
    outcome->done = true;
}

// Begins a run and returns while it is in progress. A caller that wants to cancel passes keep and
// receives the task; otherwise the local task object is destroyed on return, and the tests rely on
// the run going on without it.
std::shared_ptr<Outcome> start(const FileLocation &input, std::optional<MainThreadTask> *keep = nullptr)
{
    auto outcome = std::make_shared<Outcome>();
    MainThreadTask task = runOnce(input, outcome);
    task.start();
    if (keep)
        keep->emplace(std::move(task));
    return outcome;
}

// Shortens the grace between SIGTERM and SIGKILL for one test.
class GraceOverride
{
public:
    // The override is held by the runner, not by this object. The destructor withdraws it with
    // nullopt, also when a failed check leaves the test early, so later tests get the normal
    // grace.
    explicit GraceOverride(std::chrono::milliseconds grace) { QuorvelRunner::Testing::overrideTerminateGrace(grace); }
    ~GraceOverride() { QuorvelRunner::Testing::overrideTerminateGrace(std::nullopt); }
    // Destroying a copy would withdraw the override while the first object still needs it.
    GraceOverride(const GraceOverride &) = delete;
    GraceOverride &operator=(const GraceOverride &) = delete;
};

} // namespace

class TestRunner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // How the tool ended and what it printed, for tools that run to their own end.
    void endings_data()
    {
        // Scenarios hold one command per line. A plain \n in these literals separates commands,
        // whereas a doubled backslash reaches the tool as an escape for the character or byte to
        // print.
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("wasCancelled");

        QTest::newRow("no output, exit 0") << "" << "" << 0 << false;
        QTest::newRow("no final line feed") << "out 10%\\r20%" << "10%\r20%" << 0 << false;
        QTest::newRow("stderr only") << "err warning: hot pixels\\n" << "warning: hot pixels\n" << 0 << false;
        // The pauses of 50 ms keep the writes to two separate streams apart; without them their
        // order on arrival would be open.
        QTest::newRow("both streams") << "out a\\n\nsleep 50\nerr b\\n\nsleep 50\nout c\\n" << "a\nb\nc\n" << 0
                                      << false;
        QTest::newRow("exit status 3") << "err cannot read\\n\nexit 3" << "cannot read\n" << 3 << false;
        // When a signal ends the tool, exitCode carries the signal number and wasCancelled is
        // true, although nobody cancelled here.
        QTest::newRow("crash by SIGSEGV") << "out before\\n\nsignal 11" << "before\n" << SIGSEGV << true;
        // The euro sign is E2 82 AC in UTF-8. The first write stops after two of these bytes, so
        // they must be held back until AC arrives about 100 ms later.
        QTest::newRow("character split over two writes")
            << "out price \\xE2\\x82\nsleep 100\nout \\xAC 5\\n" << QString::fromUtf8("price € 5\n") << 0 << false;
        // FF never occurs in valid UTF-8. It becomes one U+FFFD, and the text around it must
        // survive.
        QTest::newRow("invalid byte keeps the block") << "out good \\xFF text\\n"
                                                      << QStringLiteral("good \uFFFD text\n") << 0 << false;
        // F0 9F begins a character of four bytes whose rest never comes. Only the end of the
        // stream settles that, and the two bytes together give one U+FFFD.
        QTest::newRow("cut character at the end") << "out end\\xF0\\x9F" << QStringLiteral("end\uFFFD") << 0 << false;
    }

    void endings()
    {
        QFETCH(QString, scenario);
        FixtureTool tool;
        auto outcome = start(tool.input(QStringLiteral("in.tif"), scenario));
        // The macro runs the event loop between its checks; a plain blocking wait would keep the
        // queued chunks from being delivered.
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
        // Stops here when there is no result, since the lines below dereference it.
        QVERIFY2(outcome->result, qPrintable(QStringLiteral("%1 %2 %3 [%4]").arg(outcome->runError).arg(outcome->launchError).arg(outcome->errorText, outcome->output)));
        // Text not passed to the handler comes with the result in remainingOutput. Only the joined
        // parts are checked, not where the split falls.
        QTEST(outcome->output + outcome->result->remainingOutput, "output");
        QTEST(outcome->result->exitCode, "exitCode");
        QTEST(outcome->result->wasCancelled, "wasCancelled");
        QVERIFY(outcome->postedAll);
    }

    void argumentsWorkingDirectoryAndStdin()
    {
        FixtureTool tool;
        const QString args = QDir(tool.workDirectory()).filePath(QStringLiteral("args.txt"));
        const QString stdinFile = QDir(tool.workDirectory()).filePath(QStringLiteral("stdin.txt"));
        // Spaces, a %1 and a dash in the name would expose an argument that is split at blanks or
        // used as a format string on its way to the tool.
        const FileLocation input = tool.input(QStringLiteral("M 42 %1 -x.tif"),
                                              QStringLiteral("argsto %1\nstdinto %2\n").arg(args, stdinFile));
        auto outcome = start(input);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
        QCOMPARE(outcome->result->exitCode, 0);

        // The tool's directory is expected on the first line, then one argument per line. Skipping
        // empty parts drops the one after the last line feed.
        const QStringList lines = readText(args).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QString toolDir = tool.toolDirectory();
        QCOMPARE(lines, (QStringList{toolDir, QStringLiteral("-s"), QStringLiteral("384"), QStringLiteral("-i"),
                                     input.path(), QStringLiteral("-o"), input.path() + QStringLiteral(".out"),
                                     QStringLiteral("-m"), input.path() + QStringLiteral(".mask"), QStringLiteral("-w"),
                                     toolDir + QStringLiteral("/Quorvel2_weights.pt")}));
        // The tool reads the application's own standard input, not a pipe of ours.
        QCOMPARE(readText(stdinFile), QFile::symLinkTarget(QStringLiteral("/proc/self/fd/0")));
    }

    void killedFromOutside()
    {
        FixtureTool tool;
        const QString pidFile = QDir(tool.workDirectory()).filePath(QStringLiteral("pid"));
        // waitterm keeps the tool alive once its pid is written, so there is still a process to
        // kill.
        auto outcome = start(tool.input(QStringLiteral("in.tif"), QStringLiteral("pidto %1\nwaitterm").arg(pidFile)));
        const pid_t pid = waitForPid(pidFile);
        // Has to precede kill(): a pid of 0 or below addresses a process group or even all
        // reachable processes, the test itself included.
        QVERIFY(pid > 0);
        ::kill(pid, SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
        QCOMPARE(outcome->result->exitCode, SIGKILL);
        // True without any cancel by the caller: the flag follows from the death by signal.
        QVERIFY(outcome->result->wasCancelled);
    }

    // Cancelling the caller's task while the tool runs sends SIGTERM once; how the tool reacts
    // decides the result.
    void cancelWhileRunning_data()
    {
        QTest::addColumn<QString>("reaction");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("wasCancelled");
        QTest::newRow("ends by the signal") << "" << SIGTERM << true;
        // The tool's own ending decides. If it catches SIGTERM and exits by itself, its status is
        // reported and the run does not count as cancelled, even though cancel() was called.
        QTest::newRow("catches it and exits 0") << "catchterm 0\n" << 0 << false;
        QTest::newRow("catches it and exits 7") << "catchterm 7\n" << 7 << false;
    }

    void cancelWhileRunning()
    {
        QFETCH(QString, reaction);
        FixtureTool tool;
        std::optional<MainThreadTask> task;
        // The reaction stands before the output, so a tool that has printed ready has already set
        // up its handling of SIGTERM.
        auto outcome = start(tool.input(QStringLiteral("in.tif"), reaction + QStringLiteral("out ready\\n\nwaitterm")), &task);
        // Cancelling before this point could hit the tool too early and end it by the signal in
        // the catchterm rows too.
        QTRY_VERIFY_WITH_TIMEOUT(outcome->output.contains(QStringLiteral("ready")), 10000);
        task->cancel();
        task->cancel(); // a second cancel changes nothing
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
        QTEST(outcome->result->exitCode, "exitCode");
        QTEST(outcome->result->wasCancelled, "wasCancelled");
    }

    // A tool that ignores SIGTERM gets SIGKILL once the grace is over, and only then: until
    // then SIGTERM is the only signal, however often the task is cancelled.
    void toolIgnoringTerminateIsKilledAfterTheGrace()
    {
        constexpr std::chrono::milliseconds grace(600);
        const GraceOverride shortGrace(grace);
        FixtureTool tool;
        const QString pidFile = QDir(tool.workDirectory()).filePath(QStringLiteral("pid"));
        std::optional<MainThreadTask> task;
        // ignoreterm precedes pidto: once the pid can be read, SIGTERM is already being ignored.
        auto outcome = start(
            tool.input(QStringLiteral("in.tif"), QStringLiteral("ignoreterm\npidto %1\nwaitterm").arg(pidFile)), &task);
        const pid_t pid = waitForPid(pidFile);
        QVERIFY(pid > 0);
        // Started before cancel(), so the measured time contains the whole grace and the lower
        // bound of 600 ms holds however slow the machine is.
        QElapsedTimer sinceCancel;
        sinceCancel.start();
        task->cancel();
        // 100 ms lies well within the grace of 600 ms, so the tool must still be running at the
        // checks below.
        QTest::qWait(100);
        task->cancel(); // changes nothing: no second SIGTERM, no earlier SIGKILL
        QVERIFY(!outcome->done);
        // Signal 0 delivers nothing and only asks whether the process exists; the return value 0
        // means it does.
        QCOMPARE(::kill(pid, 0), 0); // SIGTERM alone did not end it
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
        QVERIFY(sinceCancel.elapsed() >= grace.count());
        QCOMPARE(outcome->result->exitCode, SIGKILL);
        QVERIFY(outcome->result->wasCancelled);
    }

    // Output of a helper the tool left behind counts while the pipes are open, up to a limit.
    void outputAfterTheToolEnded_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("waitsForTheGrace");
        QTest::newRow("helper writes shortly after the exit")
            << "out early\\n\nlate 300 late\\n\nexit 3" << "early\nlate\n" << false;
        // The helper is started first but waits 200 ms, so the tool's own line comes out ahead of
        // it.
        QTest::newRow("tool prints on standard error, helper later")
            << "late 200 late\\n\nerr own\\n\nexit 3" << "own\nlate\n" << false;
        // %1 becomes the file for the helper's pid, through which the test can end a process that
        // would otherwise stay behind.
        QTest::newRow("helper holds the pipes for ever") << "out x\\n\nhold %1\nexit 3" << "x\n" << true;
        // At 3500 ms the helper is expected to write after outputGrace has run out, so its text
        // must be absent from the result.
        QTest::newRow("helper writes after the grace") << "out x\\n\nlate 3500 too late\\n\nexit 3" << "x\n" << true;
    }

    void outputAfterTheToolEnded()
    {
        QFETCH(QString, scenario);
        QFETCH(bool, waitsForTheGrace);
        FixtureTool tool;
        const QString helperPidFile = QDir(tool.workDirectory()).filePath(QStringLiteral("helper"));
        QElapsedTimer elapsed;
        elapsed.start();
        // Only the hold row contains %1; for the others arg() returns the scenario unchanged and
        // prints a warning.
        auto outcome = start(tool.input(QStringLiteral("in.tif"), scenario.arg(helperPidFile)));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 20000);
        // Done ahead of the checks, because a failing one returns at once and would leave the
        // helper running. toInt() gives 0 for empty text, and then nothing is killed.
        if (const pid_t helper = readText(helperPidFile).toInt(); helper > 0)
            ::kill(helper, SIGKILL);
        QVERIFY(outcome->result);
        QTEST(outcome->output + outcome->result->remainingOutput, "output");
        QCOMPARE(outcome->result->exitCode, 3);
        QVERIFY(outcome->postedAll);
        if (waitsForTheGrace)
            QVERIFY2(elapsed.elapsed() >= QuorvelRunner::outputGrace.count(), qPrintable(QString::number(elapsed.elapsed())));
    }

    void cancelBeforeStartDoesNotStopTheTool()
    {
        FixtureTool tool;
        auto outcome = std::make_shared<Outcome>();
        MainThreadTask task = runOnce(tool.input(QStringLiteral("in.tif"), QStringLiteral("sleep 100\nexit 5")), outcome);
        // The task is cancelled before run() has been called. Exit status 5 instead of SIGTERM
        // shows that this is not carried over to the tool, whose sleep of 100 ms leaves time for a
        // signal to hit it.
        task.cancel();
        task.start();
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
        QCOMPARE(outcome->result->exitCode, 5);
        QVERIFY(!outcome->result->wasCancelled);
    }

    void cancelAfterEndChangesNothing()
    {
        FixtureTool tool;
        std::optional<MainThreadTask> task;
        auto outcome = start(tool.input(QStringLiteral("in.tif"), QStringLiteral("exit 4")), &task);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
        // The tool has exited and the result is stored; cancelling the finished task must leave
        // both fields as they are.
        task->cancel();
        QCOMPARE(outcome->result->exitCode, 4);
        QVERIFY(!outcome->result->wasCancelled);
    }

    void missingResourcesThrowBeforeAnything()
    {
        FixtureTool tool;
        const QString pidFile = QDir(tool.workDirectory()).filePath(QStringLiteral("pid"));
        const FileLocation input = tool.input(QStringLiteral("in.tif"), QStringLiteral("pidto %1").arg(pidFile));
        // Belongs between input() and start(): the scenario is already in place, and the run must
        // find the resources gone.
        FixtureTool::useNoResources();
        auto outcome = start(input);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
        QVERIFY(outcome->runError);
        QCOMPARE(outcome->errorText, QStringLiteral("Quorvel2 resources not found in app bundle"));
        // Writing the pid is the scenario's first command, so the absent file shows that the tool
        // never ran.
        QVERIFY(!QFile::exists(pidFile));
        // A default RunError stands for resourcesNotFound, and equal errors must have equal
        // hashes.
        QCOMPARE(QuorvelRunner::RunError(), QuorvelRunner::RunError(QuorvelRunner::RunError::resourcesNotFound));
        QCOMPARE(qHash(QuorvelRunner::RunError()), qHash(QuorvelRunner::RunError()));
    }

    void launchFailures_data()
    {
        QTest::addColumn<QString>("breakage");
        QTest::addColumn<int>("errorNumber");
        QTest::newRow("tool not executable") << "chmod" << EACCES;
        QTest::newRow("tool missing") << "remove" << ENOENT;
        // The tool is started in this directory, as the argument test shows, so both the
        // executable and its working directory are gone. Either one missing gives ENOENT.
        QTest::newRow("tool directory missing") << "rmdir" << ENOENT;
    }

    void launchFailures()
    {
        QFETCH(QString, breakage);
        FixtureTool tool;
        const QString exe = QDir(tool.toolDirectory()).filePath(QStringLiteral("quorvel2"));
        // Leaves no execute bit at all, which makes the launch fail with EACCES even for root.
        if (breakage == QLatin1String("chmod"))
            QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner);
        else if (breakage == QLatin1String("remove"))
            QFile::remove(exe);
        else
            QDir(tool.toolDirectory()).removeRecursively();
        auto outcome = start(tool.input(QStringLiteral("in.tif"), QStringLiteral("out never\\n")));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
        QVERIFY(outcome->launchError);
        // The system's own text for what went wrong.
        QFETCH(int, errorNumber);
        // strerror() answers in the encoding of the locale, hence fromLocal8Bit. contains() lets
        // the description carry further words around the system's text.
        QVERIFY2(outcome->errorText.contains(QString::fromLocal8Bit(std::strerror(errorNumber))),
                 qPrintable(outcome->errorText));
        QVERIFY(outcome->output.isEmpty());
        QVERIFY(!outcome->result);
    }

    // Every chunk reaches the main-thread consumer before the result does, even from a tool
    // that prints and exits at once.
    void outputArrivesBeforeTheResult()
    {
        FixtureTool tool;
        const FileLocation input = tool.input(QStringLiteral("in.tif"), QStringLiteral("out 1\\n2\\n3\nerr 4\\n\nout 5"));
        // Whether a result overtakes a chunk depends on timing, so a single run could pass by
        // luck.
        for (int round = 0; round < 100; ++round) {
            auto outcome = start(input);
            QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
            QVERIFY2(outcome->postedAll, qPrintable(QString::number(round)));
            // The writes are 5, 2 and 1 characters long, line feeds included, which makes 8. Only
            // the length is compared, because without pauses the order between the two streams is
            // not fixed.
            QCOMPARE(outcome->output.size() + outcome->result->remainingOutput.size(), 8);
        }
    }

    // A tool that prints 200 MB as fast as it can loses nothing.
    void floodLosesNothing()
    {
        FixtureTool tool;
        constexpr qint64 bytes = 200LL * 1024 * 1024;
        // Calls runOnce directly, since start() has no parameter for countOnly.
        auto outcome = std::make_shared<Outcome>();
        MainThreadTask task = runOnce(tool.input(QStringLiteral("in.tif"), QStringLiteral("flood %1").arg(bytes)),
                                      outcome, true);
        task.start();
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 120000);
        // Comparing characters with bytes works for text in which each byte decodes to one
        // character.
        QCOMPARE(outcome->characters + outcome->result->remainingOutput.size(), bytes);
        // VmHWM is the peak resident memory of the whole process, earlier tests included. It is
        // printed for information and never checked, and where the file cannot be opened the test
        // just ends.
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("VmHWM"))
                    qInfo("peak memory after a 200 MB flood: %s", line.simplified().constData());
    }
};

QTEST_GUILESS_MAIN(TestRunner)
#include "tst_runner.moc"
