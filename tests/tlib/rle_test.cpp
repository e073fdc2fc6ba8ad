// rle_test.cpp - the run-length codec: the packet table and sizes, decoding, the round trip
// over random and run-heavy pixels, and the checked decoder's verdicts on broken streams.
#include "testlib/rle.h"
#include "testlib/tlib.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string& text)
{
    Bytes out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            i++;
            continue;
        }
        out.push_back((uint8_t)std::stoul(text.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

std::string hexOf(const Bytes& bytes)
{
    std::string out;
    char cell[4];
    for (size_t i = 0; i < bytes.size(); i++) {
        snprintf(cell, sizeof cell, i ? " %02X" : "%02X", bytes[i]);
        out += cell;
    }
    return out;
}

// Pixel size 2, each pixel as its two bytes: A = 34 12, B = CD AB, E = 78 56.
Bytes pixelsOf(const std::string& letters)
{
    Bytes out;
    for (char c : letters) {
        const char* pixel = c == 'A' ? "\x34\x12" : c == 'B' ? "\xCD\xAB" : "\x78\x56";
        out.push_back((uint8_t)pixel[0]);
        out.push_back((uint8_t)pixel[1]);
    }
    return out;
}

// Pixel i is i, low byte first: no two neighbours are equal.
Bytes distinctPixels(uint32_t count)
{
    Bytes out;
    for (uint32_t i = 0; i < count; i++) {
        out.push_back((uint8_t)(i & 0xFF));
        out.push_back((uint8_t)(i >> 8));
    }
    return out;
}

typedef int32_t (*EncodeFn)(uint32_t, uint8_t, const uint8_t*, uint8_t*);

struct Encoder {
    const char* name;
    EncodeFn encode;
};

const uint8_t kCanary = 0xC5;

// Encodes into a destination of exactly the room the encoder may ask for plus a guard band,
// and fails the test if anything past the bytes it reports was touched.
Bytes encodeWith(EncodeFn encode, const Bytes& pixels, uint8_t pixelSize)
{
    const uint32_t count = (uint32_t)(pixels.size() / pixelSize);
    const size_t room = (size_t)rleEncodeBound(count, pixelSize);
    Bytes destination(room + 16, kCanary);
    int32_t written = encode(count, pixelSize, pixels.data(), destination.data());
    EXPECT_GE(written, 0);
    EXPECT_LE((size_t)written, room);
    if (written < 0 || (size_t)written > room) return {};
    for (size_t i = (size_t)written; i < destination.size(); i++) {
        if (destination[i] != kCanary) {
            ADD_FAILURE() << "encoder touched byte " << i << " past its " << written << " bytes";
            break;
        }
    }
    destination.resize((size_t)written);
    return destination;
}

// The packets worked out from runs rather than step by step: a run of m equal neighbours
// gives floor((m - 1) / 128) repeat packets of 128 and a remainder r of 1 to 128 pixels;
// r >= 2 is one more repeat packet, r = 1 is a pixel for the literal packets, which gather
// all such pixels in order, up to 128 in each.
Bytes packetsByRuns(const Bytes& pixels, uint8_t p)
{
    const size_t count = pixels.size() / p;
    Bytes out;
    Bytes literal;
    auto flushLiteral = [&]() {
        for (size_t at = 0; at < literal.size(); at += 128u * p) {
            size_t n = std::min<size_t>(128, (literal.size() - at) / p);
            out.push_back((uint8_t)(n - 1));
            out.insert(out.end(), literal.begin() + at, literal.begin() + at + n * p);
        }
        literal.clear();
    };
    for (size_t start = 0; start < count;) {
        size_t end = start + 1;
        while (end < count && memcmp(&pixels[end * p], &pixels[start * p], p) == 0) end++;
        size_t m = end - start;
        const uint8_t* pixel = &pixels[start * p];
        if (m >= 2) {
            flushLiteral();
            for (size_t full = (m - 1) / 128; full > 0; full--) {
                out.push_back(0xFF);
                out.insert(out.end(), pixel, pixel + p);
            }
            size_t r = m - 128 * ((m - 1) / 128);
            if (r >= 2) {
                out.push_back((uint8_t)(0x80 | (r - 1)));
                out.insert(out.end(), pixel, pixel + p);
            } else {
                literal.insert(literal.end(), pixel, pixel + p);
            }
        } else {
            literal.insert(literal.end(), pixel, pixel + p);
        }
        start = end;
    }
    flushLiteral();
    return out;
}

void PrintTo(const Encoder& encoder, std::ostream* os) { *os << encoder.name; }

class RleEncoderTest : public ::testing::TestWithParam<Encoder> {};

TEST_P(RleEncoderTest, PacketTable)
{
    struct Case {
        std::string input;
        const char* packets;
    };
    const Case cases[] = {
        {"A", "00 34 12"},
        {"AA", "81 34 12"},
        {"AB", "01 34 12 CD AB"},
        {"ABB", "00 34 12 81 CD AB"},
        {"AAB", "81 34 12 00 CD AB"},
        {"ABA", "02 34 12 CD AB 34 12"},
        {"ABBE", "00 34 12 81 CD AB 00 78 56"},
        {std::string(128, 'A'), "FF 34 12"},
        {std::string(129, 'A'), "FF 34 12 00 34 12"},
        {std::string(130, 'A'), "FF 34 12 81 34 12"},
        {std::string(129, 'A') + "B", "FF 34 12 01 34 12 CD AB"},
        {std::string(129, 'A') + "BB", "FF 34 12 00 34 12 81 CD AB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.size() > 8 ? std::to_string(c.input.size()) + " pixels" : c.input);
        Bytes packets = encodeWith(GetParam().encode, pixelsOf(c.input), 2);
        EXPECT_EQ(hexOf(packets), c.packets);

        Bytes decoded(c.input.size() * 2, kCanary);
        EXPECT_EQ(SimpleRleDecode((uint16_t)c.input.size(), 1, 2, hex(c.packets).data(),
                                  decoded.data()),
                  1);
        EXPECT_EQ(decoded, pixelsOf(c.input));
    }
}

TEST_P(RleEncoderTest, Sizes)
{
    EncodeFn encode = GetParam().encode;

    Bytes literal128 = encodeWith(encode, distinctPixels(128), 2);
    ASSERT_EQ(literal128.size(), 257u);
    EXPECT_EQ(literal128[0], 0x7F);

    Bytes literal129 = encodeWith(encode, distinctPixels(129), 2);
    ASSERT_EQ(literal129.size(), 260u);
    EXPECT_EQ(literal129[0], 0x7F);
    EXPECT_EQ(hexOf(Bytes(literal129.begin() + 257, literal129.end())), "00 80 00");

    Bytes frame(640 * 480 * 2);
    for (size_t i = 0; i < frame.size(); i += 2) {
        frame[i] = 0x1F;
        frame[i + 1] = 0xF8;
    }
    Bytes flat = encodeWith(encode, frame, 2);
    ASSERT_EQ(flat.size(), 7200u);
    for (size_t i = 0; i < flat.size(); i += 3)
        ASSERT_EQ(hexOf(Bytes(flat.begin() + i, flat.begin() + i + 3)), "FF 1F F8") << "at " << i;

    EXPECT_EQ(hexOf(encodeWith(encode, hex("01 02 02"), 1)), "00 01 81 02");

    uint8_t untouched[4] = {kCanary, kCanary, kCanary, kCanary};
    EXPECT_EQ(encode(0, 2, nullptr, untouched), 0);
    EXPECT_EQ(hexOf(Bytes(untouched, untouched + 4)), "C5 C5 C5 C5");
}

// Random and run-heavy pixels of every size the encoder takes, many lengths around the
// 128-pixel packet limit: the packets are the ones the runs call for, and every way of
// decoding them gives the input back byte for byte.
TEST_P(RleEncoderTest, RoundTripProperty)
{
    const uint32_t seed = 20240615;
    std::mt19937 random(seed);
    const std::vector<uint32_t> fixedCounts = {1,   2,   3,   4,   127, 128, 129, 130,
                                               255, 256, 257, 258, 383, 384, 385, 1000};
    enum Pattern { kRandom, kRunHeavy, kNearlyEqual };
    const uint32_t runLengths[] = {1, 1, 1, 2, 2, 3, 127, 128, 129, 130, 255, 256, 257, 258};

    for (uint8_t p = 1; p <= 4; p++) {
        std::vector<uint32_t> counts = fixedCounts;
        for (int extra = 0; extra < 6; extra++) counts.push_back(1 + random() % 5000);
        for (uint32_t count : counts) {
            for (Pattern pattern : {kRandom, kRunHeavy, kNearlyEqual}) {
                SCOPED_TRACE("seed " + std::to_string(seed) + ", pixel size " +
                             std::to_string(p) + ", " + std::to_string(count) +
                             " pixels, pattern " + std::to_string(pattern));
                Bytes pixels(count * p);
                if (pattern == kRandom) {
                    for (uint8_t& b : pixels) b = (uint8_t)random();
                } else {
                    // Two or three values, so neighbouring runs often meet the same value;
                    // the nearly-equal ones differ only in their last byte.
                    Bytes values(3 * p);
                    for (uint8_t& b : values) b = (uint8_t)random();
                    if (pattern == kNearlyEqual)
                        for (int v = 1; v < 3; v++)
                            memcpy(&values[v * p], &values[0], p - 1);
                    for (uint32_t at = 0; at < count;) {
                        uint32_t run = runLengths[random() % std::size(runLengths)];
                        const uint8_t* value = &values[(random() % 3) * p];
                        for (; run > 0 && at < count; run--, at++) memcpy(&pixels[at * p], value, p);
                    }
                }

                Bytes packets = encodeWith(GetParam().encode, pixels, p);
                ASSERT_EQ(hexOf(packets), hexOf(packetsByRuns(pixels, p)));

                RleScan scan;
                EXPECT_EQ(rleScan(count, p, packets.data(), packets.size(), &scan), RLE_OK);
                EXPECT_EQ(scan.pixels, count);
                EXPECT_EQ(scan.bytes, packets.size());

                // Any width and height whose product is the count.
                std::vector<std::pair<uint16_t, uint16_t>> shapes = {{(uint16_t)count, 1},
                                                                     {1, (uint16_t)count}};
                for (uint32_t w = 2; w * w <= count; w++)
                    if (count % w == 0) shapes.push_back({(uint16_t)w, (uint16_t)(count / w)});
                for (auto [w, h] : shapes) {
                    Bytes decoded(pixels.size() + 8, kCanary);
                    EXPECT_EQ(SimpleRleDecode(w, h, p, packets.data(), decoded.data()), 1);
                    EXPECT_EQ(Bytes(decoded.begin() + pixels.size(), decoded.end()),
                              Bytes(8, kCanary));
                    decoded.resize(pixels.size());
                    ASSERT_EQ(decoded, pixels) << w << " x " << h;
                }

                Bytes checked(pixels.size());
                EXPECT_EQ(rleDecodeChecked(count, p, packets.data(), packets.size(),
                                           checked.data()),
                          RLE_OK);
                EXPECT_EQ(checked, pixels);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Encoders, RleEncoderTest,
                         ::testing::Values(Encoder{"SimpleRleEncode", SimpleRleEncode},
                                           Encoder{"Reference", rleEncodeReference}),
                         [](const ::testing::TestParamInfo<Encoder>& info) {
                             return std::string(info.param.name);
                         });

TEST(RleDecode, EmptyFrameReadsNothing)
{
    // Null buffers: touching either would crash.
    EXPECT_EQ(SimpleRleDecode(0, 480, 2, nullptr, nullptr), 1);
    EXPECT_EQ(SimpleRleDecode(640, 0, 2, nullptr, nullptr), 1);
}

TEST(RleDecode, OvershootingPacketStopsAtTheFrame)
{
    // 128 copies offered for a frame of 3 pixels, then a literal for a frame of 2.
    Bytes decoded(3 * 2 + 8, kCanary);
    EXPECT_EQ(SimpleRleDecode(3, 1, 2, hex("FF 34 12").data(), decoded.data()), 1);
    EXPECT_EQ(hexOf(decoded), "34 12 34 12 34 12 C5 C5 C5 C5 C5 C5 C5 C5");

    Bytes literal(2 * 2 + 4, kCanary);
    EXPECT_EQ(SimpleRleDecode(1, 2, 2, hex("02 34 12 CD AB 78 56").data(), literal.data()), 1);
    EXPECT_EQ(hexOf(literal), "34 12 CD AB C5 C5 C5 C5");
}

// The stream laid against an unreadable page: a scan that reads one byte past the end dies.
class GuardedBytes {
public:
    explicit GuardedBytes(const Bytes& bytes)
    {
        page = (size_t)sysconf(_SC_PAGESIZE);
        base = (uint8_t*)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        mprotect(base + page, page, PROT_NONE);
        data = base + page - bytes.size();
        if (!bytes.empty()) memcpy(data, bytes.data(), bytes.size());
        size = bytes.size();
    }
    ~GuardedBytes() { munmap(base, 2 * page); }
    uint8_t* data;
    size_t size;

private:
    uint8_t* base;
    size_t page;
};

TEST(RleScan, VerdictsOnBrokenStreams)
{
    struct Case {
        const char* stream;
        uint32_t pixels;
        int32_t result;
        uint64_t repeat, literal, covered;
        size_t bytes;
    };
    const Case cases[] = {
        {"", 0, RLE_OK, 0, 0, 0, 0},
        {"81 34 12 01 CD AB 78 56", 4, RLE_OK, 1, 1, 4, 8},
        {"", 1, RLE_TRUNCATED, 0, 0, 0, 0},
        {"81 34 12", 3, RLE_TRUNCATED, 1, 0, 2, 3},               // ends between packets
        {"81 34", 2, RLE_TRUNCATED, 0, 0, 0, 0},                  // inside a repeat packet
        {"81 34 12 02 CD AB 78", 5, RLE_TRUNCATED, 1, 0, 2, 3},   // inside a literal packet
        {"81", 2, RLE_TRUNCATED, 0, 0, 0, 0},                     // a header alone
        {"FF 34 12", 3, RLE_OVERSHOOT, 0, 0, 0, 0},
        {"81 34 12 81 CD AB", 3, RLE_OVERSHOOT, 1, 0, 2, 3},
        {"81 34 12 01 CD AB 78 56", 3, RLE_OVERSHOOT, 1, 0, 2, 3},
        {"00", 0, RLE_TRAILING, 0, 0, 0, 0},
        {"81 34 12 00 CD AB 00", 3, RLE_TRAILING, 1, 1, 3, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.stream + "\" for " + std::to_string(c.pixels));
        GuardedBytes stream(hex(c.stream));
        RleScan scan;
        EXPECT_EQ(rleScan(c.pixels, 2, stream.data, stream.size, &scan), c.result);
        EXPECT_EQ(scan.result, c.result);
        EXPECT_EQ(scan.repeatPackets, c.repeat);
        EXPECT_EQ(scan.literalPackets, c.literal);
        EXPECT_EQ(scan.pixels, c.covered);
        EXPECT_EQ(scan.bytes, c.bytes);

        // The checked decoder writes only for a stream that is exactly right.
        Bytes decoded(c.pixels * 2 + 4, kCanary);
        EXPECT_EQ(rleDecodeChecked(c.pixels, 2, stream.data, stream.size, decoded.data()),
                  c.result);
        if (c.result != RLE_OK) {
            EXPECT_EQ(decoded, Bytes(c.pixels * 2 + 4, kCanary));
        }
    }
}

} // namespace
