// kpt_test.cpp - the texture-file reader: every sound file read exactly, every unsound one
// refused with nothing written, however the file was made.
#include "softboard/kpt.h"

#include "kpt_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using kptfixture::Texture;

// Guard bytes after the texel block: a write past memSize changes them.
constexpr size_t kGuardBytes = 64;
constexpr uint8_t kRecordFill = 0xA5;
constexpr uint8_t kBlockFill = 0x5A;

KptInfo patternRecord()
{
    KptInfo info;
    std::memset(&info, kRecordFill, sizeof info);
    return info;
}

struct FileCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil;
};

class KptReader : public ::testing::Test {
protected:
    std::string path = kptfixture::scratchPath("kpt_test.kpt");
    void TearDown() override { unlink(path.c_str()); }

    void write(const std::vector<uint8_t>& bytes) { ASSERT_TRUE(kptfixture::writeFile(path, bytes)); }

    // The record GetInfo gives for a sound file: handed to Load, it leaves the file itself as
    // the only reason Load could refuse.
    KptInfo soundRecord(const std::vector<uint8_t>& soundFile)
    {
        const std::string soundPath = path + ".sound";
        kptfixture::writeFile(soundPath, soundFile);
        KptInfo info = patternRecord();
        EXPECT_NE(guKptGetInfo(soundPath.c_str(), &info), 0);
        unlink(soundPath.c_str());
        return info;
    }

    // Neither call may accept the file, and neither may write a byte of the record or block.
    void expectRefused(const std::string& what, const KptInfo& loadRecord)
    {
        KptInfo info = patternRecord();
        const KptInfo before = info;
        EXPECT_EQ(guKptGetInfo(path.c_str(), &info), 0) << what;
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << what << ": GetInfo wrote the record";

        std::vector<uint8_t> block(loadRecord.memSize + kGuardBytes, kBlockFill);
        info = loadRecord;
        info.data = block.data();
        const KptInfo beforeLoad = info;
        EXPECT_EQ(guKptLoad(path.c_str(), &info), 0) << what;
        EXPECT_EQ(std::memcmp(&info, &beforeLoad, sizeof info), 0) << what << ": Load wrote the record";
        EXPECT_EQ(std::count(block.begin(), block.end(), kBlockFill), std::ptrdiff_t(block.size()))
            << what << ": Load wrote the block";
    }
};

struct Shape {
    int format, largeLod, smallLod, aspect;
    uint32_t width, height;
};

// Every format the board knows, the table formats among them, at the extremes of level and
// aspect: the 1-texel level, the 256-texel side, both 8:1 ratios, single levels and chains.
const Shape kShapes[] = {
    {0, 3, 0, 0, 8, 8},      {1, 2, 2, 0, 4, 4},     {2, 7, 7, 1, 128, 64}, {3, 4, 1, -1, 8, 16},
    {4, 0, 0, 0, 1, 1},      {5, 5, 0, 2, 32, 8},    {8, 3, 3, -3, 1, 8},   {9, 4, 2, 3, 16, 2},
    {10, 8, 0, 0, 256, 256}, {11, 8, 8, -3, 32, 256}, {12, 6, 0, 3, 64, 8},  {13, 1, 0, -2, 1, 2},
    {14, 3, 1, 1, 8, 4},     {10, 0, 0, 3, 1, 1},    {12, 2, 0, -3, 1, 4},
};

TEST_F(KptReader, ReadsEverySoundShapeExactly)
{
    for (const Shape& s : kShapes) {
        SCOPED_TRACE("format " + std::to_string(s.format) + " lod " + std::to_string(s.largeLod) + "-" +
                     std::to_string(s.smallLod) + " aspect " + std::to_string(s.aspect));
        const Texture t = kptfixture::makeTexture(s.format, s.largeLod, s.smallLod, s.aspect, uint8_t(s.format + 3));
        write(kptfixture::encode(t));

        KptInfo info = patternRecord();
        ASSERT_NE(guKptGetInfo(path.c_str(), &info), 0);
        EXPECT_EQ(info.width, s.width);
        EXPECT_EQ(info.height, s.height);
        EXPECT_EQ(info.smallLodLog2, s.smallLod);
        EXPECT_EQ(info.largeLodLog2, s.largeLod);
        EXPECT_EQ(info.aspectLog2, s.aspect);
        EXPECT_EQ(info.format, s.format);
        EXPECT_EQ(info.memSize, t.texels.size());
        EXPECT_EQ(info.memSize, grTexCalcMemRequired(s.smallLod, s.largeLod, s.aspect, s.format));
        const std::vector<uint8_t> noTable(sizeof info.table, 0);
        EXPECT_EQ(std::memcmp(info.table, t.table.empty() ? noTable.data() : t.table.data(), sizeof info.table), 0);
        void* untouched;
        std::memset(&untouched, kRecordFill, sizeof untouched);
        EXPECT_EQ(info.data, untouched) << "GetInfo is not to set the data pointer";

        std::vector<uint8_t> block(info.memSize + kGuardBytes, kBlockFill);
        info.data = block.data();
        std::memset(info.table, 0, sizeof info.table);
        ASSERT_NE(guKptLoad(path.c_str(), &info), 0);
        EXPECT_EQ(info.data, block.data());
        EXPECT_EQ(std::memcmp(block.data(), t.texels.data(), t.texels.size()), 0);
        EXPECT_EQ(std::count(block.begin() + info.memSize, block.end(), kBlockFill), std::ptrdiff_t(kGuardBytes))
            << "Load wrote past memSize";
        EXPECT_EQ(std::memcmp(info.table, t.table.empty() ? noTable.data() : t.table.data(), sizeof info.table), 0);
    }
}

// One field wrong at a time; a sound file is the starting point of each, so nothing but the
// one spoiled field can be the reason for a refusal.
TEST_F(KptReader, RefusesEveryUnsoundFile)
{
    const Texture table = kptfixture::makeTexture(5, 3, 0, 1, 7); // 8 x 4 palette, 4 levels
    const Texture plain = kptfixture::makeTexture(10, 3, 1, -1, 9);
    const std::vector<uint8_t> tableFile = kptfixture::encode(table);
    const size_t texelStart = kptfixture::kHeaderBytes + kptfixture::kTableBytes;

    auto field = [](size_t at, uint8_t value) {
        return [=](std::vector<uint8_t>& f) { f[at] = value; };
    };
    auto word = [](size_t at, uint32_t value) {
        return [=](std::vector<uint8_t>& f) { kptfixture::putLe32(f, at, value); };
    };
    auto truncateTo = [](size_t length) {
        return [=](std::vector<uint8_t>& f) { f.resize(length); };
    };
    const std::vector<FileCase> cases = {
        {"magic KPT2", field(3, '2')},
        {"magic in lower case", field(0, 'k')},
        {"format 6", field(4, 6)},
        {"format 7", field(4, 7)},
        {"format 15", field(4, 15)},
        {"format 255", field(4, 255)},
        {"table format 5 recoded as 10 with its table", field(4, 10)},
        {"largest level 9", field(5, 9)},
        {"largest level 255", field(5, 255)},
        {"smallest level above largest", field(6, 4)},
        {"smallest level 9", field(6, 9)},
        {"aspect 4", field(7, 4)},
        {"aspect -4", field(7, uint8_t(-4))},
        {"aspect -128", field(7, 0x80)},
        {"aspect that changes the level bytes", field(7, 0)},
        {"table bytes 0 for a table format", word(8, 0)},
        {"table bytes 1023", word(8, 1023)},
        {"table bytes 2048", word(8, 2048)},
        {"texel bytes one short", word(12, uint32_t(table.texels.size() - 1))},
        {"texel bytes one over", word(12, uint32_t(table.texels.size() + 1))},
        {"texel bytes huge", word(12, 0xFFFFFFFFu)},
        {"CRC off by one", word(16, kptfixture::crc32(&tableFile[32], tableFile.size() - 32) + 1)},
        {"reserved byte 20", field(20, 1)},
        {"reserved byte 31", field(31, 0x80)},
        {"empty", truncateTo(0)},
        {"one byte", truncateTo(1)},
        {"header cut", truncateTo(31)},
        {"header only", truncateTo(32)},
        {"table cut", truncateTo(32 + 512)},
        {"texels missing", truncateTo(texelStart)},
        {"last texel missing", truncateTo(tableFile.size() - 1)},
        {"extra trailing byte", [](std::vector<uint8_t>& f) { f.push_back(0); }},
        {"one texel byte flipped", [](std::vector<uint8_t>& f) { f[texelStart + 17] ^= 0x01; }},
        {"last texel byte flipped", [](std::vector<uint8_t>& f) { f.back() ^= 0x80; }},
        {"one table byte flipped", [](std::vector<uint8_t>& f) { f[40] ^= 0x10; }},
        // The header's count and the file agree, CRC and all; only the levels need fewer.
        {"texel bytes and file both two over",
         [&](std::vector<uint8_t>& f) {
             f.push_back(1);
             f.push_back(2);
             kptfixture::putLe32(f, 12, uint32_t(table.texels.size() + 2));
             kptfixture::fixCrc(f);
         }},
        {"texel bytes and file both two short",
         [&](std::vector<uint8_t>& f) {
             f.resize(f.size() - 2);
             kptfixture::putLe32(f, 12, uint32_t(table.texels.size() - 2));
             kptfixture::fixCrc(f);
         }},
    };
    const KptInfo record = soundRecord(tableFile);
    for (const FileCase& c : cases) {
        std::vector<uint8_t> file = tableFile;
        c.spoil(file);
        write(file);
        expectRefused(c.name, record);
    }

    // A file with no table that claims one, with the 1024 bytes really there.
    std::vector<uint8_t> claimed = kptfixture::encode(plain);
    kptfixture::putLe32(claimed, 8, 1024);
    claimed.insert(claimed.begin() + 32, 1024, 0);
    kptfixture::fixCrc(claimed);
    write(claimed);
    expectRefused("table in a format without one", soundRecord(kptfixture::encode(plain)));
}

TEST_F(KptReader, RefusesWhatIsNotARegularFileOrNotThere)
{
    const KptInfo record = soundRecord(kptfixture::encode(kptfixture::makeTexture(10, 2, 0, 0)));
    const std::string file = path;
    path = file + ".dir";
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    expectRefused("a directory", record);
    rmdir(path.c_str());

    path = file + ".fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    expectRefused("a FIFO with no writer", record); // must not block
    unlink(path.c_str());

    path = file; // never written
    expectRefused("a missing file", record);
}

TEST_F(KptReader, RefusesNullArguments)
{
    write(kptfixture::encode(kptfixture::makeTexture(10, 2, 0, 0)));
    KptInfo info = patternRecord();
    EXPECT_EQ(guKptGetInfo(nullptr, &info), 0);
    EXPECT_EQ(guKptGetInfo(path.c_str(), nullptr), 0);
    EXPECT_EQ(guKptLoad(path.c_str(), nullptr), 0);
    ASSERT_NE(guKptGetInfo(path.c_str(), &info), 0);
    info.data = nullptr;
    const KptInfo before = info;
    EXPECT_EQ(guKptLoad(path.c_str(), &info), 0);
    EXPECT_EQ(guKptLoad(nullptr, &info), 0);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
}

// The block is sized from GetInfo's answer: a file replaced in between by one with another
// description must not be loaded into it.
TEST_F(KptReader, RefusesAFileChangedSinceGetInfo)
{
    const Texture small = kptfixture::makeTexture(10, 2, 0, 0, 1);
    struct Replacement {
        const char* name;
        Texture texture;
        bool accepted;
    };
    const Replacement replacements[] = {
        {"larger", kptfixture::makeTexture(10, 3, 0, 0, 2), false},
        {"smaller", kptfixture::makeTexture(10, 1, 0, 0, 2), false},
        {"same bytes, other format", kptfixture::makeTexture(12, 2, 0, 0, 2), false},
        {"same bytes, other shape", kptfixture::makeTexture(3, 3, 2, -1, 2), false},
        {"same description, new texels", kptfixture::makeTexture(10, 2, 0, 0, 2), true},
    };
    for (const Replacement& r : replacements) {
        write(kptfixture::encode(small));
        KptInfo info = patternRecord();
        ASSERT_NE(guKptGetInfo(path.c_str(), &info), 0);
        std::vector<uint8_t> block(info.memSize + kGuardBytes, kBlockFill);
        info.data = block.data();
        write(kptfixture::encode(r.texture));
        const KptInfo before = info;
        EXPECT_EQ(guKptLoad(path.c_str(), &info) != 0, r.accepted) << r.name;
        if (r.accepted) {
            EXPECT_EQ(std::memcmp(block.data(), r.texture.texels.data(), info.memSize), 0) << r.name;
        } else {
            EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << r.name;
            EXPECT_EQ(std::count(block.begin(), block.end(), kBlockFill), std::ptrdiff_t(block.size())) << r.name;
        }
    }
}

// Whatever bytes a file holds, a call either refuses it untouched or describes a texture the
// board can hold and writes exactly memSize bytes (AddressSanitizer sees any stray access).
TEST_F(KptReader, SurvivesRandomDamage)
{
    const std::vector<uint8_t> sound = kptfixture::encode(kptfixture::makeTexture(9, 4, 0, 1, 5));
    std::mt19937 random(20240611);
    int accepted = 0;
    for (int round = 0; round < 400; round++) {
        std::vector<uint8_t> file = sound;
        const int damage = int(random() % 4);
        if (damage == 0) {
            file[random() % 32] = uint8_t(random());
        } else if (damage == 1) {
            file.resize(random() % (file.size() + 1));
        } else if (damage == 2) {
            file[random() % 32] = uint8_t(random());
            kptfixture::fixCrc(file); // a header change that the CRC alone would not catch
        } else {
            file.insert(file.begin() + long(random() % file.size()), uint8_t(random()));
        }
        write(file);
        KptInfo info = patternRecord();
        const KptInfo before = info;
        if (!guKptGetInfo(path.c_str(), &info)) {
            EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << "round " << round;
            continue;
        }
        accepted++;
        EXPECT_EQ(info.memSize, grTexCalcMemRequired(info.smallLodLog2, info.largeLodLog2, info.aspectLog2, info.format));
        EXPECT_EQ(file.size(), 32 + info.memSize + (kptfixture::hasTable(info.format) ? 1024 : 0)) << "round " << round;
        std::vector<uint8_t> block(info.memSize + kGuardBytes, kBlockFill);
        info.data = block.data();
        EXPECT_NE(guKptLoad(path.c_str(), &info), 0) << "round " << round;
        EXPECT_EQ(std::count(block.begin() + info.memSize, block.end(), kBlockFill), std::ptrdiff_t(kGuardBytes));
    }
    // Header damage with the CRC fixed can still make a sound file (a changed CRC byte back to
    // the right value, or a reserved byte left zero): some rounds must be read, not all refused.
    EXPECT_GT(accepted, 0);
}

} // namespace
