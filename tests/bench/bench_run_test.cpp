// bench_run_test.cpp - `make bench` runs every benchmark program to its end whatever the ones
// before it found, shows what they print, and ends with one line naming every missed target
// and every program that failed; its exit status is not 0 when there was either. Stand-in
// programs (small shell scripts) play the benchmarks, so nothing here is timed.
#include "tool_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

class BenchRun : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = tool_run::makeFolder("bench_run");
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override
    {
        if (!folder_.empty()) tool_run::removeTree(folder_);
    }

    // A stand-in program: a shell script of these lines.
    std::string program(const std::string& name, const std::string& body)
    {
        const std::string path = folder_ + "/" + name;
        EXPECT_TRUE(tool_run::writeFile(path, "#!/bin/sh\n" + body + "\n"));
        chmod(path.c_str(), 0755);
        return path;
    }

    static std::string lastLine(const std::string& out)
    {
        std::string text = out;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        const size_t newline = text.rfind('\n');
        return newline == std::string::npos ? text : text.substr(newline + 1);
    }

    std::string folder_;
};

TEST_F(BenchRun, EveryProgramRunsAndTheLastLineNamesWhatWasMissed)
{
    const std::string misses = program("misses", "echo 'figures of the first'\n"
                                                 "echo 'targets missed: a, with a comma; b'\n"
                                                 "exit 1");
    const std::string fine = program("fine", "echo 'figures of the second'\n"
                                             "echo 'targets: every one is met'");
    const std::string dies = program("dies", "echo 'figures of the third'\nkill -TERM $$");
    const std::string noProgram = folder_ + "/not-there";
    struct Case {
        std::vector<std::string> programs;
        int status;
        std::string line;
        std::vector<std::string> shown; // in this order
    } cases[] = {
        {{fine}, 0, "bench: every target measured here is met", {"figures of the second"}},
        {{misses, fine}, 1, "bench: targets missed: a, with a comma (misses); b (misses).",
         {"figures of the first", "figures of the second"}},
        // A program that fails, or cannot be started, does not stop the ones after it.
        {{dies, misses, fine}, 2,
         "bench: targets missed: a, with a comma (misses); b (misses). Not run to the end: dies was ended by signal 15.",
         {"figures of the third", "figures of the first", "figures of the second"}},
        {{noProgram, fine}, 2, "bench: Not run to the end: not-there could not be started.", {"figures of the second"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const tool_run::Result r = tool_run::run(BENCH_RUN_PROGRAM, c.programs);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(lastLine(r.out), c.line);
        size_t at = 0;
        for (const std::string& text : c.shown) {
            const size_t found = r.out.find(text, at);
            EXPECT_NE(found, std::string::npos) << "\"" << text << "\" missing or out of order in:\n" << r.out;
            at = found == std::string::npos ? at : found;
        }
    }
}

TEST_F(BenchRun, NoProgramIsAMistake)
{
    const tool_run::Result r = tool_run::run(BENCH_RUN_PROGRAM, {});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: bench_run PROGRAM..."), std::string::npos) << r.err;
}

} // namespace
