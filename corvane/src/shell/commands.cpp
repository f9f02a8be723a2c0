#include "shell/commands.h"

#include "attach/held.h"
#include "shell/badge.h"
#include "support/argument_reader.h"
#include "framework/core/application.h"
#include "framework/core/command.h"
#include "framework/core/web_window.h"
#include "shell/memory_report.h"
#include "shell/notifications.h"

namespace shell {

framework::CommandBody unread_command(framework::Application& app) {
    return [&app](framework::CommandCall& call) {
        const support::ArgumentReader arguments(call.command, call.body);
        const auto count = arguments.count(QStringLiteral("count"));
        if (!count.ok()) return call.responder.reject(count.failure);
        const auto badge = badge_value(*count.value);
        app.with_window(call.window_label, [badge](framework::WebWindow& window) { window.set_badge_count(badge); });
        call.responder.resolve(QJsonValue::Null);
    };
}

framework::CommandBody notify_command(Notifier& notifier, Operations& operations) {
    return [&notifier, &operations](framework::CommandCall& call) {
        const support::ArgumentReader arguments(call.command, call.body);
        const auto title = arguments.text(QStringLiteral("title"));
        if (!title.ok()) return call.responder.reject(title.failure);
        const auto body = arguments.text(QStringLiteral("body"));
        if (!body.ok()) return call.responder.reject(body.failure);
        const auto thread_id = arguments.optional_text(QStringLiteral("threadId"));
        if (!thread_id.ok()) return call.responder.reject(thread_id.failure);
        const auto sound = arguments.optional_flag(QStringLiteral("sound"));
        if (!sound.ok()) return call.responder.reject(sound.failure);
        show_notification(
            notifier, operations,
            make_notification_request(call.window_label, *title.value, *body.value, *thread_id.value, *sound.value));
        call.responder.resolve(QJsonValue::Null);
    };
}

framework::CommandBody memory_command() {
    return [](framework::CommandCall& call) {
        call.responder.resolve_json(QByteArray::number(static_cast<qulonglong>(mail_memory())));
    };
}

framework::CommandBody take_files_command(attach::Held& held) {
    return [&held](framework::CommandCall& call) {
        call.responder.resolve_json(QByteArray::fromStdString(attach::mail_take_files(held)));
    };
}

framework::CommandBody read_file_command(attach::Held& held) {
    return [&held](framework::CommandCall& call) {
        const support::ArgumentReader arguments(call.command, call.body);
        const auto token = arguments.text(QStringLiteral("token"));
        if (!token.ok()) return call.responder.reject(token.failure);
        auto reply = attach::mail_read_file(held, token.value->toStdString());
        if (reply.failure) return call.responder.reject(QString::fromStdString(*reply.failure));
        call.responder.resolve_bytes(std::move(reply.bytes));
    };
}

}  // namespace shell
