#pragma once

// Addresses that leave the program: the opener seam and its desktop form.

#include <QStringView>
#include <QUrl>

namespace shell {

// Hands an address to the desktop's handler for it. A seam: tests record what
// would have been opened.
class ExternalOpener {
public:
    virtual ~ExternalOpener() = default;
    virtual void open(const QUrl& url) = 0;
};

// The production opener: QDesktopServices::openUrl, which starts the desktop's
// handler (xdg-open) with the address as one argument, never through a shell.
class DesktopOpener final : public ExternalOpener {
public:
    void open(const QUrl& url) override;
};

// The schemes that may leave the program: "tel", "http", "https" and
// "reduzi", compared exactly (the parser lower-cases schemes).
bool is_external_scheme(QStringView scheme);

// Hands the address to the opener when its scheme is allowed; drops every
// other address silently ("mailto", "file", "javascript", custom schemes...).
void open_external_link(const QUrl& url, ExternalOpener& opener);

}  // namespace shell
