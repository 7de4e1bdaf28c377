// Checks of the state a warm start reads: the checked cells within their
// range, the cells the model does not compute and level 0 of a stack at
// least finite, since they are written back as they were read.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kernel/statecheck.h"
#include "kernel_test_util.h"

namespace
{
class StateCheckTest : public kerneltest::LoggedScratchTest
{
protected:
    // A grid of one row and two columns, or a stack of two levels per cell;
    // column 1 is a computed cell with the range 0 .. 1 (nodata allowed,
    // the model's nodata value `nodata`), column 2 a cell outside the catchment.
    int Check(double computed, double outside, bool asStack, double levelZero = 0.0, double hi = 1.0,
              double nodata = -9999.0)
    {
        row_ = {0.0, computed, outside};
        rows_ = {nullptr, row_.data()};
        cells_ = {{levelZero, computed, computed}, {levelZero, computed, computed}, {0.0, outside, outside}};
        cellRows_ = {nullptr, cells_[1].data(), cells_[2].data()};
        stackRows_ = {nullptr, cellRows_.data()};
        screen_.str("");
        return kerneltest::CodeOf(
            [&]
            {
                CheckStateGrid(*log_, "s.asc", "label", asStack ? nullptr : rows_.data(),
                               asStack ? stackRows_.data() : nullptr, 1, 2, 1, 2,
                               [hi, nodata](int, int c, StateRange& range)
                               {
                                   range = StateRange{0.0, hi, true};
                                   range.nodata = nodata;
                                   return c == 1;
                               });
            });
    }

    std::vector<double> row_;
    std::vector<double*> rows_;
    std::vector<std::vector<double>> cells_;
    std::vector<double*> cellRows_;
    std::vector<double**> stackRows_;
};

TEST_F(StateCheckTest, CheckedCellsInTheirRangeTheOthersFinite)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* name;
        double computed, outside;
        bool stack;
        double levelZero;
        int code;
        const char* message;
        double hi = 1.0;
        double nodata = -9999.0;  // the model's
    } cases[] = {
        {"within the range, any number outside", 0.5, 1e300, false, 0.0, 0, ""},
        {"nodata where the range allows it", -9999.0, -9999.0, true, -9999.0, 0, ""},
        // under a lower zone nodata a level that holds nothing holds the
        // model's nodata value, or -9999 as runs wrote it before; a value
        // between them is none of them
        {"the model's nodata below -9999", -99999.0, -99999.0, true, -99999.0, 0, "", 1.0, -99999.0},
        {"-9999 under a lower model nodata", -9999.0, -99999.0, true, -99999.0, 0, "", 1.0, -99999.0},
        {"the float nodata of GIS programs", -3.4028234663852886e+38, 0.0, false, 0.0, 0, "", 1.0,
         -3.4028234663852886e+38},
        {"between -9999 and the model's nodata", -50000.0, -99999.0, true, -99999.0, 22,
         "the cell in row 1, column 1, level 1 holds -50000, outside 0 .. 1\n", 1.0, -99999.0},
        {"computed cell outside its range", 2.0, 0.0, false, 0.0, 22,
         "state grid s.asc (label): the cell in row 1, column 1 holds 2, outside 0 .. 1"},
        {"cell outside the catchment not a number", 0.5, NAN, false, 0.0, 22,
         "state grid s.asc (label): the cell in row 1, column 2 holds nan, not a finite number"},
        {"stack level of a cell outside the catchment infinite", 0.5, -inf, true, 0.0, 22,
         "the cell in row 1, column 2, level 1 holds -inf, not a finite number"},
        {"unused level 0 of a computed cell infinite", 0.5, 0.0, true, inf, 22,
         "the cell in row 1, column 1, level 0 holds inf, not a finite number"},
        // value and bound with the digits that tell them apart
        {"just above a bound of many digits", 264.0026400001, 0.0, false, 0.0, 22,
         "the cell in row 1, column 1 holds 264.0026400001, outside 0 .. 264.00264\n", 264.00264},
        {"one unit in the last place above the bound", 1.0000000000000002, 0.0, true, 0.0, 22,
         "level 1 holds 1.0000000000000002, outside 0 .. 1\n"},
        // the range's text from its numbers: no upper bound reads as such
        {"below a range without upper bound", -1.0, 0.0, false, 0.0, 22,
         "the cell in row 1, column 1 holds -1, outside 0 or more\n", kNoUpperBound},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Check(c.computed, c.outside, c.stack, c.levelZero, c.hi, c.nodata), c.code);
        EXPECT_NE(screen_.str().find(c.message), std::string::npos) << screen_.str();
    }
}
// A storage content file value: what a run stores (an empty storage, a
// kilometre of glacier ice in mm, a tracer amount up to the limit) is read
// back; a number that is none, infinite or beyond the limit is refused.
TEST_F(StateCheckTest, StorageFileValuesUpToTheLimitAreRead)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double value;
        int code;
    } cases[] = {{0.0, 0},  {917000.0, 0}, {1e12, 0},  {-1e12, 0},         {-1e-300, 0},
                 {NAN, 71}, {inf, 71},     {-inf, 71}, {1.0000001e12, 71}, {-2e12, 71}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        screen_.str("");
        EXPECT_EQ(kerneltest::CodeOf(
                      [&] { CheckStorageFileValue(*log_, "snow model", "st.txt", "SSNOW", c.value); }),
                  c.code);
        if (c.code != 0)
        {
            EXPECT_NE(screen_.str().find("(snow model) error in storage file content reading SSNOW: "),
                      std::string::npos)
                << screen_.str();
            EXPECT_NE(screen_.str().find(" in st.txt is outside -1e+12 .. 1e+12"), std::string::npos)
                << screen_.str();
        }
    }
}
}  // namespace
