// Getting files into the queue: the dialog that opens by itself and from "Add Files", what its
// outcomes do, the real dialog's set-up, and dropping files on the window.
#include "FixtureTool.h"
#include "WindowUnderTest.h"

#include "model/ProcessingViewModel.h"
#include "views/FileDialogPicker.h"
#include "views/ImageTypes.h"

#include <QFileDialog>
#include <QRegularExpression>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {
// Delivers a drag that enters the window and, when accepted, drops there; true when the drop
// was accepted.
bool dropOn(QWidget *window, const QList<QUrl> &urls)
{
    // Both events keep just a pointer to this object, so it has to outlive the two sendEvent()
    // calls.
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = window->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    // A widget that refuses the enter gets no drop, so none is sent. False therefore means that
    // either the enter or the drop was refused.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    return drop.isAccepted();
}
} // namespace

// Uses two kinds of picker. Where the window's reaction matters, a fake one records the requests
// and gives back the answer a test chooses; where the QFileDialog's own set-up matters, the real
// FileDialogPicker is opened. Drops bypass both and go to the window as events. Each case builds
// its own window, so request counts start from nothing, and the request made on first show has to
// be answered before a test can ask for another.
class FilePickerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void opensByItselfOnFirstShowOnly();
    void outcomeQueued_data();
    void outcomeQueued();
    void addFilesOpensItAgain();
    void imageFilterCoversAstronomyFormats_data();
    void imageFilterCoversAstronomyFormats();
    void realDialogIsNonBlockingAndImagesOnly();
    void dialogFiltersEngineFormatsFirst_data();
    void dialogFiltersEngineFormatsFirst();
    void droppedImagesAreQueued();
    void dropRefusedWhileProcessing();
};

void FilePickerTest::opensByItselfOnFirstShowOnly()
{
    // The view takes ownership of the picker, so the test keeps this shared record to read the
    // count and to answer through.
    auto requests = std::make_shared<FakePicker::Requests>();
    ContentView view(std::make_unique<FakePicker>(requests));
    // qWaitFor() returns false when its time runs out, so this passes only after 100 ms of event
    // handling without a request: building the view must not open the dialog.
    QVERIFY(!QTest::qWaitFor([&] { return requests->count > 0; }, 100));
    QVERIFY(!view.model()->showFilePicker());

    view.show();
    QTRY_COMPARE(requests->count, 1);
    QCOMPARE(requests->lastWindow, &view);
    QVERIFY(view.model()->showFilePicker());
    QVERIFY(requests->answer(QList<FileLocation>()));
    // Any answer, even an empty one, has to clear the flag, or the model would go on claiming that
    // a dialog is up.
    QVERIFY(!view.model()->showFilePicker());

    // Showing the window again is no first appearance.
    view.hide();
    view.show();
    QVERIFY(!QTest::qWaitFor([&] { return requests->count > 1; }, 200));
}

void FilePickerTest::outcomeQueued_data()
{
    QTest::addColumn<bool>("failure");
    QTest::addColumn<QStringList>("chosen");
    QTest::newRow("files chosen") << false << QStringList{QStringLiteral("a.fits"), QStringLiteral("b.tif")};
    // This row and the next both leave the queue empty; they differ in the kind of outcome, an
    // empty list here and a failure there.
    QTest::newRow("cancelled") << false << QStringList();
    QTest::newRow("failed") << true << QStringList();
}

void FilePickerTest::outcomeQueued()
{
    QFETCH(bool, failure);
    QFETCH(QStringList, chosen);
    WindowUnderTest window;
    QTRY_VERIFY(window.picker().isOpen());
    QList<FileLocation> files;
    for (const QString &name : chosen)
        files.append(window.touch(name));
    // The two branches have unrelated types, so each is wrapped in the outcome type to give the
    // conditional a single one. In the "failed" row the list stays empty and serves as the
    // expected queue below.
    const FilePickerOutcome outcome =
        failure ? FilePickerOutcome(FilePickerFailure{QStringLiteral("no access")}) : FilePickerOutcome(files);
    QVERIFY(window.picker().answer(outcome));
    QVERIFY(window.nextRedraw());

    QVERIFY(!window.model().showFilePicker());
    QCOMPARE(window.model().selectedFileURLs(), files);
    QCOMPARE(window.shows(QStringLiteral("fileList")), !files.isEmpty());
    // Still the one request from the first show: neither a cancel nor a failure may open the
    // dialog again by itself.
    QCOMPARE(window.picker().count, 1);
}

void FilePickerTest::addFilesOpensItAgain()
{
    WindowUnderTest window;
    // Uses up the request made on first show, which is why the click below has to bring the count
    // to 2.
    QVERIFY(window.queue({window.touch(QStringLiteral("first.png"))}));
    auto *add = window.find<QPushButton>(QStringLiteral("addFilesButton"));
    QCOMPARE(add->text(), QStringLiteral("Add Files"));
    QTest::mouseClick(add, Qt::LeftButton);
    QTRY_COMPARE(window.picker().count, 2);
    // A second click while the dialog is up does not stack another one.
    QTest::mouseClick(add, Qt::LeftButton);
    QVERIFY(!QTest::qWaitFor([&] { return window.picker().count > 2; }, 200));

    const FileLocation second = window.touch(QStringLiteral("second.png"));
    QVERIFY(window.picker().answer(QList<FileLocation>{second}));
    QTRY_COMPARE(window.model().selectedFileURLs().size(), 2);
    // New files go to the end of the queue and leave the earlier ones in place.
    QCOMPARE(window.model().selectedFileURLs().last(), second);
}

void FilePickerTest::imageFilterCoversAstronomyFormats_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("image");
    QTest::newRow("FITS") << QStringLiteral("m42.fits") << true;
    QTest::newRow("FIT upper case") << QStringLiteral("M42.FIT") << true;
    QTest::newRow("TIFF") << QStringLiteral("m42.tiff") << true;
    QTest::newRow("TIF") << QStringLiteral("m42.tif") << true;
    QTest::newRow("PNG") << QStringLiteral("m42.png") << true;
    QTest::newRow("JPEG") << QStringLiteral("m42.jpg") << true;
    QTest::newRow("text") << QStringLiteral("notes.txt") << false;
    // The whole name equals a known extension but has no dot, so it must not count as one.
    QTest::newRow("no extension") << QStringLiteral("fits") << false;
    // Only the last extension decides, here "txt".
    QTest::newRow("image word inside") << QStringLiteral("m42.png.txt") << false;
}

void FilePickerTest::imageFilterCoversAstronomyFormats()
{
    QFETCH(QString, name);
    QFETCH(bool, image);
    // The path does not need to exist, as the decision rests on the name alone and ignores case:
    // M42.FIT is an image.
    QCOMPARE(ImageTypes::isImageFile(QStringLiteral("/data/") + name), image);
    // section() with -1 takes what follows the last dot, so m42.tiff looks for "*.tiff".
    // Upper-case names are left out because contains() compares exactly; the other filter test
    // covers them.
    if (image && name == name.toLower())
        QVERIFY2(ImageTypes::globPatterns().contains(QStringLiteral("*.") + name.section(QLatin1Char('.'), -1)),
                 qPrintable(ImageTypes::nameFilters().join(QLatin1Char('\n'))));
}

void FilePickerTest::realDialogIsNonBlockingAndImagesOnly()
{
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    FileDialogPicker picker;
    // Stays empty until the callback runs, which tells "not answered yet" apart from an answer
    // with no files.
    std::optional<FilePickerOutcome> outcome;
    picker.open(&window, [&](const FilePickerOutcome &result) { outcome = result; });

    // open() returned with the dialog up and nothing answered yet.
    QVERIFY(!outcome);
    auto *dialog = window.findChild<QFileDialog *>();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
    QCOMPARE(dialog->nameFilters(), ImageTypes::nameFilters());
    // The first filter is the one selected at the start, so the order of nameFilters() decides
    // what users see first.
    QCOMPARE(dialog->selectedNameFilter(), ImageTypes::nameFilters().constFirst());

    dialog->reject();
    QTRY_VERIFY(outcome.has_value());
    // get_if() gives null when the outcome holds a failure, so this also proves that a cancel is
    // reported as an empty list and not as an error.
    const auto *files = std::get_if<QList<FileLocation>>(&*outcome);
    QVERIFY(files && files->isEmpty());
}

// No row has the first flag true and the second false: the wider filter has to offer whatever the
// engine filter offers.
void FilePickerTest::dialogFiltersEngineFormatsFirst_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("inEngineFilter");
    QTest::addColumn<bool>("inAllImages");
    QTest::newRow("fits") << QStringLiteral("m42.fits") << true << true;
    QTest::newRow("FITS from a capture program") << QStringLiteral("IMG.FITS") << true << true;
    QTest::newRow("FIT") << QStringLiteral("LIGHT_001.FIT") << true << true;
    QTest::newRow("fts") << QStringLiteral("m42.fts") << true << true;
    QTest::newRow("TIF") << QStringLiteral("STACK.TIF") << true << true;
    QTest::newRow("tiff") << QStringLiteral("stack.tiff") << true << true;
    QTest::newRow("png") << QStringLiteral("m42.png") << true << true;
    QTest::newRow("JPG from a camera") << QStringLiteral("CAMERA.JPG") << true << true;
    QTest::newRow("jpeg") << QStringLiteral("m42.jpeg") << true << true;
    QTest::newRow("GIF: only all images") << QStringLiteral("ANIM.GIF") << false << true;
    QTest::newRow("webp: only all images") << QStringLiteral("m42.webp") << false << true;
    QTest::newRow("text: neither") << QStringLiteral("notes.txt") << false << false;
}

void FilePickerTest::dialogFiltersEngineFormatsFirst()
{
    QFETCH(QString, name);
    QFETCH(bool, inEngineFilter);
    QFETCH(bool, inAllImages);
    const QStringList filters = ImageTypes::nameFilters();
    QCOMPARE(filters.size(), 2);
    QVERIFY(filters.at(0).startsWith(QLatin1String("FITS, TIFF, PNG and JPEG")));
    QVERIFY(filters.at(1).startsWith(QLatin1String("All images")));
    // Matched as a case-sensitive dialog matches: the name against each pattern exactly.
    const auto matches = [&](const QString &filter) {
        // Takes the patterns from the last bracket on, so brackets in the label would do no harm.
        // From "Label (*.a *.b)" mid() leaves "*.a *.b)", chopped() drops the bracket and split()
        // gives "*.a" and "*.b".
        const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
        const QStringList patterns = filter.mid(open + 1).chopped(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        return std::any_of(patterns.cbegin(), patterns.cend(), [&](const QString &pattern) {
            // The converted expression is anchored at both ends, so "*.tif" does not match
            // stack.tiff. It also respects case, so IMG.FITS passes only if some pattern allows
            // capitals.
            return QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern)).match(name).hasMatch();
        });
    };
    QCOMPARE(matches(filters.at(0)), inEngineFilter);
    QCOMPARE(matches(filters.at(1)), inAllImages);
}

void FilePickerTest::droppedImagesAreQueued()
{
    WindowUnderTest window;
    // Cancels the launch dialog with nothing chosen, so whatever the queue holds later came from a
    // drop.
    QVERIFY(window.picker().answer(QList<FileLocation>()));
    const FileLocation image = window.touch(QStringLiteral("drop.fits"));
    const FileLocation text = window.touch(QStringLiteral("readme.txt"));

    // A drop needs at least one local image. Text alone is refused, and so is a web address
    // although it ends in .png; a mixed drop is accepted, but only its image is queued.
    QVERIFY(!dropOn(&window.view(), {QUrl::fromLocalFile(text.path())}));
    QVERIFY(!dropOn(&window.view(), {QUrl(QStringLiteral("https://example.org/m42.png"))}));
    QVERIFY(dropOn(&window.view(), {QUrl::fromLocalFile(text.path()), QUrl::fromLocalFile(image.path())}));
    QTRY_VERIFY(window.shows(QStringLiteral("fileList")));
    QCOMPARE(window.model().selectedFileURLs(), QList<FileLocation>{image});
}

void FilePickerTest::dropRefusedWhileProcessing()
{
    FixtureTool tool;
    WindowUnderTest window;
    // The script keeps the batch busy long enough for the first drop to arrive while it runs.
    QVERIFY(window.queue({tool.input(QStringLiteral("long.png"), QStringLiteral("sleep 600\n"))}));
    QTest::mouseClick(window.find<QPushButton>(QStringLiteral("removeStarsButton")), Qt::LeftButton);
    // Without this wait the drop could come before the batch has started and be accepted.
    QTRY_VERIFY(window.shows(QStringLiteral("progressRow")));

    const FileLocation late = tool.input(QStringLiteral("late.png"), QString());
    QVERIFY(!dropOn(&window.view(), {QUrl::fromLocalFile(late.path())}));
    QCOMPARE(window.model().selectedFileURLs().size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!window.model().isProcessing(), 10000);
    // The same file is now taken, so it was the running batch and not the file that caused the
    // refusal. The count is read without waiting: the drop has to be queued by the time the event
    // returns, next to long.png, which stays after its run.
    QVERIFY(dropOn(&window.view(), {QUrl::fromLocalFile(late.path())}));
    QCOMPARE(window.model().selectedFileURLs().size(), 2);
}

QTEST_MAIN(FilePickerTest)
#include "tst_filepicker.moc"
