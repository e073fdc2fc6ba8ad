// bench_run.cpp - what `make bench` runs: every benchmark program named on the command line,
// one after the other and each to its end whatever the one before it found, their output
// passed through as it comes; then one last line naming every missed target and every
// program that failed, and an exit status that is not 0 when there was either.
#include "bench/child.h"
#include "bench/targets.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n, size -= size_t(n);
    }
    return true;
}

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Runs one program: each piece of its output is shown at once, and each whole line is read
// for the targets it names as missed (the last such line counts).
bench::ProgramRun runProgram(const std::string& path)
{
    bench::ProgramRun run;
    run.program = baseName(path);
    std::string line;
    auto onOutput = [&](const char* data, size_t size) {
        writeAll(STDOUT_FILENO, data, size);
        for (size_t i = 0; i < size; ++i) {
            if (data[i] != '\n') {
                line += data[i];
                continue;
            }
            bench::parseMissedLine(line, run.missed);
            line.clear();
        }
    };
    // Frames stay in memory and a swap never waits.
    const bench::ChildEnd end = bench::runChild(path, {path}, {{"SOFTBOARD_DISPLAY", "none"}}, onOutput);
    bench::parseMissedLine(line, run.missed);
    if (!end.started) {
        std::fprintf(stderr, "bench_run: %s: %s\n", path.c_str(), end.error.c_str());
        return run;
    }
    if (WIFEXITED(end.status) && WEXITSTATUS(end.status) == 127) return run; // not executed: said on stderr
    run.ran = true;
    if (WIFSIGNALED(end.status)) run.signal = WTERMSIG(end.status);
    if (WIFEXITED(end.status)) run.exitStatus = WEXITSTATUS(end.status);
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_run PROGRAM...\n");
        return 2;
    }
    std::vector<bench::ProgramRun> runs;
    for (int i = 1; i < argc; ++i) runs.push_back(runProgram(argv[i]));
    std::printf("\n%s\n", bench::runSummary(runs).c_str());
    std::fflush(stdout);
    return bench::runExitStatus(runs);
}
