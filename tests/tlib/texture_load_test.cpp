// texture_load_test.cpp - tlLoadTexture over the board's texture-file reader: what it hands
// back for every format, and that a failure anywhere leaves the caller's variables alone.
//
// guKptLoad is wrapped here (the wrapper forwards to the board's own unless a test asks it
// to refuse), so the path where the description is read but the load fails can be reached.
#include "testlib/tlib.h"

#include "kpt_fixture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class LoadMode { Board, Refuse, ScribbleThenRefuse };
LoadMode loadMode = LoadMode::Board;
void* blockSeenByLoad = nullptr;
uint32_t sizeSeenByLoad = 0;

using KptCall = VxBool (*)(const char*, KptInfo*);

KptCall boardLoad()
{
    static const KptCall call = reinterpret_cast<KptCall>(dlsym(RTLD_NEXT, "guKptLoad"));
    return call;
}

} // namespace

extern "C" VxBool guKptLoad(const char* filename, KptInfo* info)
{
    blockSeenByLoad = info != nullptr ? info->data : nullptr;
    sizeSeenByLoad = info != nullptr ? info->memSize : 0;
    switch (loadMode) {
    case LoadMode::Board: return boardLoad()(filename, info);
    case LoadMode::Refuse: return 0;
    case LoadMode::ScribbleThenRefuse:
        // A reader that fails half way may leave anything in the record and the block.
        boardLoad()(filename, info);
        std::memset(info->table, 0xEE, sizeof info->table);
        info->format = 77;
        info->smallLodLog2 = info->largeLodLog2 = info->aspectLog2 = -9;
        return 0;
    }
    return 0;
}

namespace {

constexpr uint8_t kFill = 0xC3;

// The caller's three variables, filled with a pattern no load would write.
struct Caller {
    TextureInfo info;
    int32_t tableType;
    uint8_t table[1024];

    Caller()
    {
        std::memset(&info, kFill, sizeof info);
        std::memset(&tableType, kFill, sizeof tableType);
        std::memset(table, kFill, sizeof table);
    }
    int load(const std::string& path) { return tlLoadTexture(path.c_str(), &info, &tableType, table); }
};

bool untouched(const Caller& c)
{
    const Caller fresh;
    return std::memcmp(&c.info, &fresh.info, sizeof c.info) == 0 &&
           std::memcmp(&c.tableType, &fresh.tableType, sizeof c.tableType) == 0 &&
           std::memcmp(c.table, fresh.table, sizeof c.table) == 0;
}

// Bytes the allocator has handed out and not had back, in the heap and in mapped blocks.
size_t bytesInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

class LoadTexture : public ::testing::Test {
protected:
    std::string path = kptfixture::scratchPath("texture_load_test.kpt");
    void SetUp() override
    {
        ASSERT_NE(boardLoad(), nullptr) << "the board's guKptLoad is not reachable";
        loadMode = LoadMode::Board;
        blockSeenByLoad = nullptr;
    }
    void TearDown() override
    {
        loadMode = LoadMode::Board;
        unlink(path.c_str());
    }
    void write(const kptfixture::Texture& t) { ASSERT_TRUE(kptfixture::writeFile(path, kptfixture::encode(t))); }
};

// The positions tlLoadTexture reads (offsets 0-1047) are the same on every host; the pointer's
// width moves only what follows it.
TEST(KptRecord, FieldsSitWhereTheLoaderReadsThem)
{
    EXPECT_EQ(offsetof(KptInfo, smallLodLog2), 8u);
    EXPECT_EQ(offsetof(KptInfo, largeLodLog2), 12u);
    EXPECT_EQ(offsetof(KptInfo, aspectLog2), 16u);
    EXPECT_EQ(offsetof(KptInfo, format), 20u);
    EXPECT_EQ(offsetof(KptInfo, table), 24u);
    EXPECT_EQ(offsetof(KptInfo, data), 1048u);
    EXPECT_EQ(offsetof(KptInfo, memSize), 1048u + sizeof(void*));
    EXPECT_EQ(sizeof(KptInfo), sizeof(void*) == 4 ? 1056u : 1064u);
}

struct FormatCase {
    int format;
    int32_t tableType;
};

const FormatCase kFormats[] = {
    {0, -1}, {1, 0}, {2, -1}, {3, -1},  {4, -1},  {5, 2},   {8, -1},
    {9, 0},  {10, -1}, {11, -1}, {12, -1}, {13, -1}, {14, 2},
};

TEST_F(LoadTexture, EveryFormatGivesItsTableTypeAndItsTable)
{
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE("format " + std::to_string(c.format));
        const kptfixture::Texture t = kptfixture::makeTexture(c.format, 3, 1, -1, uint8_t(c.format));
        write(t);
        Caller caller;
        ASSERT_EQ(caller.load(path), 1);
        EXPECT_EQ(caller.info.smallLodLog2, 1);
        EXPECT_EQ(caller.info.largeLodLog2, 3);
        EXPECT_EQ(caller.info.aspectLog2, -1);
        EXPECT_EQ(caller.info.format, c.format);
        EXPECT_EQ(caller.tableType, c.tableType);
        ASSERT_NE(caller.info.data, nullptr);
        EXPECT_EQ(std::memcmp(caller.info.data, t.texels.data(), t.texels.size()), 0);
        if (c.tableType >= 0) {
            EXPECT_EQ(std::memcmp(caller.table, t.table.data(), sizeof caller.table), 0);
        } else {
            const Caller fresh;
            EXPECT_EQ(std::memcmp(caller.table, fresh.table, sizeof caller.table), 0)
                << "a format without a table changed the caller's table";
        }
        free(caller.info.data);
    }
}

TEST_F(LoadTexture, TwoLoadsGiveTwoBlocksOfTheirOwn)
{
    const kptfixture::Texture t = kptfixture::makeTexture(12, 4, 0, 2, 3);
    write(t);
    Caller first, second;
    ASSERT_EQ(first.load(path), 1);
    ASSERT_EQ(second.load(path), 1);
    ASSERT_NE(first.info.data, second.info.data);
    std::memset(first.info.data, 0, t.texels.size());
    EXPECT_EQ(std::memcmp(second.info.data, t.texels.data(), t.texels.size()), 0);
    free(first.info.data);
    free(second.info.data);
}

TEST_F(LoadTexture, AFileTheReaderRefusesChangesNothing)
{
    unlink(path.c_str());
    Caller missing;
    EXPECT_EQ(missing.load(path), 0);
    EXPECT_TRUE(untouched(missing));

    std::vector<uint8_t> file = kptfixture::encode(kptfixture::makeTexture(5, 2, 0, 0));
    file.back() ^= 1;
    ASSERT_TRUE(kptfixture::writeFile(path, file));
    Caller corrupt;
    EXPECT_EQ(corrupt.load(path), 0);
    EXPECT_TRUE(untouched(corrupt));
    EXPECT_EQ(blockSeenByLoad, nullptr) << "a file GetInfo refused still went on to the load";
}

// The block was allocated for the load: a failed load must give it back, and must leave the
// caller's variables as they were whatever the reader left in the record.
TEST_F(LoadTexture, AFailedLoadReleasesTheBlockAndChangesNothing)
{
    // Large enough (about 170 KiB) that a leak cannot hide in allocator slack.
    const kptfixture::Texture t = kptfixture::makeTexture(9, 8, 0, 0, 4);
    write(t);
    for (LoadMode mode : {LoadMode::Refuse, LoadMode::ScribbleThenRefuse}) {
        loadMode = mode;
        Caller caller;
        const size_t before = bytesInUse();
        EXPECT_EQ(caller.load(path), 0);
        const size_t after = bytesInUse();
        EXPECT_TRUE(untouched(caller));
        EXPECT_NE(blockSeenByLoad, nullptr);
        EXPECT_EQ(sizeSeenByLoad, t.texels.size()) << "the load was not given the record GetInfo filled";
        EXPECT_EQ(after, before) << "the texel block was not released";
    }
}

TEST_F(LoadTexture, MissingPlacesToPutTheResultAreRefusedBeforeAnyLoad)
{
    write(kptfixture::makeTexture(14, 2, 2, 0));
    Caller caller;
    EXPECT_EQ(tlLoadTexture(path.c_str(), nullptr, &caller.tableType, caller.table), 0);
    EXPECT_EQ(tlLoadTexture(path.c_str(), &caller.info, nullptr, caller.table), 0);
    EXPECT_EQ(tlLoadTexture(path.c_str(), &caller.info, &caller.tableType, nullptr), 0)
        << "a table format needs the caller's table";
    EXPECT_EQ(tlLoadTexture(nullptr, &caller.info, &caller.tableType, caller.table), 0);
    EXPECT_TRUE(untouched(caller));
    EXPECT_EQ(blockSeenByLoad, nullptr);

    // Without a table the table pointer is never used, so it may be null.
    write(kptfixture::makeTexture(10, 2, 2, 0));
    ASSERT_EQ(tlLoadTexture(path.c_str(), &caller.info, &caller.tableType, nullptr), 1);
    EXPECT_EQ(caller.tableType, -1);
    free(caller.info.data);
}

} // namespace
