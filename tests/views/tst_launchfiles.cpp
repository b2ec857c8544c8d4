// Files named on the command line: which are queued, and whether the window still asks for files.
#include "FakePicker.h"
#include "LaunchFiles.h"
#include "QuorvelApp.h"

#include "model/ProcessingViewModel.h"
#include "views/ContentView.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

using namespace Quorvel;
using namespace Quorvel::Testing;

// Checks how command-line arguments become the first queue of a window. A temporary folder is
// filled once with files; then each table row turns its arguments into a LaunchFiles value
// relative to the frames folder, counts the messages, opens a window on the accepted files and
// compares the model's queue with the expected one. A fake picker counts the requests for the file
// dialog, which tells whether the window still asked for files. The rows share the folder and only
// read it, while each builds its own app and window.
class LaunchFilesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void queuedAtLaunch_data();
    void queuedAtLaunch();
    void absoluteArgumentsStayAsTyped();

private:
    QTemporaryDir m_folder;
};

void LaunchFilesTest::initTestCase()
{
    // A check that fails in initTestCase makes Qt Test skip the test functions, none of which
    // could work without these files.
    QVERIFY(m_folder.isValid());
    QDir folder(m_folder.path());
    // This creates frames as well as night1. The loop below relies on it, because QFile::open
    // creates a file but not its parent folder.
    QVERIFY(folder.mkpath(QStringLiteral("frames/night1")));
    for (const char *name : {"frames/a.fits", "frames/b.TIF", "frames/notes.txt", "frames/anim.gif"}) {
        QFile file(folder.filePath(QLatin1String(name)));
        // Opening for writing is enough to create the file, which stays empty. What the rows
        // accept or refuse therefore cannot rest on image content.
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
}

void LaunchFilesTest::queuedAtLaunch_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("queued"); // relative to the folder, in queue order
    // One message per refused argument: gone.fits together with night1 gives 2, while a repeated
    // file gives 0.
    QTest::addColumn<int>("messages");
    QTest::addColumn<bool>("dialogOpens");

    QTest::newRow("no files: the dialog as usual") << QStringList() << QStringList() << 0 << true;
    QTest::newRow("two files, relative to the working folder")
        << QStringList{QStringLiteral("b.TIF"), QStringLiteral("a.fits")}
        << QStringList{QStringLiteral("frames/b.TIF"), QStringLiteral("frames/a.fits")} << 0 << false;
    QTest::newRow("a missing file is left out")
        << QStringList{QStringLiteral("a.fits"), QStringLiteral("gone.fits")}
        << QStringList{QStringLiteral("frames/a.fits")} << 1 << false;
    QTest::newRow("a folder is left out")
        << QStringList{QStringLiteral("night1"), QStringLiteral("a.fits")}
        << QStringList{QStringLiteral("frames/a.fits")} << 1 << false;
    // All three spellings lead to frames/a.fits. The last one passes through night1, which exists,
    // so it also resolves on disk.
    QTest::newRow("a duplicate is queued once")
        << QStringList{QStringLiteral("a.fits"), QStringLiteral("./a.fits"), QStringLiteral("night1/../a.fits")}
        << QStringList{QStringLiteral("frames/a.fits")} << 0 << false;
    QTest::newRow("not an image is left out")
        << QStringList{QStringLiteral("notes.txt"), QStringLiteral("b.TIF")}
        << QStringList{QStringLiteral("frames/b.TIF")} << 1 << false;
    QTest::newRow("an image the engine cannot read is queued")
        << QStringList{QStringLiteral("anim.gif")} << QStringList{QStringLiteral("frames/anim.gif")} << 0 << false;
    QTest::newRow("nothing usable: the dialog opens")
        << QStringList{QStringLiteral("gone.fits"), QStringLiteral("night1")} << QStringList() << 2 << true;
}

void LaunchFilesTest::queuedAtLaunch()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, queued);
    QFETCH(int, messages);
    QFETCH(bool, dialogOpens);

    const QDir workingFolder(QDir(m_folder.path()).filePath(QStringLiteral("frames")));
    const LaunchFiles launch = LaunchFiles::fromArguments(arguments, workingFolder);
    QCOMPARE(launch.messages.size(), messages);

    // The counter is shared because the app's factory makes the picker, and the test still has to
    // read the count afterwards.
    auto requests = std::make_shared<FakePicker::Requests>();
    QuorvelApp app([requests] { return std::make_unique<FakePicker>(requests); });
    // The QPointer turns null when the window is destroyed, which the last check of this test
    // waits for.
    QPointer<ContentView> window = app.openWindow(launch.files);
    QVERIFY(QTest::qWaitForWindowExposed(window));

    QList<FileLocation> expected;
    for (const QString &name : queued)
        expected.append(FileLocation(QDir(m_folder.path()).filePath(name)));
    QCOMPARE(window->model()->selectedFileURLs(), expected);
    // That no dialog comes can only be judged over time, so the other branch watches for 200 ms
    // and fails at the first request.
    if (dialogOpens)
        QTRY_COMPARE(requests->count, 1);
    else
        QVERIFY(!QTest::qWaitFor([&] { return requests->count > 0; }, 200));
    // The flag may have either value where a dialog is expected, but must be false where none is.
    QVERIFY(!window->model()->showFilePicker() || dialogOpens);
    // Closing has to destroy the window, not just hide it, and this happens while the app is still
    // alive.
    window->close();
    QTRY_VERIFY(!window);
}

void LaunchFilesTest::absoluteArgumentsStayAsTyped()
{
    // The working folder plays no part for an absolute path.
    const QString path = QDir(m_folder.path()).filePath(QStringLiteral("frames/a.fits"));
    const LaunchFiles launch = LaunchFiles::fromArguments({path}, QDir(QStringLiteral("/nonexistent")));
    QCOMPARE(launch.files, QList<FileLocation>{FileLocation(path)});
    QVERIFY(launch.messages.isEmpty());
}

QTEST_MAIN(LaunchFilesTest)
#include "tst_launchfiles.moc"
