// trishade_run.h - runs the built trishade as a user would: arguments, a chosen standard
// input, the board's settings; gives back standard output, the exit status and the board's
// call trace.
#ifndef TRISHADE_RUN_H
#define TRISHADE_RUN_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "trace_text.h"

#include <fstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace trishade_run {

inline std::string envOr(const char* name, const char* fallback)
{
    const char* value = getenv(name);
    return value != nullptr ? value : fallback;
}

inline std::string binary() { return envOr("TRISHADE_BIN", ".") + "/trishade"; }
inline std::string scratch() { return envOr("TRISHADE_TEST_OUT", "/tmp"); }

struct RunPlan {
    std::vector<std::string> args;                           // after the program name
    std::vector<std::pair<std::string, std::string>> env;    // added to a clean board setting
    std::string input;                                       // bytes on standard input
    bool closeInput = true; // false: input stays open (no key ever) until the program ends
    std::string traceName;  // file name in the scratch folder; empty: no trace
};

struct Outcome {
    std::string out;
    std::string err;
    int exitCode = -1;  // -1 when it did not exit normally
    int signal = 0;     // the signal that ended it, if one did
    bool hung = false;  // killed after the safety deadline
    std::vector<std::string> trace;          // the trace's calls in their plain form (trace_text.h)
    std::vector<std::string> traceAsWritten; // every line as the board wrote it
};

inline std::vector<std::string> readLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The board's settings of the caller's environment are dropped so that every run starts
// from the same board: no window, the default hardware name, the console on. A variable the
// plan sets replaces any other of that name: the program would only ever see the first.
inline std::vector<std::string> cleanEnvironment(const RunPlan& plan, const std::string& trace)
{
    auto planSets = [&plan](const std::string& entry) {
        for (const auto& [name, value] : plan.env)
            if (entry.rfind(name + "=", 0) == 0) return true;
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
        std::string entry = *e;
        if (entry.rfind("SOFTBOARD_", 0) == 0 || entry.rfind("KZ_VEXIL_NO_FONT=", 0) == 0)
            continue;
        if (!planSets(entry)) env.push_back(entry);
    }
    if (!planSets("SOFTBOARD_DISPLAY=")) env.push_back("SOFTBOARD_DISPLAY=none");
    if (!trace.empty()) env.push_back("SOFTBOARD_TRACE=" + trace);
    for (const auto& [name, value] : plan.env) env.push_back(name + "=" + value);
    return env;
}

// A started program: its pipes, and where its trace goes.
struct Child {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    int err = -1;
    std::string tracePath;
};

// What execve takes: the program, its words and its environment, as pointers into strings
// that stay put for as long as the launch lives.
struct Launch {
    std::string program;
    std::vector<std::string> words; // the program's name, then the plan's arguments
    std::vector<std::string> env;
    std::vector<char*> argv, envp;
};

// Readies a run of trishade for the plan: a fresh trace file, the clean environment, and the
// vectors execve takes. The launch is filled in place, so its pointers stay good.
inline void prepareLaunch(const RunPlan& plan, Child& child, Launch& launch)
{
    if (!plan.traceName.empty()) {
        child.tracePath = scratch() + "/" + plan.traceName;
        unlink(child.tracePath.c_str());
    }
    launch.env = cleanEnvironment(plan, child.tracePath);
    launch.program = binary();
    launch.words = {launch.program};
    launch.words.insert(launch.words.end(), plan.args.begin(), plan.args.end());
    for (std::string& w : launch.words) launch.argv.push_back(w.data());
    launch.argv.push_back(nullptr);
    for (std::string& e : launch.env) launch.envp.push_back(e.data());
    launch.envp.push_back(nullptr);
}

inline Child spawn(const RunPlan& plan)
{
    Child child;
    Launch launch;
    prepareLaunch(plan, child, launch);

    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return child;
    // Writing to a program that has already ended must fail, not end the test.
    signal(SIGPIPE, SIG_IGN);
    pid_t pid = fork();
    if (pid < 0) return child;
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        execve(launch.program.c_str(), launch.argv.data(), launch.envp.data());
        const char message[] = "cannot run the program; is TRISHADE_BIN set?\n";
        ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
        (void)ignored;
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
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
// close). False when the safety deadline passed first; it is a net for a program that
// waits forever, not a measure of speed.
inline bool readUntil(Child& child, Outcome& result, const std::string& wanted)
{
    const time_t deadline = time(nullptr) + 30;
    pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    for (;;) {
        if (!wanted.empty() && result.out.find(wanted) != std::string::npos) return true;
        if (fds[0].fd < 0 && fds[1].fd < 0) return wanted.empty();
        int ready = poll(fds, 2, 500);
        if (ready < 0) return false;
        if (ready == 0) {
            if (time(nullptr) > deadline) return false;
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

// Collects the rest of the output and the exit status; kills a program that outlives the
// safety deadline.
inline void finish(Child& child, Outcome& result)
{
    if (!readUntil(child, result, "")) {
        kill(child.pid, SIGKILL);
        result.hung = true;
    }
    close(child.out);
    close(child.err);
    int status = 0;
    waitpid(child.pid, &status, 0);
    closeInput(child);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    if (!child.tracePath.empty()) {
        result.traceAsWritten = readLines(child.tracePath);
        result.trace = trace_text::plainLines(result.traceAsWritten);
    }
}

inline Outcome run(const RunPlan& plan)
{
    Outcome result;
    Child child = spawn(plan);
    if (child.pid < 0) {
        result.err = "could not start " + binary();
        return result;
    }
    sendInput(child, plan.input);
    if (plan.closeInput) closeInput(child);
    finish(child, result);
    return result;
}

// Lines of the trace that begin with prefix.
inline int countPrefix(const std::vector<std::string>& trace, const std::string& prefix)
{
    int n = 0;
    for (const std::string& line : trace)
        if (line.rfind(prefix, 0) == 0) n++;
    return n;
}

inline int firstIndex(const std::vector<std::string>& trace, const std::string& prefix)
{
    for (size_t i = 0; i < trace.size(); i++)
        if (trace[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
}

// The first line of `prefixes` that is not found, in order, after the one before it;
// empty when all are.
inline std::string missingInOrder(const std::vector<std::string>& trace,
                                  const std::vector<std::string>& prefixes)
{
    size_t at = 0;
    for (const std::string& prefix : prefixes) {
        while (at < trace.size() && trace[at].rfind(prefix, 0) != 0) at++;
        if (at == trace.size()) return prefix;
        at++;
    }
    return "";
}

// What grGetString(164) gave, from its trace line `grGetString(164) = "text"`.
inline std::string versionFromTrace(const std::vector<std::string>& trace)
{
    const std::string prefix = "grGetString(164) = \"";
    for (const std::string& line : trace) {
        if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size() && line.back() == '"')
            return line.substr(prefix.size(), line.size() - prefix.size() - 1);
    }
    return "(no version line in the trace)";
}

} // namespace trishade_run

#endif
