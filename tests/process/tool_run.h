// tool_run.h - runs a program to its end, as a user's shell would, and gives back its exit
// status and what it printed; screen dumps read and written for the tests that build frames.
#ifndef TOOL_RUN_H
#define TOOL_RUN_H

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace tool_run {

inline std::string envOr(const char* name, const char* fallback)
{
    const char* value = getenv(name);
    return value != nullptr ? value : fallback;
}

inline std::string binDir() { return envOr("TRISHADE_BIN", "."); }
inline std::string sourceDir() { return envOr("TRISHADE_SOURCE", "."); }
inline std::string scratch() { return envOr("TRISHADE_TEST_OUT", "/tmp"); }

inline bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    return (bool)out;
}

// A new folder in the scratch folder; "" when it cannot be made.
inline std::string makeFolder(const std::string& stem)
{
    std::string pattern = scratch() + "/" + stem + ".XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : "";
}

inline int removeTree(const std::string& path)
{
    std::string command = "rm -rf '" + path + "'";
    return system(command.c_str());
}

struct Result {
    int status = -1; // exit status; -1 when the program did not exit normally
    int signal = 0;
    std::string out, err;
    std::string spawnError;
};

// Standard input is /dev/null. The board's settings of the caller's environment are dropped
// (no window, no trace, the console on); `env` entries NAME=VALUE are added.
inline Result run(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env = {})
{
    Result result;
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; e++) {
        std::string entry = *e;
        if (entry.rfind("SOFTBOARD_", 0) == 0 || entry.rfind("KZ_VEXIL_NO_FONT=", 0) == 0) continue;
        environment.push_back(entry);
    }
    environment.push_back("SOFTBOARD_DISPLAY=none");
    environment.insert(environment.end(), env.begin(), env.end());

    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string outPath = scratch() + "/tool_run.out.XXXXXX";
    std::string errPath = scratch() + "/tool_run.err.XXXXXX";
    int outFd = mkstemp(outPath.data());
    int errFd = mkstemp(errPath.data());
    if (outFd < 0 || errFd < 0) {
        result.spawnError = std::string("cannot make output files: ") + strerror(errno);
        if (outFd >= 0) close(outFd), unlink(outPath.c_str());
        if (errFd >= 0) close(errFd), unlink(errPath.c_str());
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    pid_t pid;
    int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(outFd);
    close(errFd);
    if (spawned == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    } else {
        result.spawnError = program + ": " + strerror(spawned);
    }
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return result;
}

// ---- Screen dumps ---------------------------------------------------------------------------

struct Frame {
    uint32_t width = 0, height = 0;
    std::vector<uint16_t> pixels; // RGB 5-6-5, row 0 on top
    uint16_t& at(uint32_t x, uint32_t y) { return pixels[(size_t)y * width + x]; }
};

// Decodes a dump the project wrote; false for anything that is not a whole, exact one.
inline bool readDump(const std::string& path, Frame* frame)
{
    std::string b = slurp(path);
    if (b.size() < 10 || b.compare(0, 4, "ELRS") != 0) return false;
    auto byte = [&](size_t i) { return (uint32_t)(uint8_t)b[i]; };
    frame->width = byte(4) | byte(5) << 8;
    frame->height = byte(6) | byte(7) << 8;
    const size_t count = (size_t)frame->width * frame->height;
    frame->pixels.clear();
    size_t at = 10;
    while (frame->pixels.size() < count && at < b.size()) {
        uint32_t header = byte(at++), k = (header & 0x7F) + 1;
        size_t need = (header & 0x80) ? 2 : 2 * k;
        if (at + need > b.size() || frame->pixels.size() + k > count) return false;
        for (uint32_t i = 0; i < k; i++) {
            size_t p = (header & 0x80) ? at : at + 2 * i;
            frame->pixels.push_back((uint16_t)(byte(p) | byte(p + 1) << 8));
        }
        at += need;
    }
    return frame->pixels.size() == count && at == b.size();
}

// Literal packets only: a valid dump for any reader, not byte for byte what tlib writes.
inline bool writeDump(const std::string& path, const Frame& frame)
{
    std::string b = "ELRS";
    for (uint32_t v : {frame.width, frame.height}) b += (char)(v & 0xFF), b += (char)(v >> 8);
    b += (char)16;
    b += (char)1;
    for (size_t at = 0; at < frame.pixels.size(); at += 128) {
        size_t n = std::min<size_t>(128, frame.pixels.size() - at);
        b += (char)(n - 1);
        for (size_t i = at; i < at + n; i++) b += (char)(frame.pixels[i] & 0xFF), b += (char)(frame.pixels[i] >> 8);
    }
    return writeFile(path, b);
}

} // namespace tool_run

#endif
