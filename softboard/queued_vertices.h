// queued_vertices.h - how the queue of the board's worker threads (workers.h) keeps a small
// triangle's vertices: only the floats setup reads, packed, read back through a layout of
// their own, so that setup finds in them exactly what it finds in the caller's records.
#ifndef SOFTBOARD_QUEUED_VERTICES_H
#define SOFTBOARD_QUEUED_VERTICES_H

#include "softboard/state.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace softboard {

// The slots setup reads for a set of planes (setup.h), as bits of Slot.
uint32_t slotsSetupReads(uint32_t planes);

// The layout of a packed vertex: the floats of the given slots one after the other in Slot
// order (the position first, at float 0), those slots declared and no other.
VertexLayout packedLayout(uint32_t slots);
// Floats of a vertex packed with these slots.
int packedFloats(uint32_t slots);

// How the caller's records are copied: the slots setup reads of those the layout declares,
// each from its place in a record to its place in the packed one. Made again only when the
// layout or the planes change, which is seldom.
struct FetchPlan {
    VertexLayout layout{};
    uint32_t planes = ~0u;
    uint32_t declared = 0; // the slots the layout declares
    uint32_t slots = 0;    // those packed
    uint32_t floats = 0;   // a packed vertex's
    // Each packed float's place in the caller's record, in bytes (no slot has more than three).
    int32_t from[3 * kSlotCount]{};

    bool fits(const VertexLayout& l, uint32_t p) const;
    void make(const VertexLayout& l, uint32_t p);
    // The three records' floats, packed one vertex after the other at out. Each float is
    // loaded alone: a caller that has just written its records, one store a float, would
    // stall a wider load until those stores are done (and a compiler does not merge loads
    // from places it cannot see are neighbours).
    void fetch(const void* a, const void* b, const void* c, float* out) const
    {
        switch (floats) {
        case 2: copy(a, b, c, out, std::make_integer_sequence<int, 2>()); break;
        case 3: copy(a, b, c, out, std::make_integer_sequence<int, 3>()); break;
        case 4: copy(a, b, c, out, std::make_integer_sequence<int, 4>()); break;
        case 5: copy(a, b, c, out, std::make_integer_sequence<int, 5>()); break;
        case 6: copy(a, b, c, out, std::make_integer_sequence<int, 6>()); break;
        case 7: copy(a, b, c, out, std::make_integer_sequence<int, 7>()); break;
        default:
            for (const void* record : {a, b, c}) {
                for (uint32_t i = 0; i < floats; ++i) {
                    std::memcpy(out++, static_cast<const unsigned char*>(record) + from[i], sizeof(float));
                }
            }
            break;
        }
    }

private:
    template <int... kFloat>
    void copy(const void* a, const void* b, const void* c, float* out, std::integer_sequence<int, kFloat...>) const
    {
        constexpr int kStride = sizeof...(kFloat);
        const auto* ra = static_cast<const unsigned char*>(a);
        const auto* rb = static_cast<const unsigned char*>(b);
        const auto* rc = static_cast<const unsigned char*>(c);
        (std::memcpy(out + kFloat, ra + from[kFloat], sizeof(float)), ...);
        (std::memcpy(out + kStride + kFloat, rb + from[kFloat], sizeof(float)), ...);
        (std::memcpy(out + 2 * kStride + kFloat, rc + from[kFloat], sizeof(float)), ...);
    }
};

// Room the calling thread fills with what it queues, batch after batch, each batch's part
// right after the one before and the whole used again only after many batches. A line just
// read by a worker is in that core's cache, and writing it again means waiting for it to be
// taken back, for every line, on every draw; a line last touched that many batches ago has
// left the workers' caches, so the writes stream out as fast as the caller makes them.
template <typename T>
class QueueRing {
public:
    explicit QueueRing(size_t capacity) : items_(new T[capacity]), capacity_(capacity) {}
    // Room for at most `most` items in a row, for a batch that is about to fill; it must be
    // no more than a third of the ring, so that it never reaches the batch drawn before it.
    T* take(size_t most)
    {
        if (next_ + most > capacity_) next_ = 0;
        return items_.get() + next_;
    }
    // The batch last taken for holds `used` items: the next one starts after them.
    void keep(size_t used) { next_ += used; }

private:
    std::unique_ptr<T[]> items_;
    size_t capacity_;
    size_t next_ = 0;
};

// x rounded down and up, for |x| well inside the range of int64_t (the positions setup takes).
inline int64_t floorOf(double x)
{
    const auto t = int64_t(x);
    return t - (double(t) > x ? 1 : 0);
}
inline int64_t ceilOf(double x)
{
    const auto t = int64_t(x);
    return t + (double(t) < x ? 1 : 0);
}

} // namespace softboard

#endif
