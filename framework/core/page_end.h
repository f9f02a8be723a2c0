#pragma once
// Ending pages the way a browser ends them at the end of the desktop session:
// their renderer processes end, so that no script of theirs runs again (no
// pagehide, unload or visibilitychange handler), while what they stored
// (local storage, IndexedDB, cookies) is already with the engine, which
// writes it to disk when their profile goes, as at any quit.

#include <QList>

#include <chrono>

class QWebEnginePage;

namespace framework::detail {

// How long ending the renderer processes waits for them to be gone.
inline constexpr std::chrono::milliseconds renderer_end_patience{5000};

// Ends the renderer processes of the pages (one shared by several pages
// once) and returns when they are gone, or when the patience has run out. A
// page without a renderer process is left as it is, and so is a process that
// is not a descendant of this one (never this process itself, which renders
// the pages when the engine runs in a single process). The pages stay; the
// engine learns later, on the event loop, that their renderers have ended,
// and loads nothing again. Where the system refuses process descriptors (a
// kernel before 5.3, a container's system call filter), the processes are
// ended and awaited by their ids after the same check, and one line on
// standard error says so.
void end_renderer_processes(const QList<QWebEnginePage*>& pages,
                            std::chrono::milliseconds patience = renderer_end_patience);

}  // namespace framework::detail
