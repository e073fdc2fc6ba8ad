// json_text.h - text as a JSON string, for the tools' result files.
#ifndef TOOLS_COMMON_JSON_TEXT_H
#define TOOLS_COMMON_JSON_TEXT_H

#include <string>

#include "testlib/dump_file.h"

// Quotes and backslashes escaped, control characters as \u escapes; other bytes pass as they
// are, so UTF-8 text stays UTF-8.
inline std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            out += textFormat("\\u%04x", c);
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

#endif
