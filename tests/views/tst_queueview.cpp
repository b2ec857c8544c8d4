// The left column: its two shapes, the queue header, the rows with their names, overwrite marks
// and results, and the controls that change the queue.
#include "FixtureTool.h"
#include "WindowUnderTest.h"

#include "model/ProcessingViewModel.h"
#include "views/ThemeColors.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {
QList<FileLocation> touchAll(WindowUnderTest &window, const QStringList &names)
{
    QList<FileLocation> files;
    for (const QString &name : names)
        files.append(window.touch(name));
    return files;
}

QWidget *rowFor(WindowUnderTest &window, const QString &name)
{
    const QList<QWidget *> rows = window.view().findChildren<QWidget *>(QStringLiteral("fileRow"));
    for (QWidget *row : rows) {
        if (row->findChild<QLabel *>(QStringLiteral("fileName"))->text() == name)
            return row;
    }
    return nullptr;
}

bool rowShows(QWidget *row, const QString &child)
{
    const QWidget *widget = row->findChild<QWidget *>(child);
    return widget && widget->isVisibleTo(row);
}

QString labelText(QWidget *row, const QString &child)
{
    return row->findChild<QLabel *>(child)->text();
}
} // namespace

class QueueViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void leftColumnShape_data();
    void leftColumnShape();
    void headerCountsFiles_data();
    void headerCountsFiles();
    void fileNamesShownExactly_data();
    void fileNamesShownExactly();
    void longNamesWrapInsideTheColumn();
    void overwriteMarkOnlyWhereAFileExists();
    void overwriteMarkHiddenWhileProcessingAndBesideResults();
    void resultsMarkedAfterBatch();
    void queueControlsDisabledWhileProcessing();
    void removeAndClearAll();
    void twoWindowsAreIndependent();
};

void QueueViewTest::leftColumnShape_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::newRow("empty queue: only Add Files") << QStringList();
    QTest::newRow("queued files: list, stride, buttons") << QStringList{QStringLiteral("M42.png")};
}

void QueueViewTest::leftColumnShape()
{
    QFETCH(QStringList, files);
    WindowUnderTest window;
    if (!files.isEmpty())
        QVERIFY(window.queue(touchAll(window, files)));
    else
        QVERIFY(window.picker().answer(QList<FileLocation>()) && window.nextRedraw());

    const bool queued = !files.isEmpty();
    QVERIFY(window.shows(QStringLiteral("addFilesButton")));
    QCOMPARE(window.shows(QStringLiteral("fileList")), queued);
    QCOMPARE(window.shows(QStringLiteral("strideControl")), queued);
    QCOMPARE(window.shows(QStringLiteral("buttonRow")), queued);

    auto *add = window.find<QWidget>(QStringLiteral("addFilesButton"));
    auto *output = window.find<QWidget>(QStringLiteral("outputArea"));
    QTRY_COMPARE(add->width(), 320);
    QCOMPARE(add->mapTo(&window.view(), QPoint()), QPoint(24, 24));
    QCOMPARE(output->mapTo(&window.view(), QPoint()), QPoint(24 + 320 + 16, 24));
    QCOMPARE(output->width(), window.view().width() - 24 - 320 - 16 - 24);
    QCOMPARE(output->height(), window.view().height() - 48);
    if (queued) {
        // Top to bottom, with the list taking the height the others leave.
        auto top = [&](const char *name) { return window.find<QWidget>(QLatin1String(name))->mapTo(&window.view(), QPoint()).y(); };
        QCOMPARE(top("fileList"), 24 + add->height() + 12);
        QVERIFY(top("fileList") < top("strideControl"));
        QVERIFY(top("strideControl") < top("buttonRow"));
        auto *buttons = window.find<QWidget>(QStringLiteral("buttonRow"));
        QCOMPARE(top("buttonRow") + buttons->height(), window.view().height() - 24);
        QCOMPARE(buttons->width(), 320);
    }
}

void QueueViewTest::headerCountsFiles_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("header");
    QTest::newRow("one file") << 1 << QStringLiteral("1 file queued");
    QTest::newRow("two files") << 2 << QStringLiteral("2 files queued");
    QTest::newRow("eleven files") << 11 << QStringLiteral("11 files queued");
}

void QueueViewTest::headerCountsFiles()
{
    QFETCH(int, count);
    QFETCH(QString, header);
    WindowUnderTest window;
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QStringLiteral("frame%1.fits").arg(i);
    QVERIFY(window.queue(touchAll(window, names)));
    QCOMPARE(window.find<QLabel>(QStringLiteral("queueHeader"))->text(), header);
    QCOMPARE(window.view().findChildren<QWidget *>(QStringLiteral("fileRow")).size(), count);
}

void QueueViewTest::fileNamesShownExactly_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("mask");
    QTest::newRow("per-cent sign") << QStringLiteral("100% crop.png") << QStringLiteral("  Output: 100% crop-quorvel.png")
                                   << QStringLiteral("  Mask: 100% crop-quorvel-mask.png");
    QTest::newRow("placeholder-like") << QStringLiteral("%1 %2.tif") << QStringLiteral("  Output: %1 %2-quorvel.tif")
                                      << QStringLiteral("  Mask: %1 %2-quorvel-mask.tif");
    QTest::newRow("markup") << QStringLiteral("<b>bold&amp;.fits") << QStringLiteral("  Output: <b>bold&amp;-quorvel.fits")
                            << QStringLiteral("  Mask: <b>bold&amp;-quorvel-mask.fits");
}

void QueueViewTest::fileNamesShownExactly()
{
    QFETCH(QString, name);
    QFETCH(QString, output);
    QFETCH(QString, mask);
    WindowUnderTest window;
    QVERIFY(window.queue({window.touch(name)}));
    QWidget *row = rowFor(window, name);
    QVERIFY(row);
    QCOMPARE(labelText(row, QStringLiteral("outputName")), output);
    QCOMPARE(labelText(row, QStringLiteral("maskName")), mask);
    // Plain text: the label renders the characters, not markup.
    for (const char *child : {"fileName", "outputName", "maskName"})
        QCOMPARE(row->findChild<QLabel *>(QLatin1String(child))->textFormat(), Qt::PlainText);
}

void QueueViewTest::longNamesWrapInsideTheColumn()
{
    WindowUnderTest window;
    const QString name = QStringLiteral("Light_M42_180.0s_Bin1_gain100_20231012-213011_-10.0C_0001.fits");
    const FileLocation file = window.touch(name);
    window.touch(QStringLiteral("Light_M42_180.0s_Bin1_gain100_20231012-213011_-10.0C_0001-quorvel.fits"));
    QVERIFY(window.queue({file, window.touch(QStringLiteral("short.png"))}));
    QWidget *row = rowFor(window, name);
    QVERIFY(row);
    auto *scroll = window.find<QWidget>(QStringLiteral("fileScroll"));
    // Everything stays inside the column: the remove button and the overwrite mark included.
    QTRY_COMPARE(row->width(), row->parentWidget()->width());
    QVERIFY(row->parentWidget()->width() <= scroll->width());
    for (const char *child : {"removeButton", "outputOverwrite", "fileName", "outputName", "maskName"}) {
        const QWidget *widget = row->findChild<QWidget *>(QLatin1String(child));
        QVERIFY2(row->rect().contains(QRect(widget->mapTo(row, QPoint()), widget->size())), child);
    }
    const auto *label = row->findChild<QLabel *>(QStringLiteral("fileName"));
    QCOMPARE(label->text(), name);
    QVERIFY(label->height() >= 2 * label->fontMetrics().height()); // wrapped, not cut off
    // Rows keep their 8 apart however tall they grew.
    QWidget *next = rowFor(window, QStringLiteral("short.png"));
    QCOMPARE(next->y(), row->y() + row->height() + 8);
}

void QueueViewTest::overwriteMarkOnlyWhereAFileExists()
{
    WindowUnderTest window;
    const QList<FileLocation> files = touchAll(window, {QStringLiteral("a.png"), QStringLiteral("b.png")});
    window.touch(QStringLiteral("a-quorvel.png")); // an earlier output of a.png, no mask
    QVERIFY(window.queue(files));

    QWidget *a = rowFor(window, QStringLiteral("a.png"));
    QWidget *b = rowFor(window, QStringLiteral("b.png"));
    QVERIFY(rowShows(a, QStringLiteral("outputOverwrite")));
    QCOMPARE(labelText(a, QStringLiteral("outputOverwrite")), QStringLiteral("(overwrite)"));
    QVERIFY(!rowShows(a, QStringLiteral("maskOverwrite")));
    QVERIFY(!rowShows(b, QStringLiteral("outputOverwrite")));
    QVERIFY(!rowShows(b, QStringLiteral("maskOverwrite")));
    const auto *mark = a->findChild<QLabel *>(QStringLiteral("outputOverwrite"));
    QCOMPARE(mark->palette().color(QPalette::WindowText), ThemeColors::color(NamedColor::Orange, mark->palette()));
}

void QueueViewTest::overwriteMarkHiddenWhileProcessingAndBesideResults()
{
    FixtureTool tool;
    WindowUnderTest window;
    const FileLocation input = tool.input(QStringLiteral("m42.png"), QStringLiteral("sleep 400\nwrite\n"));
    tool.input(QStringLiteral("m42-quorvel.png"), QString());
    tool.input(QStringLiteral("m42-quorvel-mask.png"), QString());
    QVERIFY(window.queue({input}));
    QWidget *row = rowFor(window, QStringLiteral("m42.png"));
    QVERIFY(rowShows(row, QStringLiteral("outputOverwrite")));
    QVERIFY(rowShows(row, QStringLiteral("maskOverwrite")));

    QTest::mouseClick(window.find<QPushButton>(QStringLiteral("removeStarsButton")), Qt::LeftButton);
    QTRY_VERIFY(window.model().isProcessing() && window.shows(QStringLiteral("progressRow")));
    QVERIFY(!rowShows(row, QStringLiteral("outputOverwrite")));
    QVERIFY(!rowShows(row, QStringLiteral("maskOverwrite")));

    QTRY_VERIFY_WITH_TIMEOUT(!window.shows(QStringLiteral("progressRow")), 10000);
    QVERIFY(rowShows(row, QStringLiteral("resultMark")));
    QVERIFY(window.model().outputOverwrites().contains(input)); // the files exist, yet the row has a result
    QVERIFY(!rowShows(row, QStringLiteral("outputOverwrite")));
    QVERIFY(!rowShows(row, QStringLiteral("maskOverwrite")));
}

void QueueViewTest::resultsMarkedAfterBatch()
{
    FixtureTool tool;
    WindowUnderTest window;
    const FileLocation good = tool.input(QStringLiteral("good.fits"), QStringLiteral("out fine\\n\nwrite\n"));
    const FileLocation bad = tool.input(QStringLiteral("bad.fits"), QStringLiteral("err broken\\n\nexit 3\n"));
    QVERIFY(window.queue({good, bad}));
    QVERIFY(!rowShows(rowFor(window, QStringLiteral("good.fits")), QStringLiteral("resultMark")));

    QTest::mouseClick(window.find<QPushButton>(QStringLiteral("removeStarsButton")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window.model().fileResults().size() == 2 && !window.shows(QStringLiteral("progressRow")),
                             10000);

    const struct
    {
        const char *name;
        QString mark;
        NamedColor color;
    } expected[] = {{"good.fits", QStringLiteral("Success"), NamedColor::Green},
                    {"bad.fits", QStringLiteral("Failed"), NamedColor::Red}};
    for (const auto &row : expected) {
        QWidget *widget = rowFor(window, QLatin1String(row.name));
        QVERIFY(rowShows(widget, QStringLiteral("resultMark")));
        const auto *mark = widget->findChild<QLabel *>(QStringLiteral("resultMark"));
        QCOMPARE(mark->text(), row.mark);
        QCOMPARE(mark->palette().color(QPalette::WindowText), ThemeColors::color(row.color, mark->palette()));
    }
}

void QueueViewTest::queueControlsDisabledWhileProcessing()
{
    FixtureTool tool;
    WindowUnderTest window;
    QVERIFY(window.queue({tool.input(QStringLiteral("slow.png"), QStringLiteral("sleep 500\n"))}));
    const QStringList controls = {QStringLiteral("addFilesButton"), QStringLiteral("clearAllButton"),
                                  QStringLiteral("removeButton"), QStringLiteral("strideField"),
                                  QStringLiteral("removeStarsButton")};
    for (const QString &name : controls)
        QVERIFY2(window.find<QWidget>(name)->isEnabled(), qPrintable(name));

    QTest::mouseClick(window.find<QPushButton>(QStringLiteral("removeStarsButton")), Qt::LeftButton);
    QTRY_VERIFY(window.shows(QStringLiteral("progressRow")));
    for (const QString &name : controls)
        QVERIFY2(!window.find<QWidget>(name)->isEnabled(), qPrintable(name));

    QTRY_VERIFY_WITH_TIMEOUT(!window.shows(QStringLiteral("progressRow")), 10000);
    for (const QString &name : controls)
        QVERIFY2(window.find<QWidget>(name)->isEnabled(), qPrintable(name));
    QCOMPARE(window.find<QWidget>(QStringLiteral("addFilesButton"))->focusPolicy(), Qt::NoFocus);
}

void QueueViewTest::removeAndClearAll()
{
    WindowUnderTest window;
    const QList<FileLocation> files =
        touchAll(window, {QStringLiteral("a.png"), QStringLiteral("b.png"), QStringLiteral("c.png")});
    QVERIFY(window.queue(files));

    QWidget *b = rowFor(window, QStringLiteral("b.png"));
    QTest::mouseClick(b->findChild<QAbstractButton *>(QStringLiteral("removeButton")), Qt::LeftButton);
    QTRY_COMPARE(window.view().findChildren<QWidget *>(QStringLiteral("fileRow")).size(), 2);
    QCOMPARE(window.model().selectedFileURLs(), (QList<FileLocation>{files[0], files[2]}));
    QVERIFY(!rowFor(window, QStringLiteral("b.png")));
    QCOMPARE(window.find<QLabel>(QStringLiteral("queueHeader"))->text(), QStringLiteral("2 files queued"));
    // Remaining rows keep their queue order.
    QVERIFY(rowFor(window, QStringLiteral("a.png"))->y() < rowFor(window, QStringLiteral("c.png"))->y());

    QTest::mouseClick(window.find<QPushButton>(QStringLiteral("clearAllButton")), Qt::LeftButton);
    QTRY_VERIFY(!window.shows(QStringLiteral("fileList")));
    QVERIFY(window.model().selectedFileURLs().isEmpty());
    QVERIFY(!window.shows(QStringLiteral("strideControl")));
    QVERIFY(!window.shows(QStringLiteral("buttonRow")));
}

void QueueViewTest::twoWindowsAreIndependent()
{
    WindowUnderTest first;
    WindowUnderTest second;
    QVERIFY(first.model().showFilePicker() && second.model().showFilePicker());
    QVERIFY(first.view().model() != second.view().model());

    QVERIFY(first.queue({first.touch(QStringLiteral("one.png"))}));
    QVERIFY(second.picker().isOpen());
    QVERIFY(second.model().selectedFileURLs().isEmpty());
    QVERIFY(!second.shows(QStringLiteral("fileList")));
    QVERIFY(first.shows(QStringLiteral("fileList")));

    QVERIFY(second.queue({second.touch(QStringLiteral("two.png"))}));
    auto *field = second.find<QLineEdit>(QStringLiteral("strideField"));
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("12"));
    QCOMPARE(second.model().strideText(), QStringLiteral("12"));
    QCOMPARE(first.model().strideText(), QStringLiteral("384"));
    QCOMPARE(first.model().selectedFileURLs().size(), 1);
    QVERIFY(first.model().selectedFileURLs() != second.model().selectedFileURLs());
    QCOMPARE(first.find<QLineEdit>(QStringLiteral("strideField"))->text(), QStringLiteral("384"));
    QCOMPARE(second.find<QLineEdit>(QStringLiteral("strideField"))->text(), QStringLiteral("12"));
}

QTEST_MAIN(QueueViewTest)
#include "tst_queueview.moc"
