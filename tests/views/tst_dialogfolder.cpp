// Where the file-open dialog starts: the folder of the files added last, kept in the settings
// file across runs; else Pictures; else home; never the folder the app was started from.
#include "WindowUnderTest.h"

#include "model/ProcessingViewModel.h"
#include "views/DialogFolder.h"
#include "views/FileDialogPicker.h"

#include <QDir>
#include <QFileDialog>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Quorvel;
using namespace Quorvel::Testing;

// Runs the choice of start folder against a private home, settings path and working directory, all
// below one temporary folder. initTestCase() builds these once, and init() wipes the settings and
// Pictures before each case, so that none inherits a folder remembered by another. The cases go
// from the bare lookup, through the queue that feeds it, to the real QFileDialog.
class DialogFolderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void startFolder_data();
    void startFolder();
    void addedFilesAreRememberedOnDisk();
    void realDialogOpensThere();

private:
    QString path(const QString &name) const { return QDir(m_root.path()).filePath(name); }

    // Deleted with everything below it when the test object goes, so it outlasts the last case.
    // path() only joins names to it and does not need them to exist.
    QTemporaryDir m_root;
};

void DialogFolderTest::initTestCase()
{
    // A failure in initTestCase() makes QtTest skip the test functions, so no case runs without
    // the private folders.
    QVERIFY(m_root.isValid());
    // A home of our own, with no user-dirs file, so Pictures is <home>/Pictures; the settings
    // file lives in the temporary folder too.
    qputenv("HOME", path(QStringLiteral("home")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", path(QStringLiteral("home/.config")).toLocal8Bit());
    // setPath() does not reach QSettings objects that already exist, so it has to run before the
    // first one is made; init() makes one before each case.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path(QStringLiteral("settings")));
    QVERIFY(QDir().mkpath(path(QStringLiteral("home/.config"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("started-here"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("night"))));
    // Proves that the new HOME took effect. writableLocation() names the folder whether or not it
    // exists, so this holds although Pictures has not been created yet.
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), path(QStringLiteral("home/Pictures")));
    // Started from a folder that holds no images: the dialog must never open there.
    QVERIFY(QDir::setCurrent(path(QStringLiteral("started-here"))));
}

// QtTest calls this before each data row too. The first row creates Pictures and the second
// expects home, which only works because the folder is removed in between.
void DialogFolderTest::init()
{
    QSettings().clear();
    QDir(path(QStringLiteral("home/Pictures"))).removeRecursively();
}

void DialogFolderTest::startFolder_data()
{
    QTest::addColumn<QString>("remembered"); // empty: nothing remembered
    QTest::addColumn<bool>("picturesExists");
    QTest::addColumn<QString>("expected");

    QTest::newRow("nothing remembered: Pictures") << QString() << true << QStringLiteral("home/Pictures");
    QTest::newRow("nothing remembered, no Pictures: home") << QString() << false << QStringLiteral("home");
    QTest::newRow("remembered folder") << QStringLiteral("night") << true << QStringLiteral("night");
    // Nothing creates "gone", so this path exists in the settings alone and has to be passed over.
    QTest::newRow("remembered folder gone: Pictures") << QStringLiteral("gone") << true << QStringLiteral("home/Pictures");
    QTest::newRow("remembered folder gone, no Pictures: home") << QStringLiteral("gone") << false << QStringLiteral("home");
}

void DialogFolderTest::startFolder()
{
    QFETCH(QString, remembered);
    QFETCH(bool, picturesExists);
    QFETCH(QString, expected);
    if (picturesExists)
        QVERIFY(QDir().mkpath(path(QStringLiteral("home/Pictures"))));
    // remember() is given a file and keeps its folder: night/M42.fits has to come back as night.
    // The file itself is never created.
    if (!remembered.isEmpty())
        DialogFolder::remember(FileLocation(path(remembered + QStringLiteral("/M42.fits"))));

    QCOMPARE(DialogFolder::startFolder(), path(expected));
    // initTestCase() moved the process to started-here, which no row expects, so the working
    // directory cannot pass for a right answer.
    QVERIFY(DialogFolder::startFolder() != QDir::currentPath());
}

void DialogFolderTest::addedFilesAreRememberedOnDisk()
{
    WindowUnderTest window;
    const FileLocation first = window.touch(QStringLiteral("first.fits"));
    QVERIFY(window.queue({first}));
    const QString folder = first.deletingLastPathComponent().path();
    // The test has not called remember(), so queueing the file must have stored its folder.
    QCOMPARE(DialogFolder::startFolder(), folder);

    // Dropped on disk, so the next run reads it back.
    QSettings().sync();
    // Opens the settings by explicit format, scope and names, as a fresh start would. Objects on
    // the same file share their data within a process, which is why the file's existence is
    // checked as well.
    QSettings nextRun(QSettings::NativeFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                      QCoreApplication::applicationName());
    QVERIFY(QFileInfo::exists(nextRun.fileName()));
    // The key is spelled out because it is what later runs read: renaming it would lose the folder
    // users already have stored.
    QCOMPARE(nextRun.value(QStringLiteral("fileDialog/lastFolder")).toString(), folder);

    // Files from another folder move it; a cancelled dialog does not.
    QTest::mouseClick(window.find<QWidget>(QStringLiteral("addFilesButton")), Qt::LeftButton);
    QTRY_VERIFY(window.picker().isOpen());
    // The file does not exist but its folder does, and that is what startFolder() needs in order
    // to return it.
    const FileLocation other(path(QStringLiteral("night/NGC7000.tif")));
    QVERIFY(window.picker().answer(QList<FileLocation>{other}));
    QTRY_COMPARE(window.model().selectedFileURLs().size(), 2);
    QCOMPARE(DialogFolder::startFolder(), path(QStringLiteral("night")));
    QTest::mouseClick(window.find<QWidget>(QStringLiteral("addFilesButton")), Qt::LeftButton);
    QTRY_VERIFY(window.picker().isOpen());
    // An empty list stands for a cancelled dialog, so night from the answer before must still be
    // there.
    QVERIFY(window.picker().answer(QList<FileLocation>()));
    QCOMPARE(DialogFolder::startFolder(), path(QStringLiteral("night")));
}

void DialogFolderTest::realDialogOpensThere()
{
    DialogFolder::remember(FileLocation(path(QStringLiteral("night/M42.fits"))));
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    FileDialogPicker picker;
    bool answered = false;
    picker.open(&window, [&](const FilePickerOutcome &) { answered = true; });
    // Found only if the picker makes the dialog a child of the window passed to open().
    auto *dialog = window.findChild<QFileDialog *>();
    QVERIFY(dialog);
    QCOMPARE(dialog->directory().absolutePath(), path(QStringLiteral("night")));
    dialog->reject();
    // The callback writes to a local variable by reference, so it has to have run before this
    // function returns.
    QTRY_VERIFY(answered);
}

QTEST_MAIN(DialogFolderTest)
#include "tst_dialogfolder.moc"
