#pragma once

// An X server of the test's own (Xvfb), on a display number that the server
// picks itself among the free ones, so that a test can end the display under
// a program without touching the display the other tests share.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

class OwnXServer {
public:
    // Starts the server and waits until it takes connections.
    OwnXServer();
    // Ends the server if it still runs.
    ~OwnXServer();

    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;

    // Whether the server started and takes connections; otherwise error() says why.
    bool running() const { return !display_.isEmpty() && process_.state() == QProcess::Running; }
    const QString& error() const { return error_; }

    // The display's name, such as ":3"; empty when the server did not start.
    const QString& display() const { return display_; }

    // Points a program at this server (DISPLAY).
    void name_in(QProcessEnvironment& environment) const;

    // Ends the server as a logout ends it (SIGTERM) and waits until it is gone.
    bool end();

private:
    QProcess process_;
    QString display_;
    QString error_;
};

// Whether the web engine of a program started with an environment draws
// through its GPU thread with the display's GL, as people run the program,
// or without it (--disable-gpu, as the tests run by default).
enum class EngineGpu { on, off };
void set_engine_gpu(QProcessEnvironment& environment, EngineGpu gpu);

// The windows that the helpers of x11_windows.h act on are those of this
// display while the object lives.
class ActingOnDisplay {
public:
    explicit ActingOnDisplay(const QString& display);
    ~ActingOnDisplay();
    ActingOnDisplay(const ActingOnDisplay&) = delete;
    ActingOnDisplay& operator=(const ActingOnDisplay&) = delete;

private:
    QByteArray before_;
};
