// run_program.cpp - runs a program with no key to end it, its output gathered, its deadline kept.
#include "boardcheck.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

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

double secondsNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + now.tv_nsec / 1e9;
}


// ---- Running trishade ----------------------------------------------------------------------

volatile sig_atomic_t interrupted = 0;
volatile sig_atomic_t timedOut = 0;

void onInterrupt(int) { interrupted = 1; }
void onAlarm(int) { timedOut = 1; }

// The board's settings of the caller's environment are left out: no window, no trace, the
// console on. The rest passes on.
std::vector<std::string> childEnvironment()
{
    std::vector<std::string> env;
    for (char** e = environ; *e != NULL; e++) {
        std::string entry = *e;
        if (entry.rfind("SOFTBOARD_DISPLAY=", 0) == 0 || entry.rfind("SOFTBOARD_TRACE=", 0) == 0 ||
            entry.rfind("KZ_VEXIL_NO_FONT=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.push_back("SOFTBOARD_DISPLAY=none");
    return env;
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& outputPath, unsigned deadlineSeconds)
{
    RunResult result;
    std::vector<std::string> env = childEnvironment();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(NULL);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(NULL);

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
    if (pid == 0) {
        dup2(input[0], STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        signal(SIGPIPE, SIG_DFL);
        execve(program.c_str(), argv.data(), envp.data());
        const char message[] = "boardcheck: the program could not be started\n";
        ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
        (void)ignored;
        _exit(127);
    }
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
