// terminal_test.cpp - trishade on a real terminal: whichever way a run ends or stops, the
// terminal's settings (stty -g) afterwards are the ones it had before. Runs inside a private tmux
// server; skipped where tmux is missing.
#include "trishade_run.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

using namespace trishade_run;

namespace {

std::string quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a shell command and gives back its standard output.
std::string shell(const std::string& command) { return process_run::shellOutput(command); }

using process_run::pause20ms;
using process_run::slurp;
using process_run::waitFor;

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A running program's trace grows by megabytes a second, so the waits on it never read it
// whole: the first frame is within its first lines, and growth is its size.
off_t sizeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

bool hasFirstSwap(const std::string& trace)
{
    std::ifstream in(trace, std::ios::binary);
    std::string start(64 * 1024, '\0');
    in.read(&start[0], std::streamsize(start.size()));
    start.resize(size_t(in.gcount()));
    return start.find("grBufferSwap(") != std::string::npos;
}

// A process's /proc stat line. The process may end while it is read (the read then fails with
// ESRCH): whatever was read is the answer, never an exception.
std::string procStat(const char* pid)
{
    std::ifstream in(std::string("/proc/") + pid + "/stat");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The child of `parent` whose command is trishade, from /proc; -1 if there is none.
pid_t trishadeChildOf(pid_t parent)
{
    pid_t found = -1;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (dirent* entry = readdir(proc)) {
        pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (pid <= 0) continue;
        std::string stat = procStat(entry->d_name);
        // pid (comm) state ppid ...
        size_t close = stat.rfind(')');
        size_t open = stat.find('(');
        if (close == std::string::npos || open == std::string::npos) continue;
        std::string comm = stat.substr(open + 1, close - open - 1);
        int ppid = 0;
        char state = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid == parent && comm == "trishade") found = pid;
    }
    closedir(proc);
    return found;
}

// What each pane's shell sets before a run: no core files, and a bound on the files it writes.
// A run outlives the test when the test is killed half-way (a timeout gives it no chance to end
// its runs, and the tmux server lives on); its trace grows by some 18 MB a second until the disk
// is full. The bound, 4 GiB in 512-byte blocks, is minutes of running, far past any case's.
constexpr const char* kBoundedRun = "ulimit -c 0; ulimit -f 8388608; ";

enum class WayOut { FrameCountRunsOut, KeyPress, UsagePath, CtrlC, Kill };

struct TerminalCase {
    const char* what;
    WayOut how;
    const char* options;
    int signal; // the signal a Kill sends
    int status; // as the shell reports it: 128 + signal for a run a signal ended
    bool restored;
};

constexpr TerminalCase killedBy(const char* what, int signal)
{
    return {what, WayOut::Kill, "", signal, 128 + signal, true};
}

const TerminalCase terminalCases[] = {
    {"frame count runs out", WayOut::FrameCountRunsOut, "-n 3", 0, 0, true},
    {"key press ends the run", WayOut::KeyPress, "", 0, 0, true},
    {"usage path", WayOut::UsagePath, "-x", 0, 2, true},
    {"Ctrl-C during an unlimited run", WayOut::CtrlC, "", 0, 128 + SIGINT, true},
    // Every signal whose default action ends the run, the ones that dump core included.
    killedBy("SIGTERM", SIGTERM),
    killedBy("SIGHUP", SIGHUP),
    killedBy("SIGQUIT", SIGQUIT),
    killedBy("SIGPIPE", SIGPIPE),
    killedBy("SIGALRM", SIGALRM),
    killedBy("SIGUSR1", SIGUSR1),
    killedBy("SIGUSR2", SIGUSR2),
    killedBy("SIGXCPU", SIGXCPU),
    killedBy("SIGXFSZ", SIGXFSZ),
    killedBy("SIGVTALRM", SIGVTALRM),
    killedBy("SIGPROF", SIGPROF),
    // No program can catch SIGKILL: the terminal stays as the board left it. This case
    // shows that the check sees a terminal left changed, so a shell that repairs it behind
    // the program's back would be caught here rather than hide faults above.
    {"SIGKILL, which nothing can catch", WayOut::Kill, "", SIGKILL, 128 + SIGKILL, false},
};

class Terminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
        if (shell("command -v dash").empty()) GTEST_SKIP() << "dash is not installed";
        ASSERT_EQ(access(binary().c_str(), X_OK), 0) << binary() << ": is TRISHADE_BIN set?";
        dir = scratch() + "/terminal-" + std::to_string(getpid());
        mkdir(dir.c_str(), 0755);
        // A socket path has to fit in about 100 bytes, so it does not go in the scratch folder.
        socket = "/tmp/trishade-terminal-" + std::to_string(getpid()) + ".sock";
        // The server ends with its last session; one session kept for the whole test lets
        // each case's session come and go without racing a server on its way out.
        ASSERT_EQ(process_run::shellStatus(tmux("new-session -d -s keeper 'sleep 3600'").c_str()), 0);
    }
    void TearDown() override
    {
        if (socket.empty()) return;
        shell(tmux("kill-server"));
        unlink(socket.c_str());
    }
    // No user configuration: the server is ours alone, with tmux's own settings.
    std::string tmux(const std::string& args)
    {
        return "tmux -f /dev/null -S " + quote(socket) + " " + args;
    }
    std::string screen(const std::string& session)
    {
        return shell(tmux("capture-pane -p -t " + session));
    }
    void type(const std::string& session, const std::string& text)
    {
        shell(tmux("send-keys -t " + session + " -l " + quote(text)));
    }
    void press(const std::string& session, const std::string& key)
    {
        shell(tmux("send-keys -t " + session + " " + key));
    }
    std::string dir;
    std::string socket;
};

TEST_F(Terminal, SettingsAreGivenBackOnEveryWayOut)
{
    int number = 0;
    for (const TerminalCase& c : terminalCases) {
        SCOPED_TRACE(c.what);
        const std::string session = "way" + std::to_string(number);
        const std::string files = dir + "/" + session;
        const std::string trace = files + ".trace";
        number++;

        // A shell with job control, as a user has: Ctrl-C reaches the program, not it. Not
        // bash: it puts back the terminal settings of a job a signal ended, which would hide
        // exactly what this test looks for.
        ASSERT_EQ(process_run::shellStatus(tmux("new-session -d -x 120 -y 40 -s " + session +
                              " 'env PS1=\"$ \" ENV= dash -i'")
                             .c_str()),
                  0);
        // The settings after are taken by a command of their own: a shell drops the rest of
        // a command line that Ctrl-C interrupted.
        // No core files: three of the signals dump core by default.
        const std::string command = std::string(kBoundedRun) + "stty -g > " + quote(files + ".before") +
                                    "; SOFTBOARD_DISPLAY=none SOFTBOARD_TRACE=" + quote(trace) +
                                    " " + quote(binary()) + " " + c.options;
        type(session, command);
        press(session, "Enter");
        const pid_t shellPid = static_cast<pid_t>(
            atoi(shell(tmux("display-message -p -t " + session + " '#{pane_pid}'")).c_str()));
        ASSERT_GT(shellPid, 0);
        // The board opens its trace when the program starts.
        ASSERT_TRUE(waitFor([&]() { return exists(trace); })) << screen(session);

        const bool prompts = c.how == WayOut::KeyPress || c.how == WayOut::CtrlC || c.how == WayOut::Kill;
        if (prompts) {
            ASSERT_TRUE(waitFor([&]() {
                return screen(session).find("Press A Key To Begin Test.") != std::string::npos;
            })) << "no prompt on the screen:\n"
                << screen(session);
            // One key, no Enter: the prompt has to take it unbuffered.
            type(session, "k");
            ASSERT_TRUE(waitFor([&]() { return hasFirstSwap(trace); })) << "no frame after the key:\n"
                << screen(session);
        }
        if (c.how == WayOut::KeyPress) type(session, "q");
        if (c.how == WayOut::CtrlC) press(session, "C-c");
        if (c.how == WayOut::Kill) {
            pid_t program = trishadeChildOf(shellPid);
            ASSERT_GT(program, 0) << "trishade not found under the pane's shell";
            kill(program, c.signal);
        }

        ASSERT_TRUE(waitFor([&]() { return trishadeChildOf(shellPid) < 0; }))
            << "the run did not end:\n"
            << screen(session);
        type(session, "echo $? > " + quote(files + ".status") + "; stty -g > " +
                          quote(files + ".after"));
        press(session, "Enter");
        // The file is there as soon as the shell opens it; the settings are in when it ends
        // with its line end.
        ASSERT_TRUE(waitFor([&]() {
            std::string after = slurp(files + ".after");
            return !after.empty() && after.back() == '\n';
        })) << screen(session);
        std::string before = slurp(files + ".before");
        EXPECT_FALSE(before.empty());
        if (c.restored)
            EXPECT_EQ(slurp(files + ".after"), before) << "terminal settings changed";
        else
            EXPECT_NE(slurp(files + ".after"), before) << "the check cannot see a change";
        EXPECT_EQ(atoi(slurp(files + ".status").c_str()), c.status);

        const std::string shown = screen(session);
        if (c.how == WayOut::UsagePath) {
            EXPECT_NE(shown.find("Unrecognized command line argument"), std::string::npos)
                << shown;
        } else {
            EXPECT_NE(shown.find("draws gouraud shaded triangle"), std::string::npos) << shown;
        }
        shell(tmux("kill-session -t " + session));
    }
}

enum class Stop { CtrlZ, Kill, CtrlZThenBackground };

struct StopCase {
    const char* what;
    Stop how;
    int signal;      // the signal a Kill sends
    bool givenBack;  // the shell has its own settings while the run is stopped
};

const StopCase stopCases[] = {
    {"Ctrl-Z", Stop::CtrlZ, 0, true},
    {"SIGTSTP", Stop::Kill, SIGTSTP, true},
    {"SIGTTIN", Stop::Kill, SIGTTIN, true},
    {"SIGTTOU", Stop::Kill, SIGTTOU, true},
    // Continued in the background, the run draws on and leaves the terminal to the shell.
    {"Ctrl-Z, then bg", Stop::CtrlZThenBackground, 0, true},
    // SIGSTOP cannot be caught: the stopped run keeps the terminal, and the check has to see
    // that. Continued, the run still ends with the terminal given back.
    {"SIGSTOP, which nothing can catch", Stop::Kill, SIGSTOP, false},
};

// A stop hands the terminal back to the shell while the run is stopped; after fg the run
// takes single keys again, and its end gives the terminal back as it was.
TEST_F(Terminal, StoppedRunGivesTheTerminalBackAndTakesItAgain)
{
    int number = 0;
    for (const StopCase& c : stopCases) {
        SCOPED_TRACE(c.what);
        const std::string session = "stop" + std::to_string(number++);
        const std::string files = dir + "/" + session;
        const std::string trace = files + ".trace";
        ASSERT_EQ(process_run::shellStatus(tmux("new-session -d -x 120 -y 40 -s " + session + " 'env PS1=\"$ \" ENV= dash -i'").c_str()),
                  0);
        type(session, std::string(kBoundedRun) + "stty -g > " + quote(files + ".before") + "; SOFTBOARD_DISPLAY=none SOFTBOARD_TRACE=" +
                          quote(trace) + " " + quote(binary()));
        press(session, "Enter");
        const pid_t shellPid = static_cast<pid_t>(
            atoi(shell(tmux("display-message -p -t " + session + " '#{pane_pid}'")).c_str()));
        ASSERT_GT(shellPid, 0);
        ASSERT_TRUE(waitFor([&]() {
            return screen(session).find("Press A Key To Begin Test.") != std::string::npos;
        })) << screen(session);
        type(session, "k");
        ASSERT_TRUE(waitFor([&]() { return hasFirstSwap(trace); }))
            << screen(session);

        if (c.how == Stop::Kill) {
            const pid_t program = trishadeChildOf(shellPid);
            ASSERT_GT(program, 0) << "trishade not found under the pane's shell";
            kill(program, c.signal);
        } else {
            press(session, "C-z");
        }
        ASSERT_TRUE(waitFor([&]() { return screen(session).find("Stopped") != std::string::npos; }))
            << screen(session);
        // The settings the shell has now, taken by a command of its own; it is done when its
        // line end is in.
        auto settingsNow = [&](const std::string& name) {
            type(session, "stty -g > " + quote(files + "." + name));
            press(session, "Enter");
            std::string now;
            EXPECT_TRUE(waitFor([&]() {
                now = slurp(files + "." + name);
                return !now.empty() && now.back() == '\n';
            })) << screen(session);
            return now;
        };
        const std::string before = slurp(files + ".before");
        ASSERT_FALSE(before.empty());
        if (c.givenBack)
            EXPECT_EQ(settingsNow("stopped"), before) << "a stopped run kept the terminal";
        else
            EXPECT_NE(settingsNow("stopped"), before) << "the check cannot see a kept terminal";

        if (c.how == Stop::CtrlZThenBackground) {
            type(session, "bg");
            press(session, "Enter");
            const off_t stoppedAt = sizeOf(trace);
            ASSERT_TRUE(waitFor([&]() { return sizeOf(trace) > stoppedAt; }))
                << "the run does not go on in the background:\n"
                << screen(session);
            EXPECT_EQ(settingsNow("background"), before) << "a run in the background took the terminal";
        }

        type(session, "fg");
        press(session, "Enter");
        const off_t swapsBefore = sizeOf(trace);
        ASSERT_TRUE(waitFor([&]() { return sizeOf(trace) > swapsBefore; })) << screen(session);
        // One key, no Enter: only a run that took the terminal again sees it.
        type(session, "q");
        type(session, "echo $? > " + quote(files + ".status") + "; stty -g > " + quote(files + ".after"));
        press(session, "Enter");
        ASSERT_TRUE(waitFor([&]() {
            std::string after = slurp(files + ".after");
            return !after.empty() && after.back() == '\n';
        })) << "the run did not end on a key after fg:\n"
            << screen(session);
        EXPECT_EQ(slurp(files + ".after"), before);
        EXPECT_EQ(atoi(slurp(files + ".status").c_str()), 0);
        shell(tmux("kill-session -t " + session));
    }
}

} // namespace
