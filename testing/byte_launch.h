#pragma once

// Starting a program with arguments and a working directory that are bytes
// rather than text, as a file manager may pass a file name that is not valid
// UTF-8 (a Latin-1 "caf\xE9.txt"). QProcess turns its arguments and folder
// into text first, so a shell builds the bytes from octal escapes and then
// runs the program in its own place (the process id stays the program's).

#include <QByteArray>
#include <QByteArrayList>
#include <QProcess>
#include <QString>
#include <QStringList>

// A shell statement that sets the variable `name` to `bytes` exactly (no NUL
// byte: a command line cannot carry one). printf's octal escapes make every
// byte; the "x" keeps trailing line feeds from the command substitution.
inline QByteArray shell_assignment(const char* name, const QByteArray& bytes) {
    QByteArray escaped;
    for (const char byte : bytes) {
        escaped += '\\' + QByteArray::number(static_cast<unsigned char>(byte), 8).rightJustified(3, '0');
    }
    return QByteArray(name) + "=$(printf '" + escaped + "x'); " + name + "=${" + name + "%x}; ";
}

// Starts `program` with `arguments` in `working_directory` (the caller's own
// when empty); by default the error channel is the caller's.
inline void start_with_bytes(QProcess& process, const QString& program, const QByteArrayList& arguments,
                             const QByteArray& working_directory = {},
                             QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel) {
    QByteArray script;
    if (!working_directory.isEmpty())
        script += shell_assignment("folder", working_directory) + "cd \"$folder\" || exit 127; ";
    script += "set --; ";
    for (const QByteArray& argument : arguments) {
        script += shell_assignment("argument", argument) + "set -- \"$@\" \"$argument\"; ";
    }
    script += "exec \"$0\" \"$@\"";
    process.setProcessChannelMode(channels);
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLatin1(script), program});
}
