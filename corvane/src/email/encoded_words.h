#pragma once

// Header values with RFC 2047 encoded words, prepared for GMime's decoder.
//
// GMime 3.2.13 (Debian 12's) joins the payloads of adjacent base64 encoded words before
// decoding them and stops at the first padding, so "=?UTF-8?B?w6Q=?= =?UTF-8?B?w7Y=?=" reads
// as "ä" alone. Mail programs write long subjects, display names and file names exactly so,
// each word padded on its own. Newer GMime releases decode each word on its own; this
// workaround can go once the platform's GMime is one of them.

#include <string>
#include <string_view>

namespace email {

// The value with every run of adjacent encoded words of one charset (separated by nothing but
// white space) written as one base64 encoded word that holds the bytes of each word decoded on
// its own, in order. The bytes of a character split across two words thus stay together, and
// GMime converts them from the charset in one piece. Words of different charsets, a lone
// word, text around the words and anything malformed (a word whose payload does not decode)
// stay as they stand, for GMime to read as before.
std::string join_encoded_words(std::string_view value);

}  // namespace email
