// main.cpp - kpt, texture files: `kpt make` turns a PNG into a .kpt file the board draws, `kpt info`
// says what a file holds and whether the board's reader takes it.
//
//   kpt make IN.png OUT.kpt --format NAME [--mipmaps]
//   kpt info FILE
//
// make: the picture is resized with an area-weighted box filter to powers of two, each side
// the power nearest its own length (ties go up), the longer side at most 256 and the sides at
// most 8:1 apart. Without --mipmaps the file holds that one level; with it, every level down
// to 1 texel on the longer side, each a 2 x 2 box of the one above. Colour is averaged
// weighted by alpha, so fully transparent pixels lend no colour to their neighbours. OUT is
// replaced only once the whole file is written.
// info: prints the header's fields, then "sound: yes" (exit 0) or "sound: no: REASON" (exit 2).
// Exit 2 as well for any bad input or command line, with a one-line message.
#include "kpt/kpt.h"

#include <cstdio>
#include <string>

#include "common/standard_output.h"
#include "common/version.h"
#include "platform/vexil3x.h"

using namespace kpt;

namespace {

const char usageText[] =
    "usage: kpt make IN.png OUT.kpt --format NAME [--mipmaps]\n"
    "       kpt info FILE\n"
    "       kpt --version\n"
    "formats: rgb565 argb1555 argb4444 intensity8 alpha8 ai44 ai88 rgb332 argb8332\n";

int run(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs(usageText, stderr);
        return exitBad;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        std::fputs(usageText, stdout);
        return exitSound;
    }
    if (command == "--version") return printVersion("kpt");
    int status;
    grVexilInit();
    if (command == "make") status = makeCommand(argc - 2, argv + 2);
    else if (command == "info") status = argc == 3 ? infoCommand(argv[2]) : fail("info takes one FILE");
    else {
        std::fprintf(stderr, "kpt: unknown command %s\n%s", command.c_str(), usageText);
        status = exitBad;
    }
    grVexilShutdown();
    return status;
}

} // namespace

int main(int argc, char** argv) { return finishStandardOutput("kpt", run(argc, argv)); }
