// Reading a 10 MB Outlook message file: the compound-file checks, every
// property stream, the attachments and the sanitising step.

#include "msg/msg_reader.h"
#include "msg/tests/msg_fixture.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using msg::testing::bytes_of;
using msg::testing::MsgFixture;

msg::Bytes filler(std::size_t size, unsigned seed) {
    msg::Bytes bytes(size);
    unsigned state = seed;
    for (std::uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

// About 10 MB: an HTML body of some 300 KB with three inline pictures, and
// eight attachments of 1.2 MB.
const msg::Bytes& ten_megabyte_message() {
    static const msg::Bytes file = [] {
        std::string html = "<html><body>";
        for (int paragraph = 0; html.size() < 300'000; ++paragraph) {
            html += "<p style=\"color:#333\">Paragraph " + std::to_string(paragraph) +
                    " of the quarterly report, with <a href=\"https://example.com/\">a link</a>.</p>";
        }
        for (int picture = 0; picture < 3; ++picture) {
            html += "<img src=\"cid:picture" + std::to_string(picture) + "@example\">";
        }
        html += "</body></html>";
        MsgFixture fixture;
        fixture.unicode_property("/", 0x0037, "Quarterly report")
            .unicode_property("/", 0x5D01, "ann@example.com")
            .unicode_property("/", 0x0C1A, "Ann Example")
            .unicode_property("/", 0x0E04, "Bob Example; Carol Example")
            .unicode_property("/", 0x007D, "Received: by example\r\nDate: Tue, 1 Jul 2003 10:52:37 +0200\r\n")
            .binary_property("/", 0x1013, bytes_of(html))
            .unicode_property("/", 0x1000, "The quarterly report.");
        unsigned number = 0;
        for (int picture = 0; picture < 3; ++picture, ++number) {
            fixture.attachment(number, filler(60'000, number), "picture.png", "image/png",
                               "<picture" + std::to_string(picture) + "@example>");
        }
        for (int attachment = 0; attachment < 8; ++attachment, ++number) {
            fixture.attachment(number, filler(1'200'000, number), "data" + std::to_string(attachment) + ".bin",
                               "application/octet-stream");
        }
        return fixture.build();
    }();
    return file;
}

void read_ten_megabyte_msg(benchmark::State& state) {
    const msg::Bytes& file = ten_megabyte_message();
    // The figures only count for a read that gives the whole message.
    const message::ReadResult check = msg::read_msg(file);
    if (!check || check->view.attachments.size() != 8 || !check->view.html ||
        check->view.html->find("cid:") != std::string::npos) {
        state.SkipWithError("the message did not read whole");
        return;
    }
    for (auto _ : state) {
        message::ReadResult email = msg::read_msg(file);
        benchmark::DoNotOptimize(email);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
    state.counters["file_bytes"] = static_cast<double>(file.size());
}

// A crafted file: attachment streams that claim one of two long chains and a sector more, so
// that every one of them breaks at its end. Four times the chain and the streams should take
// four times as long.
void read_broken_chains_msg(benchmark::State& state) {
    const auto megabytes = static_cast<std::size_t>(state.range(0));
    const auto storages = static_cast<unsigned>(state.range(1));
    const msg::Bytes file = msg::testing::broken_chains_message(megabytes << 20, storages);
    for (auto _ : state) {
        message::ReadResult email = msg::read_msg(file);
        benchmark::DoNotOptimize(email);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
    state.counters["file_bytes"] = static_cast<double>(file.size());
}

BENCHMARK(read_ten_megabyte_msg)->Unit(benchmark::kMillisecond);
BENCHMARK(read_broken_chains_msg)->Args({2, 1000})->Args({8, 4000})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
