// kpt.h - the texture-file (.kpt) reader behind guKptGetInfo and guKptLoad.
//
// The layout is platform/kpt_file.h's. Anything else is refused whole: nothing is written for
// a file that is not exactly that.
#ifndef SOFTBOARD_KPT_H
#define SOFTBOARD_KPT_H

#include "platform/kpt_file.h"
#include "platform/vexil3x.h"

#include <cstddef>
#include <cstdint>

namespace softboard {

// Both read the file once, whole, and check all of it (CRC included) before writing a byte.
// kptGetInfo fills every field but data. kptLoad also refuses a file that no longer matches
// the record kptGetInfo filled (it changed in between), and writes exactly memSize bytes to
// data plus the record's other fields.
bool kptGetInfo(const char* filename, KptInfo* info);
bool kptLoad(const char* filename, KptInfo* info);

}  // namespace softboard

#endif  // SOFTBOARD_KPT_H
