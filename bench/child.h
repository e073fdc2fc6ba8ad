// child.h - running a program with its standard output read as it comes, for the programs
// that run others: bench_run runs the benchmarks, peer_bench runs itself once per setting.
#ifndef BENCH_CHILD_H
#define BENCH_CHILD_H

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct ChildEnd {
    bool started = false; // false: no pipe or no process (error says why)
    int status = 0;       // the wait status when it started
    std::string error;
};

// Runs path with args (its name first) and these settings added to its environment; each
// piece of its standard output goes to onOutput as it arrives. Standard error is shared. A
// program that cannot be executed ends with status 127 after saying why on standard error.
ChildEnd runChild(const std::string& path, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& settings,
                  const std::function<void(const char*, size_t)>& onOutput);

} // namespace bench

#endif
