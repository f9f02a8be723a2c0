#pragma once

// The offer to become the default app for emails and email links: a thread of
// its own decides, waits and hands the dialog to the framework; the answer
// runs on a further thread, so the windows never wait for xdg-mime.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QString>

#include "desktopauth/default_app_offer.h"
#include "framework/core/dialogs.h"

namespace signin {

using namespace std::chrono_literals;

// How long after the decision the offer is shown.
inline constexpr std::chrono::milliseconds default_app_offer_delay = 4s;

// The title of the offer and of the dialog that tells how "Make default" went.
inline constexpr const char* default_app_dialog_title = "Default email app";

// What the decision reads of this run: the page log's data folder, the real
// path of the executable (/proc/self/exe) and the folder this program was
// built in.
desktopauth::OfferSystem offer_system_of_this_run();

// The offer dialog: "Make default" confirms, "Not now" cancels.
framework::MessageDialogRequest default_app_offer_request();
// The dialog after "Make default", with the text that says how it went.
framework::MessageDialogRequest default_app_outcome_request(const QString& text);

// True for "Make default": the confirming answer or one carrying its label;
// "Not now", closing the dialog and Escape are false.
bool is_make_default(const framework::MessageAnswer& answer);

// The answer, on a thread of its own: "Make default" records the choice and
// shows how that went; "Not now" writes the marker and shows nothing.
void answer_default_app_offer(bool make_default, const std::optional<std::filesystem::path>& data_home);

// The offer for one run: the body of its thread, and the answer it starts.
// Quitting ends the offer's wait (it is then not shown) and waits until an
// answer already given has been written, so "Not now" is kept also when the
// program ends right after it.
class DefaultAppOffer {
public:
    DefaultAppOffer();
    ~DefaultAppOffer();

    DefaultAppOffer(const DefaultAppOffer&) = delete;
    DefaultAppOffer& operator=(const DefaultAppOffer&) = delete;

    // The body of the offer thread: decides, waits `delay`, and hands the
    // offer dialog to the framework through the main thread's queue. After
    // quit nothing is shown and the answer never runs.
    std::function<void()> work(desktopauth::OfferSystem system,
                               std::chrono::milliseconds delay = default_app_offer_delay);
    // The same for the set-up step, with what it reads of this run read here,
    // on the calling thread, and handed to it.
    std::function<void()> work();

    // After the event loop has ended: stops the waiting offer and waits for
    // the answers under way. The offer thread itself is joined by its owner.
    void wind_down();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace signin
