#pragma once
// What a page's window.open returns. No window ever opens by itself from a
// page's request (the window's new-window handler decides what happens
// instead), so a call that asks for a new top-level window answers null, as
// a popup blocker's does: the page then keeps what it would have handed to
// the window that never comes. Calls that name the page itself or one of its
// frames answer as they always do.

#include <QString>

namespace framework::detail {

// Runs at the creation of every document, in its main world, before the
// page's own scripts.
QString window_open_script();

}  // namespace framework::detail
