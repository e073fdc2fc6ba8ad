// trace.cpp - writing the call trace.
#include "softboard/trace.h"

#include "softboard/setup.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace softboard {

void Trace::open(const char* path)
{
    close();
    file_ = std::fopen(path, "w");
    if (file_ == nullptr) {
        std::fprintf(stderr, "softboard: cannot write the trace file %s: %s\n", path, std::strerror(errno));
    }
}

void Trace::takeOver(Trace& other)
{
    if (&other == this) return;
    close();
    file_ = other.file_;
    other.file_ = nullptr;
}

void Trace::close()
{
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}

void Trace::line(const char* format, ...)
{
    if (file_ == nullptr) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(file_, format, args);
    va_end(args);
    std::fputc('\n', file_);
    std::fflush(file_);
}

namespace {

void appendFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendFormat(std::string& out, const char* format, ...)
{
    char buffer[64];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n > 0) out.append(buffer, size_t(n) < sizeof buffer ? size_t(n) : sizeof buffer - 1);
}

} // namespace

std::string describeVertex(const VertexLayout& layout, const void* record)
{
    if (record == nullptr) return "null";
    const Vertex v = fetchVertex(layout, record);
    std::string out = "{";
    for (int i = 0; i < kSlotCount; ++i) {
        if (!layout.slots[i].enabled) continue;
        const char* const* names = slotComponentNames(Slot(i));
        float values[3];
        slotValues(v, Slot(i), values);
        for (int k = 0; k < slotFloats(Slot(i)); ++k) {
            if (out.size() > 1) out += ' ';
            appendFormat(out, "%s=%g", names[k], double(values[k]));
        }
    }
    out += '}';
    return out;
}

std::string describeTextureInfo(const TextureInfo* info)
{
    if (info == nullptr) return "null";
    std::string out;
    appendFormat(out, "{small=%d large=%d aspect=%d format=%d}", int(info->smallLodLog2),
                 int(info->largeLodLog2), int(info->aspectLog2), int(info->format));
    return out;
}

std::string quoted(const char* text)
{
    if (text == nullptr) return "null";
    std::string out = "\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += char(*p);
        } else if (*p < 0x20 || *p == 0x7f) {
            appendFormat(out, "\\x%02x", unsigned(*p));
        } else {
            out += char(*p);
        }
    }
    out += '"';
    return out;
}

} // namespace softboard
