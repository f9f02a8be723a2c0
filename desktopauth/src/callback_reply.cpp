/*
 * Builds the complete HTTP replies that the browser gets at the end of a sign in or for an unknown
 * address. reply_bytes picks the status line and the wording, has reply_page assemble the HTML,
 * and puts headers in front whose length field is taken from the finished page.
 */
#include "desktopauth/callback_reply.h"

#include "desktopauth/app_identity.h"

namespace desktopauth {

namespace {

constexpr std::string_view PAGE_START = R"(<!doctype html><html lang="en"><meta charset="utf-8"><title>)";
constexpr std::string_view PAGE_AFTER_TITLE =
    R"(</title><body style="font-family:system-ui,sans-serif;background:#f8fafc;color:#0f172a;display:flex;align-items:center;justify-content:center;min-height:90vh"><main style="background:#fff;border:1px solid #e2e8f0;border-radius:8px;padding:32px;max-width:420px"><h1 style="font-size:20px;margin:0 0 8px">)";
constexpr std::string_view PAGE_AFTER_HEADING = R"(</h1><p style="margin:0;color:#475569">)";
constexpr std::string_view PAGE_END = R"(</p></main></body></html>)";

}  // namespace

std::string reply_page(std::string_view title, std::string_view message) {
    std::string page;
    // The title counts twice because it fills both the title element and the heading; with the
    // exact sum reserved, the appends below need no further allocation.
    page.reserve(PAGE_START.size() + PAGE_AFTER_TITLE.size() + PAGE_AFTER_HEADING.size() + PAGE_END.size() +
                 2 * title.size() + message.size());
    page += PAGE_START;
    // Title and message go in unchanged, so callers must pass text that is already valid as HTML.
    page += title;
    page += PAGE_AFTER_TITLE;
    page += title;
    page += PAGE_AFTER_HEADING;
    page += message;
    page += PAGE_END;
    return page;
}

std::string reply_bytes(ReplyStatus status, std::string_view rejection_message) {
    // Only ever points at string literals, so the view stays valid after the switch.
    std::string_view status_text;
    std::string page;
    switch (status) {
        case ReplyStatus::Success:
            status_text = "200 OK";
            page = reply_page("You are signed in", "Go back to " + std::string(APP_NAME) + ". You can close this tab.");
            break;
        case ReplyStatus::Rejected:
            status_text = "400 Bad Request";
            // The one status that uses rejection_message; the other two ignore it.
            page = reply_page("This sign in did not finish", rejection_message);
            break;
        case ReplyStatus::NotFound:
            status_text = "404 Not Found";
            page = reply_page("Not found", "");
            break;
    }

    std::string reply = "HTTP/1.1 ";
    reply += status_text;
    reply +=
        "\r\n"
        "Content-Type: text/html; charset=utf-8\r\n"
        "Cache-Control: no-store\r\n"
        "Referrer-Policy: no-referrer\r\n"
        "Connection: close\r\n"
        "Content-Length: ";
    // Content-Length counts bytes, as size() does, so a two-byte UTF-8 character adds 2. The page
    // must therefore be complete before the headers are written.
    reply += std::to_string(page.size());
    reply += "\r\n\r\n";
    reply += page;
    return reply;
}

}  // namespace desktopauth
