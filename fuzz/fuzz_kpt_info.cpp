// fuzz_kpt_info.cpp - texture files through `kpt info`'s own parser (tools/kpt/info.cpp), the
// one the tool runs, against the board's reader.
//
// Each input is tried as it comes and with its CRC-32 made right, so that the checks past the
// CRC see every byte too. What must hold: no read or write outside the file; the verdict is
// sound or not sound, nothing else; and it is the board's: kpt calls a file sound exactly when
// guKptGetInfo and guKptLoad take it.
#include "kpt/kpt.h"
#include "platform/kpt_file.h"
#include "platform/vexil3x.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <vector>

#include "memory_file.h"

namespace {

MemoryFile* file = nullptr;

void check(bool holds, const char* what)
{
    if (holds) return;
    fprintf(stderr, "fuzz_kpt_info: %s\n", what);
    abort();
}

bool boardTakes(const char* path)
{
    KptInfo info;
    if (!guKptGetInfo(path, &info)) return false;
    std::vector<uint8_t> block(info.memSize > 0 ? info.memSize : 1);
    info.data = block.data();
    return guKptLoad(path, &info) != 0;
}

void tryFile(const uint8_t* bytes, size_t size)
{
    file->hold(bytes, size);
    const int verdict = kpt::infoCommand(file->path.c_str());
    check(verdict == kpt::exitSound || verdict == kpt::exitBad, "a verdict that is neither");
    check((verdict == kpt::exitSound) == boardTakes(file->path.c_str()),
          "kpt info and the board's reader disagree");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("SOFTBOARD_DISPLAY", "none", 1);
    unsetenv("SOFTBOARD_TRACE");
    file = new MemoryFile("fuzz-kpt-info");
    // What the tool prints is not looked at; its verdict is.
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    check(null >= 0 && dup2(null, STDOUT_FILENO) >= 0, "cannot quiet standard output");
    close(null);
    grVexilInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tryFile(data, size);
    if (size > KPT_HEADER_BYTES) {
        std::vector<uint8_t> fixed(data, data + size);
        const uint32_t crc = uint32_t(crc32(0, &fixed[KPT_HEADER_BYTES], uInt(size - KPT_HEADER_BYTES)));
        kptPutLe32(&fixed[16], crc);
        tryFile(fixed.data(), fixed.size());
    }
    fflush(stdout);
    return 0;
}
