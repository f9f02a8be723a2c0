/*
 * Chooses the Windows code page for a message's 8-bit text. message_code_page prefers the code
 * page stored in the message and otherwise passes the stored locale to ansi_code_page. That
 * function has ICU turn the number into a language and a likely script, then decides by language
 * for Latin script and by a fixed table for the rest. An empty result means that no code page
 * could be told, and the caller has to cope with it.
 */
#include "msg/code_page.h"

#include "msg/message_properties.h"

#include <unicode/uloc.h>

#include <array>
#include <string_view>

namespace msg {

namespace {

// The ANSI code page of a language written in Latin letters.
std::uint32_t latin_code_page(std::string_view language) {
    // The codes are compared exactly, in the lower case that ICU returns. Serbian gets here only
    // when its script is Latin; in Cyrillic it goes to script_code_page and yields 1251 instead of
    // 1250.
    static constexpr std::array<std::string_view, 11> central_european = {"bs", "cs", "hr", "hu", "pl", "ro",
                                                                          "sk", "sl", "sq", "sr", "tk"};
    static constexpr std::array<std::string_view, 3> turkic = {"az", "tr", "uz"};
    static constexpr std::array<std::string_view, 3> baltic = {"et", "lt", "lv"};
    auto is_one_of = [&](const auto& languages) {
        for (const std::string_view candidate : languages) {
            if (candidate == language) {
                return true;
            }
        }
        return false;
    };
    if (is_one_of(central_european)) {
        return 1250;
    }
    if (is_one_of(turkic)) {
        return 1254;
    }
    if (is_one_of(baltic)) {
        return 1257;
    }
    if (language == "vi") {
        return 1258;
    }
    // Any Latin-script language not listed above ends here, so this function always gives an
    // answer.
    return 1252;
}

// The ANSI code page of a script other than Latin, or none.
CodePage script_code_page(std::string_view script) {
    struct ScriptCodePage {
        std::string_view script;
        std::uint32_t code_page;
    };
    static constexpr std::array<ScriptCodePage, 9> code_pages = {{
        {"Arab", 1256},
        {"Cyrl", 1251},
        {"Grek", 1253},
        {"Hans", 936},
        {"Hant", 950},
        {"Hebr", 1255},
        {"Jpan", 932},
        {"Kore", 949},
        {"Thai", 874},
    }};
    for (const ScriptCodePage& entry : code_pages) {
        if (entry.script == script) {
            return entry.code_page;
        }
    }
    return std::nullopt;
}

}  // namespace

CodePage ansi_code_page(std::uint32_t locale_id) {
    // ICU names the locale ("ja_JP") and fills in its likely script ("ja_Jpan_JP"); the ANSI
    // code page follows from the script, and for Latin letters from the language.
    std::array<char, ULOC_FULLNAME_CAPACITY> locale{};
    std::array<char, ULOC_FULLNAME_CAPACITY> full{};
    std::array<char, ULOC_LANG_CAPACITY> language{};
    std::array<char, ULOC_SCRIPT_CAPACITY> script{};
    // ICU only warns when a result fills the buffer and leaves no room for the terminator. The
    // buffers are read as C strings below, so that warning has to count as a failure.
    auto succeeded = [](auto&& call) {
        UErrorCode status = U_ZERO_ERROR;
        call(&status);
        return U_SUCCESS(status) && status != U_STRING_NOT_TERMINATED_WARNING;
    };
    // The order matters: the later calls read buffers filled by earlier ones, and && stops at the
    // first failure.
    const bool named =
        succeeded([&](UErrorCode* status) {
            uloc_getLocaleForLCID(locale_id, locale.data(), static_cast<int32_t>(locale.size()), status);
        }) &&
        succeeded([&](UErrorCode* status) {
            uloc_getLanguage(locale.data(), language.data(), static_cast<int32_t>(language.size()), status);
        }) &&
        succeeded([&](UErrorCode* status) {
            uloc_addLikelySubtags(locale.data(), full.data(), static_cast<int32_t>(full.size()), status);
        }) &&
        succeeded([&](UErrorCode* status) {
            uloc_getScript(full.data(), script.data(), static_cast<int32_t>(script.size()), status);
        });
    const std::string_view language_name = language.data();
    if (!named || language_name.empty() || language_name == "root") {
        return std::nullopt;  // an unknown identifier, or 0 (no locale)
    }
    if (std::string_view(script.data()) == "Latn") {
        return latin_code_page(language_name);
    }
    return script_code_page(script.data());
}

CodePage message_code_page(const CompoundFile& file) {
    // The test is for presence, not value: a stored 0 is returned as it is, and the locale is not
    // consulted.
    if (const std::optional<std::uint32_t> code_page = read_msg_integer_property(file, tag::message_code_page)) {
        return code_page;
    }
    if (const std::optional<std::uint32_t> locale_id = read_msg_integer_property(file, tag::message_locale_id)) {
        return ansi_code_page(*locale_id);
    }
    return std::nullopt;
}

}  // namespace msg
