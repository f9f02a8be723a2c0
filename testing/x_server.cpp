#include "testing/x_server.h"

#include <QDeadlineTimer>
#include <QStringList>

#include <algorithm>

OwnXServer::OwnXServer() {
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    // The server writes the number of the display it took to its standard
    // output once it takes connections. It does not start over when its last
    // client leaves (-noreset): starting over drops every client still
    // connecting, such as a program starting while a look-up for windows
    // closes its connection.
    process_.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                    QStringLiteral("-noreset")});
    if (!process_.waitForStarted(10000)) {
        error_ = QStringLiteral("Xvfb did not start: ") + process_.errorString();
        return;
    }
    QByteArray number;
    const QDeadlineTimer deadline(30000);
    while (!number.contains('\n') && process_.state() == QProcess::Running && !deadline.hasExpired()) {
        process_.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
        number += process_.readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        error_ = QStringLiteral("Xvfb named no display: ") + QString::fromLocal8Bit(process_.readAllStandardError());
        return;
    }
    display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
}

OwnXServer::~OwnXServer() {
    end();
}

void OwnXServer::name_in(QProcessEnvironment& environment) const {
    environment.insert(QStringLiteral("DISPLAY"), display_);
}

bool OwnXServer::end() {
    if (process_.state() == QProcess::NotRunning) return true;
    process_.terminate();
    if (process_.waitForFinished(10000)) return true;
    process_.kill();
    return process_.waitForFinished(5000);
}

void set_engine_gpu(QProcessEnvironment& environment, EngineGpu gpu) {
    const QString name = QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS");
    const QString disable = QStringLiteral("--disable-gpu");
    QStringList flags = environment.value(name).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    flags.removeAll(disable);
    if (gpu == EngineGpu::off) flags << disable;
    if (flags.isEmpty()) {
        environment.remove(name);
    } else {
        environment.insert(name, flags.join(QLatin1Char(' ')));
    }
}

ActingOnDisplay::ActingOnDisplay(const QString& display) : before_(qgetenv("DISPLAY")) {
    qputenv("DISPLAY", display.toLocal8Bit());
}

ActingOnDisplay::~ActingOnDisplay() {
    qputenv("DISPLAY", before_);
}
