// report.cpp - the results as JSON, as JUnit XML for CI servers, and as an HTML page with the
// frame, the golden frame and their difference side by side.
#include "boardsuite.h"

#include "common/pixels.h"
#include "common/json_text.h"
#include "common/png_rows.h"
#include "testlib/output_file.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace boardsuite {

#ifdef TOOLS_HAVE_PNG
// Lets writeHtml() ask about PNG support in an ordinary condition, while the functions that need
// the library are compiled only where it is there.
const bool havePng = true;
#else
const bool havePng = false;
#endif

namespace {


// Text for XML and HTML: markup characters escaped, control characters XML cannot hold
// dropped (a program's output may carry anything).
std::string xmlText(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        // A refused byte becomes one question mark, so a two-byte UTF-8 character shows as two.
        // Line feed, tab and carriage return stay as they are, which keeps a program's output in
        // lines.
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else if (c == '\'') out += "&apos;";
        else if (c < 0x20 && c != '\n' && c != '\t' && c != '\r') out += '?';
        else if (c >= 0x80) out += '?'; // the programs speak ASCII; anything else is shown as unknown
        else out += (char)c;
    }
    return out;
}

} // namespace

// Builds the text by hand, with the strings from outside passed through jsonString for quoting.
// Keys such as reason, signal and deadline_passed appear just where they apply, so a reader has to
// treat them as optional.
std::string jsonReport(const Report& report, const std::vector<Case>& cases)
{
    size_t counts[3] = {0, 0, 0};
    // The verdict is used as an index, and the slots are read below as passed, failed and skipped.
    // The enum's values must keep that order, here and in the other two reports.
    for (const Case& c : cases) counts[(int)c.verdict]++;
    std::string j = "{\n";
    j += "  \"library\": " + jsonString(report.library) + ",\n";
    j += "  \"programs\": " + jsonString(report.programs) + ",\n";
    j += "  \"golden\": " + jsonString(report.golden) + ",\n";
    j += textFormat("  \"seconds\": %.3f,\n  \"jobs\": %u,\n", report.seconds, report.jobs);
    j += textFormat("  \"passed\": %zu,\n  \"failed\": %zu,\n  \"skipped\": %zu,\n", counts[0], counts[1], counts[2]);
    j += "  \"cases\": [\n";
    for (size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        j += "    {\"name\": " + jsonString(c.name) + ", \"family\": " + jsonString(c.family);
        j += std::string(", \"result\": \"") + verdictWord(c.verdict) + "\"";
        if (!c.reason.empty()) j += ", \"reason\": " + jsonString(c.reason);
        if (c.signal != 0) j += textFormat(", \"signal\": %d", c.signal);
        if (c.hung) j += ", \"deadline_passed\": true";
        j += textFormat(", \"tolerance\": %u, \"seconds\": %.3f, \"frames\": [", c.tolerance, c.seconds);
        for (size_t k = 0; k < c.shots.size(); k++) {
            const Shot& s = c.shots[k];
            // The comma goes before each frame but the first, so an empty list of shots gives a
            // valid empty array.
            j += k ? ", " : "";
            j += "{\"resolution\": " + jsonString(s.resolution);
            // Pass is asked first, then skip; what is left is a failure, including a frame that
            // was not drawn or could not be read.
            j += std::string(", \"result\": \"") + (s.pass ? "pass" : s.skipped ? "skip" : "fail") + "\"";
            // The pixel details mean something only after a comparison that found differences. A
            // failure for another reason, such as a wrong frame size, carries its reason alone.
            if (s.compared && s.differing > 0) {
                j += textFormat(", \"differing\": %llu, \"largest\": %u, \"first\": {\"x\": %u, \"y\": %u, "
                                "\"golden\": \"0x%04X\", \"frame\": \"0x%04X\"}",
                                (unsigned long long)s.differing, s.largest, s.firstX, s.firstY, s.goldenPixel,
                                s.freshPixel);
            }
            if (!s.reason.empty()) j += ", \"reason\": " + jsonString(s.reason);
            j += "}";
        }
        // Closes the frames array and the case; JSON allows no comma after the last case.
        j += i + 1 < cases.size() ? "]},\n" : "]}\n";
    }
    j += "  ]\n}\n";
    return j;
}

// Groups the cases by family, one testsuite for each. The map puts the families in name order, and
// within a family the cases keep the order they came in. The pointers are good while the caller's
// vector stands.
std::string junitReport(const Report& report, const std::vector<Case>& cases)
{
    std::map<std::string, std::vector<const Case*>> families;
    size_t counts[3] = {0, 0, 0};
    double total = 0;
    for (const Case& c : cases) {
        families[c.family].push_back(&c);
        counts[(int)c.verdict]++;
        total += c.seconds;
    }
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // The time here is that of the whole run by the clock, while a testsuite's time adds up its
    // cases. Four cases of 2 s on four jobs give a suite time of 8 s in a run of about 2 s.
    x += textFormat("<testsuites name=\"boardsuite\" tests=\"%zu\" failures=\"%zu\" errors=\"0\" skipped=\"%zu\" "
                    "time=\"%.3f\">\n",
                    cases.size(), counts[1], counts[2], report.seconds);
    (void)total;
    int id = 0;
    for (const auto& [family, members] : families) {
        size_t f = 0, s = 0;
        double seconds = 0;
        for (const Case* c : members) {
            // A comparison adds 1 when true and 0 when false.
            f += c->verdict == Verdict::Fail;
            s += c->verdict == Verdict::Skip;
            seconds += c->seconds;
        }
        x += textFormat("  <testsuite name=\"%s\" id=\"%d\" package=\"boardsuite\" tests=\"%zu\" failures=\"%zu\" "
                        "errors=\"0\" skipped=\"%zu\" time=\"%.3f\" hostname=\"localhost\" timestamp=\"%s\">\n",
                        xmlText(family).c_str(), id++, members.size(), f, s, seconds, report.timestamp.c_str());
        x += "    <properties>\n      <property name=\"library\" value=\"" + xmlText(report.library) + "\"/>\n    </properties>\n";
        for (const Case* c : members) {
            x += textFormat("    <testcase name=\"%s\" classname=\"boardsuite.%s\" time=\"%.3f\"", xmlText(c->name).c_str(),
                            xmlText(family).c_str(), c->seconds);
            // A passed case is closed at once and carries no output; skipped and failed ones go on
            // to include what the program printed.
            if (c->verdict == Verdict::Pass) {
                x += "/>\n";
                continue;
            }
            x += ">\n";
            if (c->verdict == Verdict::Skip) {
                x += "      <skipped message=\"" + xmlText(c->reason) + "\"/>\n";
            } else {
                // The deadline is asked first because a hung case has SIGKILL as its signal too.
                // The type "frame" covers the rest, a nonzero exit status among them.
                const char* type = c->hung ? "deadline" : c->signal != 0 ? "signal" : "frame";
                x += "      <failure message=\"" + xmlText(c->reason) + "\" type=\"" + type + "\">";
                // The message holds the one reason that decided the verdict; the body lists the
                // reason of each shot that has one. A case that hung or died by a signal has no
                // shots, so its body is empty.
                for (const Shot& shot : c->shots)
                    if (!shot.reason.empty()) x += xmlText(shot.reason) + "\n";
                x += "</failure>\n";
            }
            x += "      <system-out>" + xmlText(c->output) + "</system-out>\n";
            x += "    </testcase>\n";
        }
        x += "  </testsuite>\n";
    }
    x += "</testsuites>\n";
    return x;
}

namespace {

#ifdef TOOLS_HAVE_PNG
// Expects rgb to hold width * height * 3 bytes, row after row.
bool writePng(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb,
              std::string* error)
{
    PngBytes bytes;
    PngFailure failure = {};
    if (!pngEncodeRows(width, height, rgb.data(), &bytes, &failure)) {
        // The encoder's buffer belongs to this function and is freed on the failing path as well
        // as after the write.
        free(bytes.data);
        *error = path + ": " + failure.message;
        return false;
    }
    int why = 0;
    // The error number comes back in why rather than in errno, so the free that follows cannot
    // disturb the message.
    const int result = outputWrite(path.c_str(), bytes.data, bytes.size, &why);
    free(bytes.data);
    if (result != OUTPUT_WRITTEN) {
        *error = "cannot write " + path + ": " + strerror(why);
        return false;
    }
    return true;
}

// Spreads the pixels out to three bytes apiece: pixel 2 fills bytes 6 to 8.
bool framePng(const std::string& path, const Frame& frame, std::string* error)
{
    std::vector<uint8_t> rgb(frame.pixels.size() * 3);
    for (size_t i = 0; i < frame.pixels.size(); i++) pixelRgb8(frame.pixels[i], &rgb[3 * i]);
    return writePng(path, frame.width, frame.height, rgb, error);
}
#endif

// The pictures of one frame: always the frame; the golden frame and the difference picture
// where there is a golden frame of its size.
bool shotPictures(const std::string& folder, const std::string& work, const std::string& golden, const Case& c,
                  Shot& shot, std::string* error)
{
#ifdef TOOLS_HAVE_PNG
    const std::string key = c.name + "@" + shot.resolution;
    Frame fresh, gold;
    std::string ignored;
    // A missing frame is no error of the report: the picture name stays empty and writeHtml()
    // leaves the shot out. False is returned only when a picture cannot be made or written.
    if (!shot.drawn || !readDump(work + "/frames/" + key + ".elrs", &fresh, &ignored)) return true;
    shot.framePicture = key + ".frame.png";
    if (!framePng(folder + "/" + shot.framePicture, fresh, error)) return false;
    // judgeShot() sets compared only for two frames of one size, and differencePicture below
    // depends on that, since it gets a single pixel count for both.
    if (!shot.compared || !readDump(golden + "/" + key + ".elrs", &gold, &ignored)) return true;
    shot.goldenPicture = key + ".golden.png";
    if (!framePng(folder + "/" + shot.goldenPicture, gold, error)) return false;
    std::vector<uint8_t> rgb(fresh.pixels.size() * 3);
    // The case's tolerance goes in as well, so the picture can be drawn by the same limit as the
    // verdict.
    differencePicture(gold.pixels.data(), fresh.pixels.data(), fresh.pixels.size(), c.tolerance, rgb.data());
    shot.diffPicture = key + ".diff.png";
    return writePng(folder + "/" + shot.diffPicture, fresh.width, fresh.height, rgb, error);
#else
    (void)folder, (void)work, (void)golden, (void)c, (void)shot, (void)error;
    // With no picture names set, writeHtml() puts out no shot blocks and the page is left with
    // verdicts and reasons.
    return true;
#endif
}

// The class names pass, fail and skip must match verdictWord(), and the only- classes must match
// what the script sets on the body. The raw string ends at the first closing parenthesis followed
// by a double quote, so that pair cannot be used inside.
const char* const style = R"(<style>
body { font-family: sans-serif; margin: 1em; background: #f4f4f4; }
.case { background: #fff; margin: 0.6em 0; padding: 0.5em; border-left: 8px solid #999; }
.case.pass { border-color: #2a2; } .case.fail { border-color: #d22; } .case.skip { border-color: #da2; }
.shot { display: flex; gap: 0.5em; margin: 0.3em 0; }
.shot figure { margin: 0; } .shot img { width: 240px; image-rendering: pixelated; border: 1px solid #888; }
figcaption { font-size: 80%; } .reason { font-family: monospace; }
body.only-pass .case:not(.pass), body.only-fail .case:not(.fail), body.only-skip .case:not(.skip) { display: none; }
</style>)";

// Filtering just changes the body's class and leaves the hiding to the style sheet. The button of
// the current view is disabled, and an unknown word after the # leaves the page unfiltered.
const char* const script = R"(<script>
function show(which) {
  document.body.className = which === 'all' ? '' : 'only-' + which;
  for (const b of document.querySelectorAll('#filter button')) b.disabled = b.dataset.show === which;
}
// A link to index.html#fail (or #skip, #pass) opens the page filtered.
window.addEventListener('DOMContentLoaded', () => {
  const which = location.hash.slice(1);
  if (['pass', 'fail', 'skip'].includes(which)) show(which);
});
</script>)";

} // namespace

// Makes the pictures while it builds the page, then writes index.html last, so a picture that
// fails ends the call before the index is touched. The cases are not const because the picture
// names are stored in their shots.
bool writeHtml(const std::string& folder, const Report& report, std::vector<Case>& cases, const std::string& work,
               std::string* error)
{
    // A folder that is already there is used again, and files of the same name in it are replaced.
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        *error = "cannot make " + folder + ": " + strerror(errno);
        return false;
    }
    size_t counts[3] = {0, 0, 0};
    for (const Case& c : cases) counts[(int)c.verdict]++;
    std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>boardsuite</title>\n";
    h += style;
    h += "\n";
    h += script;
    h += "\n</head>\n<body>\n<h1>boardsuite</h1>\n";
    h += "<p>Library: " + xmlText(report.library) + "<br>Golden frames: " + xmlText(report.golden) + "<br>";
    h += textFormat("%zu cases: %zu passed, %zu failed, %zu skipped in %.1f s on %u jobs</p>\n", cases.size(), counts[0],
                    counts[1], counts[2], report.seconds, report.jobs);
    if (!havePng) h += "<p>This build has no PNG support: the pictures are left out.</p>\n";
    h += "<p id=\"filter\">Show: <button data-show=\"all\" onclick=\"show('all')\" disabled>all</button> "
         "<button data-show=\"fail\" onclick=\"show('fail')\">failed</button> "
         "<button data-show=\"skip\" onclick=\"show('skip')\">skipped</button> "
         "<button data-show=\"pass\" onclick=\"show('pass')\">passed</button></p>\n";
    for (Case& c : cases) {
        // The class drives both the colour and the filter; the id lets a link lead straight to one
        // case.
        h += std::string("<div class=\"case ") + verdictWord(c.verdict) + "\" id=\"" + xmlText(c.name) + "\">\n";
        h += "<h2>" + xmlText(c.name) + ": " + verdictWord(c.verdict) + "</h2>\n";
        if (!c.reason.empty()) h += "<p class=\"reason\">" + xmlText(c.reason) + "</p>\n";
        for (Shot& shot : c.shots) {
            // This must come before the names are looked at below, because it is what fills them
            // in.
            if (!shotPictures(folder, work, report.golden, c, shot, error)) return false;
            if (shot.framePicture.empty()) continue;
            h += "<div class=\"shot\">\n";
            // The file name is given without a folder, since the pictures lie beside index.html
            // and the page can then be moved together with them.
            auto figure = [&](const std::string& file, const std::string& caption) {
                h += "<figure><img src=\"" + xmlText(file) + "\" alt=\"" + xmlText(caption) + "\"><figcaption>" +
                     xmlText(caption) + "</figcaption></figure>\n";
            };
            figure(shot.framePicture, shot.resolution + " frame");
            if (!shot.goldenPicture.empty()) figure(shot.goldenPicture, shot.resolution + " golden frame");
            if (!shot.diffPicture.empty()) figure(shot.diffPicture, shot.resolution + " difference");
            h += "</div>\n";
        }
        h += "</div>\n";
    }
    h += "</body>\n</html>\n";
    return writeWhole(folder + "/index.html", h, error);
}

} // namespace boardsuite
