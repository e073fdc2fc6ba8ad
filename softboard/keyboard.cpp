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
volatile sig_atomic_t terminalChanged = 0; // the terminal holds our settings now
volatile sig_atomic_t terminalWanted = 0;  // the keyboard reads single keys until given back
volatile sig_atomic_t terminalFound = 0;   // savedTerminal holds the settings as found
int terminalFd = -1;
termios savedTerminal{};
termios rawTerminal{}; // what we switch to, taken again when a stopped run continues

// Every signal whose default action ends the process, core dump or not, besides the
// real-time ones. Left at that default it would end the run with the terminal still in
// single-key mode.
constexpr int kEndingSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
    SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
// The signals that stop the run: the shell's job control, or a run in the background that
// reads or sets the terminal.
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
// Each signal's action before we took it over, and whether we did.
struct sigaction previousActions[NSIG];
bool installed[NSIG];
bool handlersInstalled = false;
bool exitHookRegistered = false;

// Gives the terminal back. Never stops the run: from the background, setting the terminal
// would otherwise stop it with SIGTTOU, and a run that is ending or stopping must do neither
// twice.
void putTerminalBack()
{
    if (!terminalChanged) return;
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &before);
    tcsetattr(terminalFd, TCSANOW, &savedTerminal);
    terminalChanged = 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// The last give-back: at exit, at shutdown, or before a signal ends the run.
void giveTerminalBack()
{
    terminalWanted = 0;
    putTerminalBack();
    terminalFound = 0;
}

bool inBackground()
{
    const pid_t foreground = tcgetpgrp(terminalFd);
    return foreground != -1 && foreground != getpgrp();
}

// Single keys, but only in the foreground: a run in the background leaves the terminal to the
// job that has it, and takes it when it is brought back. The settings are taken as found the
// first time, in the foreground, so that they are the user's and not another job's.
void takeTerminal()
{
    if (!terminalWanted || terminalChanged || inBackground()) return;
    if (!terminalFound) {
        if (tcgetattr(terminalFd, &savedTerminal) != 0) return;
        rawTerminal = savedTerminal;
        rawTerminal.c_lflag &= ~tcflag_t(ICANON | ECHO);
        rawTerminal.c_cc[VMIN] = 1;
        rawTerminal.c_cc[VTIME] = 0;
        terminalFound = 1;
    }
    if (tcsetattr(terminalFd, TCSANOW, &rawTerminal) == 0) terminalChanged = 1;
}

// A call a stop cut short is not resumed: a read of the terminal would otherwise go on
// waiting, once the run is back, for a byte the shell took meanwhile. A continue resumes
// what it cut short, as if it had not been handled.
void setAction(int signal, void (*handler)(int, siginfo_t*, void*))
{
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | (signal == SIGCONT ? SA_RESTART : 0);
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

void setDefault(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// The terminal back, then the signal's default action: the process ends by the signal, with
// a core dump where that is the default. A fault the processor raised happens again when the
// handler returns, this time with the default action and where it really happened; any
// other signal is raised again, and taken as soon as the handler returns.
void onEnd(int signal, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    giveTerminalBack();
    setDefault(signal);
    const bool fault = signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE;
    if (!(fault && info != nullptr && info->si_code > 0)) raise(signal);
    errno = savedErrno;
}

// Ctrl-Z and the other stops: the shell gets its terminal back while the run is stopped, and
// the run takes it again when it continues. The stop itself happens inside raise().
void onStop(int signal, siginfo_t*, void*)
{
    const int savedErrno = errno;
    putTerminalBack();
    setDefault(signal);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, signal);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(signal);
    setAction(signal, onStop);
    takeTerminal();
    errno = savedErrno;
}

// A run continued by the shell, whether it stopped through onStop or by SIGSTOP, which no
// program can catch.
void onContinue(int, siginfo_t*, void*)
{
    const int savedErrno = errno;
    takeTerminal();
    errno = savedErrno;
}

// Only a signal the program left at its default is ours: one it ignores cannot end or stop
// the run, and one it handles itself does what its handler says.
void takeOver(int signal, void (*handler)(int, siginfo_t*, void*))
{
    if (signal <= 0 || signal >= NSIG || installed[signal]) return;
    if (sigaction(signal, nullptr, &previousActions[signal]) != 0) return;
    if ((previousActions[signal].sa_flags & SA_SIGINFO) != 0 || previousActions[signal].sa_handler != SIG_DFL)
        return;
    setAction(signal, handler);
    installed[signal] = true;
}

void installHandlers()
{
    if (handlersInstalled) return;
    for (int signal : kEndingSignals) takeOver(signal, onEnd);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) takeOver(signal, onEnd);
    for (int signal : kStopSignals) takeOver(signal, onStop);
    takeOver(SIGCONT, onContinue);
    handlersInstalled = true;
}

void removeHandlers()
{
    if (!handlersInstalled) return;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (!installed[signal]) continue;
        // A handler set after ours is its owner's to keep.
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        if ((current.sa_flags & SA_SIGINFO) != 0 &&
            (current.sa_sigaction == onEnd || current.sa_sigaction == onStop || current.sa_sigaction == onContinue))
            sigaction(signal, &previousActions[signal], nullptr);
        installed[signal] = false;
    }
    handlersInstalled = false;
}

void atExit() { giveTerminalBack(); }

void switchTerminal(int fd)
{
    if (terminalWanted) {
        takeTerminal();
        return;
    }
    if (!isatty(fd)) return;
    terminalFd = fd;
    if (!exitHookRegistered) exitHookRegistered = std::atexit(atExit) == 0;
    installHandlers();
    terminalWanted = 1;
    takeTerminal();
    // A terminal that refuses single-key input in the foreground is read as it is.
    if (!terminalChanged && !inBackground()) {
        terminalWanted = 0;
        removeHandlers();
    }
}

// In the background the terminal's bytes are the shell's: a poll that sees one may lose it
// to the shell before the read, which would then wait in the shell's line mode, and so a
// look for a key finds none there. Only a wait for a key with no limit reads, and the system
// stops the run until it is brought back.
bool leftToTheShell(int fd)
{
    return terminalWanted && !terminalChanged && fd == terminalFd && inBackground();
}

} // namespace

bool Keyboard::readOne(int timeoutMilliseconds)
{
    for (;;) {
        if (timeoutMilliseconds >= 0 && leftToTheShell(fd_)) {
            if (timeoutMilliseconds > 0) poll(nullptr, 0, timeoutMilliseconds);
            return false;
        }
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
    giveTerminalBack();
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
