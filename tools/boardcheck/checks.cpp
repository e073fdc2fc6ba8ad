// checks.cpp - the frame checks: the golden frame, the triangle's corners, the console line.
#include "boardcheck.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <math.h>

#include <algorithm>

#include "testlib/dump_file.h"
#include "common/pixels.h"

namespace boardcheck {

// ---- Frames --------------------------------------------------------------------------------

// The dump reader checks the file whole before anything is decoded.
bool readDump(const std::string& path, Frame* frame, std::string* error)
{
    DumpFile dump;
    if (!dumpFileRead(path.c_str(), &dump, error)) {
        *error = path + ": " + *error;
        return false;
    }
    frame->width = dump.width;
    frame->height = dump.height;
    frame->pixels = dumpFilePixels(dump);
    return true;
}

Rgb rgb8(uint16_t p)
{
    uint8_t c[3];
    pixelRgb8(p, c);
    return {c[0], c[1], c[2]};
}

// ---- The checks ----------------------------------------------------------------------------

const uint16_t background = 0x0000; // trishade clears to colour 0

GoldenResult compareGolden(const Frame& golden, const Frame& fresh, unsigned tolerance)
{
    GoldenResult result;
    if (golden.width != fresh.width || golden.height != fresh.height) {
        result.problem = textFormat("the golden frame is %u x %u, the fresh one %u x %u", golden.width,
                                golden.height, fresh.width, fresh.height);
        return result;
    }
    result.compared = true;
    for (size_t i = 0; i < fresh.pixels.size(); i++) {
        unsigned levels = levelDifference(golden.pixels[i], fresh.pixels[i]);
        result.largest = std::max(result.largest, levels);
        if (levels > tolerance && result.differing++ == 0) {
            result.firstX = (uint32_t)(i % fresh.width);
            result.firstY = (uint32_t)(i / fresh.width);
            result.goldenPixel = golden.pixels[i];
            result.freshPixel = fresh.pixels[i];
        }
    }
    result.pass = result.differing == 0;
    if (!result.pass)
        result.problem = textFormat("%llu %s by more than %u levels (largest %u), first at "
                                "%u,%u: golden %s, fresh %s",
                                (unsigned long long)result.differing,
                                result.differing == 1 ? "pixel differs" : "pixels differ", tolerance, result.largest,
                                result.firstX, result.firstY, pixelText(result.goldenPixel).c_str(),
                                pixelText(result.freshPixel).c_str());
    return result;
}

// The driver's corners as screen fractions, and the channel each is pure in.
struct DriverCorner {
    const char* colour;
    float fx, fy;
    int channel; // 0 red, 1 green, 2 blue
};
const DriverCorner driverCorners[3] = {
    {"red", 0.3f, 0.3f, 0}, {"green", 0.8f, 0.4f, 1}, {"blue", 0.5f, 0.8f, 2}};

// How far around a predicted corner the drawn one is looked for, in pixels; a corner found
// in the window but more than one pixel off is reported with where it was.
const int cornerSearch = 6;
// A pure corner colour: its own channel at least cornerMain, the others at most cornerStray,
// in 8-bit levels. Within a pixel or two of a corner the shading has moved a few levels.
const unsigned cornerMain = 224;
const unsigned cornerStray = 32;

// The pixel a corner ends on is the covered pixel farthest out along the corner's outer
// bisector: no point of the triangle lies farther out in that direction than the corner,
// whatever its angle. A pixel is covered when its centre is; where that is depends on the
// corner's angle as much as on the vertex (a sharp corner may cover no pixel centre for
// more than a pixel), so the expected pixel comes from the same rule applied to the
// predicted triangle, and the drawn one may lie a pixel from it either way, which also
// forgives how the board decides centres that fall exactly on an edge.
struct CornerSearch {
    double px[3], py[3]; // the predicted vertices
    int corner;
    double dx, dy; // the outer bisector
};

bool insidePredicted(const CornerSearch& s, int x, int y)
{
    const double cx = x + 0.5, cy = y + 0.5;
    double area = (s.px[1] - s.px[0]) * (s.py[2] - s.py[0]) - (s.py[1] - s.py[0]) * (s.px[2] - s.px[0]);
    for (int i = 0; i < 3; i++) {
        int j = (i + 1) % 3;
        double edge = (s.px[j] - s.px[i]) * (cy - s.py[i]) - (s.py[j] - s.py[i]) * (cx - s.px[i]);
        if (edge * area < 0) return false;
    }
    return true;
}

// The farthest-out pixel near the corner for which covered(x, y) holds; false when none is.
template <typename Covered>
bool farthestOut(const CornerSearch& s, int width, int height, Covered covered, int* bestX, int* bestY)
{
    const int cx = (int)floor(s.px[s.corner]), cy = (int)floor(s.py[s.corner]);
    double best = -1e30, bestDistance = 1e30;
    bool found = false;
    for (int y = cy - cornerSearch; y <= cy + cornerSearch; y++) {
        for (int x = cx - cornerSearch; x <= cx + cornerSearch; x++) {
            if (x < 0 || y < 0 || x >= width || y >= height || !covered(x, y)) continue;
            double ox = x + 0.5 - s.px[s.corner], oy = y + 0.5 - s.py[s.corner];
            double out = ox * s.dx + oy * s.dy, distance = ox * ox + oy * oy;
            if (out > best + 1e-9 || (out > best - 1e-9 && distance < bestDistance)) {
                best = out;
                bestDistance = distance;
                found = true;
                *bestX = x;
                *bestY = y;
            }
        }
    }
    return found;
}

std::vector<CornerResult> checkCorners(const Frame& frame, float consoleBottom)
{
    const float w = (float)frame.width, h = (float)frame.height;
    CornerSearch search;
    for (int i = 0; i < 3; i++) {
        search.px[i] = driverCorners[i].fx * w; // single precision, as the driver scales
        search.py[i] = driverCorners[i].fy * h;
    }
    std::vector<CornerResult> results;
    for (int i = 0; i < 3; i++) {
        CornerResult result;
        result.colour = driverCorners[i].colour;
        result.predictedX = (float)search.px[i];
        result.predictedY = (float)search.py[i];
        search.corner = i;
        search.dx = search.dy = 0;
        for (int j : {(i + 1) % 3, (i + 2) % 3}) {
            double ex = search.px[j] - search.px[i], ey = search.py[j] - search.py[i];
            double length = sqrt(ex * ex + ey * ey);
            if (length > 0) search.dx -= ex / length, search.dy -= ey / length;
        }
        const int W = (int)frame.width, H = (int)frame.height;
        farthestOut(search, W, H, [&](int x, int y) { return insidePredicted(search, x, y); },
                    &result.expectedX, &result.expectedY);
        // The console's line is not the triangle.
        result.found = farthestOut(search, W, H, [&](int x, int y) {
            return y + 0.5f >= consoleBottom && frame.at(x, y) != background;
        }, &result.foundX, &result.foundY);
        if (!result.found) {
            result.problem = textFormat("%s corner: nothing drawn within %d pixels of %.2f,%.2f",
                                    result.colour, cornerSearch, result.predictedX, result.predictedY);
            results.push_back(result);
            continue;
        }
        result.pixel = frame.at(result.foundX, result.foundY);
        Rgb c = rgb8(result.pixel);
        unsigned channels[3] = {c.r, c.g, c.b};
        bool pure = true;
        for (int k = 0; k < 3; k++) {
            if (k == driverCorners[i].channel ? channels[k] < cornerMain : channels[k] > cornerStray)
                pure = false;
        }
        bool near = result.expectedX >= 0 && abs(result.foundX - result.expectedX) <= 1 &&
                    abs(result.foundY - result.expectedY) <= 1;
        result.pass = pure && near;
        if (!near)
            result.problem = textFormat("%s corner: predicted at %.2f,%.2f, ending on pixel %d,%d; drawn "
                                    "ending on pixel %d,%d", result.colour, result.predictedX,
                                    result.predictedY, result.expectedX, result.expectedY,
                                    result.foundX, result.foundY);
        else if (!pure)
            result.problem = textFormat("%s corner: pixel %d,%d is %s, not pure %s", result.colour,
                                    result.foundX, result.foundY, pixelText(result.pixel).c_str(),
                                    result.colour);
        results.push_back(result);
    }
    return results;
}

const char consoleLine[] = "PRESS A KEY TO QUIT";
const int consoleColumns = 60;
const int consoleRows = 30;

// A pixel of the white console text: bright and grey. The glyphs' soft edges are darker
// greys; the triangle, whose channels add up to 255, is never this.
bool isGlyphPixel(uint16_t p)
{
    Rgb c = rgb8(p);
    unsigned lo = std::min(c.r, std::min(c.g, c.b)), hi = std::max(c.r, std::max(c.g, c.b));
    return lo >= 160 && hi - lo <= 24;
}

// The cells of row 0 as the console places them: a running sum of the cell width in screen
// fractions, scaled to pixels in single precision; a pixel belongs to the cell its centre
// lies in.
ConsoleResult checkConsole(const Frame& frame, float* consoleBottom)
{
    ConsoleResult result;
    const float w = (float)frame.width, h = (float)frame.height;
    const float cellWidth = 1.0f / consoleColumns;
    const float cellHeight = 1.0f / consoleRows;
    const float bottom = cellHeight * h;
    *consoleBottom = bottom;
    float x = 0.0f;
    int blankWithInk = 0;
    std::string firstInk;
    for (int column = 0; column < consoleColumns; column++) {
        const float left = x * w, right = (x + cellWidth) * w;
        x = x + cellWidth;
        const char ch = column < (int)sizeof consoleLine - 1 ? consoleLine[column] : ' ';
        int glyph = 0, drawn = 0;
        for (uint32_t py = 0; py < frame.height && py + 0.5f < bottom; py++) {
            for (uint32_t px = 0; px < frame.width; px++) {
                if (px + 0.5f < left || px + 0.5f >= right) continue;
                uint16_t p = frame.at(px, py);
                if (p != background) drawn++;
                if (isGlyphPixel(p)) glyph++;
                if (ch == ' ' && p != background && firstInk.empty())
                    firstInk = textFormat("pixel %u,%u is %s", px, py, pixelText(p).c_str());
            }
        }
        if (ch != ' ' && glyph == 0)
            result.problems.push_back(textFormat("console: no white glyph pixel in row 0, column %d ('%c')",
                                             column, ch));
        if (ch == ' ' && drawn > 0) blankWithInk++;
        if (ch == ' ' && drawn > 0 && blankWithInk == 1)
            result.problems.push_back(textFormat("console: row 0, column %d should be blank: %s", column,
                                             firstInk.c_str()));
    }
    if (blankWithInk > 1)
        result.problems.push_back(textFormat("console: %d blank cells of row 0 are drawn on", blankWithInk));
    for (uint32_t py = 0; py < frame.height; py++) {
        if (py + 0.5f < bottom) continue;
        for (uint32_t px = 0; px < frame.width; px++) {
            if (isGlyphPixel(frame.at(px, py))) {
                result.problems.push_back(textFormat("console: glyph pixel below row 0, at %u,%u", px, py));
                py = frame.height;
                break;
            }
        }
    }
    result.pass = result.problems.empty();
    return result;
}

} // namespace boardcheck
