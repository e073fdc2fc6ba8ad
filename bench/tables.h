// tables.h - the plain text tables and number formats every benchmark summary prints.
#ifndef BENCH_TABLES_H
#define BENCH_TABLES_H

#include <string>
#include <vector>

namespace bench {

// A plain text table: the first row is the header, columns padded to their widest cell; the
// first column reads left to right and figures line up on the right. With lastIsText the
// last column holds words and reads left to right too.
void printTable(const std::string& title, const std::vector<std::vector<std::string>>& rows, bool lastIsText = false);

std::string fixed(double value, int decimals);
std::string times(double ratio);      // "3.25x"
std::string percent(double fraction); // "+12.5%"

} // namespace bench

#endif
