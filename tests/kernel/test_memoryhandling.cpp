// 1-based grids and stacks of doubles: block layout, bounds, zeroing and the
// allocation errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "kernel/memoryhandling.h"
#include "kernel_test_util.h"

using kerneltest::CodeOf;

namespace
{
// Starts of the row blocks of a matrix: rows whose predecessor does not end
// directly before them.
std::vector<long> BlockStarts(double** m, long first, long last, long lastColumn)
{
    std::vector<long> starts{first};
    for (long r = first + 1; r <= last; ++r)
        if (m[r] != m[r - 1] + (lastColumn + 1)) starts.push_back(r);
    return starts;
}

class MemhandTest : public kerneltest::LoggedScratchTest
{
protected:
    void SetUp() override
    {
        mh_ = std::make_unique<memory_handling>(log_.get());
        mh_->moduleName = "snow";
    }
    void TearDown() override { log_->Close(); }
    std::unique_ptr<memory_handling> mh_;
};
}  // namespace

TEST_F(MemhandTest, LargeMatrixIsSplitIntoHalvingBlocks)
{
    // 1000 x 1000: rows of 8008 bytes, estimate 1001 rows. Blocks of 2^22-24,
    // 2^21-24 and 2^20-24 bytes take 523, 261 and 130 rows; the remaining 86
    // rows are below a tenth of the estimate and go into one block.
    double** m = mh_->matrix(1, 1000, 1, 1000, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(BlockStarts(m, 1, 1000, 1000), (std::vector<long>{1, 524, 785, 915}));
    EXPECT_EQ(m[0], nullptr);
    for (long r = 1; r <= 1000; ++r)
        for (long c = 0; c <= 1000; ++c) ASSERT_EQ(m[r][c], 0.0) << r << "/" << c;
    for (long r = 1; r <= 1000; ++r)
        m[r][1000] = static_cast<double>(r);  // every row reachable up to its last column
    EXPECT_EQ(m[914][1000], 914.0);
    mh_->FreeMatrix(m, 1, 1000, 1, 1000);
}

TEST_F(MemhandTest, BlockRulesForSmallMatrices)
{
    struct Case
    {
        long first, last, lastColumn;
        std::vector<long> starts;
    } cases[] = {
        // 5 rows of 32 bytes: estimate 192; a block of 2^7-24 bytes takes 3 rows, one of
        // 2^6-24 one row; the last row is a block of its own (R + 24 above 2^5)
        {1, 5, 3, {1, 4, 5}},
        {1, 2, 3, {1, 2}},
        {1, 1, 3, {1}},
        {3, 7, 3, {3, 6, 7}},
        // 3 rows of 8000008 bytes: a block of 2^24-24 bytes takes two rows, the
        // third row is a block of its own
        {1, 3, 1000000, {1, 3}},
    };
    for (const Case& c : cases)
    {
        double** m = mh_->matrix(c.first, c.last, 1, c.lastColumn, 0);
        EXPECT_EQ(BlockStarts(m, c.first, c.last, c.lastColumn), c.starts) << c.last << "x" << c.lastColumn;
        mh_->FreeMatrix(m, c.first, c.last, 1, c.lastColumn);
    }
}

TEST_F(MemhandTest, ReserveEntriesAreNull)
{
    double** m = mh_->matrix(1, 5, 1, 3, 9);
    EXPECT_EQ(m[0], nullptr);
    for (long r = 6; r <= 9; ++r) EXPECT_EQ(m[r], nullptr) << r;
    mh_->FreeMatrix(m, 1, 5, 1, 3);
    mh_->FreeMatrix(nullptr, 1, 5, 1, 3);  // a null matrix does nothing
}

TEST_F(MemhandTest, TooLongRowsEndWithCodeOneBeforeAllocating)
{
    // R + 24 > 2147480000 for R = (lastColumn + 1) * 8
    const long lastColumn = (2147480000L - 24) / 8;
    EXPECT_EQ(CodeOf([&] { mh_->matrix(1, 2, 1, lastColumn, 0); }), 1);
    EXPECT_NE(screen_.str().find("too long matrix rows\n"), std::string::npos);
    screen_.str("");
    EXPECT_EQ(CodeOf([&] { mh_->FreeMatrix(reinterpret_cast<double**>(8), 1, 2, 1, lastColumn); }), 1);
    EXPECT_NE(screen_.str().find("too long matrix rows\n"), std::string::npos);
}

TEST_F(MemhandTest, HalvingCount)
{
    struct Case
    {
        double x, expected;
    } cases[] = {{1, 0}, {1024, 10}, {1025, 11}, {0.3, 0}, {2, 1}, {3, 2}, {-5, 0}, {1.0000001, 1}};
    for (const Case& c : cases) EXPECT_EQ(mh_->HalvingCount(c.x), c.expected) << c.x;
}

TEST_F(MemhandTest, StackHasOneContiguousBlockPerRow)
{
    // a[row][col][level]: rows 1..2, columns 1..3, levels 0..4, reserve 4
    double*** a = mh_->matrix3d(1, 2, 1, 3, 4, 4);
    EXPECT_EQ(a[0], nullptr);
    EXPECT_EQ(a[3], nullptr);
    EXPECT_EQ(a[4], nullptr);
    for (long i = 1; i <= 2; ++i)
    {
        ASSERT_NE(a[i][0], nullptr);  // pointer 0 holds the block's start
        for (long j = 1; j <= 3; ++j)
        {
            EXPECT_EQ(a[i][j], a[i][0] + j * 5);
            for (long k = 0; k <= 4; ++k) EXPECT_EQ(a[i][j][k], 0.0);
        }
    }
    mh_->Free3DMatrix(a, 1, 2);
    mh_->Free3DMatrix(nullptr, 1, 2);
}

TEST_F(MemhandTest, AllocationFailureReportsModuleAndThrows81)
{
    const std::size_t impossible = std::numeric_limits<std::size_t>::max() / 2;
    EXPECT_EQ(CodeOf([&] { mh_->AllocateOrFail(impossible, 7); }), 81);
    EXPECT_NE(screen_.str().find("memory allocation error in snow (7)\n"), std::string::npos)
        << screen_.str();

    auto* p = static_cast<unsigned char*>(mh_->AllocateOrFail(64, 1));
    for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
    std::free(p);
}

TEST_F(MemhandTest, OwnedMatrixFreesWithItsBounds)
{
    OwnedMatrix m(*mh_, 4, 6);
    ASSERT_TRUE(m);
    m[4][6] = 2.5;
    EXPECT_EQ(m.get()[4][6], 2.5);
    OwnedMatrix moved = std::move(m);
    EXPECT_FALSE(m);
    EXPECT_EQ(moved[4][6], 2.5);
}

// Sizes below one column (or below level 0) come from bad headers: both
// allocators stop with code 1 before anything is written.
TEST_F(MemhandTest, AllocatorsRefuseRowsWithoutCells)
{
    struct Case
    {
        const char* name;
        long lastColumn, lastLevel;
        bool stack;
    } cases[] = {
        {"matrix, -1 columns", -1, 0, false}, {"matrix, 0 columns", 0, 0, false},
        {"stack, -1 columns", -1, 4, true},   {"stack, 0 columns", 0, 4, true},
        {"stack, -1 levels", 3, -1, true},
    };
    for (const Case& c : cases)
    {
        screen_.str("");
        EXPECT_EQ(CodeOf(
                      [&]
                      {
                          if (c.stack)
                              mh_->matrix3d(1, 2, 1, c.lastColumn, c.lastLevel, 0);
                          else
                              mh_->matrix(1, 2, 1, c.lastColumn, 0);
                      }),
                  1)
            << c.name;
        EXPECT_NE(screen_.str().find("memory allocation error"), std::string::npos)
            << c.name << screen_.str();
    }
}
