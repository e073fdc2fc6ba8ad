// result_file.cpp - the results as JSON, written whole.
#include "boardcheck.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>

#include "common/json_text.h"
#include "testlib/output_file.h"

namespace boardcheck {

// ---- The result file -----------------------------------------------------------------------


std::string jsonNumber(double v) { return textFormat("%.6g", v); }

// Builds one element of the "resolutions" array, without a comma or newline after it, since
// writeJson knows whether another follows. Each optional part brings its own trailing comma, and
// "problems", which is always written, comes last without one; so parts can drop out and the JSON
// stays valid. A new key belongs before "problems".
std::string jsonOutcome(const Outcome& o, unsigned tolerance)
{
    std::string j = "    {\n";
    j += "      \"resolution\": " + jsonString(o.resolution.name) + ",\n";
    j += textFormat("      \"width\": %u,\n      \"height\": %u,\n", o.resolution.width, o.resolution.height);
    j += std::string("      \"pass\": ") + (o.pass ? "true" : "false") + ",\n";
    // Without a usable frame the golden, corners and console keys are left out, not written as
    // failures.
    if (o.haveFrame) {
        const GoldenResult& g = o.golden;
        j += std::string("      \"golden\": {\"pass\": ") + (g.pass ? "true" : "false");
        j += textFormat(", \"tolerance\": %u", tolerance);
        // The counts mean something only after a pixel comparison, and "first" only when some
        // pixel differs. Pixels are written as strings because JSON has no hexadecimal numbers.
        if (g.compared) {
            j += textFormat(", \"differing\": %llu, \"largest\": %u", (unsigned long long)g.differing, g.largest);
            if (g.differing > 0)
                j += textFormat(", \"first\": {\"x\": %u, \"y\": %u, \"golden\": \"0x%04X\", \"fresh\": \"0x%04X\"}",
                            g.firstX, g.firstY, g.goldenPixel, g.freshPixel);
        }
        if (!g.problem.empty()) j += ", \"problem\": " + jsonString(g.problem);
        if (!g.picture.empty()) j += ", \"difference\": " + jsonString(g.picture);
        j += "},\n      \"corners\": [\n";
        for (size_t i = 0; i < o.corners.size(); i++) {
            const CornerResult& c = o.corners[i];
            j += std::string("        {\"colour\": \"") + c.colour + "\", \"pass\": " + (c.pass ? "true" : "false");
            j += textFormat(", \"predicted\": {\"x\": %.9g, \"y\": %.9g}", c.predictedX, c.predictedY);
            // A negative expectedX means there is no expected place; only x is tested, so the two
            // coordinates have to be set together.
            if (c.expectedX >= 0) j += textFormat(", \"expected\": {\"x\": %d, \"y\": %d}", c.expectedX, c.expectedY);
            if (c.found) j += textFormat(", \"drawn\": {\"x\": %d, \"y\": %d, \"pixel\": \"0x%04X\"}", c.foundX, c.foundY, c.pixel);
            j += i + 1 < o.corners.size() ? "},\n" : "}\n";
        }
        j += std::string("      ],\n      \"console\": {\"pass\": ") + (o.console.pass ? "true" : "false") + "},\n";
    }
    const Speed& speed = o.speed;
    // An interrupted timing can still hold a median of the runs it finished; asking for o.timed as
    // well keeps that partial figure out and writes null.
    const bool measured = o.timed && speed.measured;
    j += "      \"fps\": " + (measured ? jsonNumber(speed.median) : std::string("null")) + ",\n";
    // Timing that ended without a figure is still written here, with an empty "runs" and its
    // "why", while "fps" is null.
    if (o.timed) {
        j += textFormat("      \"timing\": {\"frames\": %lu, \"runs\": [", speed.frames);
        for (size_t i = 0; i < speed.runs.size(); i++) j += (i ? ", " : "") + jsonNumber(speed.runs[i]);
        j += "]";
        if (measured) j += ", \"low\": " + jsonNumber(speed.low) + ", \"high\": " + jsonNumber(speed.high);
        else j += ", \"why\": " + jsonString(speed.why);
        j += "},\n";
    }
    // Written in every case; the timing seconds are 0 when no timing was done.
    j += "      \"seconds\": {\"first\": " + jsonNumber(o.firstRunSeconds) + ", \"timing\": " +
         jsonNumber(speed.seconds) + "},\n";
    j += "      \"problems\": [";
    for (size_t i = 0; i < o.problems.size(); i++) j += (i ? ", " : "") + jsonString(o.problems[i]);
    j += "]\n    }";
    return j;
}

// Written whole or not at all (testlib/output_file.h), so a reader never sees half a file.
bool writeWhole(const std::string& path, const std::string& text, std::string* error)
{
    // Receives the error number of a failed write, which strerror turns into words below.
    int failure = 0;
    int result = outputWrite(path.c_str(), (const uint8_t*)text.data(), text.size(), &failure);
    if (result == OUTPUT_WRITTEN) return true;
    *error = (result == OUTPUT_CANNOT_OPEN ? "cannot create " : "cannot write ") + path + ": " + strerror(failure);
    return false;
}

// The verdict at the top is the caller's allPass, while the passed and failed counts come from the
// outcomes here. "frames" is null when the plan left the count to be searched for; the count used
// is then in each resolution's own "timing".
bool writeJson(const Settings& settings, const std::vector<Outcome>& outcomes, bool allPass, std::string* error)
{
    std::string j = "{\n";
    j += "  \"trishade\": " + jsonString(settings.trishade) + ",\n";
    j += "  \"golden\": " + jsonString(settings.golden) + ",\n";
    j += textFormat("  \"tolerance\": %u,\n", settings.tolerance);
    if (settings.timing)
        j += textFormat("  \"timing\": {\"seconds\": %s, \"repeats\": %u, \"frames\": %s},\n",
                        jsonNumber(settings.seconds).c_str(), settings.repeats,
                        settings.frames > 0 ? std::to_string(settings.frames).c_str() : "null");
    else
        j += "  \"timing\": null,\n";
    j += std::string("  \"pass\": ") + (allPass ? "true" : "false") + ",\n";
    // count_if returns a signed type; storing it as size_t suits the %zu below.
    size_t passed = std::count_if(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.pass; });
    j += textFormat("  \"passed\": %zu,\n  \"failed\": %zu,\n", passed, outcomes.size() - passed);
    j += "  \"resolutions\": [\n";
    // The comma goes after each element but the last, as JSON allows none before the closing
    // bracket.
    for (size_t i = 0; i < outcomes.size(); i++)
        j += jsonOutcome(outcomes[i], settings.tolerance) + (i + 1 < outcomes.size() ? ",\n" : "\n");
    j += "  ]\n}\n";
    return writeWhole(settings.json, j, error);
}

} // namespace boardcheck
