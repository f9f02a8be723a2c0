/*
 * Stands in for the shell's window operations in tests: actions on windows become lines of text in
 * `log`, and questions are answered from plain public fields. A test seeds those fields, calls one
 * shell function and compares `log` with the lines it expects. Opening a window also adds its
 * label to `windows`, so a later question within the same call sees it.
 */
#pragma once

// The shell's operations for the policy tests, recording what they are asked
// to do.

#include <QStringList>

#include "attach/held.h"
#include "shell/operations.h"

// Records the shell's operations as readable lines, in order, and keeps just
// enough window state for the rules to see their own effects.
class RecordingOperations : public shell::Operations {
public:
    bool has_window(const QString& label) override { return windows.contains(label); }
    QStringList window_labels() override { return windows; }
    // An open "mail" window is only focused, and the pending text stays untouched. Otherwise the
    // build line shows the text the new window would start with, "-" for none, and uses it up.
    void open_mailbox_window(const QString& token) override {
        if (windows.contains("mail")) {
            log << "focus mail " + token;
            return;
        }
        windows << "mail";
        log << "build mail pending=" + pending.value_or("-");
        pending.reset();
    }
    void focus_window(const QString& label, const QString& token) override { log << "focus " + label + " " + token; }
    // The focused label counts only while it is in `windows`. Next comes "mail", then the first
    // "mail-" label in list order; "email-3" does not match that prefix.
    std::optional<QString> target_mail_window() override {
        if (focused && windows.contains(*focused)) return focused;
        if (windows.contains("mail")) return QStringLiteral("mail");
        for (const QString& label : windows) {
            if (label.startsWith("mail-")) return label;
        }
        return std::nullopt;
    }
    // The returned text is an error and nullopt means success. A failed build adds no window and
    // logs nothing.
    std::optional<QString> build_mail_window(const QString& label) override {
        if (build_error) return build_error;
        windows << label;
        log << "build " + label;
        return std::nullopt;
    }
    void emit_to(const QString& label, const QString& event, const QByteArray& payload) override {
        log << "emit " + label + " " + event + " " + QString::fromUtf8(payload);
    }
    void emit_to_all(const QString& event, const QByteArray& payload) override {
        log << "emit * " + event + " " + QString::fromUtf8(payload);
    }
    void reload(const QString& label) override { log << "reload " + label; }
    void set_pending_mailto(const QString& text) override { pending = text; }
    // Unlike set_pending_mailto, this keeps a text that is already waiting.
    void offer_pending_mailto(const QString& text) override {
        if (!pending) pending = text;
    }
    attach::Held& held() override { return held_files; }
    bool open_email_viewer(const std::vector<std::filesystem::path>& files) override {
        QStringList names;
        for (const auto& file : files) names << QString::fromStdString(file.filename().string());
        log << "viewer " + names.join(',');
        // The attempt is logged before the answer is given, so a refused viewer still shows in the
        // log.
        return viewer_opens;
    }
    void append_page_log(const QString& line) override { log << "page log " + line; }

    QStringList windows;
    std::optional<QString> focused;
    std::optional<QString> pending;
    std::optional<QString> build_error;
    bool viewer_opens = true;
    attach::Held held_files;
    QStringList log;
};
