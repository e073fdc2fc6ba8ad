// output_targets_test.cpp - every program that writes a file (trishade's dump, elrs png and
// diff --out, kpt make, boardcheck --json and --sheet) against every kind of target: a new
// name, files of other modes, links, a device, a FIFO, a full disk, a folder that takes no
// new file, the longest name, and a run ended mid-write. Nothing may be lost, nothing replaced
// that should not be, and no temporary left behind.
//
// As root, permission bits stop nothing, so every run here is made as user nobody then; the
// folders are handed to nobody first.
#include "tool_run.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

const uid_t nobody = 65534;
#ifdef TESTS_HAVE_PNG
const bool havePng = true;
#else
const bool havePng = false;
#endif

std::string bin(const char* program) { return tool_run::binDir() + "/" + program; }
std::string golden(const char* resolution) { return tool_run::sourceDir() + "/tests/golden/" + resolution + ".elrs"; }

std::vector<std::string> listFolder(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Files and folders the runs may write get the runs' owner.
void handOver(const std::string& path)
{
    if (geteuid() == 0 && lchown(path.c_str(), nobody, nobody) != 0) ADD_FAILURE() << "chown " << path << ": " << strerror(errno);
}

// DIR/out, a symlink to `to`; its name is returned.
std::string linkOut(const std::string& dir, const char* to)
{
    const std::string out = dir + "/out";
    EXPECT_EQ(symlink(to, out.c_str()), 0) << out;
    handOver(out);
    return out;
}

void putFile(const std::string& path, const std::string& bytes, mode_t mode)
{
    ASSERT_TRUE(tool_run::writeFile(path, bytes)) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    handOver(path);
}

// The command run by the shell after `prelude` (ulimit, trap), as nobody when the test runs
// as root; `killAfterMs` >= 0 sends SIGTERM that long after the start.
process_run::Outcome runCommand(const std::vector<std::string>& command, const std::string& prelude = "",
                                int killAfterMs = -1)
{
    process_run::Job job;
    job.program = "/bin/sh";
    job.args = {"-c", prelude + "exec \"$@\"", "sh"};
    job.args.insert(job.args.end(), command.begin(), command.end());
    job.input = process_run::Input::DevNull;
    job.unprivileged = true;
    job.defaultSignals = true;
    job.deadlineSeconds = 60;
    if (killAfterMs < 0) return process_run::run(job);
    process_run::Child child = process_run::start(job);
    process_run::Outcome outcome;
    if (child.pid < 0) {
        outcome.spawnError = child.spawnError;
        return outcome;
    }
    timespec pause = {killAfterMs / 1000, (long)(killAfterMs % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
    kill(child.pid, SIGTERM);
    process_run::closeInput(child);
    process_run::finish(child, outcome);
    return outcome;
}

struct Writer {
    const char* name;
    std::function<std::vector<std::string>(const std::string& target)> command;
    // Whether the bytes are a whole output of this writer; exact writers compare with the
    // output of a run into a plain new file.
    std::function<bool(const std::string& bytes)> whole;
    bool exact;
    // Whether the run said it could not write its output.
    std::function<bool(const process_run::Outcome&)> refused;
};

class OutputTargets : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = tool_run::makeFolder("output_targets");
        ASSERT_FALSE(root.empty());
        ASSERT_EQ(chmod(root.c_str(), 0755), 0);
        side = root + "/side";
        ASSERT_EQ(mkdir(side.c_str(), 0777), 0);
        handOver(side);
        // Inputs: a dump, and a picture of it for kpt make.
        dump = golden("320x200");
        picture = root + "/picture.png";
        process_run::Outcome made = runCommand({bin("elrs"), "info", dump});
        if (!made.spawnError.empty()) GTEST_SKIP() << "cannot run the tools as user nobody: " << made.spawnError;
#ifdef TESTS_HAVE_PNG
        made = runCommand({bin("elrs"), "png", dump, side + "/picture.png"});
        ASSERT_EQ(rename((side + "/picture.png").c_str(), picture.c_str()), 0) << made.err;
#else
        printf("built without PNG support: the writers of PNG pictures and kpt make are left out\n");
#endif

        auto isPng = [](const std::string& b) {
            return b.size() > 20 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 &&
                   b.compare(b.size() - 8, 4, "IEND") == 0;
        };
        (void)isPng;
        auto exitFailed = [](const process_run::Outcome& o) { return o.exitCode != 0; };
        const std::string goldenBytes = tool_run::slurp(dump);
        writers = {
            {"trishade -d",
             [&](const std::string& t) { return std::vector<std::string>{bin("trishade"), "-r", "320x200", "-d", t}; },
             [goldenBytes](const std::string& b) { return b == goldenBytes; }, true,
             [](const process_run::Outcome& o) { return o.exitCode != 0 || o.out.find("Cannot open") != std::string::npos; }},
            {"boardcheck --json",
             [&](const std::string& t) {
                 // Two resolutions: even a failed run's results are larger than the limit a
                 // full disk is made of below.
                 std::vector<std::string> command = {bin("boardcheck"), "320x200", "320x240", "--frames", "0", "--json", t};
                 if (havePng) command.insert(command.end(), {"--sheet", side + "/sheet.png"});
                 return command;
             },
             [](const std::string& b) {
                 return b.rfind("{\n", 0) == 0 && b.size() > 3 && b.compare(b.size() - 2, 2, "}\n") == 0 &&
                        b.find("\"resolutions\"") != std::string::npos;
             },
             false, exitFailed},
        };
#ifdef TESTS_HAVE_PNG
        writers.insert(writers.end(), {
            {"elrs png", [&](const std::string& t) { return std::vector<std::string>{bin("elrs"), "png", dump, t}; },
             isPng, true, exitFailed},
            {"elrs diff --out",
             [&](const std::string& t) { return std::vector<std::string>{bin("elrs"), "diff", dump, dump, "--out", t}; },
             isPng, true, exitFailed},
            {"kpt make",
             [&](const std::string& t) {
                 return std::vector<std::string>{bin("kpt"), "make", picture, t, "--format", "rgb565"};
             },
             [](const std::string& b) { return b.size() == 32 + 256 * 256 * 2 && b.compare(0, 4, "KPT1") == 0; }, true,
             exitFailed},
            {"boardcheck --sheet",
             [&](const std::string& t) {
                 return std::vector<std::string>{bin("boardcheck"), "320x200", "--frames", "0", "--json",
                                                 side + "/result.json", "--sheet", t};
             },
             isPng, true, exitFailed},
        });
#endif
    }

    void TearDown() override
    {
        if (!root.empty()) {
            chmod(root.c_str(), 0755);
            for (const std::string& name : listFolder(root)) chmod((root + "/" + name).c_str(), 0755);
            if (!HasFailure()) tool_run::removeTree(root);
        }
    }

    // A fresh folder the runs may write in.
    std::string folder(const std::string& name)
    {
        std::string path = root + "/" + name;
        EXPECT_EQ(mkdir(path.c_str(), 0755), 0) << path;
        handOver(path);
        return path;
    }

    // What the writer puts in a plain new file.
    std::string reference(const Writer& w)
    {
        const std::string dir = folder(std::string("reference-") + std::to_string(references++));
        process_run::Outcome o = runCommand(w.command(dir + "/out"));
        EXPECT_FALSE(w.refused(o)) << w.name << ": " << o.out << o.err;
        std::string bytes = tool_run::slurp(dir + "/out");
        EXPECT_TRUE(w.whole(bytes)) << w.name << ": " << bytes.size() << " bytes";
        return bytes;
    }

    bool isNew(const Writer& w, const std::string& want, const std::string& bytes)
    {
        return w.exact ? bytes == want : w.whole(bytes);
    }

    std::string root, side, dump, picture;
    std::vector<Writer> writers;
    int references = 0;
};

const char oldBytes[] = "the old file, which must not be lost";

mode_t modeOf(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST_F(OutputTargets, EveryWriterTakesEveryTargetAsAPlainOpenWouldAndLosesNothing)
{
    struct Case {
        const char* what;
        // Sets the folder up and returns the target name to write.
        std::function<std::string(const std::string& dir)> setUp;
        bool written; // the output must be there in full; otherwise a failure is reported
        // What else must hold afterwards (the folder's names, modes, the other names).
        std::function<void(const std::string& dir, const std::function<bool(const std::string&)>& isFresh)> check;
    };
    const mode_t mask = umask(022);
    const std::string longest(NAME_MAX, 'n');
    const Case cases[] = {
        {"a new name",
         [](const std::string& d) { return d + "/out"; }, true,
         [](const std::string& d, const auto&) {
             EXPECT_EQ(listFolder(d), std::vector<std::string>{"out"});
             EXPECT_EQ(modeOf(d + "/out") & 07777, 0644u);
         }},
        {"a 0600 file",
         [](const std::string& d) { putFile(d + "/out", oldBytes, 0600); return d + "/out"; }, true,
         [](const std::string& d, const auto&) {
             EXPECT_EQ(listFolder(d), std::vector<std::string>{"out"});
             EXPECT_EQ(modeOf(d + "/out") & 07777, 0600u);
         }},
        {"a 0444 file (refused, kept)",
         [](const std::string& d) { putFile(d + "/out", oldBytes, 0444); return d + "/out"; }, false,
         [](const std::string& d, const auto&) {
             EXPECT_EQ(listFolder(d), std::vector<std::string>{"out"});
             EXPECT_EQ(modeOf(d + "/out") & 07777, 0444u);
         }},
        {"a symlink to a file",
         [](const std::string& d) {
             putFile(d + "/real", oldBytes, 0640);
             return linkOut(d, "real");
         },
         true,
         [](const std::string& d, const auto& isFresh) {
             EXPECT_TRUE(S_ISLNK(modeOf(d + "/out")));
             EXPECT_TRUE(isFresh(tool_run::slurp(d + "/real")));
             EXPECT_EQ(modeOf(d + "/real") & 07777, 0640u);
             EXPECT_EQ(listFolder(d), (std::vector<std::string>{"out", "real"}));
         }},
        {"a dangling symlink",
         [](const std::string& d) { return linkOut(d, "made"); },
         true,
         [](const std::string& d, const auto& isFresh) {
             EXPECT_TRUE(S_ISLNK(modeOf(d + "/out")));
             EXPECT_TRUE(isFresh(tool_run::slurp(d + "/made")));
             EXPECT_EQ(listFolder(d), (std::vector<std::string>{"made", "out"}));
         }},
        {"a hard link",
         [](const std::string& d) {
             putFile(d + "/out", oldBytes, 0644);
             EXPECT_EQ(link((d + "/out").c_str(), (d + "/other").c_str()), 0);
             return d + "/out";
         },
         true,
         [](const std::string& d, const auto& isFresh) {
             // Both names still name one file, and both show the new bytes.
             struct stat a, b;
             ASSERT_EQ(stat((d + "/out").c_str(), &a), 0);
             ASSERT_EQ(stat((d + "/other").c_str(), &b), 0);
             EXPECT_EQ(a.st_ino, b.st_ino);
             EXPECT_TRUE(isFresh(tool_run::slurp(d + "/other")));
             EXPECT_EQ(listFolder(d), (std::vector<std::string>{"other", "out"}));
         }},
        {"a name of 255 bytes",
         [longest](const std::string& d) { return d + "/" + longest; }, true,
         [longest](const std::string& d, const auto&) {
             EXPECT_EQ(listFolder(d), std::vector<std::string>{longest});
         }},
        {"a writable file in a folder that takes no new file",
         [](const std::string& d) {
             putFile(d + "/out", oldBytes, 0666);
             EXPECT_EQ(chmod(d.c_str(), 0555), 0);
             return d + "/out";
         },
         true,
         [](const std::string& d, const auto&) {
             EXPECT_EQ(listFolder(d), std::vector<std::string>{"out"});
             EXPECT_EQ(modeOf(d + "/out") & 07777, 0666u);
         }},
        {"a new name in a folder that takes no new file",
         [](const std::string& d) {
             EXPECT_EQ(chmod(d.c_str(), 0555), 0);
             return d + "/out";
         },
         false, [](const std::string& d, const auto&) { EXPECT_EQ(listFolder(d), std::vector<std::string>{}); }},
        {"a missing folder",
         [](const std::string& d) { return d + "/missing/out"; }, false,
         [](const std::string& d, const auto&) { EXPECT_EQ(listFolder(d), std::vector<std::string>{}); }},
        {"a directory",
         [](const std::string& d) {
             EXPECT_EQ(mkdir((d + "/out").c_str(), 0755), 0);
             return d + "/out";
         },
         false,
         [](const std::string& d, const auto&) {
             EXPECT_TRUE(S_ISDIR(modeOf(d + "/out")));
             EXPECT_EQ(listFolder(d), std::vector<std::string>{"out"});
             EXPECT_EQ(listFolder(d + "/out"), std::vector<std::string>{});
         }},
        {"a device node",
         [](const std::string&) { return std::string("/dev/null"); }, true,
         [](const std::string& d, const auto&) {
             EXPECT_TRUE(S_ISCHR(modeOf("/dev/null")));
             EXPECT_EQ(listFolder(d), std::vector<std::string>{});
         }},
        {"a symlink to a device node",
         [](const std::string& d) { return linkOut(d, "/dev/null"); },
         true,
         [](const std::string& d, const auto&) {
             EXPECT_TRUE(S_ISLNK(modeOf(d + "/out")));
             EXPECT_TRUE(S_ISCHR(modeOf("/dev/null")));
             EXPECT_EQ(listFolder(d), std::vector<std::string>{"out"});
         }},
    };
    umask(mask);

    for (const Writer& w : writers) {
        const std::string fresh = reference(w);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.name) + ", " + c.what);
            const std::string dir = folder("case-" + std::to_string(references++));
            const std::string target = c.setUp(dir);
            const std::string before = S_ISREG(modeOf(target)) ? tool_run::slurp(target) : "";
            const mode_t oldUmask = umask(022);
            process_run::Outcome o = runCommand(w.command(target), "umask 022; ");
            umask(oldUmask);
            chmod(dir.c_str(), 0755);
            ASSERT_TRUE(o.spawnError.empty()) << o.spawnError;
            if (c.written) {
                EXPECT_FALSE(w.refused(o)) << o.out << o.err;
                struct stat st;
                ASSERT_EQ(stat(target.c_str(), &st), 0) << strerror(errno);
                if (S_ISREG(st.st_mode)) {
                    EXPECT_TRUE(isNew(w, fresh, tool_run::slurp(target))) << tool_run::slurp(target).size() << " bytes";
                }
            } else {
                EXPECT_TRUE(w.refused(o)) << o.out << o.err;
                if (S_ISREG(modeOf(target))) {
                    EXPECT_EQ(tool_run::slurp(target), before);
                }
            }
            c.check(dir, [&](const std::string& bytes) { return isNew(w, fresh, bytes); });
        }
    }
}

// A FIFO with a reader takes the output as it comes and stays a FIFO.
TEST_F(OutputTargets, AFifoWithAReaderGetsTheWholeOutput)
{
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        const std::string fresh = reference(w);
        const std::string dir = folder("fifo-" + std::to_string(references++));
        const std::string fifo = dir + "/out";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        handOver(fifo);
        std::string got;
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        std::thread drain([&] {
            // Waits for the writer to open it, then reads to its end.
            char chunk[65536];
            for (int idle = 0; idle < 30000;) {
                ssize_t n = read(reader, chunk, sizeof chunk);
                if (n > 0) {
                    got.append(chunk, (size_t)n);
                    idle = 0;
                } else if (n == 0 && !got.empty()) {
                    break;
                } else {
                    usleep(1000);
                    idle++;
                }
            }
        });
        process_run::Outcome o = runCommand(w.command(fifo));
        drain.join();
        close(reader);
        EXPECT_FALSE(w.refused(o)) << o.out << o.err;
        EXPECT_TRUE(isNew(w, fresh, got)) << got.size() << " bytes";
        EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));
        EXPECT_EQ(listFolder(dir), std::vector<std::string>{"out"});
    }
}

// A file-size limit below the output (a full disk, as far as the writer can tell), with
// SIGXFSZ ignored and at its default: the failure is reported (or the run ends by the
// signal), the old file is kept whole, and no temporary is left. The same for a file written
// in place because its folder takes no temporary.
TEST_F(OutputTargets, AFullDiskKeepsTheOldFileAndLeavesNoTemporary)
{
    for (const Writer& w : writers) {
        for (bool ignored : {true, false}) {
            for (bool inPlace : {false, true}) {
                SCOPED_TRACE(std::string(w.name) + (ignored ? ", SIGXFSZ ignored" : ", SIGXFSZ default") +
                             (inPlace ? ", in place" : ", beside"));
                const std::string dir = folder("full-" + std::to_string(references++));
                putFile(dir + "/out", oldBytes, 0666);
                if (inPlace) {
                    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
                }
                process_run::Outcome o =
                    runCommand(w.command(dir + "/out"), std::string(ignored ? "trap '' XFSZ; " : "") + "ulimit -f 1; ");
                chmod(dir.c_str(), 0755);
                ASSERT_TRUE(o.spawnError.empty()) << o.spawnError;
                EXPECT_TRUE(w.refused(o) || o.signal == SIGXFSZ) << "status " << o.exitCode << " signal " << o.signal << "\n" << o.out << o.err;
                EXPECT_EQ(tool_run::slurp(dir + "/out"), oldBytes);
                EXPECT_EQ(listFolder(dir), std::vector<std::string>{"out"});
            }
        }
    }
}

// A run ended by SIGTERM at any moment leaves the old file or the whole new one, and never a
// temporary. The moments are spread over a whole run's length.
TEST_F(OutputTargets, ARunEndedMidWriteLeavesTheOldFileOrTheWholeNewOne)
{
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        const std::string fresh = reference(w);
        const timespec start = [] { timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t; }();
        reference(w);
        timespec end;
        clock_gettime(CLOCK_MONOTONIC, &end);
        const int runMs = std::max(2, (int)((end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1000000));
        int replaced = 0;
        for (int attempt = 0; attempt < 12; attempt++) {
            const std::string dir = folder("kill-" + std::to_string(references++));
            putFile(dir + "/out", oldBytes, 0644);
            const int at = runMs * attempt / 10;
            process_run::Outcome o = runCommand(w.command(dir + "/out"), "", at);
            ASSERT_TRUE(o.spawnError.empty()) << o.spawnError;
            const std::string now = tool_run::slurp(dir + "/out");
            EXPECT_TRUE(now == oldBytes || isNew(w, fresh, now)) << "killed after " << at << " ms: " << now.size() << " bytes";
            EXPECT_EQ(listFolder(dir), std::vector<std::string>{"out"}) << "killed after " << at << " ms";
            if (now != oldBytes) replaced++;
        }
        printf("%s: %d of 12 runs ended after the new file was in place\n", w.name, replaced);
    }
}

} // namespace

namespace {

// Standard output is output too: a tool that could not write it all fails, with one line
// that says so, whatever it found.
TEST(StandardOutput, AToolWhoseStandardOutputIsLostFails)
{
    const std::string sound = tool_run::sourceDir() + "/fuzz/corpus/fuzz_kpt/rgb565-4x4.kpt";
    struct Case {
        const char* tool;
        std::vector<std::string> command;
    };
    const Case cases[] = {
        {"elrs", {bin("elrs"), "info", golden("320x200")}},
        {"elrs", {bin("elrs"), "diff", golden("320x200"), golden("320x200")}},
        {"kpt", {bin("kpt"), "info", sound}},
        {"boardcheck", {bin("boardcheck"), "320x200", "--frames", "0", "--json", "/dev/null"}},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.command[1]);
        if (c.tool == std::string("boardcheck") && havePng) c.command.insert(c.command.end(), {"--sheet", "/dev/null"});
        // The same run to a sound standard output passes.
        process_run::Outcome fine = runCommand(c.command);
        ASSERT_TRUE(fine.spawnError.empty()) << fine.spawnError;
        EXPECT_EQ(fine.exitCode, 0) << fine.err;
        process_run::Outcome full = runCommand(c.command, "exec >/dev/full; ");
        EXPECT_EQ(full.exitCode, 2) << full.err;
        EXPECT_NE(full.err.find(std::string(c.tool) + ": cannot write standard output: No space left on device"),
                  std::string::npos) << full.err;
    }
}

} // namespace
