// The preview in the window, end to end: the bundled engine runs on real files, a click on a
// queued file compares it with its result beside the console, and a file without a usable
// result says why instead of showing the picture of the file selected before.
#include "FixtureTool.h"
#include "StarField.h"
#include "WindowUnderTest.h"

#include "model/ProcessingViewModel.h"
#include "views/FileListView.h"
#include "views/OutputArea.h"
#include "views/OutputTabs.h"
#include "views/preview/CompareView.h"
#include "views/preview/PreviewPanel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <cmath>

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {
constexpr int batchTimeout = 60000;
constexpr int loadTimeout = 20000;
} // namespace

class PreviewTabTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void succeededFileComparedBesideConsole();
    void failedFileShowsWhyNotStalePicture();
    void missingStarlessImageSaysSo();
    void largeFileReducedThenFullInPlace();
    void arrowKeysStepThroughQueue_data();
    void arrowKeysStepThroughQueue();

private:
    FileLocation starField(const QString &name);
    FileLocation notAnImage(const QString &name);
    static bool runBatch(WindowUnderTest &window);
    static void clickRow(WindowUnderTest &window, const QString &name);
    static bool waitForPictures(PreviewPanel *panel);

    QTemporaryDir m_images;
};

void PreviewTabTest::initTestCase()
{
    QVERIFY(m_images.isValid());
}

FileLocation PreviewTabTest::starField(const QString &name)
{
    const QString path = QDir(m_images.path()).filePath(name);
    const QString error = writeStarField(path, 160, 120, qHash(name));
    if (!error.isEmpty())
        qWarning("%s", qPrintable(error));
    return FileLocation(path);
}

FileLocation PreviewTabTest::notAnImage(const QString &name)
{
    const QString path = QDir(m_images.path()).filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("this is no image\n");
    return FileLocation(path);
}

bool PreviewTabTest::runBatch(WindowUnderTest &window)
{
    auto *start = window.find<QPushButton>(QStringLiteral("removeStarsButton"));
    if (!start || !start->isEnabled())
        return false;
    QTest::mouseClick(start, Qt::LeftButton);
    if (!window.model().isProcessing())
        return false;
    return QTest::qWaitFor([&] { return !window.model().isProcessing(); }, batchTimeout) && window.nextRedraw();
}

void PreviewTabTest::clickRow(WindowUnderTest &window, const QString &name)
{
    QWidget *row = window.fileRow(name);
    QVERIFY2(row, qPrintable(name));
    // On the row's empty middle, away from its remove button.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() / 2));
}

bool PreviewTabTest::waitForPictures(PreviewPanel *panel)
{
    return QTest::qWaitFor([panel] { return !panel->isLoading() && panel->compareView()->input().isShown(); },
                           loadTimeout);
}

void PreviewTabTest::succeededFileComparedBesideConsole()
{
    FixtureTool engine(QStringLiteral(QUORVEL_TOOL_DIR_PATH));
    WindowUnderTest window;
    const FileLocation good = starField(QStringLiteral("field.tif"));
    QVERIFY(window.queue({good}));
    auto *tabs = window.find<OutputTabs>(QStringLiteral("outputTabs"));
    QVERIFY(tabs);
    PreviewPanel *panel = tabs->previewPanel();
    CompareView *view = panel->compareView();

    // Before a run the preview tells what it waits for, and the batch is followed in the console.
    clickRow(window, QStringLiteral("field.tif"));
    QCOMPARE(tabs->currentWidget(), tabs->outputArea());
    QCOMPARE(view->message(), QStringLiteral("Press Remove Stars to compare field.tif with its starless image."));
    QVERIFY(runBatch(window));
    QCOMPARE(window.model().fileResults().value(good), true);
    QCOMPARE(tabs->currentWidget(), tabs->outputArea());

    clickRow(window, QStringLiteral("field.tif"));
    QCOMPARE(tabs->currentWidget(), panel);
    QVERIFY(waitForPictures(panel));
    QCOMPARE(view->input().full.size(), QSize(160, 120));
    QCOMPARE(view->output().full.size(), QSize(160, 120));
    QCOMPARE(view->mask().full.size(), QSize(160, 120));
    // The engine took stars away: the starless picture differs from the input.
    QVERIFY(view->input().full != view->output().full);
    QVERIFY(panel->findChild<QLabel *>(QStringLiteral("previewStatus"))->text().startsWith(QStringLiteral("field.tif: ")));

    // The compare view has the keys at hand; the zoom shows beside the fit and actual-size buttons.
    QTRY_VERIFY(view->hasFocus());
    auto *fit = panel->findChild<QToolButton *>(QStringLiteral("fitButton"));
    auto *zoom = panel->findChild<QLabel *>(QStringLiteral("zoomLabel"));
    const auto percent = [view] { return QStringLiteral("%1%").arg(std::lround(view->viewport().scale() * 100)); };
    QVERIFY(fit->isChecked());
    QCOMPARE(zoom->text(), percent());
    QTest::keyClick(view, Qt::Key_1);
    QVERIFY(!fit->isChecked());
    QCOMPARE(zoom->text(), QStringLiteral("100%"));
    QTest::mouseClick(fit, Qt::LeftButton);
    QVERIFY(fit->isChecked());
    const QString fitted = zoom->text();
    QCOMPARE(fitted, percent());
    window.view().resize(window.view().size() + QSize(300, 200)); // a fitted view follows the window
    QTRY_VERIFY(zoom->text() != fitted);
    QCOMPARE(zoom->text(), percent());

    // Space blinks to the starless image.
    QTest::keyClick(view, Qt::Key_Space);
    QCOMPARE(view->mode(), CompareView::Mode::Blink);
    QVERIFY(view->showsOutput());

    // The console is one click away.
    QTabBar *bar = tabs->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tabs->indexOf(tabs->outputArea())).center());
    QCOMPARE(tabs->currentWidget(), tabs->outputArea());

    // A file taken off the queue is no longer compared.
    QTest::mouseClick(window.find<QPushButton>(QStringLiteral("clearAllButton")), Qt::LeftButton);
    QTRY_VERIFY(window.model().selectedFileURLs().isEmpty());
    QTRY_VERIFY(!view->input().isShown());
    QCOMPARE(view->message(), QStringLiteral("Select a file in the queue to compare it with its starless image."));
}

void PreviewTabTest::failedFileShowsWhyNotStalePicture()
{
    FixtureTool engine(QStringLiteral(QUORVEL_TOOL_DIR_PATH));
    WindowUnderTest window;
    const FileLocation good = starField(QStringLiteral("shown.png"));
    const FileLocation bad = notAnImage(QStringLiteral("broken.png"));
    QVERIFY(window.queue({good, bad}));
    QVERIFY(runBatch(window));
    QCOMPARE(window.model().fileResults().value(bad, true), false);
    auto *tabs = window.find<OutputTabs>(QStringLiteral("outputTabs"));
    PreviewPanel *panel = tabs->previewPanel();
    CompareView *view = panel->compareView();

    clickRow(window, QStringLiteral("shown.png"));
    QVERIFY(waitForPictures(panel));

    // The failed file keeps the preview tab where it is, and shows no picture of the other file.
    clickRow(window, QStringLiteral("broken.png"));
    QCOMPARE(tabs->currentWidget(), panel);
    QVERIFY(!view->input().isShown());
    QVERIFY(!view->output().isShown());
    QCOMPARE(view->message(), QStringLiteral("The stars could not be removed from broken.png: the console tells why."));
    QVERIFY(!panel->findChild<QWidget *>(QStringLiteral("splitButton"))->isEnabled());
}

void PreviewTabTest::missingStarlessImageSaysSo()
{
    FixtureTool engine(QStringLiteral(QUORVEL_TOOL_DIR_PATH));
    WindowUnderTest window;
    const FileLocation input = starField(QStringLiteral("moved.fits"));
    QVERIFY(window.queue({input}));
    QVERIFY(runBatch(window));
    const FileLocation output = ProcessingViewModel::quorvelURL(input, ProcessingViewModel::outputSuffix);
    QVERIFY(QFile::remove(output.path()));

    auto *tabs = window.find<OutputTabs>(QStringLiteral("outputTabs"));
    PreviewPanel *panel = tabs->previewPanel();
    CompareView *view = panel->compareView();
    clickRow(window, QStringLiteral("moved.fits"));
    QVERIFY(waitForPictures(panel));
    QVERIFY(!view->output().isShown());
    QVERIFY2(view->output().note.startsWith(QStringLiteral("The starless image cannot be shown: ")),
             qPrintable(view->output().note));
    QVERIFY(view->mask().isShown());
}

void PreviewTabTest::largeFileReducedThenFullInPlace()
{
    // Wider than the reduced copies: the input shows reduced first, with the right size for
    // its place and zoom, and the full pictures take its place without moving the view.
    const QSize size(4400, 300);
    QStringList paths;
    for (const QString &name : {QStringLiteral("wide.tif"), QStringLiteral("wide-quorvel.tif"),
                                QStringLiteral("wide-quorvel-mask.tif")}) {
        paths.append(QDir(m_images.path()).filePath(name));
        QCOMPARE(writeStarField(paths.last(), size.width(), size.height(), qHash(name)), QString());
    }
    PreviewPanel panel;
    panel.resize(800, 500);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    CompareView *view = panel.compareView();
    bool reducedSeen = false;
    double scaleSet = 0;
    QPointF centreSet;
    connect(view, &CompareView::viewChanged, this, [&] {
        if (reducedSeen || !view->input().isShown())
            return;
        reducedSeen = true;
        QVERIFY(view->input().isReducedOnly());
        QCOMPARE(view->input().imageSize(), size);
        QCOMPARE(view->viewport().imageSize(), size);
        // The user zooms in on the reduced picture and moves it before the full one comes.
        view->zoomBy(4.0);
        view->panBy(QPointF(120, 30));
        scaleSet = view->viewport().scale();
        centreSet = view->viewport().toImage(QPointF(view->width() / 2.0, view->height() / 2.0));
    });
    panel.showResult(FileLocation(paths.first()));
    QVERIFY(waitForPictures(&panel));
    QVERIFY(reducedSeen);
    QVERIFY(!view->input().isReducedOnly() && !view->output().isReducedOnly() && !view->mask().isReducedOnly());
    QCOMPARE(view->input().full.size(), size);
    QCOMPARE(view->output().full.size(), size);
    QCOMPARE(view->mask().full.size(), size);
    QCOMPARE(view->viewport().scale(), scaleSet);
    QCOMPARE(view->viewport().toImage(QPointF(view->width() / 2.0, view->height() / 2.0)), centreSet);
    QVERIFY(!panel.findChild<QLabel *>(QStringLiteral("previewStatus"))->text().contains(QStringLiteral("reduced")));
}

void PreviewTabTest::arrowKeysStepThroughQueue_data()
{
    QTest::addColumn<bool>("fromRemoveButton");
    QTest::newRow("after a click on a row") << false;
    QTest::newRow("from a row's remove button") << true;
}

void PreviewTabTest::arrowKeysStepThroughQueue()
{
    // Up and Down move the selection along the queue and bring a finished file's preview
    // forward as a click does, leaving the focus in the list so that the next key steps on.
    QFETCH(bool, fromRemoveButton);
    FixtureTool engine(QStringLiteral(QUORVEL_TOOL_DIR_PATH));
    WindowUnderTest window;
    const FileLocation first = starField(QStringLiteral("step1.tif"));
    const FileLocation second = starField(QStringLiteral("step2.png"));
    const FileLocation broken = notAnImage(QStringLiteral("step3.png"));
    QVERIFY(window.queue({first, second, broken}));
    QVERIFY(runBatch(window));
    window.view().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window.view()));
    auto *tabs = window.find<OutputTabs>(QStringLiteral("outputTabs"));
    auto *list = window.find<FileListView>(QStringLiteral("fileList"));
    PreviewPanel *panel = tabs->previewPanel();
    const auto press = [](Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); };

    if (fromRemoveButton) {
        QWidget *remove = window.fileRow(QStringLiteral("step3.png"))->findChild<QWidget *>(QStringLiteral("removeButton"));
        remove->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(remove->hasFocus());
        QVERIFY(list->selectedFile().isEmpty());
        press(Qt::Key_Up); // nothing selected: Up starts from the bottom
    } else {
        // A failed file keeps the console forward, and the focus where the click was.
        clickRow(window, QStringLiteral("step3.png"));
        QCOMPARE(tabs->currentWidget(), tabs->outputArea());
        QTRY_COMPARE(QApplication::focusWidget(), window.find<QWidget>(QStringLiteral("fileScroll")));
    }
    QCOMPARE(list->selectedFile(), broken);
    QCOMPARE(tabs->currentWidget(), tabs->outputArea());

    press(Qt::Key_Up);
    QCOMPARE(list->selectedFile(), second);
    QCOMPARE(tabs->currentWidget(), panel);
    QCOMPARE(panel->shownInput(), second);
    QVERIFY(waitForPictures(panel));
    press(Qt::Key_Up);
    press(Qt::Key_Up); // already at the top: stays
    QCOMPARE(list->selectedFile(), first);
    QCOMPARE(panel->shownInput(), first);
    QVERIFY(waitForPictures(panel));
    QCOMPARE(panel->compareView()->input().full.size(), QSize(160, 120));
    if (fromRemoveButton)
        QVERIFY(window.fileRow(QStringLiteral("step1.tif"))->findChild<QWidget *>(QStringLiteral("removeButton"))->hasFocus());
    else
        QCOMPARE(QApplication::focusWidget(), window.find<QWidget>(QStringLiteral("fileScroll")));

    press(Qt::Key_Down);
    press(Qt::Key_Down);
    QCOMPARE(list->selectedFile(), broken);
    QCOMPARE(tabs->currentWidget(), panel);
    QCOMPARE(panel->compareView()->message(),
             QStringLiteral("The stars could not be removed from step3.png: the console tells why."));
}

QTEST_MAIN(PreviewTabTest)
#include "tst_previewtab.moc"
