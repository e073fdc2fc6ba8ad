// main.cpp - boardsuite: runs the board suite's cases, each in a process of its own with a
// deadline, several at once, and judges their frames against the golden frames.
#include "boardsuite.h"

#include "common/pixels.h"
#include "common/scratch.h"
#include "common/standard_output.h"
#include "common/version.h"
#include "testlib/output_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

extern char** environ;

namespace boardsuite {

const char* verdictWord(Verdict v) { return v == Verdict::Pass ? "pass" : v == Verdict::Fail ? "fail" : "skip"; }

bool writeWhole(const std::string& path, const std::string& text, std::string* error)
{
    int failure = 0;
    const int result = outputWrite(path.c_str(), (const uint8_t*)text.data(), text.size(), &failure);
    if (result == OUTPUT_WRITTEN) return true;
    *error = (result == OUTPUT_CANNOT_OPEN ? "cannot create " : "cannot write ") + path + ": " + strerror(failure);
    return false;
}

bool readDump(const std::string& path, Frame* frame, std::string* error)
{
    DumpFile dump;
    if (!dumpFileRead(path.c_str(), &dump, error)) return false;
    frame->width = dump.width;
    frame->height = dump.height;
    frame->pixels = dumpFilePixels(dump);
    return true;
}

} // namespace boardsuite

using namespace boardsuite;

namespace {

double secondsNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + now.tv_nsec / 1e9;
}

volatile sig_atomic_t interrupted = 0;
void onInterrupt(int) { interrupted = 1; }

struct Settings {
    std::string programs, library, golden, json, junit, html, work;
    unsigned jobs = 0;
    unsigned deadline = 60;
    bool remake = false, list = false;
    bool quick = false; // each case at the first of its resolutions alone
    std::vector<std::string> patterns;
};

int usage()
{
    fprintf(stderr,
            "usage: boardsuite [--programs DIR] [--library LIB.so] [--golden DIR] [--jobs N] [--deadline SECONDS]\n"
            "                  [--json FILE] [--junit FILE] [--html DIR] [--list] [--quick] [--remake] [PATTERN...]\n");
    return exitBad;
}

std::string selfFolder()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string p = path;
    return p.substr(0, p.rfind('/'));
}

bool isFolder(const std::string& path)
{
    struct stat s;
    return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// Set in the environment of every program the suite starts.
const char* const kNestedMark = "BOARDSUITE_RUNNING";

std::string absolute(const std::string& path)
{
    char full[PATH_MAX];
    return realpath(path.c_str(), full) != nullptr ? std::string(full) : path;
}

// The board's settings of the caller are left out (no window, no trace, the console on);
// the library under test goes in front of whatever the programs link.
std::vector<std::string> childEnvironment(const Settings& s)
{
    std::vector<std::string> env;
    std::string preload;
    for (char** e = environ; *e != nullptr; e++) {
        std::string entry = *e;
        if (entry.rfind("SOFTBOARD_DISPLAY=", 0) == 0 || entry.rfind("SOFTBOARD_TRACE=", 0) == 0 ||
            entry.rfind("KZ_VEXIL_NO_FONT=", 0) == 0)
            continue;
        if (entry.rfind("LD_PRELOAD=", 0) == 0) {
            preload = entry.substr(11);
            continue;
        }
        env.push_back(entry);
    }
    env.push_back("SOFTBOARD_DISPLAY=none");
    // Marks every program the suite starts, so one that is not a case program and starts the
    // suite in turn ends there instead of multiplying without bound.
    env.push_back(std::string(kNestedMark) + "=1");
    if (!s.library.empty()) preload = s.library + (preload.empty() ? "" : " " + preload);
    if (!preload.empty()) env.push_back("LD_PRELOAD=" + preload);
    return env;
}

struct Run {
    pid_t pid = -1;
    double start = 0;
    bool hung = false;
    int status = 0;
    bool done = false;
};

pid_t start(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& outputPath, std::string* error)
{
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    std::vector<char*> envp;
    for (std::string& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        *error = "cannot create " + outputPath + ": " + strerror(errno);
        return -1;
    }
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (in >= 0) dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        execve(program.c_str(), argv.data(), envp.data());
        const char message[] = "boardsuite: the case program could not be started\n";
        ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
        (void)ignored;
        _exit(127);
    }
    close(out);
    if (in >= 0) close(in);
    if (pid < 0) *error = std::string("cannot start a process: ") + strerror(errno);
    if (pid > 0) setpgid(pid, pid);
    return pid;
}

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

// Every case program in the folder (suite_*), asked for its cases.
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
        if (access(path.c_str(), X_OK) == 0 && !isFolder(path)) programs.push_back(path);
    }
    closedir(dir);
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
            if (!late && secondsNow() - begun > s.deadline) {
                kill(-pid, SIGKILL);
                late = true;
            }
            usleep(2000);
        }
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

bool chosen(const Settings& s, const Case& c)
{
    if (s.patterns.empty()) return true;
    for (const std::string& p : s.patterns)
        if (p == c.family || fnmatch(p.c_str(), c.name.c_str(), 0) == 0) return true;
    return false;
}

std::string signalName(int sig)
{
    const char* name = sigabbrev_np(sig);
    return textFormat("signal %d%s%s", sig, name != nullptr ? " SIG" : "", name != nullptr ? name : "");
}

// One shot's frame against its golden frame.
void judgeShot(const Settings& s, const Case& c, Shot& shot)
{
    const std::string key = c.name + "@" + shot.resolution + ".elrs";
    Frame fresh, golden;
    std::string error;
    if (!readDump(s.work + "/frames/" + key, &fresh, &error)) {
        shot.reason = shot.resolution + ": its frame is unreadable: " + error;
        return;
    }
    const std::string goldenPath = s.golden + "/" + key;
    if (access(goldenPath.c_str(), F_OK) != 0) {
        shot.skipped = true;
        shot.reason = shot.resolution + ": no golden frame " + key;
        return;
    }
    if (!readDump(goldenPath, &golden, &error)) {
        shot.reason = shot.resolution + ": the golden frame is unreadable: " + error;
        return;
    }
    if (golden.width != fresh.width || golden.height != fresh.height) {
        shot.reason = textFormat("%s: the frame is %ux%u, the golden frame %ux%u", shot.resolution.c_str(), fresh.width,
                                 fresh.height, golden.width, golden.height);
        return;
    }
    shot.compared = true;
    for (size_t i = 0; i < fresh.pixels.size(); i++) {
        const unsigned d = levelDifference(golden.pixels[i], fresh.pixels[i]);
        if (d <= c.tolerance) continue;
        if (shot.differing == 0) {
            shot.firstX = (uint32_t)(i % fresh.width);
            shot.firstY = (uint32_t)(i / fresh.width);
            shot.goldenPixel = golden.pixels[i];
            shot.freshPixel = fresh.pixels[i];
        }
        shot.differing++;
        shot.largest = std::max(shot.largest, d);
    }
    shot.pass = shot.differing == 0;
    if (!shot.pass) {
        shot.reason = textFormat("%s: %llu pixels differ beyond %u levels (largest %u); first at %u,%u: golden %s, frame %s",
                                 shot.resolution.c_str(), (unsigned long long)shot.differing, c.tolerance, shot.largest,
                                 shot.firstX, shot.firstY, pixelText(shot.goldenPixel).c_str(),
                                 pixelText(shot.freshPixel).c_str());
    }
}

void judge(const Settings& s, Case& c, const Run& run)
{
    c.output = slurp(s.work + "/" + c.name + ".out");
    c.hung = run.hung;
    if (run.hung) {
        c.verdict = Verdict::Fail;
        c.signal = SIGKILL;
        c.reason = textFormat("did not end within its deadline of %u s; stopped with %s", s.deadline,
                              signalName(SIGKILL).c_str());
        return;
    }
    if (WIFSIGNALED(run.status)) {
        c.verdict = Verdict::Fail;
        c.signal = WTERMSIG(run.status);
        c.reason = "ended by " + signalName(c.signal);
        return;
    }
    c.exitStatus = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
    std::map<std::string, std::string> said; // resolution -> its line
    std::istringstream lines(c.output);
    std::string line;
    for (std::string l; std::getline(lines, l);) {
        for (const char* word : {"drawn ", "skip ", "fail "}) {
            const std::string head = word + c.name + "@";
            if (l.rfind(head, 0) != 0) continue;
            const std::string rest = l.substr(head.size());
            said[rest.substr(0, rest.find_first_of(": "))] = l;
        }
    }
    for (const std::string& r : c.resolutions) {
        Shot shot;
        shot.resolution = r;
        auto it = said.find(r);
        if (it == said.end()) {
            shot.reason = r + ": no frame was drawn";
        } else if (it->second.rfind("skip ", 0) == 0) {
            shot.skipped = true;
            shot.reason = r + ": " + it->second.substr(it->second.find(": ") + 2);
        } else if (it->second.rfind("fail ", 0) == 0) {
            shot.reason = r + ": " + it->second.substr(it->second.find(": ") + 2);
        } else {
            shot.drawn = true;
            if (!s.remake) judgeShot(s, c, shot);
            else shot.pass = true;
        }
        c.shots.push_back(shot);
    }
    bool failed = false, skipped = false;
    std::string firstFail, firstSkip;
    for (const Shot& shot : c.shots) {
        if (!shot.pass && !shot.skipped && !failed) failed = true, firstFail = shot.reason;
        if (shot.skipped && !skipped) skipped = true, firstSkip = shot.reason;
    }
    // A program that failed says why last; its status comes before what it left undrawn.
    if (c.exitStatus != 0) {
        std::string last;
        std::istringstream all(c.output);
        for (std::string l; std::getline(all, l);)
            if (!l.empty()) last = l;
        firstFail = textFormat("exit status %d", c.exitStatus) + (last.empty() ? "" : ": " + last);
        failed = true;
    }
    c.verdict = failed ? Verdict::Fail : skipped ? Verdict::Skip : Verdict::Pass;
    c.reason = failed ? firstFail : skipped ? firstSkip : "";
}

class Progress {
public:
    Progress(size_t total) : total(total), terminal(isatty(STDERR_FILENO)) {}
    void done(size_t finished, const Case& c)
    {
        if (terminal) {
            fprintf(stderr, "\r\033[K[%zu/%zu] %s: %s", finished, total, c.name.c_str(), verdictWord(c.verdict));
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

void runAll(const Settings& s, std::vector<Case*>& cases)
{
    const std::vector<std::string> env = childEnvironment(s);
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
        if (interrupted) {
            for (size_t i = 0; i < next; i++)
                if (!runs[i].done && runs[i].pid > 0) kill(-runs[i].pid, SIGKILL);
        }
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            for (size_t i = 0; i < next; i++) {
                if (runs[i].pid != pid || runs[i].done) continue;
                runs[i].done = true;
                runs[i].status = status;
                cases[i]->seconds = secondsNow() - runs[i].start;
                kill(-pid, SIGKILL); // anything the case left behind in its group
                judge(s, *cases[i], runs[i]);
                running--;
                finished++;
                progress.done(finished, *cases[i]);
            }
            continue;
        }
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
            if (runs[i].done || runs[i].hung || now - runs[i].start < s.deadline) continue;
            runs[i].hung = true;
            kill(-runs[i].pid, SIGKILL);
        }
        usleep(2000);
    }
    progress.clear();
}

bool parseUnsigned(const char* text, unsigned low, unsigned high, unsigned* value)
{
    char* end;
    errno = 0;
    const unsigned long v = strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high || text[0] == '-') return false;
    *value = (unsigned)v;
    return true;
}

// The fresh frames become the golden ones: only when every chosen case drew every frame.
int remake(const Settings& s, const std::vector<Case*>& cases)
{
    for (const Case* c : cases) {
        if (c->verdict == Verdict::Fail) {
            fprintf(stderr, "boardsuite: %s failed (%s); no golden frame was written\n", c->name.c_str(), c->reason.c_str());
            return exitFail;
        }
    }
    unsigned written = 0, changed = 0;
    for (const Case* c : cases) {
        for (const Shot& shot : c->shots) {
            if (!shot.drawn) continue;
            const std::string key = c->name + "@" + shot.resolution + ".elrs";
            const std::string bytes = slurp(s.work + "/frames/" + key);
            if (slurp(s.golden + "/" + key) != bytes) changed++;
            std::string error;
            if (!writeWhole(s.golden + "/" + key, bytes, &error)) {
                fprintf(stderr, "boardsuite: %s\n", error.c_str());
                return exitBad;
            }
            written++;
        }
    }
    printf("boardsuite: %u golden frames written to %s, %u of them new or changed\n", written, s.golden.c_str(), changed);
    return exitPass;
}

void removeWork(const std::string& work)
{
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

} // namespace

int main(int argc, char** argv)
{
    if (getenv(kNestedMark) != nullptr) {
        fprintf(stderr, "boardsuite: started by a program the suite itself runs (%s is set); not running again\n",
                kNestedMark);
        return exitBad;
    }
    Settings s;
    // The case programs have a folder of their own beside the runner: nothing else there is
    // ever started as one.
    s.programs = selfFolder() + "/suite";
    s.golden = BOARDSUITE_GOLDEN_SOURCE;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        auto value = [&](std::string* into) {
            if (i + 1 >= argc) return false;
            *into = argv[++i];
            return true;
        };
        std::string number;
        if (a == "--version") return printVersion("boardsuite");
        if (a == "--help") return usage(), exitPass;
        if (a == "--list") s.list = true;
        else if (a == "--remake") s.remake = true;
        else if (a == "--quick") s.quick = true;
        else if (a == "--programs") { if (!value(&s.programs)) return usage(); }
        else if (a == "--library") { if (!value(&s.library)) return usage(); }
        else if (a == "--golden") { if (!value(&s.golden)) return usage(); }
        else if (a == "--json") { if (!value(&s.json)) return usage(); }
        else if (a == "--junit") { if (!value(&s.junit)) return usage(); }
        else if (a == "--html") { if (!value(&s.html)) return usage(); }
        else if (a == "--jobs") {
            if (!value(&number) || !parseUnsigned(number.c_str(), 1, 1024, &s.jobs)) return usage();
        } else if (a == "--deadline") {
            if (!value(&number) || !parseUnsigned(number.c_str(), 1, 86400, &s.deadline)) return usage();
        } else if (a.rfind("--", 0) == 0) return usage();
        else s.patterns.push_back(a);
    }
    if (s.jobs == 0) s.jobs = (unsigned)std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    if (!isFolder(s.programs)) {
        fprintf(stderr, "boardsuite: --programs %s is no folder\n", s.programs.c_str());
        return exitBad;
    }
    if (!s.library.empty()) {
        struct stat st;
        if (stat(s.library.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            fprintf(stderr, "boardsuite: --library %s is no file\n", s.library.c_str());
            return exitBad;
        }
        s.library = absolute(s.library); // a bare name would be looked up on the library path
    }
    if (s.remake && !isFolder(s.golden) && mkdir(s.golden.c_str(), 0777) != 0) {
        fprintf(stderr, "boardsuite: cannot make %s: %s\n", s.golden.c_str(), strerror(errno));
        return exitBad;
    }
    s.programs = absolute(s.programs);

    std::string tried;
    const std::string work = makeScratchFolder("boardsuite", &tried);
    if (work.empty() || mkdir((work + "/frames").c_str(), 0777) != 0) {
        fprintf(stderr, "boardsuite: cannot make a scratch folder: %s\n", strerror(errno));
        return exitBad;
    }
    s.work = work;
    struct sigaction on = {};
    on.sa_handler = onInterrupt;
    sigaction(SIGINT, &on, nullptr);
    sigaction(SIGTERM, &on, nullptr);
    sigaction(SIGHUP, &on, nullptr);

    std::vector<Case> all;
    std::string error;
    if (!discover(s, &all, &error)) {
        fprintf(stderr, "boardsuite: %s\n", error.c_str());
        removeWork(work);
        return exitBad;
    }
    std::vector<Case*> cases;
    for (Case& c : all) {
        if (!chosen(s, c)) continue;
        if (s.quick && c.resolutions.size() > 1) c.resolutions.resize(1);
        cases.push_back(&c);
    }
    if (cases.empty()) {
        fprintf(stderr, "boardsuite: no case matches\n");
        removeWork(work);
        return exitBad;
    }
    if (s.list) {
        for (const Case* c : cases) {
            printf("%s tolerance %u:", c->name.c_str(), c->tolerance);
            for (const std::string& r : c->resolutions) printf(" %s", r.c_str());
            printf("\n");
        }
        removeWork(work);
        return finishStandardOutput("boardsuite", exitPass);
    }

    const double started = secondsNow();
    char timestamp[32];
    const time_t now = time(nullptr);
    strftime(timestamp, sizeof timestamp, "%Y-%m-%dT%H:%M:%S", gmtime(&now));
    runAll(s, cases);
    Report report{s.library.empty() ? "(the programs' own)" : s.library, s.programs, s.golden, secondsNow() - started,
                  s.jobs, timestamp};
    if (interrupted) {
        removeWork(work);
        fprintf(stderr, "boardsuite: interrupted\n");
        return 130;
    }
    if (s.remake) {
        const int status = remake(s, cases);
        removeWork(work);
        return finishStandardOutput("boardsuite", status);
    }

    size_t pass = 0, fail = 0, skip = 0;
    for (const Case* c : cases) {
        if (c->verdict == Verdict::Pass) pass++;
        if (c->verdict == Verdict::Fail) fail++;
        if (c->verdict == Verdict::Skip) skip++;
        if (c->verdict != Verdict::Pass) printf("%s %s: %s\n", c->verdict == Verdict::Fail ? "FAIL" : "SKIP", c->name.c_str(), c->reason.c_str());
    }
    printf("boardsuite: %zu cases: %zu passed, %zu failed, %zu skipped in %.1f s on %u jobs\n", cases.size(), pass, fail,
           skip, report.seconds, s.jobs);

    std::vector<Case> chosenCases;
    for (const Case* c : cases) chosenCases.push_back(*c);
    bool written = true;
    if (!s.json.empty() && !writeWhole(s.json, jsonReport(report, chosenCases), &error)) written = false;
    if (written && !s.junit.empty() && !writeWhole(s.junit, junitReport(report, chosenCases), &error)) written = false;
    if (written && !s.html.empty() && !writeHtml(s.html, report, chosenCases, work, &error)) written = false;
    removeWork(work);
    if (!written) {
        fprintf(stderr, "boardsuite: %s\n", error.c_str());
        return exitBad;
    }
    return finishStandardOutput("boardsuite", fail > 0 ? exitFail : exitPass);
}
