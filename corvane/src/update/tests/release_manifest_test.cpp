/*
 * Checks which settings ReleaseCheck accepts and how it turns an endpoint's answer into no update,
 * a release or a failure. No network is used: the tests build each HTTP answer in memory and hand
 * it to read_check_answer, with 0.1.36 as the running version. Most cases sit in tables whose rows
 * carry the input and the expected outcome. Failure texts are mostly compared whole, so a change
 * of wording in the update code has to be made here too.
 */
#include "update/release_check.h"
#include "update/tests/test_keys.h"

#include <gtest/gtest.h>

#include <vector>

namespace update {
namespace {

using testing::encode_base64;
using testing::random_public_key;

// The check fills the placeholders with "linux" and "x86_64", which are also the parts of the
// platform keys used in the manifests below.
constexpr std::string_view endpoint = "https://updates.zorvik.example/api/desktop/mail/update/{{target}}-{{arch}}";

// A check with usable settings and a new random key. The key need not match anything here: reading
// a manifest does not verify the signature, and even "s" passes as one.
ReleaseCheck make_check() {
    auto check = ReleaseCheck::create({std::string(endpoint), random_public_key(), *SemanticVersion::parse("0.1.36")});
    EXPECT_TRUE(check.ok()) << check.error();
    return std::move(check).value();
}

// An answer as the HTTP side would deliver it, with the body as raw bytes and the second field
// left empty.
HttpAnswer answer(int status, std::string_view body) {
    return HttpAnswer{status, "", std::vector<std::uint8_t>(body.begin(), body.end())};
}

TEST(ReleaseCheckSettings, FillsThePlaceholdersOfTheEndpoint) {
    EXPECT_EQ(make_check().manifest_address(), "https://updates.zorvik.example/api/desktop/mail/update/linux-x86_64");
}

// Each row spoils one setting and leaves the other usable, so the reported text can only come from
// the spoiled one.
TEST(ReleaseCheckSettings, RefusesUnusableSettings) {
    const SemanticVersion running = *SemanticVersion::parse("0.1.36");
    const std::string key = random_public_key();
    // A well-formed key line: two letters for the algorithm and 40 more bytes make the 42 bytes of
    // a minisign public key. The rows that use it are therefore refused for what surrounds it or
    // for what is cut from it, not for its content.
    const std::string key_line = encode_base64(std::string("Ed") + std::string(40, 'k'));
    struct Case {
        std::string endpoint;
        std::string public_key;
        std::string expected;
    };
    // An empty key, text that is not Base64, and Base64 whose content is not a key file give three
    // different messages. A key line alone fails because the comment line before it is required.
    // Cutting four Base64 characters takes away three bytes, so 39 remain instead of 42. The last
    // two rows have the right shape and length but other algorithm letters, and so get a message
    // of their own.
    const std::vector<Case> cases = {
        {"", key, "Updater does not have any endpoints set."},
        {"http://updates.zorvik.example/{{target}}-{{arch}}", key,
         "The update endpoint http://updates.zorvik.example/{{target}}-{{arch}} is not an https address."},
        {"file:///tmp/update.json", key, "The update endpoint file:///tmp/update.json is not an https address."},
        {std::string(endpoint), "", "The updater has no public key to verify updates with."},
        {std::string(endpoint), encode_base64("\n"), "Invalid encoding in minisign data"},
        {std::string(endpoint), "not base64!", "The updater public key is not valid Base64."},
        {std::string(endpoint), encode_base64("untrusted comment: key\n"), "Invalid encoding in minisign data"},
        {std::string(endpoint), encode_base64(key_line + "\n"), "Invalid encoding in minisign data"},
        {std::string(endpoint), encode_base64("untrusted comment: key\n" + key_line.substr(4) + "\n"),
         "Invalid encoding in minisign data"},
        {std::string(endpoint), encode_base64("untrusted comment: key\nRW!!\n"), "Invalid encoding in minisign data"},
        {std::string(endpoint), random_public_key("ED"), "Unexpected signature algorithm"},
        {std::string(endpoint), random_public_key("Xx"), "Unexpected signature algorithm"},
    };
    for (const Case& row : cases) {
        const auto check = ReleaseCheck::create({row.endpoint, row.public_key, running});
        // Stops at the first row that is accepted, since there is no error to read from a success.
        ASSERT_FALSE(check.ok()) << row.endpoint << " / " << row.public_key;
        EXPECT_EQ(check.error(), row.expected) << row.endpoint << " / " << row.public_key;
    }
}

TEST(ReleaseCheckSettings, AcceptsAKeyFileWithWindowsLineEndsAndHttpsInCapitals) {
    // The setting is the Base64 of the whole key file, so it is decoded first to reach the line
    // ends inside.
    const std::string key_file = testing::decode_base64(random_public_key());
    std::string windows_file = key_file;
    // The first insertion goes before the line end of the comment line, the second before the
    // file's last character, which is the line end of the key line. "comment\nkey\n" becomes
    // "comment\r\nkey\r\n".
    windows_file.insert(windows_file.find('\n'), "\r");
    windows_file.insert(windows_file.size() - 1, "\r");
    // This endpoint has only one of the two placeholders, which is enough: neither is required.
    const auto check = ReleaseCheck::create(
        {"HTTPS://updates.zorvik.example/{{target}}", encode_base64(windows_file), *SemanticVersion::parse("1.0.0")});
    ASSERT_TRUE(check.ok()) << check.error();
}

// The expected outcome of one check answer: no update, a release with the
// given package address, or a failure with the given text.
struct Expected {
    enum class Kind { NoUpdate, Release, Failure } kind;
    // The package address for a release and the full error text for a failure; empty and not
    // compared when no update is expected.
    std::string text;
};

Expected no_update() {
    return {Expected::Kind::NoUpdate, ""};
}
Expected release_at(std::string url) {
    return {Expected::Kind::Release, std::move(url)};
}
Expected fails_with(std::string text) {
    return {Expected::Kind::Failure, std::move(text)};
}

// One answer of the endpoint and its outcome. The name appears in the output when the row fails.
struct ManifestCase {
    std::string name;
    int status;
    std::string body;
    Expected expected;
};

// A complete manifest in the top-level form, in which only the version varies. The version is put
// in as it stands, so it must not contain quotes or backslashes.
std::string top_level(std::string_view version) {
    return R"({"version":")" + std::string(version) +
           R"(","url":"https://cdn.zorvik.example/zorvik.AppImage","signature":"c2ln"})";
}

// Lists the keys in the order in which they are tried, the AppImage one before the plain one.
constexpr std::string_view fallback_failure =
    R"(None of the fallback platforms `["linux-x86_64-appimage", "linux-x86_64"]` were found in the response `platforms` object)";

TEST(ReleaseCheckManifest, AnswersEachShapeOfTheEndpointsAnswer) {
    // The same address that top_level writes into its manifests; the two must be changed together.
    const std::string top_url = "https://cdn.zorvik.example/zorvik.AppImage";
    // The status decides first: a 404 fails even with a valid newer manifest, and a 204 ignores
    // its body. Once "platforms" is present, the top-level fields are not used, even if it is
    // empty. A null url counts as not set, but a value of the wrong type is an error, also in a
    // platform entry that could otherwise be passed over. Versions follow semantic order: 0.1.100
    // is above 0.1.36 because 100 is more than 36, 0.1.36-rc.1 is below it, and build metadata
    // does not make a version newer.
    const std::vector<ManifestCase> cases = {
        // Status.
        {"204 means no update", 204, "", no_update()},
        {"204 body is not read", 204, "{not json", no_update()},
        {"404", 404, top_level("9.0.0"), fails_with("Could not fetch a valid release JSON from the remote")},
        {"500", 500, "", fails_with("Could not fetch a valid release JSON from the remote")},
        {"304", 304, "", fails_with("Could not fetch a valid release JSON from the remote")},
        {"200 top-level form", 200, top_level("0.2.0"), release_at(top_url)},
        {"201 is another 2xx", 201, top_level("0.2.0"), release_at(top_url)},
        // Platform form.
        {"appimage key first", 200,
         R"({"version":"0.2.0","platforms":{
              "linux-x86_64":{"url":"https://cdn.zorvik.example/plain","signature":"s"},
              "linux-x86_64-appimage":{"url":"https://cdn.zorvik.example/appimage","signature":"s"}}})",
         release_at("https://cdn.zorvik.example/appimage")},
        {"plain key as fallback", 200,
         R"({"version":"0.2.0","platforms":{
              "windows-x86_64":{"url":"https://cdn.zorvik.example/windows","signature":"s"},
              "linux-x86_64":{"url":"https://cdn.zorvik.example/plain","signature":"s"}}})",
         release_at("https://cdn.zorvik.example/plain")},
        {"incomplete appimage entry is passed over", 200,
         R"({"version":"0.2.0","platforms":{
              "linux-x86_64-appimage":{"url":"https://cdn.zorvik.example/appimage"},
              "linux-x86_64":{"url":"https://cdn.zorvik.example/plain","signature":"s"}}})",
         release_at("https://cdn.zorvik.example/plain")},
        {"no key of this platform", 200,
         R"({"version":"0.2.0","platforms":{
              "windows-x86_64":{"url":"https://cdn.zorvik.example/windows","signature":"s"}}})",
         fails_with(std::string(fallback_failure))},
        {"empty platforms", 200, R"({"version":"0.2.0","platforms":{}})", fails_with(std::string(fallback_failure))},
        {"platforms win over the top level", 200,
         R"({"version":"0.2.0","url":"https://cdn.zorvik.example/top","signature":"s","platforms":{}})",
         fails_with(std::string(fallback_failure))},
        {"entry without signature only", 200,
         R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://cdn.zorvik.example/plain"}}})",
         fails_with(std::string(fallback_failure))},
        // Top-level form.
        {"no url", 200, R"({"version":"0.2.0","signature":"s"})",
         fails_with("the `url` field was not set on the updater response")},
        {"no url nor signature", 200, R"({"version":"0.2.0"})",
         fails_with("the `url` field was not set on the updater response")},
        {"null url", 200, R"({"version":"0.2.0","url":null,"signature":"s"})",
         fails_with("the `url` field was not set on the updater response")},
        {"no signature", 200, R"({"version":"0.2.0","url":"https://cdn.zorvik.example/a"})",
         fails_with("the `signature` field was not set on the updater response")},
        // Version decision against the running 0.1.36.
        {"equal version", 200, top_level("0.1.36"), no_update()},
        {"lower version", 200, top_level("0.1.35"), no_update()},
        {"lower minor with larger patch", 200, top_level("0.0.99"), no_update()},
        {"pre-release of the running version", 200, top_level("0.1.36-rc.1"), no_update()},
        {"same version with build metadata", 200, top_level("0.1.36+build.9"), no_update()},
        {"pre-release of the next version", 200, top_level("0.1.37-beta.1"), release_at(top_url)},
        {"numeric not textual order", 200, top_level("0.1.100"), release_at(top_url)},
        // Malformed JSON and wrong types.
        {"not an object", 200, R"(["0.2.0"])",
         fails_with("invalid type for the updater response: expected a JSON object")},
        {"no version", 200, R"({"url":"https://cdn.zorvik.example/a","signature":"s"})",
         fails_with("missing field `version` in the updater response")},
        {"numeric version", 200, R"({"version":2,"url":"https://cdn.zorvik.example/a","signature":"s"})",
         fails_with("invalid type for the `version` field of the updater response: expected a string")},
        {"version with v", 200, top_level("v0.2.0"),
         fails_with("the `version` field of the updater response is not a semantic version: v0.2.0")},
        {"version with two parts", 200, top_level("0.2"),
         fails_with("the `version` field of the updater response is not a semantic version: 0.2")},
        {"numeric url", 200, R"({"version":"0.2.0","url":5,"signature":"s"})",
         fails_with("invalid type for the `url` field of the updater response: expected a string")},
        {"boolean signature", 200, R"({"version":"0.2.0","url":"https://cdn.zorvik.example/a","signature":true})",
         fails_with("invalid type for the `signature` field of the updater response: expected a string")},
        {"numeric notes", 200, R"({"version":"0.2.0","notes":3,"url":"https://cdn.zorvik.example/a","signature":"s"})",
         fails_with("invalid type for the `notes` field of the updater response: expected a string")},
        {"object date", 200,
         R"({"version":"0.2.0","pub_date":{},"url":"https://cdn.zorvik.example/a","signature":"s"})",
         fails_with("invalid type for the `pub_date` field of the updater response: expected a string")},
        {"platforms as list", 200, R"({"version":"0.2.0","platforms":[]})",
         fails_with("invalid type for the `platforms` field of the updater response: expected an object")},
        {"platform entry as text", 200, R"({"version":"0.2.0","platforms":{"linux-x86_64":"x"}})",
         fails_with("invalid type for the `platforms.linux-x86_64` field of the updater response: expected an object")},
        {"platform url as number", 200,
         R"({"version":"0.2.0","platforms":{"linux-x86_64-appimage":{"url":1,"signature":"s"}}})",
         fails_with("invalid type for the `platforms.linux-x86_64-appimage.url` field of the updater response: "
                    "expected a string")},
        {"relative url", 200, R"({"version":"0.2.0","url":"zorvik.AppImage","signature":"s"})",
         fails_with("the `url` field of the updater response is not a valid address: zorvik.AppImage")},
    };
    // One check serves all rows: it is const, and reading an answer leaves nothing behind for the
    // next.
    const ReleaseCheck check = make_check();
    for (const ManifestCase& row : cases) {
        SCOPED_TRACE(row.name);
        const CheckOutcome outcome = check.read_check_answer(answer(row.status, row.body));
        switch (row.expected.kind) {
            case Expected::Kind::NoUpdate:
                // The outcome has two layers: the outer one tells success from failure, the inner
                // one whether there is a release. No update is a success with nothing inside.
                EXPECT_TRUE(outcome && !outcome->has_value());
                break;
            case Expected::Kind::Release:
                // Must be fatal, because the next line reads the release. The message tells the
                // two ways to miss it apart: no update, or a failure with its text.
                ASSERT_TRUE(outcome && outcome->has_value()) << (outcome ? "no update" : outcome.error());
                // Only the address is compared, which is enough to tell which platform entry or
                // form was chosen.
                EXPECT_EQ((*outcome)->url, row.expected.text);
                break;
            case Expected::Kind::Failure:
                ASSERT_FALSE(outcome.ok());
                EXPECT_EQ(outcome.error(), row.expected.text);
                break;
        }
    }
}

TEST(ReleaseCheckManifest, ReportsTheJsonReadersErrorForMalformedJson) {
    // An empty body, a cut-off object, a trailing comma and plain words. The status is 200, so
    // each of them reaches the JSON reader.
    for (const std::string body : {"", "{", R"({"version":"0.2.0",})", "nonsense"}) {
        const CheckOutcome outcome = make_check().read_check_answer(answer(200, body));
        ASSERT_FALSE(outcome.ok()) << body;
        // Only the part that gives the position is checked; the rest of the wording is the JSON
        // reader's own.
        EXPECT_NE(outcome.error().find(" at offset "), std::string::npos) << outcome.error();
    }
}

TEST(ReleaseCheckManifest, KeepsEveryFieldOfTheRelease) {
    // The version is a pre-release but still above 0.1.36, so the release is offered. The optional
    // fields stand at the top level, while the address and signature come from the platform entry.
    const CheckOutcome outcome = make_check().read_check_answer(answer(200, R"({
        "version": "1.0.0-rc.2",
        "notes": "Faster start.",
        "pub_date": "2026-12-01T10:00:00Z",
        "platforms": {"linux-x86_64-appimage": {"url": "https://cdn.zorvik.example/z.AppImage", "signature": "c2ln"}}
    })"));
    ASSERT_TRUE(outcome && outcome->has_value());
    // Steps through both layers, the result and the optional. The reference points into `outcome`
    // and is valid as long as that is.
    const Release& release = **outcome;
    EXPECT_EQ(release.version.text(), "1.0.0-rc.2");
    EXPECT_EQ(release.url, "https://cdn.zorvik.example/z.AppImage");
    // Still the Base64 text from the manifest: it is not decoded at this stage.
    EXPECT_EQ(release.signature, "c2ln");
    // An absent optional is not equal to any text, so this also checks that the notes are there.
    EXPECT_EQ(release.notes, "Faster start.");
    // The date is kept as the text that was sent, neither parsed nor reformatted.
    EXPECT_EQ(release.publication_date, "2026-12-01T10:00:00Z");
}

}  // namespace
}  // namespace update
