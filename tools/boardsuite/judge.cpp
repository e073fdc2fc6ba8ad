// judge.cpp - boardsuite's verdicts: each case's process end, its output's lines and each of
// its frames against the golden frame, within the case's tolerance; and the golden frames
// made anew from a run where every case drew.
#include "boardsuite.h"

#include "common/pixels.h"
#include "testlib/output_file.h"

#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace boardsuite {

// The words double as CSS class names and filter names in the HTML page and as result values in
// the JSON, so changing one means changing the style and script in report.cpp too.
const char* verdictWord(Verdict v) { return v == Verdict::Pass ? "pass" : v == Verdict::Fail ? "fail" : "skip"; }

// Returns false with a message naming the path; error is left untouched on success, so a caller
// can pass the same string through several writes and print it after the first failure.
bool writeWhole(const std::string& path, const std::string& text, std::string* error)
{
    int failure = 0;
    const int result = outputWrite(path.c_str(), (const uint8_t*)text.data(), text.size(), &failure);
    if (result == OUTPUT_WRITTEN) return true;
    *error = (result == OUTPUT_CANNOT_OPEN ? "cannot create " : "cannot write ") + path + ": " + strerror(failure);
    return false;
}

// The frame is filled after the whole dump has been read, so a failed read leaves it as it was and
// puts the reason in error.
bool readDump(const std::string& path, Frame* frame, std::string* error)
{
    DumpFile dump;
    if (!dumpFileRead(path.c_str(), &dump, error)) return false;
    frame->width = dump.width;
    frame->height = dump.height;
    frame->pixels = dumpFilePixels(dump);
    return true;
}

namespace {

std::string signalName(int sig)
{
    // sigabbrev_np gives the name without its prefix, and null for a number it has no name for: 9
    // becomes "signal 9 SIGKILL", while a real-time signal such as 40 stays "signal 40".
    const char* name = sigabbrev_np(sig);
    return textFormat("signal %d%s%s", sig, name != nullptr ? " SIG" : "", name != nullptr ? name : "");
}

// One shot's frame against its golden frame.
void judgeShot(const Settings& s, const Case& c, Shot& shot)
{
    // The case, an at sign and the resolution make the file name, the same in the scratch frames
    // folder and in the golden folder; remake() and shotPictures() build it the same way.
    const std::string key = c.name + "@" + shot.resolution + ".elrs";
    Frame fresh, golden;
    std::string error;
    if (!readDump(s.work + "/frames/" + key, &fresh, &error)) {
        shot.reason = shot.resolution + ": its frame is unreadable: " + error;
        return;
    }
    const std::string goldenPath = s.golden + "/" + key;
    // A golden frame that does not exist makes the shot a skip, while one that exists but cannot
    // be read is a failure. Without this test first, readDump would report both the same way.
    if (access(goldenPath.c_str(), F_OK) != 0) {
        shot.skipped = true;
        shot.reason = shot.resolution + ": no golden frame " + key;
        return;
    }
    if (!readDump(goldenPath, &golden, &error)) {
        shot.reason = shot.resolution + ": the golden frame is unreadable: " + error;
        return;
    }
    // The loop below walks both pixel arrays with one index, so the sizes must agree before it
    // starts.
    if (golden.width != fresh.width || golden.height != fresh.height) {
        shot.reason = textFormat("%s: the frame is %ux%u, the golden frame %ux%u", shot.resolution.c_str(), fresh.width,
                                 fresh.height, golden.width, golden.height);
        return;
    }
    // Set once both frames are read and have one size. The reports rely on it before they give
    // pixel differences or draw a difference picture.
    shot.compared = true;
    for (size_t i = 0; i < fresh.pixels.size(); i++) {
        const unsigned d = levelDifference(golden.pixels[i], fresh.pixels[i]);
        // The tolerance is inclusive: with a tolerance of 2, a difference of 2 levels passes and
        // one of 3 is counted.
        if (d <= c.tolerance) continue;
        // The count is still zero at the first differing pixel, so its place and both values are
        // kept once. In a frame 240 wide, index 1000 is x 1000 % 240 = 40 and y 1000 / 240 = 4.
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

} // namespace

// Called after the process has been reaped. A case that hung or died by a signal returns early
// with no shots, so the reports show its reason and output but no frames.
void judge(const Settings& s, Case& c, const Run& run)
{
    c.output = slurp(s.work + "/" + c.name + ".out");
    c.hung = run.hung;
    // Tested before the wait status, because the runner stops a late case with SIGKILL and its
    // status would otherwise read as an ordinary death by signal.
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
        // For case draw.lines, the line "skip draw.lines@320x240: no such mode" has the head "skip
        // draw.lines@" and is filed under 320x240, the text up to the first colon or space. Lines
        // with another start are passed over, and a later line for the same resolution replaces an
        // earlier one.
        for (const char* word : {"drawn ", "skip ", "fail "}) {
            const std::string head = word + c.name + "@";
            if (l.rfind(head, 0) != 0) continue;
            const std::string rest = l.substr(head.size());
            said[rest.substr(0, rest.find_first_of(": "))] = l;
        }
    }
    // Goes by the resolutions the case is expected to draw, not by what it printed, so a
    // resolution it kept silent about becomes a failure.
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
            // When golden frames are being remade, the old ones have no say: a drawn frame counts
            // as passed.
            if (!s.remake) judgeShot(s, c, shot);
            else shot.pass = true;
        }
        c.shots.push_back(shot);
    }
    bool failed = false, skipped = false;
    std::string firstFail, firstSkip;
    for (const Shot& shot : c.shots) {
        // The first failing and the first skipped shot give the case its reason, and a failure
        // outranks a skip whatever their order.
        if (!shot.pass && !shot.skipped && !failed) failed = true, firstFail = shot.reason;
        if (shot.skipped && !skipped) skipped = true, firstSkip = shot.reason;
    }
    // A program that failed says why last; its status comes before what it left undrawn.
    if (c.exitStatus != 0) {
        // A nonzero exit status fails the case even if its frames all match. With status 3 and a
        // last non-empty line "out of memory", the reason is "exit status 3: out of memory".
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

// Failures are looked for across the whole list before the first write, so one failed case leaves
// the golden folder as it was. Skipped cases do not stop it.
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
            // slurp gives an empty string for a missing file, so a new golden frame counts as
            // changed. The old file has to be read before writeWhole replaces it.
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

} // namespace boardsuite
