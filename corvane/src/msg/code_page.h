#pragma once

// Which code page an Outlook item's 8-bit texts are written in. Items saved
// in the non-Unicode format keep their texts in the Windows code page of the
// computer that wrote them, and name it through their properties.

#include "msg/compound_file.h"
#include "msg/text_decoding.h"

#include <cstdint>

namespace msg {

// PR_MESSAGE_CODEPAGE (0x3FFD) from the message's fixed-length properties;
// without it, the ANSI code page of its PR_MESSAGE_LOCALE_ID (0x3FF1); else
// none.
CodePage message_code_page(const CompoundFile& file);

// The Windows ANSI code page of a Windows locale identifier (1041, Japanese:
// 932), or none for a locale that ICU does not know or whose texts Windows
// keeps in Unicode only (Hindi, Armenian, ...).
CodePage ansi_code_page(std::uint32_t locale_id);

}  // namespace msg
