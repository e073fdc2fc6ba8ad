// geometry_test.cpp - tlib's matrices, vertex transform and projection, checked to the bit.
//
// Expected values are bit patterns worked out apart from the library: exact rationals
// rounded by hand to float (double sums emulated left to right), cos and sin at 120 digits.
// A NaN computed from an infinity or a NaN carries whatever payload the processor gives it,
// so such a result is only required to be a NaN; attr floats are copied, never computed, and
// must keep their bits exactly, signalling NaNs included.
#include "testlib/tlib.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

uint32_t bitsOf(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

float fromBits(uint32_t bits)
{
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

// An expected result that may be any NaN.
const uint32_t anyNaN = 0xFFFFFFFFu;

const uint32_t one = 0x3F800000u;

std::string show(uint32_t bits)
{
    char text[48];
    snprintf(text, sizeof text, "0x%08x (%.9g)", bits, (double)fromBits(bits));
    return text;
}

bool matches(uint32_t expected, float actual)
{
    return expected == anyNaN ? isnan(actual) : bitsOf(actual) == expected;
}

void expectBits(uint32_t expected, float actual, const std::string& where)
{
    EXPECT_TRUE(matches(expected, actual))
        << where << ": expected " << (expected == anyNaN ? std::string("a NaN") : show(expected))
        << ", observed " << show(bitsOf(actual));
}

// Attribute floats that arithmetic would spoil: signalling NaNs (positive and negative), a
// quiet NaN with a payload, -0, the smallest subnormal, an infinity. Each vertex gets them
// rotated by its own seed, so records that trade attributes show up too.
const uint32_t attrPatterns[6] = {0x7F800001u, 0xFFBFFFFFu, 0x7FC12345u,
                                  0x80000000u, 0x00000001u, 0x7F800000u};

uint32_t attrBits(int seed, int k) { return attrPatterns[(k + seed) % 6]; }

ModelVertex vertex(float x, float y, float z, float w, int seed = 0)
{
    ModelVertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.w = w;
    for (int k = 0; k < 6; k++) {
        const uint32_t bits = attrBits(seed, k);
        memcpy(&v.attr[k], &bits, sizeof bits);
    }
    return v;
}

void expectAttrKept(const ModelVertex& v, int seed, const std::string& where)
{
    for (int k = 0; k < 6; k++) {
        uint32_t bits;
        memcpy(&bits, &v.attr[k], sizeof bits);
        EXPECT_EQ(bits, attrBits(seed, k))
            << where << ": attr[" << k << "] expected " << show(attrBits(seed, k))
            << ", observed " << show(bits);
    }
}

void expectVertex(const uint32_t expected[4], const ModelVertex& v, int seed,
                  const std::string& where)
{
    expectBits(expected[0], v.x, where + " x");
    expectBits(expected[1], v.y, where + " y");
    expectBits(expected[2], v.z, where + " z");
    expectBits(expected[3], v.w, where + " w");
    expectAttrKept(v, seed, where);
}

Matrix4 matrixFromBits(const uint32_t bits[16])
{
    Matrix4 matrix;
    for (int cell = 0; cell < 16; cell++) matrix.m[cell] = fromBits(bits[cell]);
    return matrix;
}

// The current matrix is private; its values show as the images of the four unit row
// vectors (row i is e_i times the matrix). A zero cell reads back as +0 whatever its sign,
// so readings are compared by value.
Matrix4 currentValues()
{
    ModelVertex units[4];
    for (int row = 0; row < 4; row++) {
        units[row] = vertex(row == 0, row == 1, row == 2, row == 3);
    }
    ModelVertex images[4];
    tlTransformVertices(images, units, 4);
    Matrix4 values;
    for (int row = 0; row < 4; row++) {
        values.m[4 * row + 0] = images[row].x;
        values.m[4 * row + 1] = images[row].y;
        values.m[4 * row + 2] = images[row].z;
        values.m[4 * row + 3] = images[row].w;
    }
    return values;
}

void expectValues(const Matrix4& expected, const Matrix4& actual, const std::string& what)
{
    for (int cell = 0; cell < 16; cell++) {
        EXPECT_EQ(expected.m[cell], actual.m[cell])
            << what << " cell " << cell << ": expected " << show(bitsOf(expected.m[cell]))
            << ", observed " << show(bitsOf(actual.m[cell]));
    }
}

void expectMatrixBits(const uint32_t expected[16], const Matrix4* actual, const std::string& what)
{
    for (int cell = 0; cell < 16; cell++) {
        expectBits(expected[cell], actual->m[cell], what + " cell " + std::to_string(cell));
    }
}

// ---- The current matrix at program start ---------------------------------------------------

// Runs in a fresh process (the death test re-runs this binary for this one test), as every
// other test here changes the current matrix. Reports what it saw on standard error.
[[noreturn]] void checkZeroStartAndExit()
{
    int faults = 0;
    const ModelVertex points[3] = {vertex(1, 2, 3, 1, 0), vertex(-4, 0.5f, 1e30f, 7, 1),
                                   vertex(0, 0, 0, 0, 2)};
    for (int pass = 0; pass < 2; pass++) {
        ModelVertex out[3];
        tlTransformVertices(out, points, 3);
        for (int i = 0; i < 3; i++) {
            if (out[i].x != 0 || out[i].y != 0 || out[i].z != 0 || out[i].w != 0 ||
                memcmp(out[i].attr, points[i].attr, sizeof out[i].attr) != 0) {
                fprintf(stderr, "pass %d point %d: (%g, %g, %g, %g), attr %s\n", pass, i,
                        (double)out[i].x, (double)out[i].y, (double)out[i].z, (double)out[i].w,
                        memcmp(out[i].attr, points[i].attr, sizeof out[i].attr) ? "changed"
                                                                                 : "kept");
                faults++;
            }
        }
        // A finite argument leaves a zero matrix zero.
        tlMultMatrix(tlTranslation(5, 6, 7));
        tlMultMatrix(tlXRotation(30));
    }
    _exit(faults == 0 ? 0 : 1);
}

TEST(GeometryStart, CurrentMatrixIsZeroBeforeTheFirstSet)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checkZeroStartAndExit(), ::testing::ExitedWithCode(0), "");
}

// ---- Builders ---------------------------------------------------------------------------

typedef Matrix4* (*RotationBuilder)(float);

// The cells of each rotation: c, s, S for -s (s with its sign flipped), 1, 0.
const char xPattern[] = "1000" "0cs0" "0Sc0" "0001";
const char yPattern[] = "c0S0" "0100" "s0c0" "0001";
const char zPattern[] = "cs00" "Sc00" "0010" "0001";

struct RotationCase {
    const char* name;
    RotationBuilder builder;
    const char* pattern;
    float degrees;
    uint32_t c;
    uint32_t s;
};

const RotationCase rotationCases[] = {
    // sin 0 = +0, so element 9 holds -0.0 and the matrix is the identity only in value.
    {"x 0", tlXRotation, xPattern, 0, 0x3F800000u, 0x00000000u},
    {"x 30", tlXRotation, xPattern, 30, 0x3F5DB3DBu, 0x3EFFFFF5u},
    {"x 60", tlXRotation, xPattern, 60, 0x3F00000Bu, 0x3F5DB3D1u},
    {"y 45", tlYRotation, yPattern, 45, 0x3F3504FAu, 0x3F3504ECu},
    {"y -30", tlYRotation, yPattern, -30, 0x3F5DB3DBu, 0xBEFFFFF5u},
    // The constant lies below pi/180: c = 1.18563441e-6, not 0; s rounds to exactly 1.
    {"z 90", tlZRotation, zPattern, 90, 0x359F2217u, 0x3F800000u},
    // Not reduced to 0 degrees first: s = -4.74253763e-6.
    {"z 360", tlZRotation, zPattern, 360, 0x3F800000u, 0xB69F2217u},
};

TEST(GeometryBuilders, RotationsHoldTheRoundedCosineAndSine)
{
    for (const RotationCase& rc : rotationCases) {
        uint32_t expected[16];
        for (int cell = 0; cell < 16; cell++) {
            switch (rc.pattern[cell]) {
            case '1': expected[cell] = one; break;
            case 'c': expected[cell] = rc.c; break;
            case 's': expected[cell] = rc.s; break;
            case 'S': expected[cell] = rc.s ^ 0x80000000u; break;
            default: expected[cell] = 0x00000000u; break;
            }
        }
        expectMatrixBits(expected, rc.builder(rc.degrees), rc.name);
    }
}

TEST(GeometryBuilders, XRotationOfZeroIsTheIdentityWithANegativeZero)
{
    const Matrix4* rotation = tlXRotation(0);
    const Matrix4* identity = tlIdentity();
    for (int cell = 0; cell < 16; cell++) EXPECT_EQ(identity->m[cell], rotation->m[cell]) << cell;
    EXPECT_EQ(bitsOf(rotation->m[9]), 0x80000000u);
}

TEST(GeometryBuilders, IdentityAndTranslationCells)
{
    const uint32_t identity[16] = {one, 0, 0, 0, 0, one, 0, 0, 0, 0, one, 0, 0, 0, 0, one};
    expectMatrixBits(identity, tlIdentity(), "identity");

    // Offsets stored byte for byte, a signalling NaN and a subnormal included.
    const uint32_t offsets[][3] = {
        {0x3F800000u, 0xC0000000u, 0x40400000u},
        {0x7F800001u, 0x80000000u, 0x00000001u},
        {0xFF800000u, 0x7FC00001u, 0x7F7FFFFFu},
    };
    for (const auto& offset : offsets) {
        uint32_t expected[16];
        memcpy(expected, identity, sizeof expected);
        expected[12] = offset[0];
        expected[13] = offset[1];
        expected[14] = offset[2];
        const Matrix4* translation =
            tlTranslation(fromBits(offset[0]), fromBits(offset[1]), fromBits(offset[2]));
        for (int cell = 0; cell < 16; cell++) {
            uint32_t bits;
            memcpy(&bits, &translation->m[cell], sizeof bits);
            EXPECT_EQ(bits, expected[cell]) << "translation " << show(offset[0]) << " cell " << cell;
        }
    }
}

TEST(GeometryBuilders, EachBuilderRewritesOnlyItsOwnMatrix)
{
    Matrix4* p = tlXRotation(30);
    Matrix4* q = tlXRotation(60);
    EXPECT_EQ(p, q);
    const uint32_t sixty[16] = {one, 0, 0, 0, 0, 0x3F00000Bu, 0x3F5DB3D1u, 0, 0, 0xBF5DB3D1u,
                                0x3F00000Bu, 0, 0, 0, 0, one};
    expectMatrixBits(sixty, p, "x 60 through the first pointer");

    Matrix4* others[4] = {tlYRotation(30), tlZRotation(30), tlIdentity(), tlTranslation(1, 2, 3)};
    expectMatrixBits(sixty, p, "x 60 after the other builders");
    for (int i = 0; i < 4; i++) {
        EXPECT_NE(others[i], p) << i;
        for (int j = 0; j < i; j++) EXPECT_NE(others[i], others[j]) << i << " " << j;
    }

    // A new call rewrites every cell, undoing what a caller wrote through the pointer.
    for (float& cell : p->m) cell = 42.0f;
    for (float& cell : others[2]->m) cell = 42.0f;
    expectMatrixBits(sixty, tlXRotation(60), "x 60 after scribbling");
    const uint32_t identity[16] = {one, 0, 0, 0, 0, one, 0, 0, 0, 0, one, 0, 0, 0, 0, one};
    expectMatrixBits(identity, tlIdentity(), "identity after scribbling");
}

// ---- The current matrix ---------------------------------------------------------------

// A x B with cells chosen so that a wrong evaluation shows (e = 2^-12):
//   cell 0: (1+e)(1+e) + e*e = 1 + 2^-11 + 2^-23 exactly in double, 0x3F801001; products
//           rounded to float first, or a float sum, tie to 0x3F801000.
//   cell 6: 1 + 2^60 - 2^60 + 0 left to right in double is 0, the 1 absorbed by 2^60; a
//           wider sum (x87) or another order gives 1.
const uint32_t matrixA[16] = {0x3F800800u, 0x39800000u, 0,           0,
                              0x3F800000u, 0x4E800000u, 0xCE800000u, 0,
                              0,           0,           0x3F800000u, 0,
                              0x40400000u, 0x40A00000u, 0x40E00000u, 0x3F800000u};
const uint32_t matrixB[16] = {0x3F800800u, 0,           0x3F800000u, 0,
                              0x39800000u, 0x3F800000u, 0x4E800000u, 0,
                              0,           0,           0x4E800000u, 0,
                              0,           0,           0,           0x3F800000u};
const uint32_t productAB[16] = {0x3F801001u, 0x39800000u, 0x48800020u, 0,
                                0x48800020u, 0x4E800000u, 0x00000000u, 0,
                                0,           0,           0x4E800000u, 0,
                                0x40402000u, 0x40A00000u, 0x50400000u, 0x3F800000u};

TEST(GeometryCurrentMatrix, SetCopiesTheArgument)
{
    Matrix4 a = matrixFromBits(matrixA);
    tlSetMatrix(&a);
    a.m[0] = 99.0f;
    expectValues(matrixFromBits(matrixA), currentValues(), "after changing the argument");

    tlSetMatrix(tlXRotation(30));
    const Matrix4 thirty = *tlXRotation(30);
    tlXRotation(60);
    expectValues(thirty, currentValues(), "after the builder's next call");
}

TEST(GeometryCurrentMatrix, MultiplySumsInDoubleLeftToRight)
{
    const Matrix4 a = matrixFromBits(matrixA);
    const Matrix4 b = matrixFromBits(matrixB);
    tlSetMatrix(&a);
    tlMultMatrix(&b);
    expectValues(matrixFromBits(productAB), currentValues(), "A x B");
}

TEST(GeometryCurrentMatrix, TranslationActsBeforeTheRotationAfterIt)
{
    tlSetMatrix(tlTranslation(1, 0, 0));
    tlMultMatrix(tlZRotation(90));
    const ModelVertex origin = vertex(0, 0, 0, 1, 3);
    ModelVertex moved;
    tlTransformVertices(&moved, &origin, 1);
    // (1, 0, 0) turned by 90 degrees about z: (c, s, 0) with c = 1.19e-6 and s = 1.
    const uint32_t expected[4] = {0x359F2217u, one, 0x00000000u, one};
    expectVertex(expected, moved, 3, "origin");
}

TEST(GeometryCurrentMatrix, MultiplyingByTheIdentityKeepsTheValues)
{
    const uint32_t cells[16] = {0x3DCCCCCDu, 0xC06CCCCDu, 0x0DA24260u, 0x4C77FFFCu,
                                0x3F5DB3DBu, 0x007FFFFFu, 0xFF7FFFFFu, 0x3EFFFFF5u,
                                0xBF800001u, 0x40490FDBu, 0x3F800000u, 0x47C35000u,
                                0xC2F6E979u, 0x3A83126Fu, 0x00000001u, 0x3F800000u};
    const Matrix4 start = matrixFromBits(cells);
    tlSetMatrix(&start);
    tlMultMatrix(tlIdentity());
    expectValues(start, currentValues(), "after multiplying by the identity");
}

// ---- Transform and projection ---------------------------------------------------------

typedef void (*VertexOperation)(ModelVertex*, const ModelVertex*, uint32_t);

struct VertexCase {
    const char* name;
    float x, y, z, w;
    uint32_t expected[4];
};

void runCases(VertexOperation operation, const VertexCase* cases, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const int seed = (int)(i % 6);
        const ModelVertex in = vertex(cases[i].x, cases[i].y, cases[i].z, cases[i].w, seed);
        ModelVertex out;
        operation(&out, &in, 1);
        expectVertex(cases[i].expected, out, seed, cases[i].name);
    }
}

const float e12 = 1.0f / 4096.0f;
const float p30 = 1073741824.0f; // 2^30

// Rows of A through B are the rows of A x B: the same one-rounding rule, vector by vector.
const VertexCase transformCases[] = {
    {"exact products", 1 + e12, e12, 0, 0, {0x3F801001u, 0x39800000u, 0x48800020u, 0}},
    {"left to right", 1, p30, -p30, 0, {0x48800020u, 0x4E800000u, 0x00000000u, 0}},
    {"with w", 3, 5, 7, 1, {0x40402000u, 0x40A00000u, 0x50400000u, one}},
    {"infinite x", INFINITY, 0, 0, 1, {0x7F800000u, anyNaN, 0x7F800000u, anyNaN}},
};

TEST(GeometryTransform, AppliesTheCurrentMatrix)
{
    const Matrix4 b = matrixFromBits(matrixB);
    tlSetMatrix(&b);
    runCases(tlTransformVertices, transformCases, sizeof transformCases / sizeof transformCases[0]);
}

TEST(GeometryTransform, IdentityKeepsFiniteRecords)
{
    tlSetMatrix(tlIdentity());
    const uint32_t coordinates[][4] = {
        {0x3FC00000u, 0x80200000u, 0x7F7FFFFFu, 0xC0E00000u}, // 1.5, -subnormal, max, -7
        {0x00000001u, 0x3EAAAAABu, 0xBF800001u, 0x4B000001u},
    };
    for (int i = 0; i < 2; i++) {
        const uint32_t* c = coordinates[i];
        const ModelVertex in = vertex(fromBits(c[0]), fromBits(c[1]), fromBits(c[2]),
                                      fromBits(c[3]), i);
        ModelVertex out;
        tlTransformVertices(&out, &in, 1);
        expectVertex(c, out, i, "identity " + std::to_string(i));
    }
}

const VertexCase projectCases[] = {
    {"on the axis", 0, 0, 5, 1, {0x3F000000u, 0x3F000000u, one, 0x40A00000u}},
    {"corner", 5, -5, 5, 1, {one, 0x00000000u, one, 0x40A00000u}},
    {"inside", 2, 1, 4, 1, {0x3F400000u, 0x3F200000u, one, 0x40800000u}},
    {"w 7", 1, 2, 4, 7, {0x3F200000u, 0x3F400000u, one, 0x40800000u}},
    {"w 1", 1, 2, 4, 1, {0x3F200000u, 0x3F400000u, one, 0x40800000u}},
    {"behind", -2, 1, -4, 1, {0x3F400000u, 0x3EC00000u, one, 0xC0800000u}},
    // 2/3 -> 0x3F2AAAAB, +1 -> 0x3FD55556, x0.5 -> 0x3F555556; one rounding would give
    // 0x3F555555.
    {"rounded per step", 2, 2, 3, 1, {0x3F555556u, 0x3F555556u, one, 0x40400000u}},
    {"z 0", 1, 0, 0, 1, {0x7F800000u, anyNaN, anyNaN, 0x00000000u}},
    {"z 0 signs", -2, 3, 0, 1, {0xFF800000u, 0x7F800000u, anyNaN, 0x00000000u}},
    // The full product turns z = -0 into w = +0 (0 + -0 is +0), so x/w is +infinity.
    {"z -0", 1, -1, -0.0f, 1, {0x7F800000u, 0xFF800000u, anyNaN, 0x00000000u}},
    {"origin", 0, 0, 0, 1, {anyNaN, anyNaN, anyNaN, 0x00000000u}},
    {"infinite x", INFINITY, 1, 4, 1, {anyNaN, anyNaN, anyNaN, anyNaN}},
    {"infinite w", 1, 2, 4, INFINITY, {anyNaN, anyNaN, anyNaN, anyNaN}},
    {"NaN x", NAN, 1, 4, 1, {anyNaN, anyNaN, anyNaN, anyNaN}},
    // w' is the undivided input z: infinite; everything divided by it is NaN.
    {"infinite z", 1, 2, INFINITY, 1, {anyNaN, anyNaN, anyNaN, 0x7F800000u}},
};

TEST(GeometryProject, MapsIntoTheUnitSquare)
{
    runCases(tlProjectVertices, projectCases, sizeof projectCases / sizeof projectCases[0]);
}

const VertexCase cprojectCases[] = {
    {"w replaced", 3, 4, 5, 9, {0x40400000u, 0x40800000u, 0x40A00000u, 0x40A00000u}},
    // -0*1 + 1*0 is +0: the product, not a copy of x.
    {"x -0", -0.0f, 1, 4, 1, {0x00000000u, one, 0x40800000u, 0x40800000u}},
    {"z 0 undivided", 1, 2, 0, 1, {one, 0x40000000u, 0x00000000u, 0x00000000u}},
    {"infinite x", INFINITY, 1, 4, 1, {0x7F800000u, anyNaN, anyNaN, anyNaN}},
    {"NaN w", 1, 2, 4, NAN, {anyNaN, anyNaN, anyNaN, anyNaN}},
};

TEST(GeometryProject, CProjectStopsBeforeTheDivision)
{
    runCases(tlCProjectVertices, cprojectCases, sizeof cprojectCases / sizeof cprojectCases[0]);
}

// ---- The array contract, for all three operations --------------------------------------

struct NamedOperation {
    const char* name;
    VertexOperation operation;
};

const NamedOperation operations[] = {
    {"transform", tlTransformVertices},
    {"project", tlProjectVertices},
    {"cproject", tlCProjectVertices},
};

std::vector<ModelVertex> mixedVertices()
{
    return {vertex(1, 2, 3, 1, 0),        vertex(-0.5f, 7, -2, 3, 1),
            vertex(2, 2, 3, 1, 2),        vertex(4, -1, 0, 1, 3),
            vertex(NAN, 1, 1, 1, 4),      vertex(1e30f, -1e-30f, 6, INFINITY, 5),
            vertex(0x1p-140f, 0.1f, 9, 1, 0)};
}

TEST(GeometryArrays, AttributesPassThroughUntouched)
{
    tlSetMatrix(tlXRotation(30));
    tlMultMatrix(tlTranslation(1, -2, 3));
    const std::vector<ModelVertex> in = mixedVertices();
    for (const NamedOperation& op : operations) {
        std::vector<ModelVertex> out(in.size());
        op.operation(out.data(), in.data(), (uint32_t)in.size());
        for (size_t i = 0; i < in.size(); i++) {
            expectAttrKept(out[i], (int)(i % 6), std::string(op.name) + " " + std::to_string(i));
        }
    }
}

TEST(GeometryArrays, InPlaceMatchesSeparateArrays)
{
    tlSetMatrix(tlZRotation(30));
    tlMultMatrix(tlTranslation(0.25f, 0, 2));
    const std::vector<ModelVertex> in = mixedVertices();
    for (const NamedOperation& op : operations) {
        std::vector<ModelVertex> separate(in.size());
        op.operation(separate.data(), in.data(), (uint32_t)in.size());
        std::vector<ModelVertex> same = in;
        op.operation(same.data(), same.data(), (uint32_t)same.size());
        for (size_t i = 0; i < in.size(); i++) {
            EXPECT_EQ(memcmp(&same[i], &separate[i], sizeof(ModelVertex)), 0)
                << op.name << " record " << i << ": in place (" << same[i].x << ", " << same[i].y
                << ", " << same[i].z << ", " << same[i].w << "), separate (" << separate[i].x
                << ", " << separate[i].y << ", " << separate[i].z << ", " << separate[i].w << ")";
        }
    }
}

TEST(GeometryArrays, WritesExactlyCountRecords)
{
    tlSetMatrix(tlIdentity());
    const std::vector<ModelVertex> in = mixedVertices();
    for (const NamedOperation& op : operations) {
        ModelVertex untouched;
        memset(&untouched, 0xA5, sizeof untouched);
        std::vector<ModelVertex> out(4, untouched);

        // Nothing is read either: a count of 0 takes no source at all.
        op.operation(out.data(), nullptr, 0);
        op.operation(nullptr, in.data(), 0);
        for (size_t i = 0; i < out.size(); i++) {
            EXPECT_EQ(memcmp(&out[i], &untouched, sizeof untouched), 0) << op.name << " count 0, " << i;
        }

        op.operation(out.data(), in.data(), 2);
        for (size_t i = 0; i < 2; i++) {
            EXPECT_NE(memcmp(&out[i], &untouched, sizeof untouched), 0) << op.name << " count 2, " << i;
        }
        for (size_t i = 2; i < out.size(); i++) {
            EXPECT_EQ(memcmp(&out[i], &untouched, sizeof untouched), 0) << op.name << " count 2, " << i;
        }
    }
}

} // namespace
