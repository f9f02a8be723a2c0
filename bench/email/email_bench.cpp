// Reading and sanitising messages as the viewer does, beside gumbo's parse alone of the same
// HTML. Built twice: email_bench for times, email_bench_memory (every malloc counted) for
// the peak heap of one read.

#include "email/sanitize_email_html.h"
#include "viewer/email_reading.h"

#include <benchmark/benchmark.h>
#include <gumbo.h>
#include <sodium.h>

#include <string>

#ifdef ZORVIK_BENCH_MEMORY
#include "bench/email/heap_usage.h"
#endif

namespace {

// Encodes as MIME bodies carry base64: at most 76 characters a line, each line ended by CRLF. 57
// bytes give 76 characters, thus one line of 78 bytes. Any non-empty input ends in CRLF, which
// newsletter_message relies on to put the next boundary at the start of a line. Empty input gives
// an empty string.
std::string base64_lines(std::string_view bytes) {
    std::string encoded(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // The length macro counts the terminating zero that sodium writes, so the last character is
    // dropped to leave the base64 text alone.
    encoded.pop_back();
    std::string lines;
    lines.reserve(encoded.size() + encoded.size() / 76 + 2);
    for (std::size_t at = 0; at < encoded.size(); at += 76) {
        lines.append(encoded, at, 76);
        lines += "\r\n";
    }
    return lines;
}

// A linear congruential generator whose unsigned state wraps at 32 bits, so the same seed yields
// the same bytes in each run and the timings stay comparable.
std::string noise(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned state = seed;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        // Takes bits 16 to 23 of the state, because the low bits of such a generator repeat after
        // very short periods.
        byte = static_cast<char>(state >> 16);
    }
    return bytes;
}

// A newsletter as mail programs send them: nested layout tables, inline styles, a style
// sheet, conditional comments, tracked links, remote pictures and a few inline ones.
const std::string& newsletter_html() {
    // Built on the first call and kept for the life of the process, so the benchmarks can hold a
    // reference and all work on identical HTML.
    static const std::string html = [] {
        std::string out =
            "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
            "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
            "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"
            "<title>Weekly digest</title><style type=\"text/css\">"
            "body{margin:0;padding:0;-webkit-text-size-adjust:100%}table{border-collapse:collapse}"
            "img{border:0;outline:none;text-decoration:none}.button a{color:#ffffff!important}"
            "@media only screen and (max-width:600px){.wrapper{width:100%!important}"
            ".column{display:block!important;width:100%!important}}</style>"
            "<!--[if mso]><style>table{mso-table-lspace:0pt;mso-table-rspace:0pt}</style><![endif]-->"
            "</head><body style=\"margin:0;padding:0;background-color:#f2f4f6\">"
            "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" "
            "border=\"0\" bgcolor=\"#f2f4f6\"><tr><td align=\"center\">"
            "<table class=\"wrapper\" width=\"600\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\">"
            "<tr><td style=\"padding:24px 0\" align=\"center\"><a href=\"https://news.example.com/"
            "?utm_source=newsletter&amp;utm_medium=email\"><img src=\"cid:logo@news.example.com\" "
            "width=\"180\" height=\"48\" alt=\"Example News\"></a></td></tr>";
        // The size is tested before each article, so the last one runs past 200,000 bytes and the
        // footer comes on top. The number of articles follows from the length of the template
        // below: editing that text changes the count, not the rough size.
        for (int article = 0; out.size() < 200'000; ++article) {
            const std::string number = std::to_string(article);
            out +=
                "<tr><td class=\"column\" style=\"padding:16px 24px;background:#ffffff;"
                "font-family:Helvetica,Arial,sans-serif;font-size:15px;line-height:22px;"
                "color:#33383d\"><table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\">"
                "<tr><td width=\"160\" valign=\"top\"><a href=\"https://click.example.com/t/" +
                number + "?u=7f3a9c&amp;l=article\" target=\"_blank\" onclick=\"track(" + number +
                ")\"><img src=\"https://cdn.example.com/images/article-" + number +
                ".jpg\" width=\"150\" height=\"100\" style=\"display:block;border-radius:4px\" "
                "alt=\"Article picture\"></a></td><td valign=\"top\" style=\"padding-left:12px\">"
                "<h2 style=\"margin:0 0 8px;font-size:18px;color:#1a1d21\">Story number " +
                number +
                ": what changed this week</h2><p style=\"margin:0 0 12px\">Lorem ipsum dolor sit "
                "amet, consectetur adipiscing elit &mdash; sed do eiusmod tempor incididunt ut "
                "labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud "
                "exercitation&nbsp;ullamco laboris nisi ut aliquip ex ea commodo consequat.</p>"
                "<table class=\"button\" cellpadding=\"0\" cellspacing=\"0\"><tr><td bgcolor=\"#0b6bcb\" "
                "style=\"border-radius:4px;padding:8px 16px\"><a href=\"https://click.example.com/t/" +
                number +
                "?u=7f3a9c&amp;l=button\" style=\"color:#ffffff;text-decoration:none;"
                "font-weight:bold\">Read more &rarr;</a></td></tr></table></td></tr></table>"
                "</td></tr><!-- article " +
                number + " -->";
        }
        out +=
            "<tr><td style=\"padding:24px;font-size:12px;color:#8a9096\" align=\"center\">"
            "<img src=\"cid:footer@news.example.com\" width=\"32\" height=\"32\"><br>"
            "You receive this because you subscribed. <a href=\"https://news.example.com/"
            "unsubscribe?u=7f3a9c\">Unsubscribe</a><img src=\"https://t.example.com/open.gif?u=7f3a9c\" "
            "width=\"1\" height=\"1\"></td></tr></table></td></tr></table></body></html>";
        return out;
    }();
    return html;
}

// Nests three multiparts: mixed holds related and the attachments, related holds alternative and
// the inline pictures, alternative holds the plain text and the HTML. Each inner multipart has to
// be closed before the next part of the outer one begins. The argument counts attachment bytes
// before encoding; base64 and its line ends add a little over a third, so the message is larger
// than asked.
std::string newsletter_message(std::size_t attachment_bytes) {
    std::string message =
        "From: Example News <news@news.example.com>\r\nTo: Ann Reader <ann@example.org>\r\n"
        "Subject: =?utf-8?Q?Weekly_digest_=E2=80=94_issue_42?=\r\n"
        "Date: Tue, 5 Mar 2024 09:07:03 +0100\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"mixed\"\r\n\r\n"
        "--mixed\r\nContent-Type: multipart/related; boundary=\"related\"\r\n\r\n"
        "--related\r\nContent-Type: multipart/alternative; boundary=\"alternative\"\r\n\r\n"
        "--alternative\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
        "Weekly digest. Read it online at https://news.example.com/\r\n"
        "--alternative\r\nContent-Type: text/html; charset=utf-8\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        base64_lines(newsletter_html()) + "--alternative--\r\n";
    // These ids are the ones the HTML names in its cid: links; change them in both places, or the
    // pictures no longer belong to the page. Both pictures carry the same bytes, as they share a
    // seed.
    for (const char* id : {"logo@news.example.com", "footer@news.example.com"}) {
        message += std::string("--related\r\nContent-Type: image/png\r\nContent-ID: <") + id +
                   ">\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_lines(noise(40'000, 7));
    }
    message += "--related--\r\n";
    // Splits the total into parts of at most 2,400,000 bytes: 7,000,000 becomes two full parts and
    // one of 2,200,000. Zero adds no attachment at all. The index names the file and seeds its
    // noise, so the attachments differ from one another.
    for (std::size_t written = 0, index = 0; written < attachment_bytes; ++index) {
        const std::size_t size = std::min<std::size_t>(2'400'000, attachment_bytes - written);
        message += "--mixed\r\nContent-Type: application/pdf; name=\"report-" + std::to_string(index) +
                   ".pdf\"\r\nContent-Disposition: attachment; filename=\"report-" + std::to_string(index) +
                   ".pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                   base64_lines(noise(size, static_cast<unsigned>(index)));
        written += size;
    }
    message += "--mixed--\r\n";
    return message;
}

// Hands over the string's own pointer and length, so the string must outlive the use of the
// result; the callers keep it in a local for the whole measurement.
message::ByteView view_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Called after the timing loop, when the iteration count is final; the bytes processed are that
// count times the size of one input.
void report(benchmark::State& state, std::size_t input_bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input_bytes));
    state.counters["input_KiB"] = static_cast<double>(input_bytes) / 1024.0;
}

// Runs the body once per iteration; in the memory build, also reports the peak heap above
// what was in use before, in MiB and as a multiple of the input.
template <typename Body>
void measure(benchmark::State& state, std::size_t input_bytes, Body body) {
#ifdef ZORVIK_BENCH_MEMORY
    // Taken once the caller has built its input, so the input itself is not charged to the body.
    // The peak is reset once, not per iteration, and so covers the whole loop; it stands for a
    // single read because the bodies free their results before the next iteration.
    const std::int64_t before = bench::heap_bytes_in_use();
    bench::reset_heap_peak();
#endif
    for (auto _ : state) body();
#ifdef ZORVIK_BENCH_MEMORY
    const double peak = static_cast<double>(bench::heap_peak_bytes() - before);
    state.counters["peak_MiB"] = peak / (1024.0 * 1024.0);
    // A peak of 600,000 bytes above the start for an input of 200,000 bytes reports 3.
    state.counters["peak_per_input"] = peak / static_cast<double>(input_bytes);
#endif
    report(state, input_bytes);
}

void gumbo_parse_alone(benchmark::State& state) {
    const std::string& html = newsletter_html();
    measure(state, html.size(), [&] {
        // This call takes no length and stops at the first zero byte, which the generated HTML
        // does not contain.
        GumboOutput* output = gumbo_parse(html.c_str());
        benchmark::DoNotOptimize(output);
        // Freeing the tree is part of the timed body. It also keeps trees from piling up over the
        // iterations, which would inflate the peak in the memory build.
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    });
}

void gumbo_parse_no_error_list(benchmark::State& state) {
    const std::string& html = newsletter_html();
    GumboOptions options = kGumboDefaultOptions;
    // Gumbo then records no parse errors, so the difference from gumbo_parse_alone shows what
    // keeping that list costs on this HTML.
    options.max_errors = 0;
    measure(state, html.size(), [&] {
        GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
        benchmark::DoNotOptimize(output);
        // The tree goes back through the same options it was made with, since they carry the
        // allocator functions.
        gumbo_destroy_output(&options, output);
    });
}

void sanitize_newsletter(benchmark::State& state) {
    // The same string as in the gumbo benchmarks, so the times can be set directly against the
    // bare parse.
    const std::string& html = newsletter_html();
    measure(state, html.size(), [&] {
        std::string clean = email::sanitize_html(html);
        benchmark::DoNotOptimize(clean);
    });
}

void read_newsletter_message(benchmark::State& state) {
    const std::string message = newsletter_message(0);
    // The input size here is the whole encoded message, with base64 text and pictures. Compare its
    // time with sanitize_newsletter, not its bytes per second.
    measure(state, message.size(), [&] {
        message::ReadResult email = viewer::read_email(view_of(message));
        benchmark::DoNotOptimize(email);
    });
}

void read_ten_megabyte_message(benchmark::State& state) {
    // 7,000,000 attachment bytes become about 9.6 million characters of base64 with line ends; the
    // encoded HTML and pictures bring the message close to ten million.
    const std::string message = newsletter_message(7'000'000);
    measure(state, message.size(), [&] {
        message::ReadResult email = viewer::read_email(view_of(message));
        benchmark::DoNotOptimize(email);
    });
}

void sanitize_nested_divs(benchmark::State& state) {
    const auto depth = static_cast<std::size_t>(state.range(0));
    std::string html;
    // An opening and a closing tag take 5 + 6 = 11 bytes per level, and the 8 covers the word in
    // the middle. A depth of 200,000 makes 2,200,004 bytes, built before timing starts.
    html.reserve(depth * 11 + 8);
    for (std::size_t index = 0; index < depth; ++index) html += "<div>";
    html += "deep";
    for (std::size_t index = 0; index < depth; ++index) html += "</div>";
    measure(state, html.size(), [&] {
        std::string clean = email::sanitize_html(html);
        benchmark::DoNotOptimize(clean);
    });
}

// One tag with that many distinct attributes, as a crafted message might hold.
void sanitize_attribute_flood(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::string html = "<p";
    html.reserve(count * 10 + 16);
    // Numbered names keep the attributes distinct; a parser drops repeated names, which would
    // shrink the tag to a single attribute. Up to 100,000 of them, each takes at most 9 bytes, as
    // in " a99999=x", within the 10 reserved.
    for (std::size_t index = 0; index < count; ++index) html += " a" + std::to_string(index) + "=x";
    html += ">flood</p>";
    measure(state, html.size(), [&] {
        std::string clean = email::sanitize_html(html);
        benchmark::DoNotOptimize(clean);
    });
}

BENCHMARK(gumbo_parse_alone)->Unit(benchmark::kMillisecond);
BENCHMARK(gumbo_parse_no_error_list)->Unit(benchmark::kMillisecond);
BENCHMARK(sanitize_newsletter)->Unit(benchmark::kMillisecond);
BENCHMARK(read_newsletter_message)->Unit(benchmark::kMillisecond);
BENCHMARK(read_ten_megabyte_message)->Unit(benchmark::kMillisecond);
BENCHMARK(sanitize_nested_divs)->Arg(200'000)->Unit(benchmark::kMillisecond);
// Two sizes a factor of four apart show how the cost grows: about four times the time means linear
// work, about sixteen times means each attribute is compared with all the others.
BENCHMARK(sanitize_attribute_flood)->Arg(25'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
