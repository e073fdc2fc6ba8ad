// child.cpp - fork, a pipe for standard output, exec, read to the end, wait.
#include "bench/child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

// Blocks the caller until the child is done: the parent drains the pipe to end of file, calling
// onOutput on its own thread, and only then collects the wait status, since a child stuck writing
// to a full pipe would never exit.
ChildEnd runChild(const std::string& path, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& settings,
                  const std::function<void(const char*, size_t)>& onOutput)
{
    ChildEnd end;
    // Whatever this process has not written yet comes before the child's output.
    std::fflush(stdout);
    int out[2];
    if (pipe(out) != 0) {
        end.error = std::string("no pipe: ") + std::strerror(errno);
        return end;
    }
    // The pointers borrow from args, which outlives the exec; execv needs the closing null.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        end.error = std::string("cannot start it: ") + std::strerror(errno);
        close(out[0]);
        close(out[1]);
        return end;
    }
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        for (const auto& [name, value] : settings) setenv(name.c_str(), value.c_str(), 1);
        execv(path.c_str(), argv.data());
        std::fprintf(stderr, "cannot run %s: %s\n", path.c_str(), std::strerror(errno));
        // _exit, unlike exit, runs no atexit handlers and flushes no stdio buffers inherited from
        // the parent.
        _exit(127);
    }
    // While the parent held this write end, read would never return 0 and the loop would hang.
    close(out[1]);
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        onOutput(chunk, size_t(n));
    }
    close(out[0]);
    pid_t waited;
    while ((waited = waitpid(pid, &end.status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != pid) {
        end.error = std::string("lost it: ") + std::strerror(errno);
        return end;
    }
    // Set even when execv failed, which shows only as exit status 127.
    end.started = true;
    return end;
}

} // namespace bench
