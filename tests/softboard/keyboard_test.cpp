// keyboard_test.cpp - keys from pipes and files, and a terminal given back as it was found:
// at shutdown, at exit and on every signal that ends the process.
#include "platform/vexil3x.h"
#include "softboard/keyboard.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

using softboard::Keyboard;
using softboard::kEndOfInput;

TEST(KeyboardInput, PipeBytesAreKeysAndItsEndIsAKey)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Keyboard keyboard(fds[0]);
    EXPECT_FALSE(keyboard.hit()) << "open and empty: no key";
    ASSERT_EQ(write(fds[1], "ab", 2), 2);
    EXPECT_TRUE(keyboard.hit());
    EXPECT_TRUE(keyboard.hit()) << "hit does not take the key";
    EXPECT_EQ(keyboard.get(), 'a');
    EXPECT_EQ(keyboard.get(), 'b');
    EXPECT_FALSE(keyboard.hit());
    close(fds[1]);
    EXPECT_TRUE(keyboard.hit()) << "a closed input counts as a key";
    EXPECT_EQ(keyboard.get(), kEndOfInput);
    EXPECT_EQ(keyboard.get(), kEndOfInput) << "and get never waits on it";
    EXPECT_TRUE(keyboard.hit());
    close(fds[0]);
}

TEST(KeyboardInput, FilesAndEmptyInput)
{
    const int empty = open("/dev/null", O_RDONLY);
    ASSERT_GE(empty, 0);
    Keyboard none(empty);
    EXPECT_TRUE(none.hit());
    EXPECT_EQ(none.get(), kEndOfInput);
    close(empty);

    char path[] = "/tmp/softboard-keys-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, "\xffq", 2), 2);
    lseek(file, 0, SEEK_SET);
    Keyboard keys(file);
    EXPECT_EQ(keys.get(), 0xff) << "bytes come back unsigned";
    EXPECT_TRUE(keys.hit());
    EXPECT_EQ(keys.get(), 'q');
    EXPECT_EQ(keys.get(), kEndOfInput);
    close(file);
    unlink(path);

    Keyboard closed(987); // no such descriptor: ended, not waited on
    EXPECT_TRUE(closed.hit());
    EXPECT_EQ(closed.get(), kEndOfInput);
}

// A pseudo-terminal pair; the tests read the terminal's mode on the follower side.
struct Terminal {
    int leader = -1, follower = -1;
    bool open()
    {
        leader = posix_openpt(O_RDWR | O_NOCTTY);
        if (leader < 0 || grantpt(leader) != 0 || unlockpt(leader) != 0) return false;
        follower = ::open(ptsname(leader), O_RDWR | O_NOCTTY);
        return follower >= 0;
    }
    ~Terminal()
    {
        if (follower >= 0) close(follower);
        if (leader >= 0) close(leader);
    }
    tcflag_t localFlags() const
    {
        termios t{};
        tcgetattr(follower, &t);
        return t.c_lflag & (ICANON | ECHO);
    }
};

constexpr tcflag_t kCooked = ICANON | ECHO;

TEST(KeyboardTerminal, SwitchedOnFirstUseAndRestoredAtShutdown)
{
    Terminal tty;
    ASSERT_TRUE(tty.open());
    ASSERT_EQ(tty.localFlags(), kCooked);
    Keyboard keyboard(tty.follower);
    EXPECT_FALSE(keyboard.hit());
    EXPECT_EQ(tty.localFlags(), 0u) << "unbuffered, no echo";
    ASSERT_EQ(write(tty.leader, "k", 1), 1);
    EXPECT_EQ(keyboard.get(), 'k') << "one key, no line end needed";
    softboard::restoreTerminal();
    EXPECT_EQ(tty.localFlags(), kCooked);
}

// How a child with the terminal as its standard input ends, and the terminal's mode after.
enum class End {
    Shutdown,   // grVexilShutdown, then _exit
    Exit,       // exit() with the terminal still switched
    Raise,      // the signal raised by the program itself
    Fault,      // the processor's own fault: a write to a page with no access, a trap instruction
    Ignored,    // the program ignores the signal before the keyboard starts: the run goes on
    OwnHandler, // the program handles the signal itself: the run goes on
};

struct EndCase {
    const char* name;
    End how;
    int signal; // the signal sent or raised; what ends the child, unless it goes on
};

// A write to a page that allows no access, which the processor refuses.
void writeToAPageWithNoAccess()
{
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return;
    *static_cast<volatile int*>(page) = 1;
}

void noteSignal(int) {}

TEST(KeyboardTerminal, GivenBackAtExitAndOnSignals)
{
    const EndCase cases[] = {
        {"grVexilShutdown", End::Shutdown, 0},
        {"exit", End::Exit, 0},
        {"SIGINT", End::Raise, SIGINT},
        {"SIGTERM", End::Raise, SIGTERM},
        {"SIGHUP", End::Raise, SIGHUP},
        {"SIGQUIT", End::Raise, SIGQUIT},
        {"SIGPIPE", End::Raise, SIGPIPE},
        {"SIGALRM", End::Raise, SIGALRM},
        {"SIGUSR1", End::Raise, SIGUSR1},
        {"SIGUSR2", End::Raise, SIGUSR2},
        {"SIGXCPU", End::Raise, SIGXCPU},
        {"SIGXFSZ", End::Raise, SIGXFSZ},
        {"SIGVTALRM", End::Raise, SIGVTALRM},
        {"SIGPROF", End::Raise, SIGPROF},
        {"SIGABRT", End::Raise, SIGABRT},
        {"SIGIO", End::Raise, SIGIO},
        {"SIGPWR", End::Raise, SIGPWR},
        {"SIGSYS", End::Raise, SIGSYS},
        {"SIGTRAP", End::Raise, SIGTRAP},
        {"SIGSEGV sent, not a fault", End::Raise, SIGSEGV},
        {"the first real-time signal", End::Raise, SIGRTMIN},
        {"the last real-time signal", End::Raise, SIGRTMAX},
        {"a write to a page with no access", End::Fault, SIGSEGV},
        {"a trap instruction", End::Fault, SIGILL},
        {"SIGUSR1 ignored", End::Ignored, SIGUSR1},
        {"SIGTERM handled by the program", End::OwnHandler, SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal tty;
        ASSERT_TRUE(tty.open());
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            dup2(tty.follower, STDIN_FILENO);
            // Whatever this test process inherited or a sanitizer set: the child starts from
            // the defaults, as a program run from a shell does.
            if (c.signal != 0) signal(c.signal, SIG_DFL);
            if (c.how == End::Ignored) signal(c.signal, SIG_IGN);
            if (c.how == End::OwnHandler) signal(c.signal, noteSignal);
            grVexilInit();
            lin_kbhit();
            termios now{};
            tcgetattr(STDIN_FILENO, &now);
            if ((now.c_lflag & (ICANON | ECHO)) != 0) _exit(3); // never switched
            switch (c.how) {
            case End::Shutdown:
                grVexilShutdown();
                tcgetattr(STDIN_FILENO, &now);
                _exit((now.c_lflag & kCooked) == kCooked ? 0 : 4);
            case End::Exit:
                exit(0);
            case End::Raise:
                raise(c.signal);
                _exit(5); // still running after a signal that ends the run
            case End::Fault:
                if (c.signal == SIGSEGV) writeToAPageWithNoAccess();
                if (c.signal == SIGILL) __builtin_trap();
                _exit(5);
            case End::Ignored:
            case End::OwnHandler:
                raise(c.signal);
                // The run goes on with single keys; only its end gives the terminal back.
                tcgetattr(STDIN_FILENO, &now);
                if ((now.c_lflag & (ICANON | ECHO)) != 0) _exit(6);
                exit(0);
            }
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const bool ends = c.how == End::Raise || c.how == End::Fault;
        if (ends) {
            ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
            EXPECT_EQ(WTERMSIG(status), c.signal) << "the exit status names the signal";
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        EXPECT_EQ(tty.localFlags(), kCooked) << "terminal left changed";
    }
}

// Waits for the child to change state as `options` asks (WUNTRACED: stops too); false when
// it did not within five seconds.
bool waitForChild(pid_t pid, int* status, int options)
{
    for (int tries = 0; tries < 500; ++tries) {
        const pid_t done = waitpid(pid, status, options | WNOHANG);
        if (done == pid) return true;
        if (done < 0) return false;
        usleep(10 * 1000);
    }
    return false;
}

// A run stopped, then continued in the background, leaves the terminal to the foreground job:
// a look for a key neither takes the job's bytes nor stops the run, and the terminal keeps the
// job's settings. The run and the job share a session of their own, whose controlling
// terminal is the pseudo-terminal; the job is that session's leader.
TEST(KeyboardTerminal, ContinuedInTheBackgroundItLeavesTheTerminalAlone)
{
    Terminal tty;
    ASSERT_TRUE(tty.open());
    const pid_t session = fork();
    ASSERT_GE(session, 0);
    if (session == 0) {
        if (setsid() < 0 || ioctl(tty.follower, TIOCSCTTY, 0) != 0) _exit(10);
        signal(SIGTTOU, SIG_IGN); // the job hands the foreground about as a shell does
        int go[2], ready[2];
        if (pipe(go) != 0 || pipe(ready) != 0) _exit(11);
        const pid_t run = fork();
        if (run == 0) {
            setpgid(0, 0);
            signal(SIGTTOU, SIG_DFL);
            dup2(tty.follower, STDIN_FILENO);
            char byte = 0;
            if (read(go[0], &byte, 1) != 1) _exit(20); // until it is in the foreground
            lin_kbhit();
            if (tty.localFlags() != 0) _exit(21); // never switched
            if (write(ready[1], "s", 1) != 1) _exit(22);
            // Stopped and continued while it waits here; a read a stop cut short is not resumed.
            while (read(go[0], &byte, 1) != 1) {
            }
            const int hit = lin_kbhit();
            _exit(hit != 0 ? 23 : tty.localFlags() != kCooked ? 24 : 0);
        }
        setpgid(run, run);
        auto fail = [run](int code) {
            kill(run, SIGKILL);
            _exit(code);
        };
        if (tcsetpgrp(tty.follower, run) != 0 || write(go[1], "g", 1) != 1) fail(12);
        char byte = 0;
        if (read(ready[0], &byte, 1) != 1) fail(13);
        int status = 0;
        kill(run, SIGTSTP);
        if (!waitForChild(run, &status, WUNTRACED) || !WIFSTOPPED(status)) fail(14);
        if (tty.localFlags() != kCooked) fail(15); // a stopped run gives the terminal back
        if (tcsetpgrp(tty.follower, getpgrp()) != 0) fail(16);
        // A line typed to the job in the foreground, then the run continued behind it.
        if (write(tty.leader, "x\n", 2) != 2) fail(17);
        kill(run, SIGCONT);
        if (write(go[1], "g", 1) != 1) fail(18);
        if (!waitForChild(run, &status, WUNTRACED)) fail(19);
        if (WIFSTOPPED(status)) fail(30); // it read the job's bytes and the system stopped it
        if (!WIFEXITED(status)) fail(31);
        if (WEXITSTATUS(status) != 0) _exit(WEXITSTATUS(status));
        pollfd line{tty.follower, POLLIN, 0};
        char got[4] = {};
        if (poll(&line, 1, 0) != 1 || read(tty.follower, got, sizeof got) != 2 || got[0] != 'x') _exit(32);
        _exit(0);
    }
    int status = 0;
    ASSERT_TRUE(waitForChild(session, &status, 0)) << "the session did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    // 30: stopped for reading in the background; 32: the job's line was taken; 23, 24: a key
    // seen, or the terminal taken, in the background.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// lin_getch before any screen, and before grVexilInit, reads the next key.
TEST(KeyboardTerminal, GetchNeedsNoScreen)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(fds[0], STDIN_FILENO);
        close(fds[1]);
        const int first = lin_getch();
        grVexilInit();
        const int kb = lin_kbhit();
        const int second = lin_getch();
        const int end = lin_getch();
        _exit(first == 'x' && kb == 1 && second == 'y' && end == kEndOfInput ? 0 : 1);
    }
    close(fds[0]);
    ASSERT_EQ(write(fds[1], "xy", 2), 2);
    close(fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

} // namespace

// A run started with its standard streams closed: the board's first act puts /dev/null in
// their place, so the next file opened does not become "standard input" and read as keys.
TEST(KeyboardInput, ClosedStandardStreamsAreHeldBeforeAnyFileOpens)
{
    EXPECT_EXIT(
        {
            close(STDIN_FILENO);
            close(STDOUT_FILENO);
            close(STDERR_FILENO);
            grVexilInit();
            const int next = open("/dev/zero", O_RDONLY);
            const bool held = next > STDERR_FILENO && fcntl(STDIN_FILENO, F_GETFD) != -1 &&
                              fcntl(STDOUT_FILENO, F_GETFD) != -1;
            // An input that has ended is a key pressed; /dev/zero would be a key forever too,
            // so the end of input is what says that fd 0 is /dev/null.
            char byte;
            const bool ended = read(STDIN_FILENO, &byte, 1) == 0;
            grVexilShutdown();
            _exit(held && ended ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
