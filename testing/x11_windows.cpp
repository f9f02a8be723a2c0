/*
 * Drives another process's windows over X11 from a test: looks for them, closes and resizes them,
 * and sends them keys and clicks. Each public function hands an action to with_window_titled,
 * which opens a connection of its own, finds the window by process id and title, runs the action
 * and disconnects. Nothing is kept between calls, and the window id is good only inside the
 * action. True means that the server accepted the requests, not that the program has already
 * reacted, so a test has to wait for the effect.
 */
#include "testing/x11_windows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

// The atom of a name on the display; none when the display does not answer.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    // The 0 asks the server to create the atom if nobody has used the name yet, so an unknown name
    // is no reason for getting none.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
}

// Calls `act` with the display and the first shown top-level window of the
// process whose title begins with `title`; false when there is none.
bool with_window_titled(qint64 process_id, const QString& title,
                        const std::function<bool(xcb_connection_t*, xcb_window_t)>& act) {
    // xcb_connect returns a connection object even when it fails, so the failure is asked for
    // separately and the object still has to be released.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_atom_t net_wm_name = atom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8_string = atom(connection, "UTF8_STRING");
    const xcb_atom_t net_wm_pid = atom(connection, "_NET_WM_PID");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    bool done = false;
    // Only direct children of the root are searched; a window that a window manager has put inside
    // a frame of its own is not among them.
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (tree != nullptr) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        // The search ends when `act` returns true. If it returns false, the next window that
        // matches is tried.
        for (int index = 0; index < xcb_query_tree_children_length(tree) && !done; ++index) {
            // The length counts 32-bit units, so up to 4096 bytes of the title are read. A window
            // without this property gives an empty title, which matches only an empty `title`.
            xcb_get_property_reply_t* name = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, children[index], net_wm_name, utf8_string, 0, 1024),
                nullptr);
            // Qt's hidden helper windows carry the program's name too.
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, children[index]), nullptr);
            xcb_get_property_reply_t* owner = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, children[index], net_wm_pid, XCB_ATOM_CARDINAL, 0, 1),
                nullptr);
            // The length check comes before the read: a window that does not state its process id
            // has an empty value, with no four bytes to look at.
            const bool ours = owner != nullptr && xcb_get_property_value_length(owner) == 4 &&
                              *static_cast<const uint32_t*>(xcb_get_property_value(owner)) == process_id;
            std::free(owner);
            // Viewable means that the window and all its ancestors are mapped; it may still be
            // covered by others.
            const bool shown = ours && attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            if (shown && name != nullptr &&
                QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(name)),
                                  xcb_get_property_value_length(name))
                    .startsWith(title)) {
                done = act(connection, children[index]);
            }
            std::free(attributes);
            std::free(name);
        }
        // `children` points into this reply, so it is freed only after the loop.
        std::free(tree);
    }
    xcb_disconnect(connection);
    return done;
}

// Sends the event and waits until the server has taken it.
bool send_checked(xcb_connection_t* connection, xcb_window_t window, uint32_t mask, const void* event) {
    // The check makes a round trip to the server. Without it, disconnecting straight afterwards
    // could drop an event still waiting in the connection's buffer.
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_send_event_checked(connection, 0, window, mask, static_cast<const char*>(event)));
    const bool sent = error == nullptr;
    std::free(error);
    return sent;
}

// The key code whose unshifted symbol is this one; 0 when no key has it.
xcb_keycode_t key_code_of(xcb_connection_t* connection, xcb_keysym_t symbol) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    // Both ends count: key codes 8 to 255 give 248 keys, which still fits the request's 8-bit
    // count.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
    if (mapping == nullptr) return 0;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
    xcb_keycode_t found = 0;
    for (int index = 0; index < count && found == 0; ++index) {
        // The symbols lie in one flat array, a row for each key with the unshifted one first. With
        // 7 symbols a key and a lowest code of 8, key code 38 is row 30 and starts at symbol 210.
        if (symbols[index * mapping->keysyms_per_keycode] == symbol)
            found = static_cast<xcb_keycode_t>(setup->min_keycode + index);
    }
    std::free(mapping);
    return found;
}

}  // namespace

bool window_titled_is_shown(qint64 process_id, const QString& title) {
    return with_window_titled(process_id, title, [](xcb_connection_t*, xcb_window_t) { return true; });
}

// Asks the window to close as a window manager would, by a WM_DELETE_WINDOW message. The program
// decides what to do with it and may stay open, for instance to ask a question.
bool close_window_titled(qint64 process_id, const QString& title) {
    return with_window_titled(process_id, title, [](xcb_connection_t* connection, xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom(connection, "WM_PROTOCOLS");
        event.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever events that client selected.
        return send_checked(connection, window, XCB_EVENT_MASK_NO_EVENT, &event);
    });
}

bool resize_window_titled(qint64 process_id, const QString& title, int width, int height) {
    return with_window_titled(process_id, title, [width, height](xcb_connection_t* connection, xcb_window_t window) {
        const uint32_t size[] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
        // Waiting for the check tells a refused size from an accepted one: a width or height of 0
        // is an error in X11 and gives false.
        xcb_generic_error_t* error = xcb_request_check(
            connection,
            xcb_configure_window_checked(connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size));
        const bool resized = error == nullptr;
        std::free(error);
        return resized;
    });
}

bool press_key_in_window_titled(qint64 process_id, const QString& title, std::uint32_t key_symbol, HeldKeys held) {
    return with_window_titled(process_id, title, [key_symbol, held](xcb_connection_t* connection, xcb_window_t window) {
        // Only unshifted symbols are found, so on a usual layout a letter has to be given as its
        // lower-case symbol; otherwise nothing is sent and the result is false.
        const xcb_keycode_t code = key_code_of(connection, key_symbol);
        if (code == 0) return false;
        // The window takes the keyboard first, as a click on it would give it:
        // a shortcut works only in the active window.
        xcb_generic_error_t* focus_error = xcb_request_check(
            connection,
            xcb_set_input_focus_checked(connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME));
        // A refused focus does not end the attempt: the key events below name the window
        // themselves and are sent in any case.
        std::free(focus_error);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        bool sent = true;
        // Press and release share one event layout in XCB, so the same struct serves both and only
        // the type differs.
        for (const uint8_t type : {uint8_t{XCB_KEY_PRESS}, uint8_t{XCB_KEY_RELEASE}}) {
            xcb_key_press_event_t event{};
            event.response_type = type;
            event.detail = code;
            event.time = XCB_CURRENT_TIME;
            event.root = root;
            event.event = window;
            event.child = XCB_NONE;
            // Control is only marked as held in the event's state; no press of the Control key
            // itself is sent.
            event.state = held == HeldKeys::Control ? XCB_MOD_MASK_CONTROL : 0;
            event.same_screen = 1;
            const uint32_t mask = type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE;
            // After a failed press the release is not sent, and the result stays false.
            sent = sent && send_checked(connection, window, mask, &event);
        }
        return sent;
    });
}

// `x` and `y` count from the window's top left corner and have to fit the 16 bits that the event
// has for them.
bool click_in_window_titled(qint64 process_id, const QString& title, int x, int y) {
    return with_window_titled(process_id, title, [x, y](xcb_connection_t* connection, xcb_window_t window) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        bool sent = true;
        for (const uint8_t type : {uint8_t{XCB_BUTTON_PRESS}, uint8_t{XCB_BUTTON_RELEASE}}) {
            xcb_button_press_event_t event{};
            event.response_type = type;
            event.detail = 1;  // the left button
            event.time = XCB_CURRENT_TIME;
            event.root = root;
            event.event = window;
            event.child = XCB_NONE;
            event.event_x = static_cast<int16_t>(x);
            event.event_y = static_cast<int16_t>(y);
            event.root_x = static_cast<int16_t>(x);
            event.root_y = static_cast<int16_t>(y);
            // A release comes with the button still down.
            event.state = type == XCB_BUTTON_RELEASE ? uint16_t{XCB_BUTTON_MASK_1} : uint16_t{0};
            event.same_screen = 1;
            // The server passes the event to clients that selected this mask on the window. If
            // none did, it is dropped without an error and still counts as sent.
            const uint32_t mask =
                type == XCB_BUTTON_PRESS ? XCB_EVENT_MASK_BUTTON_PRESS : XCB_EVENT_MASK_BUTTON_RELEASE;
            sent = sent && send_checked(connection, window, mask, &event);
        }
        return sent;
    });
}
