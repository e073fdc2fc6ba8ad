// kpt.h - what the parts of kpt share: the formats by name, the level sizes, the one-line
// failure. The file layout itself is platform/kpt_file.h's.
#ifndef TOOLS_KPT_H
#define TOOLS_KPT_H

#include "platform/kpt_file.h"

#include <cstdint>
#include <string>

namespace kpt {

enum { exitSound = 0, exitBad = 2 };

struct FormatName {
    int code;
    const char* name;
    bool makeable; // the table formats are read but never made: the board does not draw them
    const char* what;
};

const FormatName* formatByCode(int code);
const FormatName* formatByName(const std::string& name);
int bytesPerTexel(int code);

// A level's size from its longer side's log2 and the aspect; the shorter side never drops
// below one texel.
void levelSize(int lod, int aspect, uint32_t* width, uint32_t* height);

// "kpt: MESSAGE" on standard error; returns exitBad.
int fail(const std::string& message);

// kpt make IN.png OUT.kpt --format NAME [--mipmaps], the words after "make".
int makeCommand(int argc, char** argv);

// kpt info FILE: prints what the file holds, then "sound: yes" (exitSound) or "sound: no:
// REASON" (exitBad). The board must be open (grVexilInit): its reader has the last word.
int infoCommand(const char* path);

} // namespace kpt

#endif // TOOLS_KPT_H
