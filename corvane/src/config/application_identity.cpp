#include "config/application_identity.h"

#include "config/identity.h"

#include <QGuiApplication>

namespace config {

QIcon application_icon() {
    QIcon icon;
    for (const char* name : {":/icons/16x16.png", ":/icons/24x24.png", ":/icons/32x32.png", ":/icons/48x48.png",
                             ":/icons/64x64.png", ":/icons/128x128.png", ":/icons/128x128@2x.png"}) {
        icon.addFile(QString::fromLatin1(name));
    }
    return icon;
}

void apply_application_identity() {
    QCoreApplication::setApplicationName(product_name());
    QCoreApplication::setApplicationVersion(version_text());
    QCoreApplication::setOrganizationDomain(maker_domain());
    QGuiApplication::setApplicationDisplayName(product_name());
    QGuiApplication::setDesktopFileName(identifier());
    QGuiApplication::setWindowIcon(application_icon());
}

}  // namespace config
