// process_run.h - the one way the process tests start a program: its words, its environment
// (by default the caller's, with the board's settings dropped so that every run starts from
// the same board), its standard input, where its output goes, and the run's end collected
// with its status, its output and the board's call trace. tool_run.h and trishade_run.h are
// the two faces the tests use; both start every program here.
#ifndef PROCESS_RUN_H
#define PROCESS_RUN_H

#include "trace_text.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace process_run {

inline std::string envOr(const char* name, const char* fallback)
{
    const char* value = getenv(name);
    return value != nullptr ? value : fallback;
}

inline std::string binDir() { return envOr("TRISHADE_BIN", "."); }
inline std::string scratch() { return envOr("TRISHADE_TEST_OUT", "/tmp"); }

inline std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A short pause between looks at a running program.
inline void pause20ms()
{
    timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

// Waits until ready() holds. The deadline is a net for a run that never gets there.
template <typename Ready>
bool waitFor(Ready ready)
{
    const time_t deadline = time(nullptr) + 20;
    while (!ready()) {
        if (time(nullptr) > deadline) return false;
        pause20ms();
    }
    return true;
}

inline std::vector<std::string> readLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

enum class Input {
    Pipe,    // a pipe the test writes to; closing it is the end of input
    DevNull, // /dev/null
    Closed,  // no descriptor 0 at all
    Inherit, // the test's own
};

enum class Output {
    Capture, // standard output and error read back through pipes
    Discard, // both to /dev/null
    Inherit, // the test's own
};

struct Job {
    std::string program; // a path, or a name looked up on PATH
    std::vector<std::string> args; // after the program's name
    // NAME=VALUE entries; each replaces any entry of that name, since a program would only
    // ever see the first.
    std::vector<std::string> env;
    // Drop the caller's SOFTBOARD_* and KZ_VEXIL_NO_FONT, then SOFTBOARD_DISPLAY=none
    // unless env sets it: no window, the default hardware name, the console on.
    bool cleanBoard = true;
    std::string tracePath; // non-empty: SOFTBOARD_TRACE, removed before the run
    Input input = Input::Pipe;
    // Bytes already waiting on a piped input when the program starts, so a key is there at its
    // first poll however slowly the test gets to run; at most a pipe's guaranteed room.
    std::string waiting;
    // The input's end follows the waiting bytes at once: the pipe is closed before the
    // program starts, so the end of input is there at its first poll too.
    bool endAfterWaiting = false;
    Output output = Output::Capture;
    bool defaultSignals = false; // every signal at its default and none blocked
    bool unprivileged = false;   // when run as root, run as user nobody
    int deadlineSeconds = 0;     // > 0: a program silent past it is killed; a net, not a measure
};

struct Outcome {
    std::string out, err;
    int exitCode = -1; // -1 when it did not exit normally
    int signal = 0;    // the signal that ended it, if one did
    bool hung = false; // killed after the deadline
    std::string spawnError; // why it could not be started
    std::vector<std::string> trace;          // the trace's calls in their plain form (trace_text.h)
    std::vector<std::string> traceAsWritten; // every line as the board wrote it
};

// A started program: its pipes, and where its trace goes.
struct Child {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    int err = -1;
    std::string tracePath;
    int deadlineSeconds = 0;
    std::string spawnError;
};

inline std::vector<std::string> environmentFor(const Job& job)
{
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    auto jobSets = [&](const std::string& entry) {
        for (const std::string& e : job.env)
            if (nameOf(e) == nameOf(entry)) return true;
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
        std::string entry = *e;
        if (job.cleanBoard && (entry.rfind("SOFTBOARD_", 0) == 0 || entry.rfind("KZ_VEXIL_NO_FONT=", 0) == 0))
            continue;
        if (!job.tracePath.empty() && entry.rfind("SOFTBOARD_TRACE=", 0) == 0) continue;
        if (!jobSets(entry)) env.push_back(entry);
    }
    if (job.cleanBoard && !jobSets("SOFTBOARD_DISPLAY=")) env.push_back("SOFTBOARD_DISPLAY=none");
    if (!job.tracePath.empty() && !jobSets("SOFTBOARD_TRACE=")) env.push_back("SOFTBOARD_TRACE=" + job.tracePath);
    env.insert(env.end(), job.env.begin(), job.env.end());
    return env;
}

// The file execve is to run: a name without a slash is looked up on PATH, as a shell would.
inline std::string resolve(const std::string& program)
{
    if (program.find('/') != std::string::npos) return program;
    const std::string path = envOr("PATH", "/usr/bin:/bin");
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find(':', at);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(at, end - at);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return program;
}

// Starts the program; on failure pid is -1 and spawnError says why (a program that cannot
// be run is reported here, not as an exit status of its own).
inline Child start(const Job& job)
{
    Child child;
    child.deadlineSeconds = job.deadlineSeconds;
    child.tracePath = job.tracePath;
    if (!job.tracePath.empty()) unlink(job.tracePath.c_str());

    // Everything the child needs is made before fork: after it only plain system calls run.
    const std::string file = resolve(job.program);
    std::vector<std::string> words{job.program};
    words.insert(words.end(), job.args.begin(), job.args.end());
    std::vector<std::string> env = environmentFor(job);
    std::vector<char*> argv, envp;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The test's ends of the pipes are closed on exec, so no other program it starts holds
    // them open; the failure pipe tells an exec that failed from a program that ran.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, failed[2] = {-1, -1};
    auto closeAll = [&] {
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], failed[0], failed[1]})
            if (fd >= 0) close(fd);
    };
    bool piped = pipe2(failed, O_CLOEXEC) == 0;
    if (piped && job.input == Input::Pipe) piped = pipe2(in, O_CLOEXEC) == 0;
    if (piped && job.input == Input::Pipe && !job.waiting.empty())
        piped = job.waiting.size() <= 4096 && write(in[1], job.waiting.data(), job.waiting.size()) ==
                                                    (ssize_t)job.waiting.size();
    if (piped && job.input == Input::Pipe && job.endAfterWaiting) {
        close(in[1]);
        in[1] = -1;
    }
    if (piped && job.output == Output::Capture) piped = pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0;
    if (!piped) {
        child.spawnError = std::string("cannot make pipes: ") + strerror(errno);
        closeAll();
        return child;
    }
    // Writing to a program that has already ended must fail, not end the test.
    signal(SIGPIPE, SIG_IGN);
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid < 0) {
        child.spawnError = std::string("cannot fork: ") + strerror(errno);
        closeAll();
        if (devNull >= 0) close(devNull);
        return child;
    }
    if (pid == 0) {
        int stage = 0;
        if (job.output == Output::Capture) {
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
        } else if (job.output == Output::Discard) {
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        if (job.input == Input::Pipe) dup2(in[0], STDIN_FILENO);
        if (job.input == Input::DevNull) dup2(devNull, STDIN_FILENO);
        if (job.input == Input::Closed) close(STDIN_FILENO);
        if (job.defaultSignals) {
            for (int s = 1; s < NSIG; s++) signal(s, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
        } else {
            signal(SIGPIPE, SIG_DFL);
        }
        if (job.unprivileged && geteuid() == 0) {
            const uid_t nobody = 65534;
            stage = 1;
            if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
                int why[2] = {stage, errno};
                ssize_t ignored = write(failed[1], why, sizeof why);
                (void)ignored;
                _exit(126);
            }
        }
        execve(file.c_str(), argv.data(), envp.data());
        int why[2] = {2, errno};
        ssize_t ignored = write(failed[1], why, sizeof why);
        (void)ignored;
        _exit(127);
    }
    if (devNull >= 0) close(devNull);
    close(failed[1]);
    failed[1] = -1;
    int why[2] = {0, 0};
    ssize_t got;
    do got = read(failed[0], why, sizeof why);
    while (got < 0 && errno == EINTR);
    close(failed[0]);
    failed[0] = -1;
    for (int* fd : {&in[0], &out[1], &err[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    if (got == (ssize_t)sizeof why) {
        child.spawnError = job.program + (why[0] == 1 ? ": cannot drop privileges: " : ": ") + strerror(why[1]);
        for (int fd : {in[1], out[0], err[0]})
            if (fd >= 0) close(fd);
        waitpid(pid, nullptr, 0);
        return child;
    }
    child.pid = pid;
    child.in = in[1];
    child.out = out[0];
    child.err = err[0];
    return child;
}

inline void closeInput(Child& child)
{
    if (child.in >= 0) close(child.in);
    child.in = -1;
}

inline void sendInput(Child& child, const std::string& bytes)
{
    if (child.in < 0 || bytes.empty()) return;
    ssize_t ignored = write(child.in, bytes.data(), bytes.size());
    (void)ignored;
}

// Reads standard output and error until `wanted` shows in the output (empty: until both
// close). False when the child's deadline passed first.
inline bool readUntil(Child& child, Outcome& result, const std::string& wanted)
{
    const time_t deadline = time(nullptr) + child.deadlineSeconds;
    pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    for (;;) {
        if (!wanted.empty() && result.out.find(wanted) != std::string::npos) return true;
        if (fds[0].fd < 0 && fds[1].fd < 0) return wanted.empty();
        int ready = poll(fds, 2, 500);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (ready == 0) {
            if (child.deadlineSeconds > 0 && time(nullptr) > deadline) return false;
            continue;
        }
        for (pollfd& p : fds) {
            if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[4096];
            ssize_t got = read(p.fd, buffer, sizeof buffer);
            if (got <= 0) {
                p.fd = -1;
                continue;
            }
            (p.fd == child.out ? result.out : result.err).append(buffer, got);
        }
    }
}

// Collects the rest of the output and the exit status; kills a program that outlives its
// deadline.
inline void finish(Child& child, Outcome& result)
{
    if (!readUntil(child, result, "")) {
        kill(child.pid, SIGKILL);
        result.hung = true;
    }
    if (child.out >= 0) close(child.out);
    if (child.err >= 0) close(child.err);
    child.out = child.err = -1;
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    closeInput(child);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    if (!child.tracePath.empty()) {
        result.traceAsWritten = readLines(child.tracePath);
        result.trace = trace_text::plainLines(result.traceAsWritten);
    }
}

// Runs the program to its end: `input` is written, then standard input closed unless
// keepInputOpen (an open, silent input: no key is ever pressed).
inline Outcome run(const Job& job, const std::string& input = "", bool keepInputOpen = false)
{
    Outcome result;
    Job withInput = job;
    const bool early = job.input == Input::Pipe && job.waiting.empty() && input.size() <= 4096;
    if (early) {
        withInput.waiting = input;
        withInput.endAfterWaiting = !keepInputOpen;
    }
    Child child = start(withInput);
    if (child.pid < 0) {
        result.spawnError = child.spawnError;
        result.err = "could not start " + job.program + ": " + child.spawnError;
        return result;
    }
    if (!early) sendInput(child, input);
    if (!keepInputOpen) closeInput(child);
    finish(child, result);
    return result;
}

// A command line run by the shell with the test's own input, output and environment, as
// system() would; its exit status, -1 when it did not exit normally.
inline int shellStatus(const std::string& command)
{
    Job job;
    job.program = "/bin/sh";
    job.args = {"-c", command};
    job.cleanBoard = false;
    job.input = Input::Inherit;
    job.output = Output::Inherit;
    return run(job).exitCode;
}

// A command line run by the shell; what it wrote on standard output.
inline std::string shellOutput(const std::string& command)
{
    Job job;
    job.program = "/bin/sh";
    job.args = {"-c", command};
    job.cleanBoard = false;
    job.input = Input::Inherit;
    return run(job).out;
}

// Removes a folder and all it holds; 0 when done.
inline int removeTree(const std::string& path)
{
    Job job;
    job.program = "rm";
    job.args = {"-rf", "--", path};
    job.cleanBoard = false;
    job.input = Input::DevNull;
    return run(job).exitCode;
}

} // namespace process_run

#endif
