// trishade_run.h - runs the built trishade as a user would (started by process_run.h):
// arguments, a chosen standard input, the board's settings; gives back standard output, the
// exit status and the board's call trace.
#ifndef TRISHADE_RUN_H
#define TRISHADE_RUN_H

#include "process_run.h"

#include <gtest/gtest.h>

#include <ctype.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace trishade_run {

using process_run::Child;
using process_run::closeInput;
using process_run::envOr;
using process_run::finish;
using process_run::Outcome;
using process_run::readLines;
using process_run::readUntil;
using process_run::scratch;
using process_run::sendInput;

inline std::string binary() { return envOr("TRISHADE_BIN", ".") + "/trishade"; }

struct RunPlan {
    std::vector<std::string> args;                           // after the program name
    std::vector<std::pair<std::string, std::string>> env;    // added to a clean board setting
    std::string input;                                       // bytes on standard input
    bool closeInput = true; // false: input stays open (no key ever) until the program ends
    std::string traceName;  // file name in the scratch folder; empty: no trace
};

// The board's settings of the caller's environment are dropped so that every run starts
// from the same board: no window, the default hardware name, the console on. A variable the
// plan sets replaces any other of that name: the program would only ever see the first.
inline process_run::Job jobFor(const RunPlan& plan, const std::string& trace)
{
    process_run::Job job;
    job.program = binary();
    job.args = plan.args;
    for (const auto& [name, value] : plan.env) job.env.push_back(name + "=" + value);
    job.tracePath = trace;
    job.input = process_run::Input::Pipe;
    job.deadlineSeconds = 30;
    return job;
}

inline std::string tracePathFor(const RunPlan& plan)
{
    return plan.traceName.empty() ? "" : scratch() + "/" + plan.traceName;
}

inline std::vector<std::string> cleanEnvironment(const RunPlan& plan, const std::string& trace)
{
    return process_run::environmentFor(jobFor(plan, trace));
}

// What execve takes: the program, its words and its environment, as pointers into strings
// that stay put for as long as the launch lives.
struct Launch {
    std::string program;
    std::vector<std::string> words; // the program's name, then the plan's arguments
    std::vector<std::string> env;
    std::vector<char*> argv, envp;
};

// Readies a run of trishade for the plan, for a test that starts it its own way: a fresh
// trace file, the clean environment, and the vectors execve takes. The launch is filled in
// place, so its pointers stay good.
inline void prepareLaunch(const RunPlan& plan, Child& child, Launch& launch)
{
    child.tracePath = tracePathFor(plan);
    child.deadlineSeconds = 30;
    if (!child.tracePath.empty()) unlink(child.tracePath.c_str());
    launch.env = cleanEnvironment(plan, child.tracePath);
    launch.program = binary();
    launch.words = {launch.program};
    launch.words.insert(launch.words.end(), plan.args.begin(), plan.args.end());
    for (std::string& w : launch.words) launch.argv.push_back(w.data());
    launch.argv.push_back(nullptr);
    for (std::string& e : launch.env) launch.envp.push_back(e.data());
    launch.envp.push_back(nullptr);
}

// Started with standard input a pipe the test writes to.
inline Child spawn(const RunPlan& plan) { return process_run::start(jobFor(plan, tracePathFor(plan))); }

inline Outcome run(const RunPlan& plan)
{
    Outcome result = process_run::run(jobFor(plan, tracePathFor(plan)), plan.input, !plan.closeInput);
    if (!result.spawnError.empty()) result.err = "could not start " + binary() + ": " + result.spawnError;
    return result;
}

// Lines of the trace that begin with prefix.
inline int countPrefix(const std::vector<std::string>& trace, const std::string& prefix)
{
    int n = 0;
    for (const std::string& line : trace)
        if (line.rfind(prefix, 0) == 0) n++;
    return n;
}

inline int firstIndex(const std::vector<std::string>& trace, const std::string& prefix)
{
    for (size_t i = 0; i < trace.size(); i++)
        if (trace[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
}

// The first line of `prefixes` that is not found, in order, after the one before it;
// empty when all are.
inline std::string missingInOrder(const std::vector<std::string>& trace,
                                  const std::vector<std::string>& prefixes)
{
    size_t at = 0;
    for (const std::string& prefix : prefixes) {
        while (at < trace.size() && trace[at].rfind(prefix, 0) != 0) at++;
        if (at == trace.size()) return prefix;
        at++;
    }
    return "";
}

// One call of the trace: its name and, of each argument, the first word (a number, however
// the trace goes on to name it; integers in decimal); what follows the closing parenthesis is
// left out.
struct Call {
    std::string name;
    std::vector<std::string> args;
    std::string line;
};

// The calls of a trace, in order; lines that are not calls (a note, a marker) are skipped.
inline std::vector<Call> callsOf(const std::vector<std::string>& trace)
{
    std::vector<Call> calls;
    for (const std::string& line : trace) {
        size_t open = 0;
        while (open < line.size() && (isalnum((unsigned char)line[open]) || line[open] == '_')) open++;
        if (open == 0 || open >= line.size() || line[open] != '(' || isdigit((unsigned char)line[0])) continue;
        Call call{line.substr(0, open), {}, line};
        int depth = 0;
        bool quoted = false, fresh = true;
        std::string word;
        size_t at = open + 1;
        for (; at < line.size(); at++) {
            const char c = line[at];
            if (quoted) {
                if (c == '\\') at++;
                else if (c == '"') quoted = false;
                if (fresh) word += c;
                continue;
            }
            if (c == '"') quoted = true;
            if (c == '{' || c == '(' || c == '[') depth++;
            if ((c == '}' || c == ']') && depth > 0) depth--;
            if (c == ')' && depth-- == 0) break;
            if (c == ',' && depth == 0) {
                call.args.push_back(word);
                word.clear();
                fresh = true;
                continue;
            }
            if (c == ' ' && depth == 0) {
                if (!word.empty()) fresh = false;
                continue;
            }
            if (fresh) word += c;
        }
        if (!word.empty() || !call.args.empty()) call.args.push_back(word);
        // Integers in decimal, whichever base the trace wrote them in.
        for (std::string& a : call.args) {
            if (a.size() < 3 || a[0] != '0' || (a[1] != 'x' && a[1] != 'X')) continue;
            char* end = nullptr;
            const unsigned long long value = strtoull(a.c_str() + 2, &end, 16);
            if (*end == '\0') a = std::to_string(value);
        }
        calls.push_back(call);
    }
    return calls;
}

// A call as name(first, words, of, its, arguments), for comparing and for messages.
inline std::string brief(const Call& call)
{
    std::string text = call.name + "(";
    for (size_t i = 0; i < call.args.size(); i++) text += (i ? ", " : "") + call.args[i];
    return text + ")";
}

// What grGetString(164) gave, from its trace line `grGetString(164) = "text"`.
inline std::string versionFromTrace(const std::vector<std::string>& trace)
{
    const std::string prefix = "grGetString(164) = \"";
    for (const std::string& line : trace) {
        if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size() && line.back() == '"')
            return line.substr(prefix.size(), line.size() - prefix.size() - 1);
    }
    return "(no version line in the trace)";
}

// Whether this trishade's board has a window display at all; `said` gets what the board wrote.
// Without a reachable display a build with SDL2 says so in other words.
inline bool boardHasWindow(std::string& said)
{
    RunPlan plan;
    plan.args = {"-n", "0"};
    plan.env = {{"SOFTBOARD_DISPLAY", "window"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    const Outcome outcome = run(plan);
    said = outcome.err;
    return outcome.err.find("this build has no window display") == std::string::npos;
}

// A trace file of its own for each run of a test: `group`, the test's name and `what`, every
// character but letters, digits and '-' made a '-'.
inline std::string caseTraceName(const std::string& group, const std::string& what)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = group + "-" + info->name() + "-" + what;
    for (char& c : name)
        if (!isalnum((unsigned char)c) && c != '-') c = '-';
    return name + ".trace";
}

} // namespace trishade_run

#endif
