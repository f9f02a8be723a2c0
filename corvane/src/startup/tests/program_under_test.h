#pragma once

// The program's application and shell built inside a test process, as
// start-up builds them, with the mail host at https://mail.zorvik.example/ unless told otherwise
// (see testing/home.h for pointing it at a loopback server). For tests of
// real windows without starting the program.

#include "framework/core/application.h"
#include "startup/program.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace startup {

struct ProgramUnderTestOptions {
    QString application_id = QStringLiteral("io.zorvik.mail.test");
    QString version = QStringLiteral("0.1.36");
    QUrl home = QUrl(QStringLiteral("https://mail.zorvik.example/"));
    // Changes to the application's settings before it is made.
    std::function<void(framework::ApplicationSettings&)> adjust;
};

struct ProgramUnderTest {
    std::unique_ptr<framework::Application> app;
    std::unique_ptr<Program> program;
};

ProgramUnderTest make_program_under_test(const ProgramUnderTestOptions& options = {});

}  // namespace startup
