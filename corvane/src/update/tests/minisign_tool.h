#pragma once

// The real minisign tool, for making keys and signatures in tests.

#include <string>
#include <string_view>

namespace update::testing {

// Runs the real minisign tool in a folder of the test's own.
class MinisignTool {
public:
    explicit MinisignTool(std::string folder);

    struct KeyPair {
        std::string public_key_path;
        std::string secret_key_path;
        // The Base64 text of the whole public-key file, as the settings hold it.
        std::string public_key_base64;
    };

    enum class Mode { Prehashed, Legacy };

    // A new key pair without a password (minisign -G -W).
    KeyPair generate(const std::string& name) const;

    // Signs `content` with the given trusted comment and returns the text of
    // the signature file.
    std::string sign(const KeyPair& key_pair, std::string_view content, const std::string& trusted_comment,
                     Mode mode) const;

private:
    std::string folder_;
};

std::string read_file(const std::string& path);

}  // namespace update::testing
