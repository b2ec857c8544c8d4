#include "model/ProcessingViewModel.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

using namespace Quorvel;

// QtCore's hook for watching every signal emission, declared in a private header only.
struct QSignalSpyCallbackSet
{
    using BeginCallback = void (*)(QObject *caller, int signalOrMethodIndex, void **argv);
    using EndCallback = void (*)(QObject *caller, int signalOrMethodIndex);
    BeginCallback signal_begin_callback, slot_begin_callback;
    EndCallback signal_end_callback, slot_end_callback;
};
void Q_CORE_EXPORT qt_register_signal_spy_callbacks(QSignalSpyCallbackSet *callback_set);

namespace {
// Records the sender of every signal emitted on any object while it exists.
class EmissionRecorder
{
public:
    EmissionRecorder()
    {
        senders.clear();
        qt_register_signal_spy_callbacks(&callbacks);
    }
    ~EmissionRecorder() { qt_register_signal_spy_callbacks(nullptr); }
    EmissionRecorder(const EmissionRecorder &) = delete;
    EmissionRecorder &operator=(const EmissionRecorder &) = delete;

    inline static QList<const QObject *> senders;

private:
    static void record(QObject *caller, int, void **) { senders.append(caller); }
    inline static QSignalSpyCallbackSet callbacks{&EmissionRecorder::record, nullptr, nullptr, nullptr};
};
} // namespace

class TestModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initialState()
    {
        QTemporaryDir dir;
        const QString before = QDir::currentPath();
        ProcessingViewModel model;
        QVERIFY(model.selectedFileURLs().isEmpty());
        QCOMPARE(model.strideText(), QStringLiteral("384"));
        QCOMPARE(model.strideValue(), std::optional<qint64>(384));
        QVERIFY(!model.isProcessing());
        QVERIFY(model.renderedOutput().isEmpty());
        QVERIFY(model.statusMessage().isEmpty());
        QVERIFY(!model.showFilePicker());
        QVERIFY(model.fileResults().isEmpty());
        QVERIFY(model.outputOverwrites().isEmpty());
        QVERIFY(model.maskOverwrites().isEmpty());
        QCOMPARE(QDir::currentPath(), before);
    }

    // No observer can be connected while the model is being built, so a signal emitted then would
    // go unseen: QtCore's signal hook (the one behind QtTest's -vs option) sees it all the same.
    // Afterwards, nothing the constructor left queued may arrive either.
    void constructionSendsNothing()
    {
        std::optional<ProcessingViewModel> model;
        {
            const EmissionRecorder recorder;
            model.emplace();
            QCOMPARE(EmissionRecorder::senders.count(&*model), 0);
        }
        QSignalSpy spy(&*model, &ProcessingViewModel::objectWillChange);
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 0);
        // The premise: the recorder does see the model's signal.
        {
            const EmissionRecorder recorder;
            model->showPicker();
            QCOMPARE(EmissionRecorder::senders.count(&*model), 1);
        }
    }

    // Each operation notifies before its change takes effect, also when nothing changes.
    void notifiesBeforeEveryChange_data()
    {
        using Change = std::function<void(ProcessingViewModel &)>;
        using Read = std::function<QString(const ProcessingViewModel &)>;
        QTest::addColumn<Change>("change");
        QTest::addColumn<Read>("read");
        QTest::addColumn<int>("notifications");

        const Read stride = [](const ProcessingViewModel &m) { return m.strideText(); };
        const Read output = [](const ProcessingViewModel &m) { return m.renderedOutput(); };
        const Read picker = [](const ProcessingViewModel &m) { return QString::number(m.showFilePicker()); };
        const Read queue = [](const ProcessingViewModel &m) { return QString::number(m.selectedFileURLs().size()); };

        QTest::newRow("stride edit") << Change([](ProcessingViewModel &m) { m.setStrideText(QStringLiteral("12")); })
                                     << stride << 1;
        QTest::newRow("equal stride edit")
            << Change([](ProcessingViewModel &m) { m.setStrideText(QStringLiteral("384")); }) << stride << 1;
        QTest::newRow("validate") << Change([](ProcessingViewModel &m) { m.validateStride(); }) << stride << 1;
        QTest::newRow("append") << Change([](ProcessingViewModel &m) { m.appendOutput(u"x\ny"); }) << output << 1;
        QTest::newRow("empty append") << Change([](ProcessingViewModel &m) { m.appendOutput(u""); }) << output << 1;
        QTest::newRow("show picker") << Change([](ProcessingViewModel &m) { m.showPicker(); }) << picker << 1;
        QTest::newRow("lower picker flag") << Change([](ProcessingViewModel &m) { m.setShowFilePicker(false); })
                                           << picker << 1;
        // Queue, results, both flags, then console and status.
        QTest::newRow("clear all on empty model") << Change([](ProcessingViewModel &m) { m.clearAll(); }) << queue << 6;
        // Queue, both flag sets, results: each notifies even though nothing is there.
        QTest::newRow("remove missing file")
            << Change([](ProcessingViewModel &m) { m.removeFile(FileLocation(QStringLiteral("/nope"))); }) << queue << 4;
        QTest::newRow("cancel without batch") << Change([](ProcessingViewModel &m) { m.cancelProcessing(); })
                                              << queue << 0;
    }

    void notifiesBeforeEveryChange()
    {
        QFETCH(std::function<void(ProcessingViewModel &)>, change);
        QFETCH(std::function<QString(const ProcessingViewModel &)>, read);
        QFETCH(int, notifications);

        ProcessingViewModel model;
        const QString before = read(model);
        QStringList seen;
        connect(&model, &ProcessingViewModel::objectWillChange, this, [&] { seen << read(model); });
        change(model);
        QCOMPARE(seen.size(), notifications);
        if (!seen.isEmpty())
            QCOMPARE(seen.first(), before); // the observer still sees the old value
    }
};

QTEST_GUILESS_MAIN(TestModel)
#include "tst_model.moc"
