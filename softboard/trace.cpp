// trace.cpp - writing the call trace.
#include "softboard/trace.h"

#include "softboard/board.h"
#include "softboard/setup.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace softboard {

// Starts a new trace at path. A trace already open is closed first, so one Trace holds at most one
// file. If the open fails, file_ stays null and every later line() returns at once: the program
// runs on untraced.
void Trace::open(const char* path)
{
    close();
    file_ = std::fopen(path, "w");
    if (file_ == nullptr) {
        // errno still holds fopen's reason here; another library call put between the two could
        // overwrite it.
        std::fprintf(stderr, "softboard: cannot write the trace file %s: %s\n", path, std::strerror(errno));
    }
}

void Trace::takeOver(Trace& other)
{
    // Without this test, taking over from itself would close the open file and lose the trace.
    if (&other == this) return;
    close();
    file_ = other.file_;
    // Exactly one Trace may own the file: were other to keep the pointer, its destructor would
    // close the same file a second time.
    other.file_ = nullptr;
}

void Trace::close()
{
    if (file_ != nullptr) std::fclose(file_);
    // Nulling the pointer lets close() run again without harm, as it does when the destructor
    // follows an explicit close, and it makes active() false.
    file_ = nullptr;
}

// Writes one printf-style line and adds the newline itself, so format should not end in one. The
// arguments are worked out by the caller even when no file is open; a caller with costly ones,
// such as describeVertex(), can ask active() first.
void Trace::line(const char* format, ...)
{
    if (file_ == nullptr) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(file_, format, args);
    va_end(args);
    std::fputc('\n', file_);
    // Each line leaves the stdio buffer at once, so the calls that led up to a crash are in the
    // file even though nothing closes it.
    std::fflush(file_);
}

namespace {

// Declared apart from its definition because GCC does not take an attribute after the parameter
// list of a definition. The numbers are the format's position and that of the first argument
// checked against it.
void appendFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends formatted text to out through a fixed buffer, so a single call adds at most 63
// characters and longer text is cut. It suits numbers and short names; text of unknown length is
// appended directly, as quoted() does.
void appendFormat(std::string& out, const char* format, ...)
{
    char buffer[64];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, not what fitted: for 70
    // characters n is 70 and the 63 in the buffer are appended. A negative n reports a formatting
    // error, and nothing is added.
    if (n > 0) out.append(buffer, size_t(n) < sizeof buffer ? size_t(n) : sizeof buffer - 1);
}

} // namespace

namespace {

// One code and its printed name. The 64-bit value holds signed and unsigned 32-bit codes alike
// without changing them. A code with no row in its family's table is traced as unknown, so a new
// code needs a row as well.
struct CodeName {
    int64_t value;
    const char* name;
};

// The header's names less their family's prefix.
constexpr CodeName kColorFormats[] = {{VX_COLORFORMAT_ARGB, "ARGB"}, {VX_COLORFORMAT_ABGR, "ABGR"}};
constexpr CodeName kOrigins[] = {{VX_ORIGIN_UPPER_LEFT, "UPPER_LEFT"}, {VX_ORIGIN_LOWER_LEFT, "LOWER_LEFT"}};
constexpr CodeName kCombineFunctions[] = {
    {VX_COMBINE_FUNCTION_ZERO, "ZERO"},
    {VX_COMBINE_FUNCTION_LOCAL, "LOCAL"},
    {VX_COMBINE_FUNCTION_LOCAL_ALPHA, "LOCAL_ALPHA"},
    {VX_COMBINE_FUNCTION_SCALE_OTHER, "SCALE_OTHER"},
    {VX_COMBINE_FUNCTION_SCALE_OTHER_ADD_LOCAL, "SCALE_OTHER_ADD_LOCAL"},
    {VX_COMBINE_FUNCTION_SCALE_OTHER_ADD_LOCAL_ALPHA, "SCALE_OTHER_ADD_LOCAL_ALPHA"},
    {VX_COMBINE_FUNCTION_SCALE_OTHER_MINUS_LOCAL, "SCALE_OTHER_MINUS_LOCAL"},
    {VX_COMBINE_FUNCTION_SCALE_OTHER_MINUS_LOCAL_ADD_LOCAL, "SCALE_OTHER_MINUS_LOCAL_ADD_LOCAL"},
    {VX_COMBINE_FUNCTION_SCALE_OTHER_MINUS_LOCAL_ADD_LOCAL_ALPHA, "SCALE_OTHER_MINUS_LOCAL_ADD_LOCAL_ALPHA"},
    {VX_COMBINE_FUNCTION_SCALE_MINUS_LOCAL_ADD_LOCAL, "SCALE_MINUS_LOCAL_ADD_LOCAL"},
    {VX_COMBINE_FUNCTION_SCALE_MINUS_LOCAL_ADD_LOCAL_ALPHA, "SCALE_MINUS_LOCAL_ADD_LOCAL_ALPHA"},
};
constexpr CodeName kCombineFactors[] = {
    {VX_COMBINE_FACTOR_ZERO, "ZERO"},
    {VX_COMBINE_FACTOR_LOCAL, "LOCAL"},
    {VX_COMBINE_FACTOR_OTHER_ALPHA, "OTHER_ALPHA"},
    {VX_COMBINE_FACTOR_LOCAL_ALPHA, "LOCAL_ALPHA"},
    {VX_COMBINE_FACTOR_TEXTURE_ALPHA, "TEXTURE_ALPHA"},
    {VX_COMBINE_FACTOR_ONE, "ONE"},
    {VX_COMBINE_FACTOR_ONE_MINUS_LOCAL, "ONE_MINUS_LOCAL"},
    {VX_COMBINE_FACTOR_ONE_MINUS_OTHER_ALPHA, "ONE_MINUS_OTHER_ALPHA"},
    {VX_COMBINE_FACTOR_ONE_MINUS_LOCAL_ALPHA, "ONE_MINUS_LOCAL_ALPHA"},
    {VX_COMBINE_FACTOR_ONE_MINUS_TEXTURE_ALPHA, "ONE_MINUS_TEXTURE_ALPHA"},
};
constexpr CodeName kCombineLocals[] = {{VX_COMBINE_LOCAL_ITERATED, "ITERATED"},
                                       {VX_COMBINE_LOCAL_CONSTANT, "CONSTANT"}};
constexpr CodeName kCombineOthers[] = {{VX_COMBINE_OTHER_ITERATED, "ITERATED"},
                                       {VX_COMBINE_OTHER_TEXTURE, "TEXTURE"},
                                       {VX_COMBINE_OTHER_CONSTANT, "CONSTANT"}};
// On the destination side 2 and 6 read the source's colour.
constexpr CodeName kBlendSources[] = {
    {VX_BLEND_ZERO, "ZERO"},
    {VX_BLEND_SRC_ALPHA, "SRC_ALPHA"},
    {VX_BLEND_DST_COLOR, "DST_COLOR"},
    {VX_BLEND_DST_ALPHA, "DST_ALPHA"},
    {VX_BLEND_ONE, "ONE"},
    {VX_BLEND_ONE_MINUS_SRC_ALPHA, "ONE_MINUS_SRC_ALPHA"},
    {VX_BLEND_ONE_MINUS_DST_COLOR, "ONE_MINUS_DST_COLOR"},
    {VX_BLEND_ONE_MINUS_DST_ALPHA, "ONE_MINUS_DST_ALPHA"},
    {VX_BLEND_ALPHA_SATURATE, "ALPHA_SATURATE"},
};
// Kept apart from the sources because the same number can carry a different name on each side; in
// one merged table the first match would answer for both.
constexpr CodeName kBlendDestinations[] = {
    {VX_BLEND_ZERO, "ZERO"},
    {VX_BLEND_SRC_ALPHA, "SRC_ALPHA"},
    {VX_BLEND_SRC_COLOR, "SRC_COLOR"},
    {VX_BLEND_DST_ALPHA, "DST_ALPHA"},
    {VX_BLEND_ONE, "ONE"},
    {VX_BLEND_ONE_MINUS_SRC_ALPHA, "ONE_MINUS_SRC_ALPHA"},
    {VX_BLEND_ONE_MINUS_SRC_COLOR, "ONE_MINUS_SRC_COLOR"},
    {VX_BLEND_ONE_MINUS_DST_ALPHA, "ONE_MINUS_DST_ALPHA"},
    {VX_BLEND_ALPHA_SATURATE, "ALPHA_SATURATE"},
};
constexpr CodeName kCompares[] = {
    {VX_CMP_NEVER, "NEVER"},     {VX_CMP_LESS, "LESS"},         {VX_CMP_EQUAL, "EQUAL"},   {VX_CMP_LEQUAL, "LEQUAL"},
    {VX_CMP_GREATER, "GREATER"}, {VX_CMP_NOTEQUAL, "NOTEQUAL"}, {VX_CMP_GEQUAL, "GEQUAL"}, {VX_CMP_ALWAYS, "ALWAYS"},
};
constexpr CodeName kCulls[] = {{VX_CULL_NONE, "NONE"}, {VX_CULL_NEGATIVE, "NEGATIVE"}, {VX_CULL_POSITIVE, "POSITIVE"}};
constexpr CodeName kFilters[] = {{VX_FILTER_POINT, "POINT"}, {VX_FILTER_BILINEAR, "BILINEAR"}};
constexpr CodeName kMipmapModes[] = {{VX_MIPMAP_DISABLE, "DISABLE"}, {VX_MIPMAP_NEAREST, "NEAREST"}};
// Bit 0 selects the even levels of detail, bit 1 the odd ones.
constexpr CodeName kLevelMasks[] = {{1, "EVEN"}, {2, "ODD"}, {VX_MIPMAPLEVELMASK_BOTH, "BOTH"}};
constexpr CodeName kTextureFormats[] = {
    {VX_TEXFMT_RGB_332, "RGB_332"},
    {VX_TEXFMT_YIQ_422, "YIQ_422"},
    {VX_TEXFMT_ALPHA_8, "ALPHA_8"},
    {VX_TEXFMT_INTENSITY_8, "INTENSITY_8"},
    {VX_TEXFMT_ALPHA_INTENSITY_44, "ALPHA_INTENSITY_44"},
    {VX_TEXFMT_P_8, "P_8"},
    {VX_TEXFMT_ARGB_8332, "ARGB_8332"},
    {VX_TEXFMT_AYIQ_8422, "AYIQ_8422"},
    {VX_TEXFMT_RGB_565, "RGB_565"},
    {VX_TEXFMT_ARGB_1555, "ARGB_1555"},
    {VX_TEXFMT_ARGB_4444, "ARGB_4444"},
    {VX_TEXFMT_ALPHA_INTENSITY_88, "ALPHA_INTENSITY_88"},
    {VX_TEXFMT_AP_88, "AP_88"},
};
constexpr CodeName kBuffers[] = {{VX_BUFFER_FRONT, "FRONT"}, {VX_BUFFER_BACK, "BACK"}, {VX_BUFFER_AUX, "AUX"}};
constexpr CodeName kVertexParams[] = {
    {VX_PARAM_XY, "XY"},   {VX_PARAM_Z, "Z"},     {VX_PARAM_Q, "Q"},   {VX_PARAM_A, "A"},   {VX_PARAM_RGB, "RGB"},
    {VX_PARAM_ST0, "ST0"}, {VX_PARAM_ST1, "ST1"}, {VX_PARAM_Q0, "Q0"}, {VX_PARAM_Q1, "Q1"},
};
constexpr CodeName kVertexParamModes[] = {{VX_PARAM_DISABLE, "DISABLE"}, {VX_PARAM_ENABLE, "ENABLE"}};
constexpr CodeName kCoordinateSpaces[] = {{VX_WINDOW_COORDS, "WINDOW_COORDS"}, {VX_CLIP_COORDS, "CLIP_COORDS"}};
constexpr CodeName kGetCodes[] = {{VX_STATE_SIZE, "STATE_SIZE"},
                                  {VX_VERTEX_LAYOUT_SIZE, "VERTEX_LAYOUT_SIZE"},
                                  {VX_ZDEPTH_MINMAX, "ZDEPTH_MINMAX"}};
constexpr CodeName kStringCodes[] = {{VX_HARDWARE, "HARDWARE"}, {VX_VERSION, "VERSION"}};

// Searches a table from its start and returns the first match, or null when there is none. The
// array is taken by reference so that its length comes from its type. The name is a string
// literal: it outlives the call and must not be freed.
template <size_t N>
const char* lookUp(const CodeName (&table)[N], int64_t value)
{
    for (const CodeName& c : table) {
        if (c.value == value) return c.name;
    }
    return nullptr;
}

// Picks the table of the family. The switch has no default, so a compiler that checks enum
// switches can point out a CodeKind added without a case.
const char* nameOf(CodeKind kind, int64_t value)
{
    switch (kind) {
    case CodeKind::Resolution: return nullptr; // sizes, made by named()
    case CodeKind::ColorFormat: return lookUp(kColorFormats, value);
    case CodeKind::Origin: return lookUp(kOrigins, value);
    case CodeKind::CombineFunction: return lookUp(kCombineFunctions, value);
    case CodeKind::CombineFactor: return lookUp(kCombineFactors, value);
    case CodeKind::CombineLocal: return lookUp(kCombineLocals, value);
    case CodeKind::CombineOther: return lookUp(kCombineOthers, value);
    case CodeKind::BlendSource: return lookUp(kBlendSources, value);
    case CodeKind::BlendDestination: return lookUp(kBlendDestinations, value);
    case CodeKind::Compare: return lookUp(kCompares, value);
    case CodeKind::Cull: return lookUp(kCulls, value);
    case CodeKind::Filter: return lookUp(kFilters, value);
    case CodeKind::MipmapMode: return lookUp(kMipmapModes, value);
    case CodeKind::LevelMask: return lookUp(kLevelMasks, value);
    case CodeKind::TextureFormat: return lookUp(kTextureFormats, value);
    case CodeKind::Buffer: return lookUp(kBuffers, value);
    case CodeKind::VertexParam: return lookUp(kVertexParams, value);
    case CodeKind::VertexParamMode: return lookUp(kVertexParamModes, value);
    case CodeKind::CoordinateSpace: return lookUp(kCoordinateSpaces, value);
    case CodeKind::GetCode: return lookUp(kGetCodes, value);
    case CodeKind::StringCode: return lookUp(kStringCodes, value);
    }
    return nullptr;
}

} // namespace

std::string named(CodeKind kind, int64_t value)
{
    std::string out = std::to_string(value) + " /*";
    if (kind == CodeKind::Resolution) {
        // Every code opens a screen: one of the table's, or the default for the rest.
        int width = 0, height = 0;
        resolutionSize(int32_t(value), width, height);
        // Tested on the full 64-bit value. A code in the table prints its size alone; one outside
        // it gets a prefix, showing that the size is the default and not the code's own.
        const bool known = value >= 0 && value < kResolutionCount;
        if (!known) out += value == VX_RES_NONE ? "NONE: " : "unknown: ";
        return out + std::to_string(width) + "x" + std::to_string(height) + "*/";
    }
    const char* name = nameOf(kind, value);
    // The parentheses are needed: + binds tighter than != and ?:, so without them the text would
    // be joined before the test.
    return out + (name != nullptr ? name : "unknown") + "*/";
}

// Decodes the record by the caller's layout and prints the enabled slots only; a layout with none
// gives {}.
std::string describeVertex(const VertexLayout& layout, const void* record)
{
    if (record == nullptr) return "null";
    const Vertex v = fetchVertex(layout, record);
    std::string out = "{";
    for (int i = 0; i < kSlotCount; ++i) {
        if (!layout.slots[i].enabled) continue;
        const char* const* names = slotComponentNames(Slot(i));
        // Room for the widest slot: slotFloats() must not exceed three for any slot.
        float values[3];
        slotValues(v, Slot(i), values);
        for (int k = 0; k < slotFloats(Slot(i)); ++k) {
            // Beyond the opening brace something has been written, so a space is due; the first
            // value gets none.
            if (out.size() > 1) out += ' ';
            // A float of 0.1 prints as 0.100000001.
            appendFormat(out, "%s=%.9g", names[k], double(values[k]));
        }
    }
    out += '}';
    return out;
}

std::string describeTextureInfo(const TextureInfo* info)
{
    if (info == nullptr) return "null";
    std::string out;
    // Fits appendFormat's buffer exactly at worst: 30 fixed characters and three ints of up to 11
    // make 63. A longer label here could cut the text.
    appendFormat(out, "{small=%d large=%d aspect=%d format=", int(info->smallLodLog2), int(info->largeLodLog2),
                 int(info->aspectLog2));
    return out + named(CodeKind::TextureFormat, info->format) + "}";
}

std::string quoted(const char* text)
{
    if (text == nullptr) return "null";
    std::string out = "\"";
    // Read as unsigned so that bytes from 0x80 up, as in UTF-8 text, are not negative where char
    // is signed; they would otherwise pass the test for control characters.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += char(*p);
        } else if (*p < 0x20 || *p == 0x7f) {
            // Control characters become hex escapes, a newline \x0a, so text with line breaks in
            // it still takes one line of the trace.
            appendFormat(out, "\\x%02x", unsigned(*p));
        } else {
            out += char(*p);
        }
    }
    out += '"';
    return out;
}

} // namespace softboard
