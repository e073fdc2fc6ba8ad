// tables.cpp - the summaries' tables and number formats.
#include "bench/tables.h"

#include <algorithm>
#include <cstdio>

namespace bench {

// Turns benchmark figures into text: the number formats make short strings, and printTable sets
// strings out in columns. It goes through the rows twice, first to find each column's widest cell
// and then to pad and print, so rows may differ in length.
void printTable(const std::string& title, const std::vector<std::vector<std::string>>& rows, bool lastIsText)
{
    std::vector<size_t> width;
    for (const auto& row : rows) {
        if (width.size() < row.size()) width.resize(row.size(), 0);
        for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    }
    std::printf("\n%s\n", title.c_str());
    for (size_t r = 0; r < rows.size(); ++r) {
        std::string line;
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const std::string& cell = rows[r][c];
            if (c == 0) {
                line += cell + std::string(width[c] - cell.size(), ' ');
            } else if (lastIsText && c + 1 == rows[r].size()) {
                line += "  " + cell; // nothing after it to line up
            } else {
                line += "  " + std::string(width[c] - cell.size(), ' ') + cell;
            }
        }
        std::printf("%s\n", line.c_str());
        if (r == 0) {
            size_t total = 0;
            // Each column counts its width and a two-space gap, and the first has no gap: widths 5
            // and 4 give 7 + 6 - 2 = 11 dashes.
            for (size_t w : width) total += w + 2;
            std::printf("%s\n", std::string(total - 2, '-').c_str());
        }
    }
}

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string times(double ratio)
{
    // 3.254 gives 3.25x and 12.34 gives 12.3x; zero, a negative ratio or NaN gives a dash.
    return ratio > 0 ? fixed(ratio, ratio < 10 ? 2 : 1) + "x" : "-";
}

std::string percent(double fraction)
{
    char text[64];
    std::snprintf(text, sizeof text, "%+.1f%%", fraction * 100.0);
    return text;
}

} // namespace bench
