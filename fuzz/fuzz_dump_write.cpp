// fuzz_dump_write.cpp - the screen dump's file handling: tlScreenDump and the output writer
// under it (testlib/output_file.h) against every kind of target, with frames of every size the
// screen holds and old files of any content.
//
// Input: a target kind, a frame size, a clear colour, then the old file's bytes. What must
// hold: a dump that returns 1 is in place whole (the reader takes it, and it holds the frame
// on display); one that returns 0 leaves an old file as it was; a link stays a link, a FIFO a
// FIFO, a folder a folder; and no temporary is ever left behind.
#include "fuzz_check.h"
#include "testlib/dump_file.h"
#include "testlib/output_file.h"
#include "testlib/tlib.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Input bytes are reduced modulo these limits, so they must agree with the mode opened in
// LLVMFuzzerInitialize: a larger frame would ask grLfbReadRegion for pixels the screen does not
// have.
enum { screenWidth = 320, screenHeight = 200 };

std::string folder; // emptied before every input

void check(bool holds, const char* what) { fuzzCheck("fuzz_dump_write", holds, what); }

// Returns bare names, not paths. With the error_code, a folder that cannot be opened gives an
// empty list instead of an exception. The list is complete before it is returned, so empty() can
// remove entries without disturbing an iteration in progress.
std::vector<std::string> names(const std::string& dir)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) found.push_back(entry.path().filename());
    return found;
}

// Removes what is inside dir but keeps dir itself. The use of lstat matters: a link to a folder is
// unlinked as a link, never followed, so nothing outside dir is deleted.
void empty(const std::string& dir)
{
    for (const std::string& name : names(dir)) {
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            // Listing a folder and removing its entries needs the owner's read, write and search
            // bits, so they are restored before the recursion.
            chmod(path.c_str(), 0755);
            empty(path);
            check(rmdir(path.c_str()) == 0, "cannot empty the folder");
        } else {
            check(unlink(path.c_str()) == 0, "cannot empty the folder");
        }
    }
}

// O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO. A file that cannot be
// opened gives an empty string, the same as an empty file.
std::string slurp(const std::string& path)
{
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return bytes;
    char chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, (size_t)n);
    close(fd);
    return bytes;
}

void put(const std::string& path, const uint8_t* bytes, size_t size, mode_t mode)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    check(fd >= 0, "cannot make an old file");
    check(write(fd, bytes, size) == (ssize_t)size, "cannot write an old file");
    close(fd);
    // The mode given to open is cut down by the umask, so the exact bits are set here. Doing it
    // after the write also suits 0444, as the descriptor is already open for writing.
    check(chmod(path.c_str(), mode) == 0, "cannot set an old file's mode");
}

// The first input byte modulo kindCount picks the target, so 14 gives 2, kindPrivate. Inserting or
// reordering kinds changes what saved inputs mean; kindCount must stay last.
enum Kind {
    kindNew,
    kindRegular,
    kindPrivate,
    kindReadOnly,
    kindSymlink,
    kindDangling,
    kindHardLink,
    kindLongName,
    kindDirectory,
    kindFifo,
    kindDevice,
    kindMissingFolder,
    kindCount
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("SOFTBOARD_DISPLAY", "none", 1);
    unsetenv("SOFTBOARD_TRACE");
    // A file system in memory where there is one: the writer flushes every file to disk.
    std::string pattern = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/fuzz_dump_write.XXXXXX";
    check(mkdtemp(&pattern[0]) != NULL, "cannot make a scratch folder");
    folder = pattern;
    grVexilInit();
    grBrdSelect(0);
    grBrdWinOpen(0xFFFFFFFFu, VX_RES_320x200, 0, VX_COLORFORMAT_ABGR, VX_ORIGIN_UPPER_LEFT, 2, 1);
    // atexit takes a plain function pointer, so the lambda captures nothing and reaches the path
    // through the global. That string was constructed before this registration, so it is destroyed
    // only after the handler has run.
    atexit([] {
        empty(folder);
        rmdir(folder.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6) return 0;
    const Kind kind = Kind(data[0] % kindCount);
    // Adding 1 after the modulo gives widths 1 to 320, never 0: the bytes 0x3F 0x01 make 319 and
    // so 320, while 0x40 0x01 make 320 and wrap to 1.
    const uint16_t width = (uint16_t)(1 + (data[1] | data[2] << 8) % screenWidth);
    const uint16_t height = (uint16_t)(1 + data[3] % screenHeight);
    // The ^ binds tighter than |, so the low byte is the XOR of the two: 0x12 and 0x34 give
    // 0x123426.
    const uint32_t colour = (uint32_t)data[4] << 16 | (uint32_t)data[5] << 8 | data[4] ^ data[5];
    const uint8_t* old = data + 6;
    const size_t oldSize = size - 6;

    empty(folder);
    std::string target = folder + "/out.elrs";
    std::string holder = target; // where the bytes end up for a regular target
    bool oldFile = false;
    switch (kind) {
    case kindNew: break;
    case kindRegular: put(target, old, oldSize, 0644); oldFile = true; break;
    case kindPrivate: put(target, old, oldSize, 0600); oldFile = true; break;
    case kindReadOnly: put(target, old, oldSize, 0444); oldFile = true; break;
    case kindSymlink:
        holder = folder + "/real.elrs";
        put(holder, old, oldSize, 0640);
        // A relative link resolves against the folder it lies in, not the working directory, so
        // this one names holder.
        check(symlink("real.elrs", target.c_str()) == 0, "cannot make a link");
        oldFile = true;
        break;
    case kindDangling:
        holder = folder + "/made.elrs";
        check(symlink("made.elrs", target.c_str()) == 0, "cannot make a link");
        break;
    case kindHardLink:
        put(target, old, oldSize, 0644);
        check(link(target.c_str(), (folder + "/other.elrs").c_str()) == 0, "cannot make a hard link");
        oldFile = true;
        break;
    // 255 bytes is the usual limit for one file name on Linux, so a temporary name made by adding
    // to the target's would not fit.
    case kindLongName: target = holder = folder + "/" + std::string(255, 'n'); break;
    case kindDirectory: check(mkdir(target.c_str(), 0755) == 0, "cannot make a folder"); break;
    case kindFifo: check(mkfifo(target.c_str(), 0644) == 0, "cannot make a FIFO"); break;
    case kindDevice: target = "/dev/null"; break;
    case kindMissingFolder: target = folder + "/missing/out.elrs"; break;
    default: break;
    }
    struct stat before;
    // Taken before the dump, because the mode in before is compared afterwards. It means something
    // only when existed is true.
    const bool existed = stat(holder.c_str(), &before) == 0;

    grBufferClear(colour, 0, 0);
    // The swap puts the cleared frame on display. Nothing is drawn after it, so the front buffer
    // read back further down is still the frame that was dumped.
    grBufferSwap(1);
    const int32_t result = tlScreenDump(target.c_str(), width, height);
    check(result == 0 || result == 1, "a result that is neither 1 nor 0");

    // This stands ahead of the switch because several kinds return from there. Calling rfind with
    // position 0 tests only whether the name starts with the prefix.
    for (const std::string& name : names(folder))
        check(name.rfind(".trishade-", 0) != 0, "a temporary was left behind");
    struct stat now;
    switch (kind) {
    case kindDirectory: check(result == 0 && lstat(target.c_str(), &now) == 0 && S_ISDIR(now.st_mode), "a folder taken as a dump"); return 0;
    case kindFifo: check(result == 0 && lstat(target.c_str(), &now) == 0 && S_ISFIFO(now.st_mode), "a FIFO with no reader taken or replaced"); return 0;
    case kindDevice: check(result == 1 && stat(target.c_str(), &now) == 0 && S_ISCHR(now.st_mode), "a device refused or replaced"); return 0;
    case kindMissingFolder: check(result == 0 && names(folder).empty(), "a dump into a missing folder"); return 0;
    // Root is not held back by permission bits, so either result is accepted for it, and the
    // checks below follow whichever came.
    case kindReadOnly: check(geteuid() == 0 || result == 0, "a read-only file written"); break;
    case kindSymlink:
    case kindDangling: check(lstat(target.c_str(), &now) == 0 && S_ISLNK(now.st_mode), "a link replaced"); break;
    default: break;
    }
    if (kind != kindReadOnly) check(result == 1, "a dump to a writable place refused");

    const std::string bytes = slurp(holder);
    if (result == 0) {
        if (oldFile) check(bytes == std::string((const char*)old, oldSize), "a failed dump changed the old file");
        if (!existed) check(stat(holder.c_str(), &now) != 0, "a failed dump left a file");
        return 0;
    }
    DumpFile dump;
    std::string error;
    check(dumpFileParse((const uint8_t*)bytes.data(), bytes.size(), &dump, &error), "the dump is not whole");
    check(dump.width == width && dump.height == height, "the dump has another size");
    std::vector<uint16_t> shown((size_t)width * height);
    grLfbReadRegion(VX_BUFFER_FRONT, 0, 0, width, height, (uint32_t)width * 2, shown.data());
    check(dumpFilePixels(dump) == shown, "the dump holds another frame");
    if (existed) {
        // The mask keeps the permission, set-id and sticky bits and drops the file type. Files the
        // dump created itself are left out, having no earlier mode to compare with.
        check(stat(holder.c_str(), &now) == 0 && (now.st_mode & 07777) == (before.st_mode & 07777),
              "the dump did not keep the file's mode");
    }
    // Both names share one inode. Had the dump been renamed over the target, the other name would
    // still show the old bytes.
    if (kind == kindHardLink)
        check(slurp(folder + "/other.elrs") == bytes, "the file's other name does not show the dump");
    return 0;
}
