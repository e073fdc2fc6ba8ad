// fuzz_console.cpp - the text console fed arbitrary text through "%s" on consoles of every
// size the input picks (1 x 1 included, and sizes the set-up refuses), with clears, new
// set-ups and, now and then, a drawing of the console on an open board.
//
// A plain model of the grid runs beside it, written from the console's rules (upper case,
// '\n' and '\r', the put-off wrap, scrolling, the 1023-character cut), and after every call
// the console's grid, size and cursor must be the model's, byte for byte.
#include "fuzz_check.h"
#include "testlib/console_internal.h"
#include "testlib/tlib.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

void check(bool holds, const char* what) { fuzzCheck("fuzz_console", holds, what); }

struct Model {
    std::vector<uint8_t> grid;
    int32_t rows = 0, columns = 0, x = 0, y = 0;
    bool enabled = false;

    void takeFrom(const ConsoleView& view)
    {
        rows = view.rows;
        columns = view.columns;
        x = view.x;
        y = view.y;
        enabled = view.fontInitialized != 0;
        grid.assign(view.grid, view.grid + (view.grid ? size_t(rows) * size_t(columns) : 0));
    }
    void set(int32_t newColumns, int32_t newRows)
    {
        enabled = false;
        if (newColumns < 1 || newRows < 1 || int64_t(newColumns) * newRows > INT32_MAX) return;
        columns = newColumns;
        rows = newRows;
        grid.assign(size_t(rows) * size_t(columns), ' ');
        x = y = 0;
        enabled = true;
    }
    void scrollIfPast()
    {
        if (y < rows) return;
        y = rows - 1;
        grid.erase(grid.begin(), grid.begin() + columns);
        grid.insert(grid.end(), size_t(columns), ' ');
    }
    // What the console places of one call's text: at most 1023 bytes, up to the first 0.
    void place(const std::string& formatted)
    {
        for (size_t i = 0; i < formatted.size() && i < 1023 && formatted[i] != '\0'; i++) {
            uint8_t c = uint8_t(formatted[i]);
            if (c >= 'a' && c <= 'z') c = uint8_t(c - 'a' + 'A');
            if (c == '\n') y++;
            if (c == '\n' || c == '\r') {
                x = 0;
                scrollIfPast();
                continue;
            }
            if (x >= columns) {
                x = 0;
                y++;
                scrollIfPast();
            }
            grid[size_t(y) * size_t(columns) + size_t(x)] = c;
            x++;
        }
    }
    void clear()
    {
        std::fill(grid.begin(), grid.end(), ' ');
        x = y = 0;
    }
};

void compare(const Model& model)
{
    const ConsoleView view = consoleView();
    check(view.rows == model.rows && view.columns == model.columns, "the console's size");
    check(view.x == model.x && view.y == model.y, "the cursor");
    check((view.fontInitialized != 0) == model.enabled, "on or off");
    check(view.grid != NULL || model.grid.empty(), "the grid went missing");
    if (view.grid != NULL) {
        check(memcmp(view.grid, model.grid.data(), model.grid.size()) == 0, "the grid's cells");
    }
    if (model.enabled) {
        check(view.y >= 0 && view.y < view.rows && view.x >= 0 && view.x <= view.columns,
              "the cursor left the grid");
    }
}

// A count of columns or rows: mostly small, sometimes one the set-up must refuse.
int32_t countFrom(uint8_t byte)
{
    switch (byte) {
    case 255: return 46341; // two of them make more than INT32_MAX cells
    case 254: return 0;
    case 253: return -1;
    case 252: return INT32_MIN;
    default: return byte % 80 + 1;
    }
}

// Grids the set-up would make but that are far past any use: they only slow the search down,
// since every call copies and compares the whole grid. A wide single row stays in.
bool tooLargeToTry(int32_t columns, int32_t rows)
{
    const int64_t cells = int64_t(columns) * rows;
    return columns > 0 && rows > 0 && cells > 100000 && cells <= INT32_MAX;
}

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool empty() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    std::string text(size_t length)
    {
        length = std::min(length, size - std::min(at, size));
        std::string t(reinterpret_cast<const char*>(data + at), length);
        at += length;
        return t;
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("SOFTBOARD_DISPLAY", "none", 1);
    unsetenv("SOFTBOARD_TRACE");
    unsetenv("KZ_VEXIL_NO_FONT");
    grVexilInit();
    grBrdSelect(0);
    grBrdWinOpen(0xFFFFFFFFu, 1, 0, VX_COLORFORMAT_ABGR, VX_ORIGIN_UPPER_LEFT, 2, 1); // 320x240
    tlSetScreen(320.0f, 240.0f);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};
    const int32_t columns = countFrom(in.byte()), rows = countFrom(in.byte());
    if (tooLargeToTry(columns, rows)) return 0;
    // Every input starts from the same console, whatever the one before it left: a set-up
    // that is refused keeps the grid it finds.
    tlConSet(0.0f, 0.0f, 0.2f, 0.25f, 3, 2, 0xFFFFFFu);
    tlConOutput("ab\ncdef");
    Model model;
    model.takeFrom(consoleView());
    // A corner of the screen: drawing the whole screen per input would only slow the search.
    tlConSet(0.0f, 0.0f, 0.2f, 0.25f, columns, rows, 0xFFFFFFu);
    model.set(columns, rows);
    compare(model);

    int renders = 0;
    while (!in.empty()) {
        const uint8_t command = in.byte();
        switch (command % 10) {
        case 5:
            tlConClear();
            model.clear();
            break;
        case 6: {
            const int32_t c = countFrom(in.byte()), r = countFrom(in.byte());
            if (tooLargeToTry(c, r)) break;
            tlConSet(0.5f, 0.6f, 0.75f, 0.8f, c, r, 0x80FF40u);
            model.set(c, r);
            break;
        }
        case 7:
            if (renders++ < 2) tlConRender();
            break;
        case 8: {
            // A %c of 0: the grid ends at it, the count goes on past it.
            const std::string a = in.text(in.byte() % 64), b = in.text(in.byte() % 64);
            const std::string first = a.substr(0, a.find('\0')), second = b.substr(0, b.find('\0'));
            const int32_t count = tlConOutput("%s%c%s", first.c_str(), 0, second.c_str());
            const int32_t expected = model.enabled ? int32_t(first.size() + 1 + second.size()) : 0;
            check(count == expected, "the count of a text with a 0 in it");
            if (model.enabled) model.place(first);
            break;
        }
        default: {
            // Mostly short texts; a length byte from 250 up gives one past the 1023 cut.
            const uint8_t length = in.byte();
            std::string text = in.text(length < 250 ? length : (length - 249u) * 400u);
            text = text.substr(0, text.find('\0'));
            const int32_t count = tlConOutput("%s", text.c_str());
            check(count == (model.enabled ? int32_t(text.size()) : 0), "the count of a text");
            if (model.enabled) model.place(text);
            break;
        }
        }
        compare(model);
    }
    return 0;
}
