/*
 * Checks how ReleaseCheck judges a downloaded package against its minisign signature, the
 * configured public key and the announced version. The suite makes two key pairs and one package
 * and signs that package in several ways, once. The tests then hand these signatures, as made or
 * with one part edited, to read_package_answer together with ready-made HttpAnswer values, so no
 * download takes place. Small helpers take a signature file apart by lines, change one line and
 * join it again. Error texts are compared in full, which also shows at which step a bad input was
 * refused.
 */
#include "update/tests/minisign_tool.h"
#include "update/release_check.h"
#include "update/tests/test_keys.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace update {
namespace {

using testing::decode_base64;
using testing::encode_base64;
using testing::MinisignTool;

constexpr std::string_view endpoint = "https://updates.zorvik.example/api/desktop/mail/update/{{target}}-{{arch}}";

// Splits at '\n' and drops it. A last line without a line end is kept, since substr cuts the
// overlong count at the end of the file, and a final '\n' adds no empty line: "a\nb" and "a\nb\n"
// both give a and b.
std::vector<std::string> lines_of(const std::string& file) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < file.size()) {
        const std::size_t end = file.find('\n', start);
        lines.push_back(file.substr(start, end - start));
        start = end == std::string::npos ? file.size() : end + 1;
    }
    return lines;
}

// Ends every line with '\n', the last one too, so it undoes lines_of for a file that ends in a
// line end.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string file;
    for (const std::string& line : lines) {
        file += line + '\n';
    }
    return file;
}

// The signature file with its signature line (algorithm, key id, signature)
// changed by `edit`.
std::string with_signature_line(const std::string& file, const std::function<void(std::string&)>& edit) {
    std::vector<std::string> lines = lines_of(file);
    std::string decoded = decode_base64(lines.at(1));
    edit(decoded);
    lines.at(1) = encode_base64(decoded);
    return join_lines(lines);
}

// Lines count from 0: the untrusted comment, the signature line, the trusted comment, the global
// signature. An index past the end throws from at() instead of growing the file.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
    std::vector<std::string> lines = lines_of(file);
    lines.at(index) = line;
    return join_lines(lines);
}

// Holds keys, package and signatures as static members, made once for the suite because the tests
// just read them. A test that needs a damaged package or signature changes a copy, so the order of
// the tests does not matter.
class ReleaseSignature : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(folder_->isValid());
        const MinisignTool tool(folder_->path().toStdString());
        release_key_ = tool.generate("release");
        other_key_ = tool.generate("other");

        // A package with every byte value, NULs included.
        package_.clear();
        for (int index = 0; index < 70000; ++index) {
            // 7 is odd, so 256 steps in a row pass through all byte values, and index / 256 shifts
            // the next block by one: index 0 gives 0, 1 gives 7, 256 gives 1.
            package_.push_back(static_cast<char>((index * 7 + index / 256) % 256));
        }
        using Mode = MinisignTool::Mode;
        // The trusted comment is made of fields parted by tabs. The version is the last field here
        // and the first in older_version_, so its place must not matter to the check.
        prehashed_ = tool.sign(release_key_, package_, "timestamp:1765000000\tfile:zorvik.AppImage\tversion:1.2.0",
                               Mode::Prehashed);
        legacy_ = tool.sign(release_key_, package_, "version:v1.2.0", Mode::Legacy);
        // Same package and version as prehashed_, so the key is the one reason to refuse it.
        other_key_signature_ = tool.sign(other_key_, package_, "version:1.2.0", Mode::Prehashed);
        without_version_ =
            tool.sign(release_key_, package_, "timestamp:1765000000\tfile:zorvik.AppImage", Mode::Prehashed);
        // The version text stands inside a field that begins with "release ", so it must not be
        // taken for a version field.
        version_in_text_ = tool.sign(release_key_, package_, "release version:1.2.0", Mode::Prehashed);
        older_version_ = tool.sign(release_key_, package_, "version:1.1.0\ttimestamp:1765000000", Mode::Prehashed);
        pre_release_version_ = tool.sign(release_key_, package_, "version:1.2.0-rc.1", Mode::Prehashed);
    }

    static void TearDownTestSuite() { folder_.reset(); }

    // The running version is 1.0.0, below the versions the tests announce. A failed create is
    // reported with EXPECT, because ASSERT cannot be used in a function that returns a value.
    static ReleaseCheck make_check(const std::string& public_key) {
        auto check = ReleaseCheck::create({std::string(endpoint), public_key, *SemanticVersion::parse("1.0.0")});
        EXPECT_TRUE(check.ok()) << check.error();
        return std::move(check).value();
    }

    // The parse result is dereferenced directly, so callers must pass a well-formed version.
    static Release release(std::string_view version, std::string signature_base64) {
        return Release{*SemanticVersion::parse(version), "https://cdn.zorvik.example/zorvik.AppImage",
                       std::move(signature_base64), std::nullopt, std::nullopt};
    }

    // Copies the bytes as a range, so NULs inside the package survive.
    static HttpAnswer download(std::string_view bytes, int status = 200, std::string reason = "OK") {
        return HttpAnswer{status, std::move(reason), std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    }

    static inline std::unique_ptr<QTemporaryDir> folder_;
    static inline MinisignTool::KeyPair release_key_;
    static inline MinisignTool::KeyPair other_key_;
    static inline std::string package_;
    static inline std::string prehashed_;
    static inline std::string legacy_;
    static inline std::string other_key_signature_;
    static inline std::string without_version_;
    static inline std::string version_in_text_;
    static inline std::string older_version_;
    static inline std::string pre_release_version_;
};

TEST_F(ReleaseSignature, AcceptsOnlyPackagesSignedForTheAnnouncedVersionByTheConfiguredKey) {
    std::string flipped_package = package_;
    // Flips the lowest bit of the byte at index 35000; the size stays the same, so the content
    // alone tells the two packages apart.
    flipped_package[flipped_package.size() / 2] ^= 0x01;
    std::string crlf_signature;
    for (const char character : prehashed_) {
        crlf_signature += character == '\n' ? std::string("\r\n") : std::string(1, character);
    }
    std::string wrapped_base64 = encode_base64(prehashed_);
    // Puts a line end after each 76 characters. The inserted '\n' takes a place itself, so the
    // next one goes 77 further on: at 76, then at 153.
    for (std::size_t at = 76; at < wrapped_base64.size(); at += 77) {
        wrapped_base64.insert(at, "\n");
    }
    std::string edited_comment = prehashed_;
    // Both texts have 13 characters. The row that uses this also announces 1.3.0, so the versions
    // agree and the global signature, which covers the trusted comment, is what must expose the
    // edit.
    edited_comment.replace(edited_comment.find("version:1.2.0"), 13, "version:1.3.0");

    struct Case {
        std::string name;
        std::string signature_base64;
        std::string package;
        // What the endpoint claims; the version that was signed is in the trusted comment of the
        // signature.
        std::string announced_version;
        std::string expected_failure;  // empty: the package is accepted
    };
    // The accepted forms come first, then refusals that mostly differ from an accepted row in one
    // respect. A cut global signature, for instance, keeps 80 Base64 characters, which is 60 bytes
    // instead of 64, and so fails as an encoding error before anything is compared.
    const std::vector<Case> cases = {
        {"prehashed", encode_base64(prehashed_), package_, "1.2.0", ""},
        {"legacy with a v before the version", encode_base64(legacy_), package_, "1.2.0", ""},
        {"windows line ends", encode_base64(crlf_signature), package_, "1.2.0", ""},
        {"Base64 wrapped over lines", wrapped_base64, package_, "1.2.0", ""},
        {"one flipped byte of the package", encode_base64(prehashed_), flipped_package, "1.2.0",
         "The signature verification failed"},
        {"one flipped byte in legacy mode", encode_base64(legacy_), flipped_package, "1.2.0",
         "The signature verification failed"},
        {"truncated package", encode_base64(prehashed_), package_.substr(0, package_.size() - 1), "1.2.0",
         "The signature verification failed"},
        {"signed by another key", encode_base64(other_key_signature_), package_, "1.2.0",
         "The signature was created with a different key than the one provided"},
        {"another key id", encode_base64(with_signature_line(prehashed_, [](std::string& line) { line[2] ^= 0x40; })),
         package_, "1.2.0", "The signature was created with a different key than the one provided"},
        {"another key posing with our key id",
         encode_base64(with_signature_line(
             other_key_signature_,
             [](std::string& line) {
                 // Copies the 8 id bytes after the 2 algorithm bytes from the release key's
                 // public-key line, which has the same start as a signature line. The id
                 // comparison then passes and the signature itself has to fail.
                 line.replace(2, 8,
                              decode_base64(lines_of(decode_base64(release_key_.public_key_base64))[1]).substr(2, 8));
             })),
         package_, "1.2.0", "The signature verification failed"},
        {"edited trusted comment", encode_base64(edited_comment), package_, "1.3.0",
         std::string(trusted_comment_mismatch_text)},
        {"global signature of another signature", encode_base64(with_line(prehashed_, 3, lines_of(legacy_)[3])),
         package_, "1.2.0", std::string(trusted_comment_mismatch_text)},
        {"unknown algorithm", encode_base64(with_signature_line(prehashed_, [](std::string& line) { line[1] = 'X'; })),
         package_, "1.2.0", "This signature algorithm is not supported by this implementation"},
        {"signature line cut short",
         encode_base64(with_signature_line(prehashed_, [](std::string& line) { line.resize(line.size() - 1); })),
         package_, "1.2.0", "Invalid encoding in minisign data"},
        {"file cut after the signature line",
         encode_base64(join_lines({lines_of(prehashed_)[0], lines_of(prehashed_)[1]})), package_, "1.2.0",
         "Invalid encoding in minisign data"},
        {"global signature cut short", encode_base64(with_line(prehashed_, 3, lines_of(prehashed_)[3].substr(0, 80))),
         package_, "1.2.0", "Invalid encoding in minisign data"},
        {"no trusted comment prefix", encode_base64(with_line(prehashed_, 2, "version:1.2.0")), package_, "1.2.0",
         "Invalid encoding in minisign data"},
        {"signature line not Base64", encode_base64(with_line(prehashed_, 1, "RUQ*not-base64*")), package_, "1.2.0",
         "Invalid encoding in minisign data"},
        {"Base64 of garbage", encode_base64("garbage"), package_, "1.2.0", "Invalid encoding in minisign data"},
        {"garbage", "%%% not a signature %%%", package_, "1.2.0", "The update signature is not valid Base64."},
        {"empty signature", "", package_, "1.2.0", "Invalid encoding in minisign data"},
        {"no version field", encode_base64(without_version_), package_, "1.2.0",
         std::string(missing_signed_version_text)},
        {"version only inside another field", encode_base64(version_in_text_), package_, "1.2.0",
         std::string(missing_signed_version_text)},
        {"older signed version", encode_base64(older_version_), package_, "1.2.0",
         "The update was signed for version 1.1.0 but the update endpoint announced version 1.2.0. The endpoint "
         "response may have been tampered with to force installing a different release."},
        {"pre-release signed, release announced", encode_base64(pre_release_version_), package_, "1.2.0",
         "The update was signed for version 1.2.0-rc.1 but the update endpoint announced version 1.2.0. The "
         "endpoint response may have been tampered with to force installing a different release."},
    };
    const ReleaseCheck check = make_check(release_key_.public_key_base64);
    for (const Case& row : cases) {
        // Adds the row's name to a failure message, as the assertions below are shared by the
        // whole table.
        SCOPED_TRACE(row.name);
        const Result<VerifiedPackage> result =
            check.read_package_answer(release(row.announced_version, row.signature_base64), download(row.package));
        if (row.expected_failure.empty()) {
            ASSERT_TRUE(result.ok()) << result.error();
            const VerifiedPackage& verified = *result;
            // Comparing with package_ is right for the accepted rows, since they all download it
            // unchanged.
            EXPECT_EQ(verified.bytes(), std::vector<std::uint8_t>(package_.begin(), package_.end()));
            EXPECT_EQ(verified.version().text(), row.announced_version);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), row.expected_failure);
        }
    }
}

// The same signature passes in the table above under the release key; here the check is given the
// other key, so the key ids differ.
TEST_F(ReleaseSignature, AKeyThatDidNotSignIsRefused) {
    const Result<VerifiedPackage> result =
        make_check(other_key_.public_key_base64)
            .read_package_answer(release("1.2.0", encode_base64(prehashed_)), download(package_));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "The signature was created with a different key than the one provided");
}

TEST_F(ReleaseSignature, ADownloadOutside2xxFailsBeforeAnyVerification) {
    const ReleaseCheck check = make_check(release_key_.public_key_base64);
    struct Case {
        int status;
        std::string reason;  // as the transport gave it; HTTP/2 gives none
        std::string expected;
    };
    // A reason from the transport is kept, even an odd one. Without one the standard phrase is
    // filled in, as for 503, and 599, which has none, shows the number alone. A 302 that gets this
    // far is a failure too.
    const std::vector<Case> cases = {
        {404, "Not Found", "`Download request failed with status: 404 Not Found`"},
        {404, "", "`Download request failed with status: 404 Not Found`"},
        {503, "", "`Download request failed with status: 503 Service Unavailable`"},
        {500, "Server Fell Over", "`Download request failed with status: 500 Server Fell Over`"},
        {599, "", "`Download request failed with status: 599`"},
        {302, "", "`Download request failed with status: 302 Found`"},
    };
    for (const Case& row : cases) {
        // The signature would be refused too: the status is looked at first.
        const auto result =
            check.read_package_answer(release("1.2.0", "garbage"), download("", row.status, row.reason));
        ASSERT_FALSE(result.ok()) << row.status;
        EXPECT_EQ(result.error(), row.expected);
    }
}

// Feeds the release read from a manifest straight into the package check, so the two halves must
// agree on the form of the signature. Base64 has no character that JSON must escape, so it can be
// pasted into the text.
TEST_F(ReleaseSignature, RunsFromTheEndpointsAnswerToAVerifiedPackage) {
    const ReleaseCheck check = make_check(release_key_.public_key_base64);
    const std::string manifest = R"({"version":"1.2.0","platforms":{"linux-x86_64-appimage":{
        "url":"https://cdn.zorvik.example/zorvik-1.2.0.AppImage","signature":")" +
                                 encode_base64(prehashed_) + R"("}}})";
    const CheckOutcome outcome = check.read_check_answer(download(manifest));
    // Two layers: the outcome itself can be a failure, and a success can still hold no release.
    ASSERT_TRUE(outcome && outcome->has_value());
    // Refers into `outcome`, which therefore has to outlive it.
    const Release& offered = **outcome;
    EXPECT_EQ(offered.url, "https://cdn.zorvik.example/zorvik-1.2.0.AppImage");

    const Result<VerifiedPackage> package = check.read_package_answer(offered, download(package_));
    ASSERT_TRUE(package.ok()) << package.error();
    EXPECT_EQ(package->version().text(), "1.2.0");
    EXPECT_NE(package->trusted_comment().find("version:1.2.0"), std::string::npos);
}

}  // namespace
}  // namespace update
