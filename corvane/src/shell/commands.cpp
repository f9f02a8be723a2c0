#include "shell/commands.h"

#include "attach/held.h"
#include "framework/core/application.h"
#include "framework/core/command.h"
#include "framework/core/web_window.h"
#include "shell/badge.h"
#include "shell/memory_report.h"
#include "shell/notifications.h"
#include "shell/operations.h"
#include "support/page_log.h"

namespace shell {

using argument::count;
using argument::optional_flag;
using argument::optional_text;
using argument::text;

CommandTable window_commands(Operations& operations) {
    CommandTable rows;
    rows.push_back(command_row(QStringLiteral("page_log"), arguments(text(QStringLiteral("line"))),
                               Execution::Synchronous, [&operations](framework::CommandCall& call, QString line) {
                                   operations.append_page_log(support::page_log_line(line));
                                   call.responder.resolve_json("null");
                               }));
    rows.push_back(command_row(QStringLiteral("mail_reload"), arguments(), Execution::Synchronous,
                               [&operations](framework::CommandCall& call) {
                                   operations.reload(call.window_label);
                                   call.responder.resolve_json("null");
                               }));
    rows.push_back(command_row(QStringLiteral("passkeys_here"), arguments(), Execution::Synchronous,
                               [](framework::CommandCall& call) { call.responder.resolve_json("false"); }));
    return rows;
}

CommandTable mail_commands(framework::Application& app, Notifier& notifier, Operations& operations) {
    CommandTable rows;
    rows.push_back(command_row(QStringLiteral("mail_unread"), arguments(count(QStringLiteral("count"))),
                               Execution::Synchronous, [&app](framework::CommandCall& call, std::uint32_t unread) {
                                   const auto badge = badge_value(unread);
                                   app.with_window(call.window_label, [badge](framework::WebWindow& window) {
                                       window.set_badge_count(badge);
                                   });
                                   call.responder.resolve(QJsonValue::Null);
                               }));
    rows.push_back(
        command_row(QStringLiteral("mail_notify"),
                    arguments(text(QStringLiteral("title")), text(QStringLiteral("body")),
                              optional_text(QStringLiteral("threadId")), optional_flag(QStringLiteral("sound"))),
                    Execution::Synchronous,
                    [&notifier, &operations](framework::CommandCall& call, QString title, QString body,
                                             std::optional<QString> thread_id, std::optional<bool> sound) {
                        show_notification(notifier, operations,
                                          make_notification_request(call.window_label, title, body, thread_id, sound));
                        call.responder.resolve(QJsonValue::Null);
                    }));
    rows.push_back(
        command_row(QStringLiteral("mail_memory"), arguments(), Execution::Task, [](framework::CommandCall& call) {
            call.responder.resolve_json(QByteArray::number(static_cast<qulonglong>(mail_memory())));
        }));
    rows.push_back(command_row(QStringLiteral("mail_take_files"), arguments(), Execution::Synchronous,
                               [&operations](framework::CommandCall& call) {
                                   call.responder.resolve_json(
                                       QByteArray::fromStdString(attach::mail_take_files(operations.held())));
                               }));
    rows.push_back(command_row(QStringLiteral("mail_read_file"), arguments(text(QStringLiteral("token"))),
                               Execution::Synchronous, [&operations](framework::CommandCall& call, QString token) {
                                   auto reply = attach::mail_read_file(operations.held(), token.toStdString());
                                   if (!reply) return call.responder.reject(QString::fromStdString(reply.error()));
                                   call.responder.resolve_bytes(std::move(reply).value());
                               }));
    return rows;
}

}  // namespace shell
