/*
 * Makes key pairs and signatures for tests by running the minisign command, so that the update
 * code is tried against what the real tool writes. Each operation passes its data through files in
 * the folder given to the constructor: the inputs are written or named, the tool runs to its end,
 * and the resulting file is read back. Problems are reported as GoogleTest failures, so the calls
 * belong inside a running test.
 */
#include "update/tests/minisign_tool.h"
#include "update/tests/test_keys.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace update::testing {
namespace {

void run_minisign(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("minisign"), arguments);
    // With its input closed, a question from the tool meets the end of input instead of waiting
    // for an answer.
    process.closeWriteChannel();
    // Also false when the program could not be started, for example because it is not installed.
    ASSERT_TRUE(process.waitForFinished(30000)) << "minisign did not finish";
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(process.exitCode(), 0) << process.readAll().toStdString();
}

void write_file(const std::string& path, std::string_view content) {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file is closed on return, so the bytes are on hand when the tool opens it.
    ASSERT_EQ(file.write(content.data(), static_cast<qint64>(content.size())), static_cast<qint64>(content.size()));
}

}  // namespace

std::string read_file(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    return file.readAll().toStdString();
}

MinisignTool::MinisignTool(std::string folder) : folder_(std::move(folder)) {}

MinisignTool::KeyPair MinisignTool::generate(const std::string& name) const {
    KeyPair key_pair{folder_ + "/" + name + ".pub", folder_ + "/" + name + ".key", ""};
    // -f lets a repeated name overwrite the earlier pair.
    run_minisign({"-G", "-W", "-f", "-p", QString::fromStdString(key_pair.public_key_path), "-s",
                  QString::fromStdString(key_pair.secret_key_path)});
    key_pair.public_key_base64 = encode_base64(read_file(key_pair.public_key_path));
    return key_pair;
}

std::string MinisignTool::sign(const KeyPair& key_pair, std::string_view content, const std::string& trusted_comment,
                               Mode mode) const {
    // Shared by all instances, so packages signed in the same folder get names of their own:
    // package-1, then package-2.
    static int counter = 0;
    const std::string package = folder_ + "/package-" + std::to_string(++counter);
    const std::string signature = package + ".minisig";
    write_file(package, content);
    QStringList arguments = {"-S",
                             "-s",
                             QString::fromStdString(key_pair.secret_key_path),
                             "-m",
                             QString::fromStdString(package),
                             "-x",
                             QString::fromStdString(signature),
                             "-t",
                             QString::fromStdString(trusted_comment)};
    if (mode == Mode::Legacy) {
        arguments << "-l";
    }
    run_minisign(arguments);
    return read_file(signature);
}

}  // namespace update::testing
