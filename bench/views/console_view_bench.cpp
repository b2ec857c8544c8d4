// Cost of showing tool output in the window's console as the text grows: a shown window whose
// console already holds 1 MB or 50 MB of finished lines gets progress chunks, and each chunk's
// redraw (and repaint) runs before the next. Prints chunks per second, next to a 1 MB console
// that replaces its whole text per chunk, for scale.
//
// Runs on the offscreen platform by itself: console_view_bench [benchmark options]
#include "model/ProcessingViewModel.h"
#include "views/ConsoleView.h"
#include "views/ContentView.h"

#include <QApplication>
#include <QPlainTextEdit>

#include "ConsoleFeed.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Quorvel;

namespace {

// No dialog: the benchmark fills the console directly.
class NoPicker final : public FilePicker
{
public:
    void open(QWidget *, Completion) override {}
};

void consoleView(benchmark::State &state)
{
    ContentView view(std::make_unique<NoPicker>());
    view.show();
    QCoreApplication::processEvents();
    int redraws = 0;
    QObject::connect(&view, &ContentView::redrawn, &view, [&redraws] { ++redraws; });

    const std::shared_ptr<ProcessingViewModel> &model = view.model();
    // Fill in pieces, the way output arrives, so the document is built like a real one.
    const QString block = Bench::finishedLines(1 << 20);
    for (qint64 filled = 0; filled < state.range(0); filled += block.size()) {
        model->appendOutput(block);
        QCoreApplication::processEvents();
    }
    const auto *console = view.findChild<ConsoleView *>();
    if (console->textSize() != model->renderedOutput().size() || !console->isAtEnd()) {
        state.SkipWithError("console out of step with the model");
        return;
    }

    const QStringList &feed = Bench::progressChunks();
    qsizetype i = 0;
    const int redrawsBefore = redraws;
    for (auto _ : state) {
        model->appendOutput(feed[i++ % feed.size()]);
        QCoreApplication::processEvents();
    }
    if (redraws - redrawsBefore != int(state.iterations()))
        state.SkipWithError("not every chunk was redrawn");
    state.SetItemsProcessed(state.iterations());
    state.counters["chunks_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["console_MB"] = double(model->renderedOutput().size()) / (1 << 20);
}

// For scale: the same feed shown by replacing the whole text on every chunk.
void wholeTextReplaced(benchmark::State &state)
{
    QPlainTextEdit editor;
    editor.setUndoRedoEnabled(false);
    editor.resize(540, 490);
    editor.show();
    auto model = std::make_shared<ProcessingViewModel>();
    model->appendOutput(Bench::finishedLines(state.range(0)));
    const QStringList &feed = Bench::progressChunks();
    qsizetype i = 0;
    for (auto _ : state) {
        model->appendOutput(feed[i++ % feed.size()]);
        editor.setPlainText(QStringView(model->renderedOutput()).toString());
        QCoreApplication::processEvents();
    }
    state.counters["chunks_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["console_MB"] = double(model->renderedOutput().size()) / (1 << 20);
}

} // namespace

BENCHMARK(consoleView)->Arg(1 << 20)->Arg(50 << 20)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(wholeTextReplaced)->Arg(1 << 20)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

int main(int argc, char **argv)
{
    // The offscreen platform unless the command line names another.
    std::vector<char *> args(argv, argv + argc);
    char platformOption[] = "-platform";
    char platformName[] = "offscreen";
    bool named = false;
    for (int i = 1; i < argc; ++i)
        named = named || std::string_view(argv[i]) == "-platform";
    if (!named) {
        args.insert(args.begin() + 1, {platformOption, platformName});
    }
    int qtArgc = int(args.size());
    QApplication app(qtArgc, args.data());

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
