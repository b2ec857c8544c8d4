// Cost of feeding tool output into the console as it grows: the model's console against a
// naive one that rebuilds the whole text for every chunk. Prints chunks per second for
// consoles already holding 1 MB, 10 MB and 50 MB of finished lines. Also the cost of reading
// the progress figure out of a flood, in blocks as large as the runner reads them.
#include "model/ConsoleText.h"
#include "model/ProcessingViewModel.h"
#include "model/ToolProgress.h"

#include <QCoreApplication>

#include "ConsoleFeed.h"

#include <benchmark/benchmark.h>

using Quorvel::ConsoleText;
using Quorvel::ProcessingViewModel;
namespace Bench = Quorvel::Bench;

namespace {

// The plain reading of the console rules: finished lines, the raw unfinished line, and the
// whole text assembled again after every chunk.
class NaiveConsole
{
public:
    void append(QStringView chunk)
    {
        for (QChar c : chunk) {
            if (c == u'\n') {
                m_prefix += ConsoleText::processCarriageReturns(m_currentRaw);
                m_prefix += u'\n';
                m_currentRaw.clear();
            } else {
                m_currentRaw += c;
            }
        }
        m_rendered = m_prefix + ConsoleText::processCarriageReturns(m_currentRaw);
    }
    const QString &text() const { return m_rendered; }

private:
    QString m_prefix;
    QString m_currentRaw;
    QString m_rendered;
};

void modelConsole(benchmark::State &state)
{
    auto model = std::make_shared<ProcessingViewModel>();
    model->appendOutput(Bench::finishedLines(state.range(0)));
    const QStringList &feed = Bench::progressChunks();
    qsizetype i = 0;
    for (auto _ : state) {
        model->appendOutput(feed[i++ % feed.size()]);
        benchmark::DoNotOptimize(model->renderedOutput().size());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["chunks_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void naiveConsole(benchmark::State &state)
{
    NaiveConsole console;
    console.append(Bench::finishedLines(state.range(0)));
    const QStringList &feed = Bench::progressChunks();
    qsizetype i = 0;
    for (auto _ : state) {
        console.append(feed[i++ % feed.size()]);
        benchmark::DoNotOptimize(console.text().size());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["chunks_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// One block of 1 MB as the runner hands it over: lines only (0) or progress redraws (1).
QString floodBlock(bool redraws)
{
    QString block;
    const QStringList &progress = Bench::progressChunks();
    for (qsizetype i = 0; block.size() < 1024 * 1024; ++i)
        block += redraws ? progress[i % progress.size()]
                         : QStringLiteral("flood line %1 ........................................\n").arg(i);
    return block;
}

void toolProgress(benchmark::State &state)
{
    const QString block = floodBlock(state.range(0) != 0);
    Quorvel::ToolProgress progress;
    for (auto _ : state) {
        progress.append(block);
        benchmark::DoNotOptimize(progress.lastPrinted());
    }
    state.SetBytesProcessed(state.iterations() * block.size());
}

constexpr int64_t MB = 1024 * 1024;
BENCHMARK(toolProgress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(modelConsole)->Arg(1 * MB)->Arg(10 * MB)->Arg(50 * MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(naiveConsole)->Arg(1 * MB)->Arg(10 * MB)->Arg(50 * MB)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
