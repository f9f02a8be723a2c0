/*
 * Joins Qt's qwebchannel.js resource and the page API text into one strict-mode function that
 * calls itself.
 */
#include "framework/core/page_api.h"

#include "framework/core/page_api_script.h"

#include <QFile>

namespace framework::detail {

QString page_api_script() {
    // Built on the first call and reused; if the resource does not open, its part stays empty.
    static const QString script = [] {
        QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        QString channel_script;
        if (channel.open(QIODevice::ReadOnly)) channel_script = QString::fromUtf8(channel.readAll());
        return QStringLiteral("(function () {\n'use strict';\n") + channel_script + QStringLiteral("\n") +
               QString::fromUtf8(page_api_script_text) + QStringLiteral("\n})();\n");
    }();
    return script;
}

}  // namespace framework::detail
