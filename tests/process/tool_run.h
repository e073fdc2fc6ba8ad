// tool_run.h - runs a program to its end, as a user's shell would, and gives back its exit
// status and what it printed (started by process_run.h); screen dumps read and written for
// the tests that build frames.
#ifndef TOOL_RUN_H
#define TOOL_RUN_H

#include "process_run.h"

#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace tool_run {

using process_run::binDir;
using process_run::envOr;
using process_run::scratch;
using process_run::slurp;
inline std::string sourceDir() { return envOr("TRISHADE_SOURCE", "."); }

inline bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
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

using process_run::removeTree;

struct Result {
    int status = -1; // exit status; -1 when the program did not exit normally
    int signal = 0;
    std::string out, err;
    std::string spawnError;
};

// Standard input is /dev/null. The board's settings of the caller's environment are dropped
// (no window, no trace, the console on); `env` entries NAME=VALUE are added, each in place of
// any of its name.
inline Result run(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env = {})
{
    process_run::Job job;
    job.program = program;
    job.args = args;
    job.env = env;
    job.input = process_run::Input::DevNull;
    process_run::Outcome o = process_run::run(job);
    Result result;
    result.status = o.exitCode;
    result.signal = o.signal;
    result.spawnError = o.spawnError;
    if (o.spawnError.empty()) {
        result.out = std::move(o.out);
        result.err = std::move(o.err);
    }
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
