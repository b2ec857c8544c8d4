/*
 * Runs whole batches through ProcessingViewModel with a scripted tool in place of the real one,
 * and checks the console text, the summary and the result of each file. A test queues files whose
 * scenario text tells the tool what to print, how long to sleep and how to exit, then starts the
 * batch and waits for isProcessing to turn false. The batch advances in the event loop, so most
 * waits keep that loop running, and one holds it back on purpose to create a race. Model and
 * fixture are new for each test.
 */
#include "FixtureTool.h"
#include "model/ProcessingViewModel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTest>

#include <csignal>

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

// Milliseconds. This is a limit and not a delay: the waits return as soon as their condition
// holds.
constexpr int timeout = 20000;

// position counts from 1, so the first of three files gives "--- Processing: a.tif (1/3) ---".
QString header(const QString &name, int position, int total)
{
    return QStringLiteral("--- Processing: %1 (%2/%3) ---\n").arg(name).arg(position).arg(total);
}

// Waits without running the event loop until the process has exited, so that the batch has
// not yet heard of it.
bool waitForExitWithoutEvents(pid_t pid)
{
    QDeadlineTimer deadline(timeout);
    while (!deadline.hasExpired()) {
        // Field 2, counted from zero, is the process state. "Z" is a process that has exited but
        // has not been collected by its parent, and an empty text means that its entry is already
        // gone. Splitting at spaces relies on the program name in the field before having none.
        const QString stat = readText(QStringLiteral("/proc/%1/stat").arg(pid));
        if (stat.isEmpty() || stat.section(QLatin1Char(' '), 2, 2) == QLatin1String("Z"))
            return true;
        // A plain sleep, because QTest::qWait would run the event loop and let the batch learn of
        // the exit.
        QThread::msleep(5);
    }
    return false;
}

} // namespace

class TestBatch : public QObject
{
    Q_OBJECT

    std::unique_ptr<FixtureTool> tool;
    // Shared and not unique, because a model can outlive its last outside owner while a batch
    // runs; releasedModelFinishesItsBatch watches this through a weak pointer.
    std::shared_ptr<ProcessingViewModel> model;

    // Names the files by their place in the list, so three scenarios become a.tif, b.tif and
    // c.tif, and returns them in queue order. An empty scenario is a tool that prints nothing and
    // succeeds.
    QList<FileLocation> queue(const QStringList &scenarios)
    {
        QList<FileLocation> files;
        for (qsizetype i = 0; i < scenarios.size(); ++i)
            files << tool->input(QStringLiteral("%1.tif").arg(QChar(char16_t(u'a' + i))), scenarios[i]);
        model->addFiles(files);
        return files;
    }

    void runToEnd()
    {
        model->runQuorvel();
        // isProcessing is already true when runQuorvel returns. Without this check a refused start
        // would pass the wait below at once and look like a finished batch.
        QVERIFY(model->isProcessing());
        QTRY_VERIFY_WITH_TIMEOUT(!model->isProcessing(), timeout);
    }

    QString path(const QString &name) const { return QDir(tool->workDirectory()).filePath(name); }

private Q_SLOTS:
    void init()
    {
        tool = std::make_unique<FixtureTool>();
        model = std::make_shared<ProcessingViewModel>();
    }

    void cleanup()
    {
        // The model is released before the fixture that supplied its input files.
        model.reset();
        tool.reset();
    }

    void allSucceed()
    {
        // The doubled backslashes reach the tool as \n and \r inside its text, while the real line
        // feeds separate its commands. The carriage return after 50% makes 100% replace it, so the
        // console keeps "working" and "100%".
        const QString work = QStringLiteral("out working\\n\nout 50%\\r100%\\n\nwrite\n");
        const QList<FileLocation> files = queue({work, work, work});
        runToEnd();
        QCOMPARE(model->renderedOutput(),
                 header(QStringLiteral("a.tif"), 1, 3) + QStringLiteral("working\n100%\n") +
                     header(QStringLiteral("b.tif"), 2, 3) + QStringLiteral("working\n100%\n") +
                     header(QStringLiteral("c.tif"), 3, 3) + QStringLiteral("working\n100%\n"));
        QCOMPARE(model->statusMessage(), QStringLiteral("Done. 3/3 succeeded."));
        for (const FileLocation &file : files) {
            // The default is false, so a file without a result fails the check just as a failed
            // one does.
            QCOMPARE(model->fileResults().value(file, false), true);
            // The outputs the run wrote are now flagged.
            QVERIFY(model->outputOverwrites().contains(file));
            QVERIFY(model->maskOverwrites().contains(file));
        }
    }

    // Statuses decide the summary; a failing file does not stop the batch.
    void failures_data()
    {
        QTest::addColumn<QStringList>("scenarios");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("console");

        // The exit code puts an error line below the tool's own message, and c.tif still gets its
        // header and runs.
        QTest::newRow("second exits 2") << QStringList{"", "err bad input\\n\nexit 2", ""}
                                        << "Warning: 2/3 succeeded, 1 failed."
                                        << header(QStringLiteral("a.tif"), 1, 3) + header(QStringLiteral("b.tif"), 2, 3) +
                                               QStringLiteral("bad input\nError: quorvel2 exited with code 2\n") +
                                               header(QStringLiteral("c.tif"), 3, 3);
        QTest::newRow("all fail") << QStringList{"exit 1", "exit 3", "exit 6"} << "Error: 0/3 succeeded, 3 failed."
                                  << header(QStringLiteral("a.tif"), 1, 3) +
                                         QStringLiteral("Error: quorvel2 exited with code 1\n") +
                                         header(QStringLiteral("b.tif"), 2, 3) +
                                         QStringLiteral("Error: quorvel2 exited with code 3\n") +
                                         header(QStringLiteral("c.tif"), 3, 3) +
                                         QStringLiteral("Error: quorvel2 exited with code 6\n");
        // Death by a signal ends the batch, unlike a non-zero exit code. The two files behind it
        // are never started and count neither as succeeded nor as failed, hence 0/3 with 1 failed.
        // "Cancelled." overwrites the 10% because a carriage return came before it.
        QTest::newRow("crash stops the batch") << QStringList{"out 10%\\r\nsignal 11", "", ""}
                                               << "Error: 0/3 succeeded, 1 failed."
                                               << header(QStringLiteral("a.tif"), 1, 3) + QStringLiteral("Cancelled.\n");
        // The carriage return after 80% is still pending when the next header is printed, so the
        // header takes the place of the progress text. At the end of a.tif alone, 80% would still
        // be visible.
        QTest::newRow("unfinished progress line replaced by next header")
            << QStringList{"out 80%\\r", ""} << "Done. 2/2 succeeded."
            << header(QStringLiteral("a.tif"), 1, 2) + header(QStringLiteral("b.tif"), 2, 2);
    }

    void failures()
    {
        QFETCH(QStringList, scenarios);
        queue(scenarios);
        runToEnd();
        QTEST(model->statusMessage(), "summary");
        QTEST(model->renderedOutput(), "console");
    }

    void missingResourcesFailEveryFile()
    {
        const QList<FileLocation> files = queue({QStringLiteral("write"), QStringLiteral("write")});
        // The resources are taken away after queueing and before the start. The error belongs to
        // each file and not to the batch, so both headers appear, each with its own error line.
        FixtureTool::useNoResources();
        runToEnd();
        const QString line = QStringLiteral("Error: Quorvel2 resources not found in app bundle\n");
        QCOMPARE(model->renderedOutput(), header(QStringLiteral("a.tif"), 1, 2) + line + header(QStringLiteral("b.tif"), 2, 2) + line);
        QCOMPARE(model->statusMessage(), QStringLiteral("Error: 0/2 succeeded, 2 failed."));
        // Here the default is true, so that a missing result cannot pass for a failure.
        QCOMPARE(model->fileResults().value(files[1], true), false);
    }

    void killedFromOutside()
    {
        const QString pidFile = path(QStringLiteral("pid"));
        // The tool writes its process id to a file and then waits, so it is certain to be running
        // when the signal is sent.
        const QList<FileLocation> files = queue({QStringLiteral("pidto %1\nwaitterm").arg(pidFile), QString(), QString()});
        model->runQuorvel();
        const pid_t pid = waitForPid(pidFile);
        // This guards the kill below: an id of 0 would signal the test's own process group, and -1
        // every process it may signal.
        QVERIFY(pid > 0);
        ::kill(pid, SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(!model->isProcessing(), timeout);
        QCOMPARE(model->renderedOutput(), header(QStringLiteral("a.tif"), 1, 3) + QStringLiteral("Cancelled.\n"));
        QCOMPARE(model->statusMessage(), QStringLiteral("Error: 0/3 succeeded, 1 failed."));
        // The file that was killed has a result; the two that never started have none.
        QCOMPARE(model->fileResults().size(), 1);
    }

    // Cancelling while a file runs: the tool gets SIGTERM, later files are never started.
    void cancel_data()
    {
        QTest::addColumn<int>("runningFile");
        QTest::addColumn<QString>("reaction");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("tail");

        QTest::newRow("during the first") << 0 << "" << "Cancelled. 0/3 completed." << "ready\nCancelled.\n";
        QTest::newRow("during the second") << 1 << "" << "Cancelled. 1/3 completed." << "ready\nCancelled.\n";
        // A tool that handles the signal and exits with 0 has completed its file, so the count is
        // 2/3: the first file and this one. There is no "Cancelled." line, yet the summary still
        // says that the batch was cancelled.
        QTest::newRow("tool catches it and exits 0") << 1 << "catchterm 0\n" << "Cancelled. 2/3 completed." << "ready\n";
        QTest::newRow("tool catches it and exits 5")
            << 1 << "catchterm 5\n" << "Cancelled. 1/3 completed." << "ready\nError: quorvel2 exited with code 5\n";
    }

    void cancel()
    {
        QFETCH(int, runningFile);
        QFETCH(QString, reaction);
        QStringList scenarios{QStringLiteral("write"), QStringLiteral("write"), QStringLiteral("write")};
        // The reaction comes before "ready", so the tool has set up its handling of the signal by
        // the time the test sees that word and cancels.
        scenarios[runningFile] = reaction + QStringLiteral("out ready\\n\nwaitterm");
        const QList<FileLocation> files = queue(scenarios);
        model->runQuorvel();
        QTRY_VERIFY_WITH_TIMEOUT(model->renderedOutput().endsWith(QStringLiteral("ready\n")), timeout);
        model->cancelProcessing();
        QVERIFY(model->isProcessing()); // only marked: the batch ends in its own time
        // A second request changes nothing: the expected tail has at most one "Cancelled." line.
        model->cancelProcessing();
        QTRY_VERIFY_WITH_TIMEOUT(!model->isProcessing(), timeout);

        QTEST(model->statusMessage(), "summary");
        const QString running = header(files[runningFile].lastPathComponent(), runningFile + 1, 3);
        // Looks only at what follows the running file's header, since the files before it have
        // output of their own.
        QTEST(model->renderedOutput().mid(model->renderedOutput().indexOf(running) + running.size()), "tail");
        // With runningFile 0 this looks for "(2/3)", the header that the next file would have
        // printed.
        QVERIFY(!model->renderedOutput().contains(QStringLiteral("(%1/3)").arg(runningFile + 2)));
        // The interrupted file gets a result too, so cancelling during the second file leaves two.
        QCOMPARE(model->fileResults().size(), runningFile + 1);
        QVERIFY(!model->fileResults().contains(files[2]));
        model->cancelProcessing(); // no batch: nothing happens
        QVERIFY(!model->isProcessing());
    }

    void cancelAfterTheLastToolExited()
    {
        const QString pidFile = path(QStringLiteral("pid"));
        // The sleep keeps the tool alive while its id is being read, so that its exit falls into
        // the wait without events.
        queue({QString(), QString(), QStringLiteral("pidto %1\nsleep 200\nout last\\n").arg(pidFile)});
        model->runQuorvel();
        const pid_t pid = waitForPid(pidFile);
        QVERIFY(pid > 0);
        QVERIFY(waitForExitWithoutEvents(pid));
        // The last tool has exited but the model has not heard of it, so this request arrives
        // while the batch still counts as running. The file is credited as completed, giving 3/3,
        // under a "Cancelled" summary.
        model->cancelProcessing();
        QTRY_VERIFY_WITH_TIMEOUT(!model->isProcessing(), timeout);
        QCOMPARE(model->statusMessage(), QStringLiteral("Cancelled. 3/3 completed."));
        QVERIFY(model->renderedOutput().endsWith(QStringLiteral("last\n")));
    }

    void batchUsesTheQueueAndStrideOfItsStart()
    {
        const QString args = path(QStringLiteral("args"));
        // The changes are aimed at c.tif, the last file: its tool starts after them, so its
        // arguments would show a stride or queue read too late.
        const QList<FileLocation> files =
            queue({QStringLiteral("sleep 300"), QString(), QStringLiteral("argsto %1").arg(args)});
        model->setStrideText(QStringLiteral("64"));
        model->runQuorvel();
        model->setStrideText(QStringLiteral("8"));
        model->removeFile(files[2]);
        QTRY_VERIFY_WITH_TIMEOUT(!model->isProcessing(), timeout);
        QVERIFY(model->renderedOutput().contains(header(QStringLiteral("c.tif"), 3, 3)));
        // The third line of the saved arguments is the stride, still 64 although the text now says
        // 8.
        QCOMPARE(readText(args).split(QLatin1Char('\n')).value(2), QStringLiteral("64"));
        QCOMPARE(model->statusMessage(), QStringLiteral("Done. 3/3 succeeded."));
    }

    void refusedStartChangesNothing()
    {
        // A failed run leaves console text, a summary and a result behind, so that a refused start
        // which cleared any of them would be noticed.
        queue({QStringLiteral("out x\\n\nexit 1")});
        runToEnd();
        const QString console = model->renderedOutput();
        const QString status = model->statusMessage();
        const auto results = model->fileResults();
        // A number that is not accepted, an empty text and an accepted number with a leading space
        // are all refused.
        for (const QString &stride : {QStringLiteral("7"), QString(), QStringLiteral(" 8")}) {
            model->setStrideText(stride);
            model->runQuorvel();
            QVERIFY(!model->isProcessing());
            QCOMPARE(model->renderedOutput(), console);
            QCOMPARE(model->statusMessage(), status);
            QCOMPARE(model->fileResults(), results);
        }
        // The stride is valid again, so the refusal below can only come from the empty queue.
        model->setStrideText(QStringLiteral("8"));
        model->clearAll();
        model->runQuorvel(); // empty queue
        QVERIFY(!model->isProcessing());
    }

    // The summary appears only when the batch has ended, in the same turn as isProcessing
    // turns false; the batch body starts only after runQuorvel has returned.
    void statusOnlyAtTheEnd()
    {
        queue({QStringLiteral("out a\\n"), QStringLiteral("out b\\n")});
        bool statusWhileProcessing = false;
        // The signal is sent before the change is made, so reading the model directly in the
        // handler would show the old state.
        connect(model.get(), &ProcessingViewModel::objectWillChange, this, [&] {
            // Checked after the current turn, the way a view redraws.
            QMetaObject::invokeMethod(this, [&] {
                if (model && model->isProcessing() && !model->statusMessage().isEmpty())
                    statusWhileProcessing = true;
            }, Qt::QueuedConnection);
        });
        model->runQuorvel();
        QCOMPARE(model->renderedOutput(), QString()); // no header yet
        QTRY_VERIFY_WITH_TIMEOUT(!model->isProcessing(), timeout);
        QVERIFY(!statusWhileProcessing);
        QCOMPARE(model->statusMessage(), QStringLiteral("Done. 2/2 succeeded."));
    }

    void releasedModelFinishesItsBatch()
    {
        const QString work = QStringLiteral("sleep 200\nout 50%\\r\nwrite\n");
        const QList<FileLocation> files = queue({work, work});
        model->runQuorvel();
        // The weak pointer shows both halves: the model lives on while the batch runs, and it is
        // released once the batch has ended.
        std::weak_ptr<ProcessingViewModel> weak = model;
        model.reset(); // the window goes away
        QVERIFY(!weak.expired());
        QTRY_VERIFY_WITH_TIMEOUT(weak.expired(), timeout);
        // The model and its console are gone by now, so the files written by the tool are the
        // evidence that both inputs were processed.
        for (const FileLocation &file : files) {
            QCOMPARE(readText(ProcessingViewModel::quorvelURL(file, ProcessingViewModel::outputSuffix).path()),
                     QStringLiteral("starless\n"));
            QCOMPARE(readText(ProcessingViewModel::quorvelURL(file, ProcessingViewModel::maskSuffix).path()),
                     QStringLiteral("mask\n"));
        }
    }

    void twoModelsAtOnce()
    {
        auto other = std::make_shared<ProcessingViewModel>();
        const QString work = QStringLiteral("out mine\\n\nsleep 100\nout 100%\\n");
        queue({work, work});
        // The sleeps make the two batches overlap, and the failing exit shows that results do not
        // leak from one model to the other.
        const FileLocation x = tool->input(QStringLiteral("x.tif"), QStringLiteral("out other\\n\nsleep 150\nexit 4"));
        other->addFiles(QList<FileLocation>{x});
        model->runQuorvel();
        other->runQuorvel();
        QVERIFY(model->isProcessing() && other->isProcessing());
        QTRY_VERIFY_WITH_TIMEOUT(!model->isProcessing() && !other->isProcessing(), timeout);
        QCOMPARE(model->statusMessage(), QStringLiteral("Done. 2/2 succeeded."));
        QCOMPARE(other->statusMessage(), QStringLiteral("Error: 0/1 succeeded, 1 failed."));
        QVERIFY(!model->renderedOutput().contains(QStringLiteral("other")));
        QCOMPARE(other->renderedOutput(), header(QStringLiteral("x.tif"), 1, 1) +
                                             QStringLiteral("other\nError: quorvel2 exited with code 4\n"));
    }
};

// Starts a core application without a GUI, so the tests need no display. The .moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestBatch)
#include "tst_batch.moc"
