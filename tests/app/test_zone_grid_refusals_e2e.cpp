// End-to-end runs of the example whose zone grid (grids/zones.asc, read for
// the catchment and as the soil model's zone grid) is damaged in ways that
// real data are: a cell of the catchment written with a code that has no
// parameters, and the header with its "ncols" line doubled or removed. Each
// refusal names what is wrong, not a consequence of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
struct ZoneGridCase
{
    const char* name;
    // zones.asc as its lines, changed
    void (*change)(std::vector<std::string>& lines);
    int code;
    std::vector<std::string> messages;
};
void PrintTo(const ZoneGridCase& c, std::ostream* os) { *os << c.name; }

// The cell of row 20, column 30 (a cell of subbasin 12) written 0, a code the
// zone grid allows: it becomes a subbasin of its own, for which the soil
// model's block ("11 13", two values per row) has no values. It ended 10
// with "error reading kelsqd[13] for unsatzon_model".
void CodeZeroAtRow20Column30(std::vector<std::string>& lines)
{
    std::string& row = lines.at(6 + 19);
    std::size_t at = 0;
    for (int c = 1; c < 30; ++c) at = row.find('\t', at) + 1;
    row.replace(at, row.find('\t', at) - at, "0");
}
// The cell size was taken as the nodata value: it ended 22 for a nodata value
// of 100 alone.
void NcolsDoubled(std::vector<std::string>& lines) { lines.insert(lines.begin(), lines.front()); }
// It ended 22 with "could not recognise file format (ascii, double or double)".
void NcolsRemoved(std::vector<std::string>& lines) { lines.erase(lines.begin()); }

const ZoneGridCase kZoneGridCases[] = {
    {"CodeWithoutParameters",
     CodeZeroAtRow20Column30,
     10,
     {"zone code 0 has no parameters in unsatzon_model: the zone grid grids/zones.asc holds it (first at row "
      "20, column 30), but the subbasin codes begin with 11, above it: the smallest zone code is read too "
      "and "
      "takes the first value of every parameter row, so the row of kelsqd holds no value for code 13"}},
    {"NcolsLineDoubled",
     NcolsDoubled,
     22,
     {"error reading grids/zones.asc: the zone grid declares the nodata value 100, above -9999",
      "the header is read by position, a word and a number for each value; the values came from these "
      "lines:\n  ncols 50 from line 1 \"ncols\t50\"\n  nrows 50 from line 2 \"ncols\t50\" (ncols again, as "
      "on line 1)\n  xllcorner 40 from line 3 \"nrows\t40\"\n  yllcorner 3512500.0 from line 4 "
      "\"xllcorner\t3512500.0\"\n  cellsize 5312500.0 from line 5 \"yllcorner\t5312500.0\"\n  nodata_value "
      "100 from line 6 \"cellsize\t100\"\n"}},
    {"NcolsLineRemoved",
     NcolsRemoved,
     22,
     {"could not recognise file format (neither ascii, nor single or double) for grids/zones.asc (its first "
      "line is \"nrows\t40\", and an ascii grid begins with its \"ncols\" line)\n"}},
};

class ZoneGridRefusal : public ::testing::TestWithParam<ZoneGridCase>
{
};
}  // namespace

TEST_P(ZoneGridRefusal, NamesWhatIsWrong)
{
    const ZoneGridCase& c = GetParam();
    ScratchDir dir;
    const ControlText control = torvi_test::CopyExampleOverTwoDays(dir, "example.ctl");
    ASSERT_FALSE(control.Text().empty());
    std::vector<std::string> lines = torvi_test::SplitLines(dir.Read("grids/zones.asc"));
    c.change(lines);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    dir.Write("grids/zones.asc", text);
    dir.Write("run.ctl", control.Text());
    const RunResult r = RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, dir.Path());
    torvi_test::ExpectEndedWith(r, c.code, c.messages, dir.Path());
}

INSTANTIATE_TEST_SUITE_P(ExampleZoneGrid, ZoneGridRefusal, ::testing::ValuesIn(kZoneGridCases),
                         [](const ::testing::TestParamInfo<ZoneGridCase>& info) { return info.param.name; });
