// install_test.cpp - the build installed into a fresh prefix is whole and stands on its own:
// a program from outside builds against it with CMake (find_package(tlib)) and with
// pkg-config, and both draw and read back what they should; the installed boardcheck finds
// the installed trishade and golden frames.
#include <gtest/gtest.h>

#include "process/tool_run.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What tests/install/outside/main.cpp prints: green inside its triangle, the cleared
// background in the corner.
const char kOutsideSays[] = "outside: 320x240, pixel 160,100 = 0x07E0, pixel 2,230 = 0x0000\n";

std::string cacheValue(const std::string& cache, const std::string& name)
{
    std::istringstream in(cache);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + ":", 0) != 0) continue;
        size_t equals = line.find('=');
        return equals == std::string::npos ? "" : line.substr(equals + 1);
    }
    return "";
}

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// The first file of that name anywhere under root; "" when there is none.
std::string findUnder(const std::string& root, const std::string& name)
{
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(root, error))
        if (entry.path().filename() == name) return entry.path().string();
    return "";
}

std::string describe(const tool_run::Result& r)
{
    return "status " + std::to_string(r.status) + r.spawnError + "\n" + r.out + r.err;
}

TEST(Install, OutsideProgramsBuildAgainstTheInstalledTree)
{
    const std::string build = fs::path(tool_run::binDir()).parent_path().string();
    const std::string cache = tool_run::slurp(build + "/CMakeCache.txt");
    if (cache.empty() || !tool_run::exists(build + "/cmake_install.cmake"))
        GTEST_SKIP() << "TRISHADE_BIN (" << tool_run::binDir() << ") is not the bin folder of a build";
    // The outside program is built the way the project was: same compiler, same flags (a
    // 32-bit or sanitizer build installs libraries only such a program can link).
    std::string cmake = cacheValue(cache, "CMAKE_COMMAND");
    if (cmake.empty()) cmake = "cmake";
    const std::string compiler = cacheValue(cache, "CMAKE_CXX_COMPILER");
    const std::string cxxFlags = cacheValue(cache, "CMAKE_CXX_FLAGS");
    const std::string linkFlags = cacheValue(cache, "CMAKE_EXE_LINKER_FLAGS");

    const std::string dir = tool_run::makeFolder("install_test");
    ASSERT_FALSE(dir.empty());
    const std::string prefix = dir + "/prefix";

    tool_run::Result r = tool_run::run(cmake, {"--install", build, "--prefix", prefix});
    ASSERT_EQ(r.status, 0) << describe(r);

    for (const char* file : {"bin/trishade", "bin/boardcheck", "bin/elrs", "bin/kpt", "bin/texquad", "bin/spin",
                             "include/trishade/tlib.h", "include/trishade/platform/vexil3x.h",
                             "share/man/man1/trishade.1", "share/man/man1/boardcheck.1", "share/man/man1/elrs.1",
                             "share/man/man1/kpt.1", "share/man/man1/texquad.1", "share/man/man1/spin.1",
                             "share/trishade/golden/640x480.elrs"}) {
        EXPECT_TRUE(tool_run::exists(prefix + "/" + file)) << file;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(prefix + "/share/trishade/golden"), fs::directory_iterator()), 16);
    for (const char* file : {"libvexil3x.so", "libtlib.a", "tlibConfig.cmake"})
        EXPECT_NE(findUnder(prefix, file), "") << file;
    const std::string pc = findUnder(prefix, "tlib.pc");
    ASSERT_NE(pc, "");

    // With CMake: find_package(tlib) through the prefix alone.
    const std::string outside = tool_run::sourceDir() + "/tests/install/outside";
    std::vector<std::string> configure = {"-S", outside, "-B", dir + "/cmake-build", "-DCMAKE_PREFIX_PATH=" + prefix,
                                          "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                                          "-DCMAKE_CXX_FLAGS=" + cxxFlags, "-DCMAKE_EXE_LINKER_FLAGS=" + linkFlags};
    if (!compiler.empty()) configure.push_back("-DCMAKE_CXX_COMPILER=" + compiler);
    r = tool_run::run(cmake, configure);
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(tool_run::slurp(dir + "/cmake-build/CMakeCache.txt").find("tlib_DIR:PATH=" + prefix),
              std::string::npos) << "tlib was found outside the prefix";
    r = tool_run::run(cmake, {"--build", dir + "/cmake-build"});
    ASSERT_EQ(r.status, 0) << describe(r);
    r = tool_run::run(dir + "/cmake-build/outside", {});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, kOutsideSays) << r.err;

    // With pkg-config: the flags it gives are all a compiler needs.
    const std::string pcPath = "PKG_CONFIG_PATH=" + fs::path(pc).parent_path().string();
    r = tool_run::run("pkg-config", {"--cflags", "--libs", "tlib"}, {pcPath});
    ASSERT_EQ(r.status, 0) << "pkg-config (is it installed?) " << describe(r);
    std::vector<std::string> compile = words(cxxFlags);
    compile.push_back(outside + "/main.cpp");
    compile.insert(compile.end(), {"-o", dir + "/pc-outside"});
    for (const std::string& w : words(r.out)) compile.push_back(w);
    for (const std::string& w : words(linkFlags)) compile.push_back(w);
    r = tool_run::run(compiler.empty() ? "g++" : compiler, compile);
    ASSERT_EQ(r.status, 0) << describe(r);
    r = tool_run::run(dir + "/pc-outside", {});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, kOutsideSays) << r.err;

    // The README's pkg-config recipe, pasted into a shell as it stands, with this prefix for
    // its example one. Its g++ has no flags of the build's: only a plain build's libraries link.
    if (cxxFlags.empty() && linkFlags.empty()) {
        const std::string readme = tool_run::slurp(tool_run::sourceDir() + "/README.md");
        const size_t lead = readme.find("\nWith pkg-config");
        ASSERT_NE(lead, std::string::npos) << "no pkg-config recipe in the README";
        std::istringstream lines(readme.substr(readme.find('\n', lead + 1) + 1));
        std::string script, line;
        while (std::getline(lines, line) && (line.empty() ? script.empty() : line.rfind("    ", 0) == 0))
            if (!line.empty()) script += line.substr(4) + "\n";
        ASSERT_NE(script.find("pkg-config"), std::string::npos) << script;
        for (size_t at; (at = script.find("/opt/trishade")) != std::string::npos;)
            script.replace(at, 13, fs::canonical(prefix).string());
        fs::create_directory(dir + "/recipe");
        fs::copy_file(outside + "/main.cpp", dir + "/recipe/myprog.cpp");
        r = tool_run::run("/usr/bin/env", {"-u", "PKG_CONFIG_PATH", "-C", dir + "/recipe", "sh", "-e", "-c", script});
        ASSERT_EQ(r.status, 0) << script << describe(r);
        r = tool_run::run(dir + "/recipe/myprog", {});
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(r.out, kOutsideSays) << r.err;
    }

    // The installed programs run from the prefix, and boardcheck finds the installed frames.
    std::vector<std::string> check = {"320x200", "--frames", "0", "--json", dir + "/check.json"};
#ifdef TESTS_HAVE_PNG
    check.insert(check.end(), {"--sheet", dir + "/check.png"});
#endif
    r = tool_run::run(prefix + "/bin/boardcheck", check);
    EXPECT_EQ(r.status, 0) << describe(r);
    const std::string installed = fs::canonical(prefix).string();
    EXPECT_NE(r.out.find("boardcheck: " + installed + "/bin/trishade, golden frames in " + installed +
                         "/share/trishade/golden,"),
              std::string::npos) << r.out;

    if (!HasFailure()) {
        EXPECT_EQ(tool_run::removeTree(dir), 0);
    }
}

} // namespace
