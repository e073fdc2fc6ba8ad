// boardsuite_nested_test.cpp - a program in the suite's folder that is no case program and
// starts the suite again must end the run, not multiply it.
#include "tool_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Asked anything, the stand-in starts the suite over its own folder and keeps what that said.
// Its own count of how deep it is keeps a suite that does not refuse from running on for ever.
const char* kLoopingProgram =
    "#!/bin/sh\n"
    "export LOOP_DEPTH=$(( ${LOOP_DEPTH:-0} + 1 ))\n"
    "if [ \"$LOOP_DEPTH\" -gt 2 ]; then touch \"$(dirname \"$0\")/too-deep\"; exit 1; fi\n"
    "\"$SUITE\" --programs \"$(dirname \"$0\")\" --deadline 20 >\"$(dirname \"$0\")/nested.out\" 2>&1\n"
    "echo $? >\"$(dirname \"$0\")/nested.status\"\n"
    "exit 1\n";

TEST(BoardsuiteNested, AProgramThatStartsTheSuiteAgainIsRefusedThere)
{
    const std::string folder = tool_run::makeFolder("boardsuite-nested");
    ASSERT_FALSE(folder.empty());
    const std::string program = folder + "/suite_loop";
    ASSERT_TRUE(tool_run::writeFile(program, kLoopingProgram));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    const std::string suite = tool_run::binDir() + "/boardsuite";
    tool_run::Result r = tool_run::run(suite, {"--programs", folder, "--deadline", "20", "--jobs", "2"},
                                       {"SUITE=" + suite});
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(tool_run::exists(folder + "/too-deep")) << "the suite ran itself again and again";
    EXPECT_EQ(tool_run::slurp(folder + "/nested.status"), "2\n");
    EXPECT_NE(tool_run::slurp(folder + "/nested.out").find("boardsuite: started by a program the suite itself runs"),
              std::string::npos)
        << tool_run::slurp(folder + "/nested.out");
    tool_run::removeTree(folder);
}

} // namespace
