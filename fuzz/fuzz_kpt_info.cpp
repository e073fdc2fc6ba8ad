// fuzz_kpt_info.cpp - texture files through `kpt info`'s own parser (tools/kpt/info.cpp), the
// one the tool runs, against the board's reader.
//
// Each input is tried as it comes and with its CRC-32 made right, so that the checks past the
// CRC see every byte too. What must hold: no read or write outside the file; the verdict is
// sound or not sound, nothing else; and it is the board's: kpt calls a file sound exactly when
// guKptGetInfo and guKptLoad take it, and the tool's own checks find every fault the board's
// reader does (it never falls back on "the board's reader refuses it"). Its report ends with
// the verdict line.
#include "fuzz_check.h"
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

#include <string>
#include <vector>

#include "memory_file.h"

namespace {

MemoryFile* file = nullptr;
MemoryFile* printed = nullptr; // standard output

void check(bool holds, const char* what) { fuzzCheck("fuzz_kpt_info", holds, what); }

bool boardTakes(const char* path)
{
    KptInfo info;
    if (!guKptGetInfo(path, &info)) return false;
    std::vector<uint8_t> block(info.memSize > 0 ? info.memSize : 1);
    info.data = block.data();
    return guKptLoad(path, &info) != 0;
}

std::string report()
{
    fflush(stdout);
    std::string text;
    const int fd = open(printed->path.c_str(), O_RDONLY | O_CLOEXEC);
    check(fd >= 0, "cannot read standard output back");
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, size_t(n));
    close(fd);
    printed->hold(nullptr, 0);
    check(lseek(STDOUT_FILENO, 0, SEEK_SET) == 0, "cannot rewind standard output");
    return text;
}

void tryFile(const uint8_t* bytes, size_t size)
{
    file->hold(bytes, size);
    const int verdict = kpt::infoCommand(file->path.c_str());
    const std::string text = report();
    check(verdict == kpt::exitSound || verdict == kpt::exitBad, "a verdict that is neither");
    check((verdict == kpt::exitSound) == boardTakes(file->path.c_str()),
          "kpt info and the board's reader disagree");
    check(text.find("the board's reader refuses it") == std::string::npos,
          "a fault the board's reader finds and kpt info's own checks do not");
    const size_t last = text.rfind("\nsound:   ");
    check(last != std::string::npos && text.find('\n', last + 1) == text.size() - 1,
          "the report does not end with its verdict");
    check((verdict == kpt::exitSound) == (text.compare(last + 1, 14, "sound:   yes\n") == 0),
          "the verdict line and the exit status disagree");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("SOFTBOARD_DISPLAY", "none", 1);
    unsetenv("SOFTBOARD_TRACE");
    file = new MemoryFile("fuzz-kpt-info");
    // What the tool prints goes to a file of its own, read back after every run.
    printed = new MemoryFile("fuzz-kpt-info-output");
    const int out = open(printed->path.c_str(), O_WRONLY | O_CLOEXEC);
    check(out >= 0 && dup2(out, STDOUT_FILENO) >= 0, "cannot catch standard output");
    close(out);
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
    return 0;
}
