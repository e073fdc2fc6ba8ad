// console.cpp - the text console at every resolution: every glyph and the blank cells, a
// grid of its own size and colour over part of the screen, text that wraps and scrolls.
#include "textures.h"

using namespace suite;

namespace {

// The harness's label goes on the console these cases set up themselves.
void glyphs(Frame&)
{
    rect(0.0f, 0.5f, 1.0f, 1.0f, 40, 40, 120);
    tlConSet(0.0f, 0.0f, 1.0f, 1.0f, 40, 20, 0x00ffff);
    tlConOutput("\n\nABCDEFGHIJKLMNOPQRSTUVWXYZ\n0123456789 .,;:*-+/_()<>|[]{}!\n");
    tlConOutput("abc#?=\t\x01\x80\xff end\n");
}

void wrapsAndScrolls(Frame&)
{
    tlConSet(0.1f, 0.2f, 0.9f, 0.8f, 16, 6, 0x4080ff);
    for (int i = 0; i < 9; i++) tlConOutput("LINE %d OF TEXT THAT WRAPS ROUND\n", i);
}

const Case cases[] = {
    {"console.glyphs", glyphs, 0, allResolutions},
    {"console.wraps_and_scrolls", wrapsAndScrolls, 0, someResolutions},
};

} // namespace

int main(int argc, char** argv) { return run(argc, argv, cases, sizeof cases / sizeof cases[0]); }
