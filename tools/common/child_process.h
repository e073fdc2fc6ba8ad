// child_process.h - starting the programs a tool runs and checks: the environment they get,
// the vectors execve takes, the child's side of the fork, and the clock their runs are timed by.
#ifndef TOOLS_COMMON_CHILD_PROCESS_H
#define TOOLS_COMMON_CHILD_PROCESS_H

#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

// A monotonic clock, in seconds.
inline double secondsNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + now.tv_nsec / 1e9;
}

// The caller's environment without the board's own settings (no window, no trace, the
// console on), frames kept in memory. With preload, LD_PRELOAD is taken out into *preload
// for the caller to put back as it wants; without, it passes on like the rest.
inline std::vector<std::string> boardChildEnvironment(std::string* preload = nullptr)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
        std::string entry = *e;
        if (entry.rfind("SOFTBOARD_DISPLAY=", 0) == 0 || entry.rfind("SOFTBOARD_TRACE=", 0) == 0 ||
            entry.rfind("KZ_VEXIL_NO_FONT=", 0) == 0)
            continue;
        if (preload != nullptr && entry.rfind("LD_PRELOAD=", 0) == 0) {
            *preload = entry.substr(11);
            continue;
        }
        env.push_back(entry);
    }
    env.push_back("SOFTBOARD_DISPLAY=none");
    return env;
}

// The null-ended pointers execve takes; they point into words, which must outlive them.
inline std::vector<char*> execPointers(std::vector<std::string>& words)
{
    std::vector<char*> pointers;
    for (std::string& w : words) pointers.push_back(w.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The child's side of a fork: its input from input (when it is a descriptor), its output and
// errors to output, SIGPIPE as the program would have it, then the program. One that cannot
// be started says cannotStart on its output and ends with status 127.
[[noreturn]] inline void startInChild(const std::string& program, std::vector<char*>& argv, std::vector<char*>& envp,
                                      int input, int output, const char* cannotStart)
{
    if (input >= 0) dup2(input, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    signal(SIGPIPE, SIG_DFL);
    execve(program.c_str(), argv.data(), envp.data());
    ssize_t ignored = write(STDERR_FILENO, cannotStart, strlen(cannotStart));
    (void)ignored;
    _exit(127);
}

#endif
