/*
 * Exercises the file queue of ProcessingViewModel: which added files enter it, which access grants
 * it holds for them, and when results, console text and overwrite flags are reset. init() builds a
 * new CountingAccess and a model on top of it, so the counters start at zero, while the directory
 * behind dir is shared by the whole run. The tests drive the model through addFiles, removeFile
 * and clearAll and compare its getters with the counters. The overwrite tests use a folder of
 * their own, because there the real files beside the input decide the outcome.
 */
#include "model/FileAccess.h"
#include "model/ProcessingViewModel.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Quorvel;

namespace {
// Counts grants and refuses those whose name contains "refused".
class CountingAccess : public FileAccess
{
public:
    // A refusal returns before the counters move, so begins counts granted calls only and must
    // equal ends once the queue is empty.
    bool beginAccess(const FileLocation &location) override
    {
        if (location.lastPathComponent().contains(QStringLiteral("refused")))
            return false;
        ++active[location];
        ++begins;
        return true;
    }
    void endAccess(const FileLocation &location) override
    {
        // Nothing stops the count at zero: an end without a matching begin leaves -1, which the
        // comparisons with 0 would catch.
        --active[location];
        ++ends;
    }
    // Open grants per location. Tests read it with value(), which gives 0 for a location that
    // never had a grant and inserts nothing.
    QHash<FileLocation, int> active;
    int begins = 0;
    int ends = 0;
};

// Only composes a path; nothing is created, so the tests that use it queue files that do not exist
// on disk.
FileLocation at(const QTemporaryDir &dir, const QString &name)
{
    return FileLocation(dir.filePath(name));
}

void touch(const QString &path)
{
    // Creates an empty file or truncates an existing one. By default a failing QVERIFY returns
    // from this helper only, so the failure is recorded but the calling test goes on.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Gives a braced list its type, and its parentheses keep the commas together when the list is a
// macro argument of QCOMPARE.
QList<FileLocation> files(std::initializer_list<FileLocation> list)
{
    return QList<FileLocation>(list);
}
} // namespace

class TestFileQueue : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Shared with the model, so that a test can read the counters moved by the model's calls.
    std::shared_ptr<CountingAccess> access;
    std::shared_ptr<ProcessingViewModel> model;

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so no row inherits queued
    // files. The access object comes first because the model takes it at construction.
    void init()
    {
        access = std::make_shared<CountingAccess>();
        model = std::make_shared<ProcessingViewModel>(access);
    }

    void addFilesQueuesInOrderWithoutRepeats()
    {
        const FileLocation a = at(dir, QStringLiteral("a.tif")), b = at(dir, QStringLiteral("b.tif")),
                           c = at(dir, QStringLiteral("c.tif"));
        model->addFiles(files({a, b}));
        model->addFiles(files({c, a, c, b}));
        QCOMPARE(model->selectedFileURLs(), files({a, b, c}));
        // Every queued file holds exactly one grant; repeats were ended at once.
        QCOMPARE(access->active.value(a), 1);
        QCOMPARE(access->active.value(b), 1);
        QCOMPARE(access->active.value(c), 1);
        // The first call begins 2 grants and the second 4, repeats included. The 3 repeats (a, the
        // second c, and b) account for the 3 ends.
        QCOMPARE(access->begins, 6);
        QCOMPARE(access->ends, 3);

        model->removeFile(b);
        QCOMPARE(access->active.value(b), 0);
        model->removeFile(b); // not queued any more: no grant to end
        QCOMPARE(access->active.value(b), 0);
        model->clearAll();
        QCOMPARE(access->active.value(a), 0);
        QCOMPARE(access->active.value(c), 0);
        // With the queue empty the totals must balance: 6 begins, 6 ends.
        QCOMPARE(access->begins, access->ends);
    }

    void refusedFilesAreSkipped()
    {
        const FileLocation ok = at(dir, QStringLiteral("ok.fits")), refused = at(dir, QStringLiteral("refused.fits"));
        model->addFiles(files({refused, ok}));
        QCOMPARE(model->selectedFileURLs(), files({ok}));
        // No grant was given, so none may be ended; a stray end would show as -1.
        QCOMPARE(access->active.value(refused), 0);
    }

    // Results, console and status survive a dialog outcome that queues nothing new.
    void nothingNewKeepsResults_data()
    {
        QTest::addColumn<FilePickerOutcome>("outcome");
        // The same path as the one the test queues first, which makes both copies in the repeats
        // row duplicates of an entry already queued.
        const FileLocation queued = at(dir, QStringLiteral("queued.tif"));
        QTest::newRow("failure") << FilePickerOutcome(FilePickerFailure{QStringLiteral("no access")});
        QTest::newRow("cancelled (empty)") << FilePickerOutcome(QList<FileLocation>{});
        QTest::newRow("only repeats") << FilePickerOutcome(files({queued, queued}));
        QTest::newRow("only refused") << FilePickerOutcome(files({at(dir, QStringLiteral("refused.png"))}));
    }

    void nothingNewKeepsResults()
    {
        QFETCH(FilePickerOutcome, outcome);
        model->addFiles(files({at(dir, QStringLiteral("queued.tif"))}));
        model->appendOutput(u"console text");
        // Attached after the setup, so that the zero below covers the call under test alone and
        // not the notifications of the first addFiles and appendOutput.
        QSignalSpy spy(model.get(), &ProcessingViewModel::objectWillChange);
        model->addFiles(outcome);
        QCOMPARE(model->renderedOutput(), QStringLiteral("console text"));
        QCOMPARE(model->selectedFileURLs().size(), 1);
        QCOMPARE(spy.count(), 0);
    }

    void newFileClearsResults()
    {
        const FileLocation a = at(dir, QStringLiteral("a.tif"));
        model->addFiles(files({a}));
        model->appendOutput(u"old console");
        // One repeat and one new file: a single new entry is enough to reset console, status and
        // results.
        model->addFiles(files({a, at(dir, QStringLiteral("new.tif"))}));
        QVERIFY(model->renderedOutput().isEmpty());
        QVERIFY(model->statusMessage().isEmpty());
        QVERIFY(model->fileResults().isEmpty());
    }

    void clearAllKeepsStride()
    {
        // 64 differs from the initial 384, so a clearAll that restored the initial stride would
        // fail the comparison.
        model->setStrideText(QStringLiteral("64"));
        model->addFiles(files({at(dir, QStringLiteral("a.tif"))}));
        model->appendOutput(u"text");
        model->clearAll();
        QCOMPARE(model->strideText(), QStringLiteral("64"));
        QVERIFY(model->selectedFileURLs().isEmpty());
        QVERIFY(model->renderedOutput().isEmpty());
        QVERIFY(model->outputOverwrites().isEmpty());
        QVERIFY(model->maskOverwrites().isEmpty());
    }

    // What exists at the output and mask names when a file is queued decides its flags.
    void overwriteFlags_data()
    {
        QTest::addColumn<QString>("outputKind");
        QTest::addColumn<QString>("maskKind");
        QTest::addColumn<bool>("outputFlag");
        QTest::addColumn<bool>("maskFlag");

        QTest::newRow("nothing") << "none" << "none" << false << false;
        QTest::newRow("output file only") << "file" << "none" << true << false;
        QTest::newRow("mask file only") << "none" << "file" << false << true;
        QTest::newRow("both") << "file" << "file" << true << true;
        QTest::newRow("directory at output name") << "dir" << "none" << true << false;
        QTest::newRow("symlink to existing file") << "link" << "none" << true << false;
        // The name is taken on disk but its target does not exist. No flag is expected, unlike for
        // the link whose target exists.
        QTest::newRow("dangling symlink") << "dangling" << "dangling" << false << false;
    }

    void overwriteFlags()
    {
        QFETCH(QString, outputKind);
        QFETCH(QString, maskKind);
        // A folder for each row, since entries left by an earlier row would set flags in the next.
        QTemporaryDir folder;
        const FileLocation input(folder.filePath(QStringLiteral("M42.tif")));
        touch(folder.filePath(QStringLiteral("target")));
        // Creates the entry a row asks for. The kind "none" matches no branch and leaves the name
        // free.
        const auto make = [&](const QString &kind, const QString &name) {
            const QString path = folder.filePath(name);
            if (kind == QLatin1String("file"))
                touch(path);
            else if (kind == QLatin1String("dir"))
                QDir().mkpath(path);
            else if (kind == QLatin1String("link"))
                QFile::link(folder.filePath(QStringLiteral("target")), path);
            else if (kind == QLatin1String("dangling"))
                QFile::link(folder.filePath(QStringLiteral("missing")), path);
        };
        // For M42.tif the output is M42-quorvel.tif and the mask M42-quorvel-mask.tif: the suffix
        // goes between base name and extension. Both must exist before addFiles, which takes the
        // flags.
        make(outputKind, QStringLiteral("M42-quorvel.tif"));
        make(maskKind, QStringLiteral("M42-quorvel-mask.tif"));

        model->addFiles(files({input}));
        QTEST(model->outputOverwrites().contains(input), "outputFlag");
        QTEST(model->maskOverwrites().contains(input), "maskFlag");
    }

    void flagsStayUntilRemoved()
    {
        QTemporaryDir folder;
        const FileLocation input(folder.filePath(QStringLiteral("M42.tif")));
        const QString output = folder.filePath(QStringLiteral("M42-quorvel.tif"));
        touch(output);
        model->addFiles(files({input}));
        QVERIFY(model->outputOverwrites().contains(input));

        // Deleting the output on disk is noticed only at the next refresh.
        QFile::remove(output);
        // Queues a second file; this must not re-examine the flag of the first.
        model->addFiles(files({FileLocation(folder.filePath(QStringLiteral("other.tif")))}));
        QVERIFY(model->outputOverwrites().contains(input));

        // Put back so that the flag can vanish below only through the removal, not because the
        // output is gone.
        touch(output);
        model->removeFile(input); // removes the flag although the file exists
        QVERIFY(!model->outputOverwrites().contains(input));
    }
};

QTEST_GUILESS_MAIN(TestFileQueue)
#include "tst_filequeue.moc"
