// keyboard.cpp - reading keys from standard input, and giving the terminal back.
#include "softboard/keyboard.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace softboard {

namespace {

// What a signal handler may look at: written before the handlers are installed.
volatile sig_atomic_t terminalChanged = 0;
int terminalFd = -1;
termios savedTerminal{};
termios rawTerminal{}; // what we switched to, taken again when a stopped run continues

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kSignalCount = sizeof kRestoringSignals / sizeof kRestoringSignals[0];
struct sigaction previousActions[kSignalCount];
struct sigaction previousStopAction;
bool handlersInstalled = false;
bool exitHookRegistered = false;

void putTerminalBack()
{
    if (terminalChanged) {
        tcsetattr(terminalFd, TCSANOW, &savedTerminal);
        terminalChanged = 0;
    }
}

// Restore, then let the signal do what it did before we came: with the default action the
// process ends and its exit status names the signal.
void onSignal(int signal)
{
    putTerminalBack();
    for (int i = 0; i < kSignalCount; ++i) {
        if (kRestoringSignals[i] == signal) sigaction(signal, &previousActions[i], nullptr);
    }
    raise(signal);
}

// Ctrl-Z: the shell gets its terminal back while the run is stopped, and the run takes it
// again when it continues. The stop itself happens inside raise().
void onStop(int)
{
    const int savedErrno = errno;
    const bool wasChanged = terminalChanged != 0;
    putTerminalBack();
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, nullptr);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);

    struct sigaction ours {};
    ours.sa_handler = onStop;
    sigemptyset(&ours.sa_mask);
    sigaction(SIGTSTP, &ours, nullptr);
    if (wasChanged && tcsetattr(terminalFd, TCSANOW, &rawTerminal) == 0) terminalChanged = 1;
    errno = savedErrno;
}

void installHandlers()
{
    if (handlersInstalled) return;
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction ours {};
        ours.sa_handler = onSignal;
        sigemptyset(&ours.sa_mask);
        sigaction(kRestoringSignals[i], nullptr, &previousActions[i]);
        // A signal the program ignores stays ignored: it cannot end the run.
        if (previousActions[i].sa_handler != SIG_IGN) sigaction(kRestoringSignals[i], &ours, nullptr);
    }
    // Only a stop the program left to the default is ours to handle.
    sigaction(SIGTSTP, nullptr, &previousStopAction);
    if (previousStopAction.sa_handler == SIG_DFL) {
        struct sigaction ours {};
        ours.sa_handler = onStop;
        sigemptyset(&ours.sa_mask);
        sigaction(SIGTSTP, &ours, nullptr);
    }
    handlersInstalled = true;
}

void removeHandlers()
{
    if (!handlersInstalled) return;
    for (int i = 0; i < kSignalCount; ++i) sigaction(kRestoringSignals[i], &previousActions[i], nullptr);
    sigaction(SIGTSTP, &previousStopAction, nullptr);
    handlersInstalled = false;
}

void atExit() { putTerminalBack(); }

void switchTerminal(int fd)
{
    if (terminalChanged || !isatty(fd)) return;
    termios current{};
    if (tcgetattr(fd, &current) != 0) return;
    savedTerminal = current;
    terminalFd = fd;
    termios raw = current;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    rawTerminal = raw;
    if (!exitHookRegistered) exitHookRegistered = std::atexit(atExit) == 0;
    installHandlers();
    if (tcsetattr(fd, TCSANOW, &raw) == 0) {
        terminalChanged = 1;
    } else {
        removeHandlers();
    }
}

} // namespace

bool Keyboard::readOne(int timeoutMilliseconds)
{
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = poll(&p, 1, timeoutMilliseconds);
        if (ready < 0) {
            if (errno == EINTR) continue;
            ended_ = true; // an input we cannot poll will never give a key
            return true;
        }
        if (ready == 0) return false;
        if (p.revents & POLLNVAL) {
            ended_ = true;
            return true;
        }
        unsigned char byte = 0;
        const ssize_t n = read(fd_, &byte, 1);
        if (n == 1) {
            pending_ = byte;
            return true;
        }
        if (n == 0) {
            ended_ = true;
            return true;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (timeoutMilliseconds == 0) return false;
            continue;
        }
        ended_ = true;
        return true;
    }
}

bool Keyboard::hit() { return wait(0); }

bool Keyboard::wait(int milliseconds)
{
    if (pending_ >= 0 || ended_) return true;
    switchTerminal(fd_);
    return readOne(milliseconds);
}

int32_t Keyboard::get()
{
    wait(-1);
    if (pending_ >= 0) {
        const int32_t key = pending_;
        pending_ = -1;
        return key;
    }
    return kEndOfInput;
}

Keyboard& consoleKeyboard()
{
    static Keyboard keyboard(STDIN_FILENO);
    return keyboard;
}

void restoreTerminal()
{
    putTerminalBack();
    removeHandlers();
}

void holdStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int held = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
}

} // namespace softboard
