// trace_text.h - the board's call trace read back by tests: as written, or in its plain form.
//
// The plain form is a trace line with the names beside codes left out (`7 /*640x480*/` reads
// `7`), vertex floats at six significant digits (%g) instead of nine, and no `# frame N`
// headings: the calls and their numbers alone, for checks that compare lines with the
// numbers a program passed. Names, headings and the full digits have checks of their own.
#ifndef TESTS_TRACE_TEXT_H
#define TESTS_TRACE_TEXT_H

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

namespace trace_text {

inline bool isHeading(const std::string& line) { return line.rfind("# ", 0) == 0; }

// Every " /*...*/" removed.
inline std::string withoutNames(const std::string& line)
{
    std::string out;
    size_t at = 0;
    for (;;) {
        const size_t open = line.find(" /*", at);
        const size_t close = open == std::string::npos ? open : line.find("*/", open + 3);
        if (close == std::string::npos) return out + line.substr(at);
        out += line.substr(at, open - at);
        at = close + 2;
    }
}

// In a grDrawTriangle line, each name=value of a vertex written again with %g.
inline std::string sixDigitVertices(const std::string& line)
{
    if (line.rfind("grDrawTriangle(", 0) != 0) return line;
    std::string out;
    size_t at = 0;
    while (at < line.size()) {
        const size_t equals = line.find('=', at);
        if (equals == std::string::npos) break;
        out += line.substr(at, equals + 1 - at);
        const char* start = line.c_str() + equals + 1;
        char* end = nullptr;
        const float value = strtof(start, &end);
        if (end == start) {
            at = equals + 1;
            continue;
        }
        char digits[32];
        snprintf(digits, sizeof digits, "%g", double(value));
        out += digits;
        at = size_t(end - line.c_str());
    }
    return out + line.substr(at);
}

inline std::string plainLine(const std::string& line) { return sixDigitVertices(withoutNames(line)); }

inline std::vector<std::string> readLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The trace's call lines in their plain form, headings left out.
inline std::vector<std::string> plainLines(const std::vector<std::string>& lines)
{
    std::vector<std::string> plain;
    for (const std::string& line : lines) {
        if (!isHeading(line)) plain.push_back(plainLine(line));
    }
    return plain;
}

inline std::vector<std::string> readPlainTrace(const std::string& path) { return plainLines(readLines(path)); }

} // namespace trace_text

#endif
