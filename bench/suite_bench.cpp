// suite_bench.cpp - the board suite's run time: every case of boardsuite on all cores, and,
// as its baseline in the same run, one run of trishade dumping its first frame. Printed as
// seconds each and the suite's time as a multiple of trishade's.
#include "bench/bench_report.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const std::string bin = TRISHADE_BIN_DIR;

// Runs a program with its output discarded and no window; false when it did not succeed.
bool runQuietly(const std::vector<std::string>& words)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        setenv("SOFTBOARD_DISPLAY", "none", 1);
        std::vector<char*> argv;
        for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void suiteAllCores(benchmark::State& state)
{
    for (auto _ : state)
        if (!runQuietly({bin + "/boardsuite"})) state.SkipWithError("boardsuite failed");
}

void trishadeOneRun(benchmark::State& state)
{
    const std::string dump = "/tmp/suite_bench_trishade.elrs";
    for (auto _ : state)
        if (!runQuietly({bin + "/trishade", "-d", dump})) state.SkipWithError("trishade failed");
    unlink(dump.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    bench::configure(benchmark::RegisterBenchmark("SuiteAllCores", suiteAllCores));
    bench::configure(benchmark::RegisterBenchmark("TrishadeOneRun", trishadeOneRun));
    const bench::Figures figures = bench::runBenchmarks(argc, argv, true);
    const double suite = figures.seconds("SuiteAllCores"), one = figures.seconds("TrishadeOneRun");
    if (suite > 0 && one > 0) {
        bench::printTable("The board suite on all cores", {{"run", "seconds", "against one trishade run"},
                                                           {"boardsuite, every case", bench::fixed(suite, 3), bench::times(suite / one)},
                                                           {"trishade -d, one frame", bench::fixed(one, 4), "1x"}});
    }
    // No speed is set for the suite, but a run that failed must not pass for a figure.
    return bench::finishRun({}, {&figures});
}
