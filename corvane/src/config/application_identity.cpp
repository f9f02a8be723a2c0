/*
 * Names the application to the desktop and sets its icon. PendingWindowIcon decodes the images on
 * a second thread and apply() collects them. The work is split there because a QImage can be made
 * on any thread, while QPixmap belongs to the GUI thread.
 */
#include "config/application_identity.h"

#include "config/identity.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QPixmap>

#include <system_error>

namespace config {

QList<QImage> application_icon_images() {
    QList<QImage> images;
    for (const char* name : {":/icons/16x16.png", ":/icons/24x24.png", ":/icons/32x32.png", ":/icons/48x48.png",
                             ":/icons/64x64.png", ":/icons/128x128.png", ":/icons/128x128@2x.png"}) {
        QImage image;
        // An image that cannot be read is left out, so the list may be shorter or empty.
        if (QImageReader(QString::fromLatin1(name)).read(&image)) images.append(image);
    }
    return images;
}

QIcon application_icon(const QList<QImage>& images) {
    QIcon icon;
    for (const QImage& image : images) icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}

void apply_application_names() {
    QCoreApplication::setApplicationName(product_name());
    QCoreApplication::setApplicationVersion(version_text());
    QCoreApplication::setOrganizationDomain(maker_domain());
    QGuiApplication::setApplicationDisplayName(product_name());
    QGuiApplication::setDesktopFileName(identifier());
}

PendingWindowIcon::PendingWindowIcon() {
    try {
        images_ = std::async(std::launch::async, application_icon_images);
    } catch (const std::system_error&) {
        // No thread: apply() decodes them.
    }
}

// A launch that ends before its first window waits here for the decoding.
PendingWindowIcon::~PendingWindowIcon() = default;

void PendingWindowIcon::apply() {
    // get() below leaves the future invalid, so without this guard a second call would decode the
    // images again on the calling thread.
    if (applied_) return;
    applied_ = true;
    QGuiApplication::setWindowIcon(application_icon(images_.valid() ? images_.get() : application_icon_images()));
}

}  // namespace config
