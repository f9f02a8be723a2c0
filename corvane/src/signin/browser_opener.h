#pragma once

// Hands the sign-in address to the user's default browser and says whether
// that worked. A seam: tests stand in for the desktop.

#include <chrono>
#include <string>

namespace signin {

class BrowserOpener {
public:
    virtual ~BrowserOpener() = default;
    // True when the desktop's handler took the address.
    virtual bool open(const std::string& address) = 0;
};

// The desktop's handler, `xdg-open` with the address as its one argument
// (never through a shell). xdg-open may stay until the browser it started
// ends, so it gets a bounded wait: still running then counts as opened, and
// the child is left running and reaped when it ends. Not started, or an exit
// other than 0 within the wait, is a failure.
class XdgBrowserOpener final : public BrowserOpener {
public:
    explicit XdgBrowserOpener(std::string program = "xdg-open",
                              std::chrono::milliseconds wait = std::chrono::seconds(5));
    bool open(const std::string& address) override;

private:
    std::string program_;
    std::chrono::milliseconds wait_;
};

}  // namespace signin
