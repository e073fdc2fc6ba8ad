// bad_input_test.cpp - trishade given what a user should not give it: dump targets the
// system refuses, a read-only file, standard input closed, and a signal that ends the run
// while the dump is being written. Each gets a clear message or a clean end, and nothing is
// lost or left half-written.
#include "trishade_run.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

using namespace trishade_run;

namespace {

std::string banner(const std::vector<std::string>& trace)
{
    return "trishade:\ndraws gouraud shaded triangle\n" + versionFromTrace(trace) +
           "\nResolution: 640x480\n";
}

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::string> listDir(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void removeTree(const std::string& dir)
{
    for (const std::string& name : listDir(dir)) unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
}

// A fresh, empty folder of the test's own under the scratch folder.
std::string freshDir(const std::string& what)
{
    const std::string dir = scratch() + "/bad-input-" + what + "-" + std::to_string(getpid());
    removeTree(dir);
    mkdir(dir.c_str(), 0755);
    return dir;
}

// elrs info accepts only a whole dump: header, and packets that cover the frame exactly.
bool isWholeDump(const std::string& path)
{
    process_run::Job job;
    job.program = envOr("TRISHADE_BIN", ".") + "/elrs";
    job.args = {"info", path};
    job.input = process_run::Input::DevNull;
    return process_run::run(job).exitCode == 0;
}

enum class Input { Closed, DevNull };

struct Start {
    Input input = Input::Closed;
    bool unprivileged = false; // when run as root, run the program as user nobody
};

// trishade started as spawn() starts it, but with standard input closed or /dev/null, and,
// on request, without root's privileges. Signals start at their defaults, whatever this
// process inherited.
Child spawnWith(const RunPlan& plan, const Start& start)
{
    process_run::Job job = jobFor(plan, tracePathFor(plan));
    job.input = start.input == Input::DevNull ? process_run::Input::DevNull : process_run::Input::Closed;
    job.defaultSignals = true;
    job.unprivileged = start.unprivileged;
    return process_run::start(job);
}

Outcome runWith(const RunPlan& plan, const Start& start)
{
    Outcome result;
    Child child = spawnWith(plan, start);
    if (child.pid < 0) {
        result.spawnError = child.spawnError;
        result.err = "could not start " + binary() + ": " + child.spawnError;
        return result;
    }
    finish(child, result);
    return result;
}

// Targets the system refuses: one "Cannot open" line, the frames the options asked for, and
// nothing new in the folder, no half-written file under another name included.
TEST(BadInputDump, RefusedTargetsAreReportedOnceAndTheRunGoesOn)
{
    const std::string dir = freshDir("refused");
    struct Case {
        const char* what;
        std::string target;
    };
    const Case cases[] = {
        {"empty name", ""},
        {"a device that is always full", "/dev/full"},
        {"a directory", dir},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunPlan plan;
        plan.args = {"-d", c.target, "-n", "2"};
        plan.closeInput = false;
        plan.traceName = caseTraceName("bad-input", c.what);
        Outcome r = run(plan);
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.exitCode, 1) << "a missing dump is no success";
        EXPECT_EQ(r.out, banner(r.trace) + "Cannot open " + c.target + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(countPrefix(r.trace, "grBufferSwap(1)"), 2) << "the run goes on";
        EXPECT_EQ(listDir(dir), std::vector<std::string>{});
    }
    removeTree(dir);
}

// Sets the file's immutable attribute, which holds even against root; false where the file
// system has no such attribute or this process may not set it.
bool makeImmutable(const std::string& path, bool on)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
}

// A file the user may not write keeps its bytes: the dump is refused, not put in its place,
// although the folder would let a new file be renamed over it.
TEST(BadInputDump, ReadOnlyFileIsRefusedAndKept)
{
    const std::string dir = freshDir("read-only");
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    const std::string target = dir + "/kept.elrs";
    const std::string previous = "previous dump";
    int tried = 0;

    // Mode 0444 binds every user but root, so as root the program runs as nobody.
    writeFile(target, previous);
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    {
        RunPlan plan;
        plan.args = {"-d", target, "-n", "2"};
        Outcome r = runWith(plan, {Input::DevNull, true});
        ASSERT_FALSE(r.hung);
        if (!r.spawnError.empty()) {
            std::cout << "note: mode 0444 not tried: " << r.spawnError << "\n";
        } else {
            tried++;
            EXPECT_EQ(r.exitCode, 1) << "a missing dump is no success";
            const std::string last = "Resolution: 640x480\n";
            const size_t at = r.out.find(last);
            ASSERT_NE(at, std::string::npos) << r.out;
            EXPECT_EQ(r.out.substr(at + last.size()), "Cannot open " + target + "\n");
            EXPECT_TRUE(fileBytes(target) == previous) << "the read-only file was replaced";
            struct stat st;
            ASSERT_EQ(stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0444u);
            EXPECT_EQ(listDir(dir), std::vector<std::string>{"kept.elrs"});
        }
    }

    // An immutable file is read-only to root as well.
    chmod(target.c_str(), 0644);
    if (makeImmutable(target, true)) {
        tried++;
        RunPlan plan;
        plan.args = {"-d", target, "-n", "2"};
        plan.closeInput = false;
        plan.traceName = caseTraceName("bad-input", "immutable");
        Outcome r = run(plan);
        makeImmutable(target, false);
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.exitCode, 1) << "a missing dump is no success";
        EXPECT_EQ(r.out, banner(r.trace) + "Cannot open " + target + "\n");
        EXPECT_EQ(countPrefix(r.trace, "grBufferSwap(1)"), 2);
        EXPECT_TRUE(fileBytes(target) == previous) << "the immutable file was replaced";
        EXPECT_EQ(listDir(dir), std::vector<std::string>{"kept.elrs"});
    }
    removeTree(dir);
    if (tried == 0) GTEST_SKIP() << "no way to make a file read-only to this user here";
}

// Standard input closed (<&-) or empty: the end of input is a key, so the prompt is passed at
// once and the run ends after its first frame, which is still shown and dumped whole.
TEST(BadInputStdin, ClosedOrEmptyInputEndsTheRunAfterOneFrame)
{
    const std::string dir = freshDir("stdin");
    const std::string dump = dir + "/frame.elrs";
    struct Case {
        const char* what;
        Input input;
        std::vector<std::string> args;
        bool prompt;
    };
    const Case cases[] = {
        {"closed, no options", Input::Closed, {}, true},
        {"closed, -n 5", Input::Closed, {"-n", "5"}, false},
        {"closed, -d -n 5", Input::Closed, {"-d", dump, "-n", "5"}, false},
        {"/dev/null, no options", Input::DevNull, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(dump.c_str());
        RunPlan plan;
        plan.args = c.args;
        plan.traceName = caseTraceName("bad-input", c.what);
        Outcome r = runWith(plan, {c.input, false});
        ASSERT_FALSE(r.hung) << "the run waited for a key that can never come";
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, banner(r.trace) + (c.prompt ? "Press A Key To Begin Test.\n" : ""));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(countPrefix(r.trace, "grBufferSwap(1)"), 1);
        if (c.args.size() > 1 && c.args[1] == dump) {
            EXPECT_TRUE(isWholeDump(dump));
        }
    }

    // Without the board's trace the first file the program opens takes descriptor 0; the
    // dump is that file here, and must not be mistaken for the keyboard.
    unlink(dump.c_str());
    RunPlan plan;
    plan.args = {"-d", dump, "-n", "5"};
    Outcome r = runWith(plan, {Input::Closed, false});
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(isWholeDump(dump));
    EXPECT_EQ(listDir(dir), std::vector<std::string>{"frame.elrs"});
    removeTree(dir);
}

// A signal that ends the run while the dump is being written: the moment the dump's fresh
// file appears in the folder the signal is sent. Whether it takes effect before or after the
// file is finished, the folder then holds either nothing or the whole dump, never a part.
TEST(BadInputSignal, EndingTheRunDuringTheDumpLeavesNoPartialFile)
{
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        const std::string dir = freshDir(std::string("signal-") + std::to_string(sig));
        const std::string dump = dir + "/frame.elrs";
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0) << strerror(errno);
        ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0) << strerror(errno);

        // The largest screen: the most work between the fresh file and its rename.
        RunPlan plan;
        plan.args = {"-r", "1600x1200", "-d", dump};
        Child child = spawnWith(plan, {Input::DevNull, false});
        ASSERT_GT(child.pid, 0);
        bool sent = false;
        const time_t deadline = time(nullptr) + 30;
        while (!sent && time(nullptr) <= deadline) {
            pollfd p = {watch, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) {
                siginfo_t ended = {};
                waitid(P_PID, id_t(child.pid), &ended, WEXITED | WNOHANG | WNOWAIT);
                if (ended.si_pid != 0) break; // it ended without making a file

                continue;
            }
            alignas(inotify_event) char events[4096];
            const ssize_t got = read(watch, events, sizeof events);
            for (ssize_t at = 0; at < got;) {
                const inotify_event* e = reinterpret_cast<const inotify_event*>(events + at);
                if (e->len > 0 && !sent) {
                    kill(child.pid, sig);
                    sent = true;
                }
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        close(watch);
        Outcome r;
        finish(child, r);
        ASSERT_TRUE(sent) << "no file appeared in " << dir << "; output: " << r.out << r.err;
        ASSERT_FALSE(r.hung);
        EXPECT_TRUE(r.signal == sig || r.exitCode == 0)
            << "exit " << r.exitCode << ", signal " << r.signal;
        const std::vector<std::string> left = listDir(dir);
        if (!left.empty()) {
            EXPECT_EQ(left, std::vector<std::string>{"frame.elrs"}) << "a partial file was left";
            EXPECT_TRUE(isWholeDump(dump)) << "the dump is not whole";
        }
        removeTree(dir);
    }
}

} // namespace
