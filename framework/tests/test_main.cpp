// Entry of the GUI tests: the local scheme is registered before QApplication,
// and the per-user folders point into a temporary folder.
#include "framework/core/application.h"
#include "testing/home.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QTemporaryDir home;
    use_home_folder(home.path().toUtf8());
    // A host name for loopback pages that are not secure contexts (127.0.0.1 is one).
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += " --host-resolver-rules=\"MAP insecure.test 127.0.0.1\"";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    framework::Application::register_schemes();
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
