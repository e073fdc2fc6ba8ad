// geometry.cpp - tlib's geometry: the full vertex layout, 4x4 matrices with one current
// matrix, and vertex transformation and projection, all exact to the bit.
//
// Every result here is defined to the last bit: a float times a float is formed exactly in
// double (24 + 24 significant bits fit in 53), four such products are summed left to right
// in double and rounded to float once; the projection's division and mapping round to float
// after each step. The build forbids fused multiply-adds and fast maths; the check below
// refuses a build that would keep float or double intermediates in wider registers (x87),
// where neither the sums nor the per-step roundings would come out as written.
#include "tlib.h"

#include <float.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

static_assert(FLT_EVAL_METHOD == 0,
              "geometry needs float and double evaluated in their own precision "
              "(on 32-bit x86 build with -msse2 -mfpmath=sse)");

// Records are copied whole with memcpy: attr floats may hold signalling NaNs, which a load
// into a floating-point register could quiet, so they never pass through one.
static_assert(sizeof(ModelVertex) == 10 * sizeof(float) && offsetof(ModelVertex, attr) == 16,
              "ModelVertex is x, y, z, w and six attr floats, nothing else");
static_assert(sizeof(Matrix4) == 16 * sizeof(float), "Matrix4 is 16 floats");

// ---- Vertex layout --------------------------------------------------------------------

void tlVertexLayout(void)
{
    grVertexLayout(VX_PARAM_XY, offsetof(ScreenVertex, x), VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_RGB, offsetof(ScreenVertex, r), VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_A, offsetof(ScreenVertex, a), VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_Z, offsetof(ScreenVertex, z), VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_Q, offsetof(ScreenVertex, q), VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_ST0, offsetof(ScreenVertex, s0), VX_PARAM_ENABLE);
    grVertexLayout(VX_PARAM_Q0, offsetof(ScreenVertex, q0), VX_PARAM_DISABLE);
    grVertexLayout(VX_PARAM_ST1, offsetof(ScreenVertex, s1), VX_PARAM_DISABLE);
    grVertexLayout(VX_PARAM_Q1, offsetof(ScreenVertex, q1), VX_PARAM_DISABLE);
}

// ---- Matrices -------------------------------------------------------------------------

// All zeros at start, deliberately not the identity: transforming before tlSetMatrix
// collapses every finite point to the origin.
static Matrix4 currentMatrix;

// One result per builder; each call rewrites all 16 cells of its own matrix only.
static Matrix4 identityResult;
static Matrix4 xRotationResult;
static Matrix4 yRotationResult;
static Matrix4 zRotationResult;
static Matrix4 translationResult;

// 0.01745328 as the nearest float, bit pattern 0x3C8EFA2E: seven units in the last place
// below the float nearest pi/180, so a rotation by 90 degrees leaves a cosine of ~1.19e-6.
static const float degreesToRadians = 0.01745328f;

// Sum of four float products, left to right in double, rounded to float once.
static float dot4(float a0, float b0, float a1, float b1, float a2, float b2, float a3, float b3)
{
    double sum = (double)a0 * (double)b0;
    sum += (double)a1 * (double)b1;
    sum += (double)a2 * (double)b2;
    sum += (double)a3 * (double)b3;
    return (float)sum;
}

static const Matrix4 identity = {{
    1.0f, 0.0f, 0.0f, 0.0f, //
    0.0f, 1.0f, 0.0f, 0.0f, //
    0.0f, 0.0f, 1.0f, 0.0f, //
    0.0f, 0.0f, 0.0f, 1.0f, //
}};

static void setIdentity(Matrix4* matrix) { memcpy(matrix, &identity, sizeof *matrix); }

// c and s of an angle in degrees. The product of the two floats is exact in double and goes
// to cos and sin unreduced, whatever the angle's size. The angle is read twice from a
// volatile so that the compiler cannot merge the two calls into one sincos call, whose last
// bits need not be those of cos and sin.
static void cosineSine(float degrees, float* c, float* s)
{
    volatile double radians = (double)degrees * (double)degreesToRadians;
    *c = (float)cos(radians);
    *s = (float)sin(radians);
}

Matrix4* tlIdentity(void)
{
    setIdentity(&identityResult);
    return &identityResult;
}

// The identity with axis `from` turned toward axis `to`: row from holds c at from and s at to,
// row to holds -s at from and c at to. -s is a sign flip: sin 0 gives -0.0 there.
static Matrix4* planeRotation(Matrix4* result, float degrees, int from, int to)
{
    float c, s;
    cosineSine(degrees, &c, &s);
    setIdentity(result);
    result->m[from * 4 + from] = c;
    result->m[from * 4 + to] = s;
    result->m[to * 4 + from] = -s;
    result->m[to * 4 + to] = c;
    return result;
}

// Rows (1 0 0 0) (0 c s 0) (0 -s c 0) (0 0 0 1): y turns toward z.
Matrix4* tlXRotation(float degrees) { return planeRotation(&xRotationResult, degrees, 1, 2); }

// Rows (c 0 -s 0) (0 1 0 0) (s 0 c 0) (0 0 0 1): z turns toward x.
Matrix4* tlYRotation(float degrees) { return planeRotation(&yRotationResult, degrees, 2, 0); }

// Rows (c s 0 0) (-s c 0 0) (0 0 1 0) (0 0 0 1): x turns toward y.
Matrix4* tlZRotation(float degrees) { return planeRotation(&zRotationResult, degrees, 0, 1); }

// Row 3 holds the offsets, byte for byte as given.
Matrix4* tlTranslation(float x, float y, float z)
{
    setIdentity(&translationResult);
    memcpy(&translationResult.m[12], &x, sizeof x);
    memcpy(&translationResult.m[13], &y, sizeof y);
    memcpy(&translationResult.m[14], &z, sizeof z);
    return &translationResult;
}

void tlSetMatrix(const Matrix4* matrix) { memcpy(&currentMatrix, matrix, sizeof currentMatrix); }

// current = current x matrix: the argument acts after what the current matrix already does.
void tlMultMatrix(const Matrix4* matrix)
{
    Matrix4 b;
    memcpy(&b, matrix, sizeof b);
    const float* a = currentMatrix.m;
    Matrix4 result;
    for (int row = 0; row < 4; row++) {
        for (int column = 0; column < 4; column++) {
            result.m[4 * row + column] =
                dot4(a[4 * row + 0], b.m[0 + column], a[4 * row + 1], b.m[4 + column],
                     a[4 * row + 2], b.m[8 + column], a[4 * row + 3], b.m[12 + column]);
        }
    }
    memcpy(&currentMatrix, &result, sizeof currentMatrix);
}

// ---- Vertex transform and projection ----------------------------------------------------

// The fixed projection: (x, y, z, w) -> (x, y, z, z), computed as a full product so that an
// infinite or NaN coordinate spoils every result, as IEEE arithmetic says it must.
static const Matrix4 projection = {{
    1.0f, 0.0f, 0.0f, 0.0f, //
    0.0f, 1.0f, 0.0f, 0.0f, //
    0.0f, 0.0f, 1.0f, 1.0f, //
    0.0f, 0.0f, 0.0f, 0.0f, //
}};

// The row vector (x, y, z, w) of v times matrix, into r's x, y, z, w; attr is left alone.
static void rowTimesMatrix(ModelVertex* r, const ModelVertex* v, const Matrix4* matrix)
{
    const float* m = matrix->m;
    float product[4];
    for (int column = 0; column < 4; column++) {
        product[column] = dot4(v->x, m[0 + column], v->y, m[4 + column], v->z, m[8 + column],
                               v->w, m[12 + column]);
    }
    r->x = product[0];
    r->y = product[1];
    r->z = product[2];
    r->w = product[3];
}

// From the homogeneous point to the unit square, each step rounded to float. w stays the
// input z: the depth a caller may still want.
static void divideAndMap(ModelVertex* r)
{
    r->x = r->x / r->w;
    r->y = r->y / r->w;
    r->z = r->z / r->w;
    r->x = (r->x + 1.0f) * 0.5f;
    r->y = (r->y + 1.0f) * 0.5f;
}

// Each record is read whole before its result is written, so destination may be source.
// The result starts as a byte copy of the record, which carries attr through untouched.
static void transformArray(ModelVertex* destination, const ModelVertex* source, uint32_t count,
                           const Matrix4* matrix, bool divide)
{
    for (uint32_t i = 0; i < count; i++) {
        ModelVertex v;
        memcpy(&v, &source[i], sizeof v);
        ModelVertex r;
        memcpy(&r, &v, sizeof r);
        rowTimesMatrix(&r, &v, matrix);
        if (divide) divideAndMap(&r);
        memcpy(&destination[i], &r, sizeof r);
    }
}

void tlTransformVertices(ModelVertex* destination, const ModelVertex* source, uint32_t count)
{
    // Copied once, at the start: every record of the call sees the same matrix.
    Matrix4 matrix;
    memcpy(&matrix, &currentMatrix, sizeof matrix);
    transformArray(destination, source, count, &matrix, false);
}

void tlProjectVertices(ModelVertex* destination, const ModelVertex* source, uint32_t count)
{
    transformArray(destination, source, count, &projection, true);
}

void tlCProjectVertices(ModelVertex* destination, const ModelVertex* source, uint32_t count)
{
    transformArray(destination, source, count, &projection, false);
}
