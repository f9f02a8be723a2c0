// What Xlib answers about a window once its display has ended: a window's
// geometry is its last answer (the GL driver sizes what it draws into by it),
// where Xlib alone would leave the question unanswered.
#include "framework/core/display_end.h"
#include "testing/x_server.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace {

int quiet_on_io_error(Display*) {
    return 0;
}

// Xlib holds the display for the thread that met the end, for an exit that
// does not come here.
void go_on_after_io_error(Display* display, void*) {
    XUnlockDisplay(display);
}

struct Geometry {
    Status status = 0;
    unsigned width = 0;
    unsigned height = 0;
};

Geometry geometry_of(Display* display, Window window) {
    Geometry geometry;
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned border = 0;
    unsigned depth = 0;
    geometry.status = XGetGeometry(display, window, &root, &x, &y, &geometry.width, &geometry.height, &border, &depth);
    return geometry;
}

TEST(DeadDisplay, AWindowsGeometryIsItsLastAnswer) {
    // No display has ended in this process.
    ASSERT_FALSE(framework::display_has_ended());
    OwnXServer server;
    ASSERT_TRUE(server.running()) << server.error().toStdString();
    Display* display = XOpenDisplay(server.display().toLocal8Bit().constData());
    ASSERT_NE(display, nullptr);
    XSetIOErrorHandler(quiet_on_io_error);
    XSetIOErrorExitHandler(display, go_on_after_io_error, nullptr);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 321, 123, 0, 0, 0);
    const Window never_asked = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 60, 0, 0, 0);
    const Geometry alive = geometry_of(display, window);
    ASSERT_NE(alive.status, 0);
    EXPECT_EQ(alive.width, 321U);
    EXPECT_EQ(alive.height, 123U);

    ASSERT_TRUE(server.end());
    XSync(display, False);
    const Geometry dead = geometry_of(display, window);
    EXPECT_NE(dead.status, 0);
    EXPECT_EQ(dead.width, 321U);
    EXPECT_EQ(dead.height, 123U);
    // A window never asked about has no answer.
    EXPECT_EQ(geometry_of(display, never_asked).status, 0);
}

}  // namespace
