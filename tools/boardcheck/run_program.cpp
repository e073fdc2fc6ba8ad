// run_program.cpp - runs a program with no key to end it, its output gathered, its deadline kept.
#include "boardcheck.h"

#include "common/child_process.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace boardcheck {

bool readFile(const std::string& path, std::vector<uint8_t>* bytes)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (file == NULL) return false;
    bytes->clear();
    uint8_t chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
    bool ok = !ferror(file);
    fclose(file);
    return ok;
}

// ---- Running trishade ----------------------------------------------------------------------

volatile sig_atomic_t interrupted = 0;
volatile sig_atomic_t timedOut = 0;

void onInterrupt(int) { interrupted = 1; }
void onAlarm(int) { timedOut = 1; }

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& outputPath, unsigned deadlineSeconds)
{
    RunResult result;
    // The board's settings of the caller's environment are left out; the rest passes on.
    std::vector<std::string> env = boardChildEnvironment();
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = execPointers(words), envp = execPointers(env);

    // The write end stays open, unused, until the program has ended: the input never ends
    // and never holds a key.
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
        result.output = std::string("cannot make a pipe: ") + strerror(errno);
        return result;
    }
    int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0) {
        result.output = "cannot create " + outputPath + ": " + strerror(errno);
        close(input[0]);
        close(input[1]);
        return result;
    }
    const double start = secondsNow();
    pid_t pid = fork();
    if (pid == 0) startInChild(program, argv, envp, input[0], output, "boardcheck: the program could not be started\n");
    close(input[0]);
    close(output);
    if (pid < 0) {
        close(input[1]);
        result.output = std::string("cannot start a process: ") + strerror(errno);
        return result;
    }
    result.started = true;

    // The alarm interrupts the wait: a program that never ends is stopped, not waited for.
    timedOut = 0;
    alarm(deadlineSeconds);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, 0);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        if (timedOut || interrupted) {
            kill(pid, SIGKILL);
            result.killed = timedOut;
            timedOut = 0;
        }
    }
    alarm(0);
    result.seconds = secondsNow() - start;
    close(input[1]);
    if (WIFEXITED(status)) {
        result.exited = true;
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    std::vector<uint8_t> text;
    if (readFile(outputPath, &text)) result.output.assign(text.begin(), text.end());
    return result;
}

// What went wrong with a run, or "" for a run that ended normally and named its resolution.
std::string judgeRun(const RunResult& run, const std::string& resolution)
{
    if (!run.started) return "trishade: " + run.output;
    if (run.killed) return "trishade: did not end by itself; stopped after its deadline";
    if (!run.exited) return textFormat("trishade: ended by signal %d", run.signal);
    if (run.status == 127 && run.output.find("could not be started") != std::string::npos)
        return "trishade: could not be started";
    if (run.status != 0) return textFormat("trishade: exit status %d", run.status);
    if (run.output.find("Resolution: " + resolution + "\n") == std::string::npos)
        return "trishade: its banner does not name the resolution " + resolution;
    if (run.output.find("Cannot open") != std::string::npos)
        return "trishade: it could not write its dump";
    return "";
}

} // namespace boardcheck
