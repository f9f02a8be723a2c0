#pragma once

// The program's application and shell built inside a test process, as
// start-up builds them, with the mail host at https://mail.zorvik.example/
// (see testing/home.h for pointing it at a loopback server). For tests of
// real windows without starting the program.

#include "framework/core/application.h"
#include "startup/program.h"

#include <QString>

#include <functional>
#include <memory>

namespace startup {

struct ProgramUnderTestOptions {
    QString application_id = QStringLiteral("io.zorvik.mail.test");
    QString version = QStringLiteral("0.1.36");
    // Changes to the application's settings before it is made.
    std::function<void(framework::ApplicationSettings&)> adjust;
};

struct ProgramUnderTest {
    std::unique_ptr<framework::Application> app;
    std::unique_ptr<Program> program;
};

ProgramUnderTest make_program_under_test(const ProgramUnderTestOptions& options = {});

}  // namespace startup
