// version_test.cpp - every tool answers --version with its own name and the version the build
// was configured with, and does nothing else.
#include <gtest/gtest.h>

#include "process/tool_run.h"

#include <string>

namespace {

TEST(ToolVersion, EveryToolNamesItselfAndTheProjectVersion)
{
    for (const char* tool : {"elrs", "kpt", "boardcheck"}) {
        SCOPED_TRACE(tool);
        tool_run::Result r = tool_run::run(tool_run::binDir() + "/" + tool, {"--version"});
        EXPECT_EQ(r.spawnError, "");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string(tool) + " (trishade) " TRISHADE_VERSION "\n");
        EXPECT_EQ(r.err, "");
    }
}

} // namespace
