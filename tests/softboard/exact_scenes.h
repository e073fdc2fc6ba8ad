// exact_scenes.h - random scenes over every state of the board model, drawn by the board
// through its C calls and by the exact reference, and the tally of how they agree.
#ifndef TESTS_SOFTBOARD_EXACT_SCENES_H
#define TESTS_SOFTBOARD_EXACT_SCENES_H

#include "exact_reference.h"

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace exactscene {

// The kinds of state a scene draws with, each the state one of the board's span loops is
// there for, and the rest.
enum Kind {
    kOpaqueRamp,       // iterated or constant colour, written opaque
    kIteratedBlend,    // iterated colour and alpha blended by alpha alone
    kTexturedConstant, // a texture scaled by the constant colour, its alpha the texture's
    kGeneral,          // any state at all
    kKinds
};
const char* kindName(int kind);

using Record = std::array<float, 15>; // one 60-byte vertex record

struct Scene {
    int resolution = 0; // the board's code
    exactref::Setup setup;
    uint32_t clearColour = 0;
    std::vector<std::array<Record, 3>> triangles;
};

// A scene of the kind, from the generator; every slot value a float the reference takes
// exactly.
Scene randomScene(int kind, std::mt19937& random);

// Opens the scene's screen and sets the board to the scene's state through the C calls.
void applyScene(const Scene& scene);
// The state alone, on the screen that is open.
void applyState(const Scene& scene);
// The board's back buffer.
std::vector<uint16_t> readBack(const Scene& scene);

// How the board's pixels compare with the rule's.
struct Tally {
    long triangles = 0, covered = 0;
    long exact = 0;        // the rule's value
    long ambiguous = 0;    // within tolerance of a boundary, the board on either side
    long otherSide = 0;    // of those, where the board took the other side
    long offByOne = 0;     // not allowed, every channel within one level of the rule's value
    long worse = 0;        // not allowed, further off
    long coverage = 0;     // pixels whose coverage differs from the rule's
    std::string firstOff;  // where the first pixel off is, and by how much
    void add(const Tally& t);
    std::string summary() const;
};

// Draws the scene on the board triangle by triangle, each judged by the reference against
// the frame the board had before it; then each triangle's coverage on its own, in a
// constant colour over black. Returns the tally.
Tally drawAndJudge(const Scene& scene, const exactref::Tolerances& tolerances);
// One triangle on the board in the state set, judged against the frame it had before; the
// covered pixels as the reference has them, one flag a pixel, when asked for.
Tally judgeTriangle(const Scene& scene, const std::array<Record, 3>& triangle, const exactref::Tolerances& tolerances,
                    std::vector<bool>* covered = nullptr);

// The scene drawn on the board from a cleared screen, all its triangles; the frame.
std::vector<uint16_t> drawOnBoard(const Scene& scene);

// The driver's triangle at 640 x 480, as trishade draws it.
Scene driverScene();
// Small flat triangles at 640 x 480 whose colours lie a few float steps either side of the
// point where the loops' rounding margin ends, 2^-13 of a level below a boundary: where two
// loops of different arithmetic may round two ways.
Scene marginScene();

// The three channels' levels of a 5-6-5 pixel.
std::array<int, 3> levelsOf(uint16_t p);

} // namespace exactscene

#endif
