// run.cpp - boardsuite's runs: the case programs found and asked for their cases, then the
// cases run several at once, each in a process group of its own with a deadline.
#include "boardsuite.h"

#include "common/child_process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

namespace boardsuite {

// main() refuses to run when this is set, and childEnvironment() sets it for each program started
// here.
const char* const kNestedMark = "BOARDSUITE_RUNNING";

// The type a signal handler may write to; volatile makes the loop in runAll() read it afresh on
// each pass.
volatile sig_atomic_t interrupted = 0;
void onInterrupt(int) { interrupted = 1; }

// stat follows links, so a link to a folder counts as one. A path that cannot be looked at gives
// false.
bool isFolder(const std::string& path)
{
    struct stat s;
    return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// A file that cannot be opened reads as empty, the same as an empty file. Binary mode and append
// with a length keep zero bytes, as the frame dumps need.
std::string slurp(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return "";
    std::string text;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    fclose(f);
    return text;
}

void removeWork(const std::string& work)
{
    // The inner folder goes first, because rmdir takes only empty folders. Just these two levels
    // are cleared, which fits what the suite puts there: outputs and the listing in one, frames in
    // the other.
    for (const std::string& sub : {work + "/frames", work}) {
        if (DIR* dir = opendir(sub.c_str())) {
            while (dirent* e = readdir(dir)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") unlink((sub + "/" + name).c_str());
            }
            closedir(dir);
        }
        rmdir(sub.c_str());
    }
}

namespace {

// The board's settings of the caller are left out (no window, no trace, the console on);
// the library under test goes in front of whatever the programs link.
std::vector<std::string> childEnvironment(const Settings& s)
{
    std::string preload;
    std::vector<std::string> env = boardChildEnvironment(&preload);
    // Marks every program the suite starts, so one that is not a case program and starts the
    // suite in turn ends there instead of multiplying without bound.
    env.push_back(std::string(kNestedMark) + "=1");
    // The loader searches preloaded libraries in order, so the one under test stands first:
    // /t/a.so with /t/b.so already in preload gives "/t/a.so /t/b.so".
    if (!s.library.empty()) preload = s.library + (preload.empty() ? "" : " " + preload);
    if (!preload.empty()) env.push_back("LD_PRELOAD=" + preload);
    return env;
}

// Returns the child's process id, which is also its group id, or -1 with a message in error. The
// caller has to reap the child and stop its group.
pid_t start(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& outputPath, std::string* error)
{
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    // execPointers works on strings it can point into, so the caller's const list is copied. Both
    // word lists must live until the child has used them.
    std::vector<std::string> envCopy = env;
    std::vector<char*> argv = execPointers(words), envp = execPointers(envCopy);
    // Truncating drops what an earlier run left in the file, and close-on-exec keeps the
    // descriptor from leaking into programs started in the child.
    const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        *error = "cannot create " + outputPath + ": " + strerror(errno);
        return -1;
    }
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        // A group of its own, so a deadline stops whatever it started too; the signals the
        // runner catches are the program's own again.
        setpgid(0, 0);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        startInChild(program, argv, envp, in, out, "boardsuite: the case program could not be started\n");
    }
    close(out);
    if (in >= 0) close(in);
    if (pid < 0) *error = std::string("cannot start a process: ") + strerror(errno);
    // The group is set in the parent as well as in the child. Whichever runs first, it exists
    // before the parent may send a signal to -pid.
    if (pid > 0) setpgid(pid, pid);
    return pid;
}

// On a terminal one line is rewritten in place; into a file or pipe each finished case gets a line
// of its own, with no control codes.
class Progress {
public:
    Progress(size_t total) : total(total), terminal(isatty(STDERR_FILENO)) {}
    void done(size_t finished, const Case& c)
    {
        if (terminal) {
            fprintf(stderr, "\r\033[K[%zu/%zu] %s: %s", finished, total, c.name.c_str(), verdictWord(c.verdict));
            // After the last case the line is wiped, so the summary starts on an empty one.
            if (finished == total) fputs("\r\033[K", stderr);
        } else {
            fprintf(stderr, "boardsuite: [%zu/%zu] %s: %s\n", finished, total, c.name.c_str(), verdictWord(c.verdict));
        }
        fflush(stderr);
    }
    void clear()
    {
        if (terminal) fputs("\r\033[K", stderr);
    }

private:
    size_t total;
    bool terminal;
};

} // namespace

// Runs the suite_* programs one after another with -l and adds a case for each line that parses.
// One program that fails to answer properly fails the whole call.
bool discover(const Settings& s, std::vector<Case>* cases, std::string* error)
{
    DIR* dir = opendir(s.programs.c_str());
    if (dir == nullptr) {
        *error = "cannot read the program folder " + s.programs + ": " + strerror(errno);
        return false;
    }
    std::vector<std::string> programs;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind("suite_", 0) != 0) continue;
        const std::string path = s.programs + "/" + name;
        // Folders usually carry the execute bit too, so access alone would let them through.
        if (access(path.c_str(), X_OK) == 0 && !isFolder(path)) programs.push_back(path);
    }
    closedir(dir);
    // readdir promises no order; sorting keeps the order of cases the same from run to run.
    std::sort(programs.begin(), programs.end());
    if (programs.empty()) {
        *error = "no case programs (suite_*) in " + s.programs;
        return false;
    }
    const std::vector<std::string> env = childEnvironment(s);
    for (const std::string& program : programs) {
        const std::string listing = s.work + "/list.out";
        std::string why;
        const pid_t pid = start(program, {"-l"}, env, listing, &why);
        // A listing is held to the cases' deadline too: a program that never answers is no
        // case program.
        int status = 0;
        const double begun = secondsNow();
        bool late = false;
        while (pid > 0 && waitpid(pid, &status, WNOHANG) == 0) {
            // A late program is killed once, and the loop then goes on until waitpid has reaped
            // it, so no dead child is left for runAll() to find.
            if (!late && secondsNow() - begun > s.deadline) {
                kill(-pid, SIGKILL);
                late = true;
            }
            usleep(2000);
        }
        // Stops whatever the program left running in its group, after a good answer as well.
        if (pid > 0) kill(-pid, SIGKILL);
        if (pid < 0 || late || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            *error = program + " -l: " +
                     (pid < 0 ? why : late ? "did not list its cases within the deadline" : "did not list its cases: " + slurp(listing));
            return false;
        }
        std::istringstream lines(slurp(listing));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            Case c;
            c.program = program;
            std::string r;
            if (!(words >> c.name >> c.tolerance)) continue;
            while (words >> r) c.resolutions.push_back(r);
            c.family = c.name.substr(0, c.name.find('.'));
            cases->push_back(c);
        }
    }
    return true;
}

// One thread does everything in rounds: start cases up to the job limit, reap one that ended and
// judge it, look for passed deadlines, then sleep briefly.
void runAll(const Settings& s, std::vector<Case*>& cases)
{
    const std::vector<std::string> env = childEnvironment(s);
    // Shares its index with cases, so entry i of both belongs together. Entries below next have
    // been started or have failed to start.
    std::vector<Run> runs(cases.size());
    size_t next = 0, running = 0, finished = 0;
    Progress progress(cases.size());
    while (finished < cases.size()) {
        while (running < s.jobs && next < cases.size() && !interrupted) {
            Case& c = *cases[next];
            std::string error;
            runs[next].start = secondsNow();
            std::vector<std::string> args = {"-c", c.name, "-o", s.work + "/frames"};
            if (s.quick) args.insert(args.end(), {"-r", c.resolutions[0]});
            runs[next].pid = start(c.program, args, env, s.work + "/" + c.name + ".out", &error);
            // A case that could not be started is finished on the spot; it takes no job slot and
            // does not go through judge().
            if (runs[next].pid < 0) {
                c.verdict = Verdict::Fail;
                c.reason = error;
                runs[next].done = true;
                finished++;
                progress.done(finished, c);
            } else {
                running++;
            }
            next++;
        }
        // Nothing new is started after an interrupt. The running groups are killed, and their
        // cases are still reaped and judged below.
        if (interrupted) {
            for (size_t i = 0; i < next; i++)
                if (!runs[i].done && runs[i].pid > 0) kill(-runs[i].pid, SIGKILL);
        }
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            for (size_t i = 0; i < next; i++) {
                // The kernel may hand out a process id again, so a finished run with the same
                // number must not match.
                if (runs[i].pid != pid || runs[i].done) continue;
                runs[i].done = true;
                runs[i].status = status;
                // Taken before judge() is called, so comparing frames does not count as the case's
                // time.
                cases[i]->seconds = secondsNow() - runs[i].start;
                kill(-pid, SIGKILL); // anything the case left behind in its group
                judge(s, *cases[i], runs[i]);
                running--;
                finished++;
                progress.done(finished, *cases[i]);
            }
            // Looks for another ended child straight away, without the sleep, so freed slots are
            // filled quickly.
            continue;
        }
        // Nothing is left to wait for, and either the list was used up or an interrupt stopped it.
        // Cases without a result are marked as failed so that none is left undecided.
        if (pid < 0 && errno == ECHILD && running == 0 && (next == cases.size() || interrupted)) {
            for (size_t i = 0; i < cases.size(); i++) {
                if (runs[i].done) continue;
                cases[i]->verdict = Verdict::Fail;
                cases[i]->reason = "not run: the run was interrupted";
                runs[i].done = true;
                finished++;
            }
            break;
        }
        const double now = secondsNow();
        for (size_t i = 0; i < next; i++) {
            // With a deadline of 10 s, a case started at 100.0 is stopped at 110.0. It is only
            // marked and killed here; it keeps its job slot until a later round reaps it, and
            // judge() then sees the hung mark.
            if (runs[i].done || runs[i].hung || now - runs[i].start < s.deadline) continue;
            runs[i].hung = true;
            kill(-runs[i].pid, SIGKILL);
        }
        // A pause of 2 ms between rounds keeps the polling from using up a processor the cases
        // need.
        usleep(2000);
    }
    progress.clear();
}

} // namespace boardsuite
