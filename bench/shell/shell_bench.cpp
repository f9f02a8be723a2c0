// shell_bench: the costs of the shell's per-navigation and per-command work.
//   build-*/bench/shell/shell_bench

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "attach/held.h"
#include "shell/memory_report.h"
#include "shell/navigation_policy.h"

namespace {

// Times three separate pieces of work: deciding what to do with a navigation, reading a 25 MiB
// file through the attachment reader, and taking the mail memory report. Every navigation decision
// shares this context, built once before the benchmarks start, so the cost of building the allow
// list stays out of the timed loop.
const shell::NavigationContext context{QUrl(QStringLiteral("https://mail.zorvik.example/")), shell::build_allow_list(),
                                       shell::LocalOrigin{QStringLiteral("app"), QString()}};

void navigation_decision(benchmark::State& state) {
    const QUrl targets[] = {
        QUrl(QStringLiteral("https://mail.zorvik.example/dashboard/mail?folder=inbox&page=2")),
        QUrl(QStringLiteral("https://accounts.google.co.uk/signin")),
        QUrl(QStringLiteral("https://unlisted.example/some/page")),
        QUrl(QStringLiteral("https://mail.zorvik.example/file?id=7&download=1")),
    };
    shell::Forced forced;
    std::size_t index = 0;
    for (auto _ : state) {
        // The index cycles through the four targets, so the reported time is an average over them;
        // the 4 has to match the array's length.
        const auto decision =
            shell::navigation_policy(context, forced, targets[index++ % 4], shell::FrameKind::main_frame);
        benchmark::DoNotOptimize(decision.kind);
    }
}
BENCHMARK(navigation_decision);

void read_largest_held_file(benchmark::State& state) {
    // mkdtemp overwrites the X's in place, so pattern holds the real folder name from here on.
    char pattern[] = "/tmp/mail-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return state.SkipWithError("no temporary folder");
    const std::filesystem::path file = std::filesystem::path(pattern) / "large.bin";
    {
        // The inner scope closes the stream, which flushes its buffer before the first read.
        std::ofstream out(file, std::ios::binary);
        const std::string block(1 << 20, 'x');
        for (int index = 0; index < 25; ++index) out << block;
    }
    for (auto _ : state) {
        const auto reply = attach::read_file_within(file, "large.bin", attach::read_limit);
        if (!reply) {
            state.SkipWithError("the held file could not be read");
            // Leaving the loop instead of returning still reaches remove_all below.
            break;
        }
        benchmark::DoNotOptimize(reply->data());
    }
    // The size per iteration repeats the 25 blocks of 1 MiB written above, 26,214,400 bytes;
    // change both together.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 25 * (1 << 20));
    std::filesystem::remove_all(pattern);
}
BENCHMARK(read_largest_held_file)->Unit(benchmark::kMillisecond);

void memory_report(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(shell::mail_memory());
}
BENCHMARK(memory_report)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
