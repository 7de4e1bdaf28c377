// Submodel base: section header, progress lines, sub-steps, daylight of the
// step, floating-point reports, mixing formulas, zone ranking and tracers.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kernel/gridstore.h"
#include "kernel/statistic.h"
#include "kernel/teilmod.h"
#include "kernel_test_util.h"
#include "module_fixture.h"

using torvi_test::ReadTextFile;

namespace
{
// The module fixture: a scratch directory with a log, a grid store and the
// common set-up of a 4 x 5 grid with two zones (codes 1 and 2).
class SubmodelTest : public torvi_test::ModuleTest
{
protected:
    // Runs after each test body and before the fixture's members are destroyed, so the log is gone
    // before the scratch set-up it belongs to. The base class version is not called from here.
    void TearDown() override { log_.reset(); }
};

// Builds a module under the fixed section name test_module, so a control file has to hold a
// section [test_module] to be found. A failing constructor throws, and the tests catch the code
// with CodeOf; error may stay null when only the thrown code matters.
std::unique_ptr<teilmodellklasse> Make(const CommonSetup& setup, bool required, int* error = nullptr)
{
    return std::make_unique<teilmodellklasse>(setup, "test_module", error, 1, required);
}

using kerneltest::CodeOf;

// ---------------------------------------------------------------------------
// section header

TEST_F(SubmodelTest, ActiveModuleReadsItsHeaderAndLeavesTheFileAtTheNextLine)
{
    // The section [other] comes first with the flag 0. A reader that took the first header it met
    // would report a switched-off module, so the 3 expected below proves the search by name. The
    // words after 3 and 60 must be skipped as remarks.
    WriteControl("[other]\n0\n60\n[test_module]\n3   method\n60  minutes\nnext_value 42\n");
    // Starting at -1 shows that the constructor writes the 0 itself on success.
    int error = -1;
    auto m = Make(setup_, true, &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(m->IsActive(), 3);
    EXPECT_EQ(m->GetTimeStep(), 60);
    // 1440 minutes per day divided by the 60-minute interval gives 24.
    EXPECT_DOUBLE_EQ(m->stepsPerDay, 24.0);
    EXPECT_EQ(m->GetSubSteps(), 1);
    m->SetSubSteps(4);
    EXPECT_EQ(m->GetSubSteps(), 4);
    // Has to be an ASSERT, because the fscanf below would otherwise read from a null stream.
    ASSERT_NE(m->controlFile, nullptr);
    // The width 31 in the format leaves the last byte of the buffer for the terminating zero.
    char word[32] = {0};
    ASSERT_EQ(std::fscanf(m->controlFile, "%31s", word), 1);
    EXPECT_STREQ(word, "next_value");
    EXPECT_NE(Screen().find("initializing module test_module"), std::string::npos);
}

TEST_F(SubmodelTest, TimeIntervalIsTruncatedToWholeMinutes)
{
    // 90.7 tells truncation from rounding: the whole-minute step must be 90, not 91, while
    // timeInterval keeps the fraction.
    WriteControl("[test_module]\n1\n90.7\n");
    auto m = Make(setup_, true);
    EXPECT_EQ(m->GetTimeStep(), 90);
    EXPECT_DOUBLE_EQ(m->timeInterval, 90.7);
}

TEST_F(SubmodelTest, SwitchedOffModuleClosesItsFileButReadsTheInterval)
{
    // The interval still matters when the flag is 0, since the time shift is checked against it in
    // this state too (see the last case of HeaderErrors).
    WriteControl("[test_module]\n0\n1440\n");
    auto m = Make(setup_, true);
    EXPECT_EQ(m->IsActive(), 0);
    EXPECT_DOUBLE_EQ(m->timeInterval, 1440.0);
    EXPECT_EQ(m->controlFile, nullptr);
}

TEST_F(SubmodelTest, MissingRequiredSectionStopsWith17)
{
    WriteControl("[other]\n1\n60\n");
    // The section [other] is complete and readable, so the stop can only come from the missing
    // name.
    EXPECT_EQ(CodeOf([&] { Make(setup_, true); }), 17);
    EXPECT_NE(Screen().find("error in control file, [test_module]; (EOF)not found!"), std::string::npos);
}

TEST_F(SubmodelTest, MissingOptionalSectionSwitchesOffWithoutReport)
{
    WriteControl("[other]\n1\n60\n");
    auto m = Make(setup_, false);
    EXPECT_EQ(m->IsActive(), 0);
    EXPECT_EQ(m->controlFile, nullptr);
    EXPECT_EQ(Screen().find("not found"), std::string::npos);
    // The log is closed before its file is read, so that the search covers the finished text and a
    // late entry cannot slip past it.
    log_->Close();
    EXPECT_EQ(ReadTextFile(dir_ + "diag.xml").find("level=\"0\""), std::string::npos);
}

TEST_F(SubmodelTest, HeaderErrors)
{
    struct Case
    {
        const char* what;
        const char* control;  // null: no control file at all
        double shiftMinutes;
        int code;
    };
    // The shift may be as long as the step but not longer: with 1440 minutes, a shift of 1440
    // passes and 1441 stops with 63. A code of 0 means that the constructor must finish without
    // throwing.
    const Case cases[] = {
        {"no control file", nullptr, 0, 28},
        {"flow control parameter unreadable", "[test_module]\nyes\n60\n", 0, 17},
        {"time interval missing", "[test_module]\n1\n", 0, 17},
        {"shift longer than the step", "[test_module]\n1\n60\n", 61, 63},
        {"daily step, shift one day", "[test_module]\n1\n1440\n", 1440, 0},
        {"daily step, shift a minute more", "[test_module]\n1\n1440\n", 1441, 63},
        {"switched off, shift too long", "[test_module]\n0\n60\n", 120, 63},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Removes the control file of the case before; without this the case with a null control
        // text would find an old file and not fail with 28.
        std::filesystem::remove(setup_.controlFile);
        if (c.control) WriteControl(c.control);
        // Each case changes its own copy, so a shift set here does not leak into the next case or
        // into the fixture.
        CommonSetup s = setup_;
        s.shiftMinutes = c.shiftMinutes;
        ClearScreen();
        EXPECT_EQ(CodeOf([&] { Make(s, true); }), c.code);
    }
    // the 63 message names the module, the step and the shift
    std::filesystem::remove(setup_.controlFile);
    WriteControl("[test_module]\n1\n60\n");
    CommonSetup s = setup_;
    s.shiftMinutes = 61;
    ClearScreen();
    // The code is dropped on purpose, as the table above has already checked it; this call only
    // brings the message back on a clean screen.
    CodeOf([&] { Make(s, true); });
    EXPECT_NE(Screen().find("the time step 60 minutes as given in the section for the module test_module \n"
                            "is shorter than the parameter min_to_int_end with 61 minutes"),
              std::string::npos);
    EXPECT_NE(Screen().find("e.g. like in \"1984 01 01 24\" for daily time steps"), std::string::npos);
}

TEST_F(SubmodelTest, ConstructorWithoutZoneSetStaysEmpty)
{
    WriteControl("[test_module]\n1\n60\n");
    CommonSetup s = setup_;
    // The flag in the file is 1, yet without the zone index the constructor must end early: no
    // activity, no open file and no message, not even the initializing line.
    s.zoneIndexByCode = nullptr;
    auto m = Make(s, true);
    EXPECT_EQ(m->IsActive(), 0);
    EXPECT_EQ(m->controlFile, nullptr);
    EXPECT_EQ(Screen(), "");
}

TEST_F(SubmodelTest, ConstructorStoresTheSetUp)
{
    WriteControl("[test_module]\n1\n60\n");
    // The grids are addressed from 1, here rows 1 to 4 and columns 1 to 5, and FreeMatrix has to
    // be given the same bounds again.
    double** area = mh_.matrix(1, 4, 1, 5, 0);
    store_[3].shortName = "RelCellArea";
    store_[3].fileName = "area.asc";
    store_[3].data = area;
    CommonSetup s = setup_;
    s.shiftMinutes = 30;
    auto m = Make(s, true);
    // Compares pointers, not cell values: the module has to use the grid of the store entry named
    // RelCellArea itself and not a copy.
    EXPECT_EQ(m->relCellArea, area);
    EXPECT_EQ(m->zoneGrid, zoneGrid_.get());
    // The set-up gives the shift in minutes and the module returns it in hours: 30 / 60 = 0.5.
    EXPECT_DOUBLE_EQ(m->GetTimeShift(), 0.5);
    EXPECT_EQ(m->EndKey(), TimeKey(StepDate{24, 31, 12, 2005}));
    EXPECT_EQ(m->Setup().numZones, 2);
    EXPECT_DOUBLE_EQ(m->equationOfTimeTable[13], -3.2);
    EXPECT_DOUBLE_EQ(m->pi, 3.141592653);
    mh_.FreeMatrix(area, 1, 4, 1, 5);
}

// The module reads the record it was handed, whole: the region set and the
// progress interval as well as the geometry and zones, and the named setters
// keep the derived time shift and end key in step with it.
TEST_F(SubmodelTest, ModuleKeepsTheWholeSetUpRecord)
{
    WriteControl("[test_module]\n1\n60\n");
    double regionRow[4] = {0, 1, 2, 3};
    // Both rows point to the same array. This is enough because the test compares only the address
    // of the table.
    double* regionRows[2] = {regionRow, regionRow};
    // The index needs maxRegionCode + 1 = 8 entries so that a code can be used directly as
    // subscript. Code 1 leads to region 1, code 7 to region 2, and 0 marks codes without a region.
    int regionIndex[8] = {0, 1, 0, 0, 0, 0, 0, 2};
    CommonSetup s = setup_;
    s.numRegions = 2;
    s.maxRegionCode = 7;
    s.regionTable = regionRows;
    s.regionIndexByCode = regionIndex;
    s.progressInterval = 24;
    s.shiftMinutes = 30;  // within the 60-minute step
    s.end = StepDate{12, 15, 6, 2004};
    auto m = Make(s, true);
    // A reference, not a copy: the checks after SetEndDate and SetTimeShift read the changed
    // values of the module's own record through it.
    const CommonSetup& r = m->Setup();
    EXPECT_EQ(r.ncols, s.ncols);
    EXPECT_EQ(r.nrows, s.nrows);
    EXPECT_EQ(r.lastRow, s.lastRow);
    EXPECT_DOUBLE_EQ(r.cellsize, s.cellsize);
    EXPECT_EQ(r.activeColumns, s.activeColumns);
    EXPECT_EQ(r.gridStore, s.gridStore);
    EXPECT_EQ(r.zoneTable, s.zoneTable);
    EXPECT_EQ(r.regionTable, regionRows);
    EXPECT_EQ(r.regionIndexByCode, regionIndex);
    EXPECT_EQ(r.numRegions, 2);
    EXPECT_EQ(r.maxRegionCode, 7);
    EXPECT_EQ(m->GetProgressInterval(), 24);
    EXPECT_DOUBLE_EQ(m->TimeShiftHours(), 0.5);
    EXPECT_EQ(m->EndKey(), TimeKey(StepDate{12, 15, 6, 2004}));

    m->SetEndDate(StepDate{3, 2, 1, 2005});
    EXPECT_EQ(r.end.year, 2005);
    EXPECT_EQ(r.end.hour, 3);
    EXPECT_EQ(m->EndKey(), TimeKey(StepDate{3, 2, 1, 2005}));
    // The setter takes hours while the record keeps minutes, so 0.25 must arrive there as 15.
    // Mixing the units would move every shifted time.
    m->SetTimeShift(0.25);
    EXPECT_DOUBLE_EQ(r.shiftMinutes, 15.0);
    EXPECT_DOUBLE_EQ(m->GetTimeShift(), 0.25);
}

// ---------------------------------------------------------------------------
// progress lines

TEST_F(SubmodelTest, ProgressLinesAtTheRightHours)
{
    struct Case
    {
        const char* what;
        int interval;
        double shiftMinutes;
        std::vector<int> hours;  // hours 0 .. 24 that print
    };
    // With a shift only its whole hours are added before the interval is tested: 90 minutes count
    // as 1 h, so hour 5 gives 5 + 1 = 6 and prints, as do 11, 17 and 23. The sign of the interval
    // is ignored, and 0 must switch the lines off rather than lead to a division by zero.
    const Case cases[] = {
        {"interval 1: every step", 1, 0, {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                          13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}},
        {"interval 6", 6, 0, {0, 6, 12, 18, 24}},
        {"interval 6, shift 90 min counts 1 h", 6, 90, {5, 11, 17, 23}},
        {"interval -6 like 6", -6, 0, {0, 6, 12, 18, 24}},
        {"interval 0: none", 0, 0, {}},
    };
    // The step is 120 minutes because one case has a shift of 90; with a 60-minute step its
    // constructor would stop with 63.
    WriteControl("[test_module]\n1\n120\n");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CommonSetup s = setup_;
        s.progressInterval = c.interval;
        s.shiftMinutes = c.shiftMinutes;
        auto m = Make(s, true);
        std::vector<int> printed;
        // Runs from 0 to 24 inclusive, since midnight may be given as hour 0 or as hour 24, and
        // both must print at interval 6.
        for (int h = 0; h <= 24; ++h)
        {
            // Clearing before each step removes the line of the constructor and of the hour
            // before, so any text found afterwards belongs to this hour.
            ClearScreen();
            m->RunStep(StepDate{h, 3, 7, 2005});
            if (!Screen().empty()) printed.push_back(h);
        }
        EXPECT_EQ(printed, c.hours);
    }
}

TEST_F(SubmodelTest, ProgressLineScreenForm)
{
    WriteControl("[test_module]\n1\n60\n");
    auto m = Make(setup_, true);
    // Drops the initializing line of the constructor, because the comparison below is for the
    // whole screen text.
    ClearScreen();
    m->RunStep(StepDate{6, 1, 6, 2005});
    EXPECT_EQ(Screen(), "         test_module 1.6.2005 6. h (time of meteo data)\n");
    EXPECT_EQ(m->Date().hour, 6);
    EXPECT_EQ(m->Date().day, 1);
    EXPECT_EQ(m->Date().month, 6);
    EXPECT_EQ(m->Date().year, 2005);
    // a DEBUG line in the diagnostics file
    log_->Close();
    EXPECT_NE(ReadTextFile(dir_ + "diag.xml")
                  .find("<line level=\"4\" description= \"         test_module 1.6.2005 6. h (time of meteo "
                        "data)\"/>"),
              std::string::npos);
}

TEST_F(SubmodelTest, SwitchedOffModuleWritesNoProgressLine)
{
    WriteControl("[test_module]\n0\n60\n");
    auto m = Make(setup_, true);
    ClearScreen();
    m->RunStep(StepDate{6, 1, 6, 2005});
    EXPECT_EQ(Screen(), "");
    // The date still has hour 0 and not the 6 passed in, so RunStep returns before it stores the
    // date when the module is switched off.
    EXPECT_EQ(m->Date().hour, 0);  // nothing stored either
}

// ---------------------------------------------------------------------------
// daylight of the step

TEST_F(SubmodelTest, DaylightFractionOfTheCurrentStep)
{
    WriteControl("[test_module]\n1\n60\n");
    struct Case
    {
        const char* what;
        double latitude;
        int hour, day, month;
        double daylight;
        int night;
    };
    const double r = 4.288732234809;  // sunrise of 21 June at 50 N, 10 E, meridian 15
    // The hour names the end of the step: hour 5 covers 4 to 5 h. With sunrise at 4.2887 h the sun
    // is up for 1 - 0.2887 = 0.7113 of it. The night flag is expected only where the daylight
    // share is 0, so a partly lit step is not night.
    const Case cases[] = {
        {"sunrise hour", 50, 5, 21, 6, 1 - (r - 4), 0},
        {"noon", 50, 12, 21, 6, 1, 0},
        {"midnight", 50, 1, 21, 6, 0, 1},
        {"polar day", 80, 1, 21, 6, 1, 0},
        {"polar night at noon", 80, 12, 21, 12, 0, 1},
        {"southern polar night", -80, 12, 21, 6, 0, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CommonSetup s = setup_;
        s.latitude = c.latitude;
        auto m = Make(s, true);
        // RunStep must come first, as it stores the date for which DaylightFraction, called
        // without arguments, works out the share.
        m->RunStep(StepDate{c.hour, c.day, c.month, 2005});
        m->DaylightFraction();
        EXPECT_NEAR(m->daylightFraction, c.daylight, 1e-9);
        EXPECT_EQ(m->nightFlag, c.night);
    }
}

TEST_F(SubmodelTest, SolarWrappersUseTheReferenceMeridian)
{
    WriteControl("[test_module]\n1\n60\n");
    auto m = Make(setup_, true);
    // The arguments are day, month, latitude, longitude and hour. The reference meridian is not
    // passed; the wrapper adds it from the set-up.
    EXPECT_NEAR(m->SolarElevation(21, 6, 50, 10, 12), 63.069115615704, 1e-9);
    double a = 0, b = 0;
    m->SolarAzimuth(21, 6, a, b, 50, 10, 12);
    EXPECT_NEAR(a, 2.950618715901, 1e-9);
    EXPECT_NEAR(b, 1.100763723608, 1e-9);
    double rise = 0, set = 0;
    EXPECT_EQ(m->SunriseSunset(21, 6, rise, set, 50, 10), solar::DayKind::Normal);
    // Sunrise and sunset lie around 12.3583 h and not around 12. A place at 10 E is 5 degrees west
    // of the meridian 15, which delays the sun by 5 * 4 = 20 minutes; the other 1.5 minutes fit
    // the equation of time in late June.
    EXPECT_NEAR(rise, 4.288732234809, 1e-9);
    EXPECT_NEAR(set, 20.427934431857, 1e-9);
    EXPECT_NEAR(m->SolarDeclination(21, 12), -23.4, 1e-9);
    // The result is in hours, so the expected -13.6 minutes are divided by 60.
    EXPECT_NEAR(m->EquationOfTime(1, 2), -13.6 / 60, 1e-12);
}

// ---------------------------------------------------------------------------
// floating-point reports and mixing

TEST_F(SubmodelTest, FloatingPointErrorIsReportedOnce)
{
    WriteControl("[test_module]\n1\n60\n");
    auto m = Make(setup_, true);
    ClearScreen();
    // With the flag at 0 the call must stay silent, so it can be placed after any calculation
    // without filling the screen.
    m->ReportFpe(1, 2, 3, 4, 1.5, 2.5, 3.5, 4.5, 5.5);
    EXPECT_EQ(Screen(), "");
    EXPECT_EQ(m->fpeFlag, 0);

    m->fpeFlag = 1;  // as the SIGFPE handler raises it
    m->ReportFpe(1, 2, 3, 4, 1.5, 2.5, 3.5, 4.5, 5.5);
    EXPECT_EQ(Screen(), "fpe in i1: 1, i2: 2, i3: 3, i4: 4\na1: 1.5 a2: 2.5 a3: 3.5 a4: 4.5 a5: 5.5 \n");
    // The flag runs through 1, 2 and 0: a raised error is printed and set to 2, and the next call
    // only resets it to 0 without printing. After that a new error can be reported again.
    EXPECT_EQ(m->fpeFlag, 2);
    ClearScreen();
    m->ReportFpe(0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(Screen(), "");
    EXPECT_EQ(m->fpeFlag, 0);
}

TEST(Mixing, Formulas)
{
    EXPECT_DOUBLE_EQ(MixProductOf(3, 4), 12);
    // (2 * 1 + 6 * 3) / (1 + 3) = 20 / 4 = 5. The next case has the weights 1 and -1, whose sum
    // would be the divisor, and must return 0 instead of an infinite value.
    EXPECT_DOUBLE_EQ(MixWeightedMeanOf(2, 6, 1, 3), 5);
    EXPECT_DOUBLE_EQ(MixWeightedMeanOf(2, 6, 1, -1), 0);  // weights add up to 0
    EXPECT_DOUBLE_EQ(MixRatioOf(2, 6, 2), 3);
    EXPECT_DOUBLE_EQ(MixRatioOf(2, 6, 6), 0);  // b equals d
}

// ---------------------------------------------------------------------------
// zone ranking

struct RankFixture
{
    // Copies the rows, which count from 0, into a grid that counts from 1. There has to be at
    // least one row, and all rows need the length of the first, because the column count is taken
    // from values[0].
    explicit RankFixture(std::vector<std::vector<double>> rows) : values(std::move(rows))
    {
        nrows = static_cast<int>(values.size());
        ncols = static_cast<int>(values[0].size());
        grid = mh.matrix(1, nrows, 1, ncols, 0);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) grid[r][c] = values[r - 1][c - 1];
    }
    // Members are destroyed after this body, so mh still exists when the grid is given back. A
    // RankedZones result keeps a pointer to this grid and must not be used for cell access after
    // the fixture is gone.
    ~RankFixture() { mh.FreeMatrix(grid, 1, nrows, 1, ncols); }
    // Ranks with -9999 as nodata and cells of 1000 m, so that one cell is 1 km2. Without an area
    // grid each cell counts as 1, and without column ranges the full width is used. The file and
    // module names serve the messages.
    RankedZones Rank(DiagnosticsLog& log, double** area = nullptr, const ColumnRange* columns = nullptr)
    {
        return RankZoneGrid(grid, nrows, ncols, columns, -9999, area, 1000, "zones_soil.asc",
                            "unsatzon_model", log);
    }
    memory_handling mh;
    std::vector<std::vector<double>> values;
    int nrows, ncols;
    double** grid;
};

TEST_F(SubmodelTest, RankZonesOrdersCodesAndCountsCells)
{
    // codes appear as 3, 1, 2; one nodata cell
    RankFixture f({{3, 3, 1}, {2, 1, -9999}, {3, 2, 3}});
    RankedZones z = f.Rank(*log_);
    ASSERT_EQ(z.count, 3);
    EXPECT_EQ(z.highestCode, 3);
    EXPECT_EQ(z.grid, f.grid);
    // One entry more than the highest code, so that a code can be used directly as subscript.
    ASSERT_EQ(z.indexByCode.size(), 4u);
    // 0 means that no cell carries this code. It cannot be mistaken for a zone, because zones are
    // numbered from 1 and record 0 of the table belongs to the whole catchment.
    EXPECT_EQ(z.indexByCode[0], 0);
    EXPECT_EQ(z.indexByCode[1], 1);
    EXPECT_EQ(z.indexByCode[2], 2);
    EXPECT_EQ(z.indexByCode[3], 3);
    // Entry 0 only fills the place so that the subscript equals the zone number. The cells add up
    // to 2 + 2 + 4 = 8; the nodata cell is left out.
    const double counts[] = {0, 2, 2, 4};
    for (int i = 1; i <= 3; ++i)
    {
        SCOPED_TRACE(i);
        // Field 3 holds the zone code, 1 and 5 the cells weighted by area, 2 the plain number of
        // cells and 4 the share of the catchment. Without an area grid the weighted and the plain
        // counts agree.
        EXPECT_DOUBLE_EQ(z.table[i].f(3), i);
        EXPECT_DOUBLE_EQ(z.table[i].f(1), counts[i]);
        EXPECT_DOUBLE_EQ(z.table[i].f(2), counts[i]);
        EXPECT_DOUBLE_EQ(z.table[i].f(5), counts[i]);
        EXPECT_DOUBLE_EQ(z.table[i].f(4), counts[i] / 8.0);
    }
    // the first cell of each zone, row by row, for the messages that name a zone
    const std::vector<std::pair<int, int>> first = {{0, 0}, {1, 3}, {2, 1}, {1, 1}};
    EXPECT_EQ(z.firstCell, first);
    // record 0: the catchment, 8 cells of 1 km2
    EXPECT_DOUBLE_EQ(z.table[0].f(1), 0);
    EXPECT_DOUBLE_EQ(z.table[0].f(3), 1);
    EXPECT_DOUBLE_EQ(z.table[0].f(4), 8.0);
}

TEST_F(SubmodelTest, RankZonesWeightsByRelativeCellAreaAndSharesAddUpToOne)
{
    RankFixture f({{5, 5, 9}, {9, 9, 9}});
    memory_handling mh;
    double** area = mh.matrix(1, 2, 1, 3, 0);
    const double a[2][3] = {{0.5, 0.7, 0.9}, {0.9, -9999, 0.9}};  // a nodata area counts as 1
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) area[r][c] = a[r - 1][c - 1];
    RankedZones z = f.Rank(*log_, area);
    ASSERT_EQ(z.count, 2);
    // Zone 5 has the cells 0.5 + 0.7 = 1.2. Zone 9 has 0.9 + 0.9 + 1 + 0.9 = 3.7, where the 1
    // stands in for the nodata area. The plain count in field 2 stays 2 for zone 5.
    EXPECT_DOUBLE_EQ(z.table[1].f(1), 1.2);
    EXPECT_DOUBLE_EQ(z.table[1].f(2), 2);
    EXPECT_DOUBLE_EQ(z.table[2].f(1), 3.7);
    EXPECT_DOUBLE_EQ(z.table[2].f(5), 3.7);
    EXPECT_NEAR(z.table[1].f(4) + z.table[2].f(4), 1.0, 1e-12);
    EXPECT_NEAR(z.table[1].f(4), 1.2 / 4.9, 1e-12);
    EXPECT_NEAR(z.table[0].f(4), 4.9, 1e-12);  // km2 for 1000 m cells
    EXPECT_EQ(z.indexByCode.size(), 10u);
    // Code 7 lies in the gap between 5 and 9 and keeps the 0 for a code without cells.
    EXPECT_EQ(z.indexByCode[7], 0);
    EXPECT_EQ(z.indexByCode[9], 2);
    mh.FreeMatrix(area, 1, 2, 1, 3);
}

TEST_F(SubmodelTest, RankZonesCountsOnlyActiveColumnsAndRoundsCodes)
{
    // 2.4 and 1.6 both belong to zone 2; column 3 lies outside the active range
    RankFixture f({{2.4, 1.6, 7}, {2, 1, 7}});
    // Rows count from 1, so two rows need three entries and the first is not used.
    const ColumnRange columns[3] = {{1, 2}, {1, 2}, {1, 2}};
    RankedZones z = f.Rank(*log_, nullptr, columns);
    ASSERT_EQ(z.count, 2);
    // Code 7 occurs only in the column left out, so it must not raise the highest code or add a
    // zone. Zone 2 collects 2.4, 1.6 and 2, which makes 3 cells.
    EXPECT_EQ(z.highestCode, 2);
    EXPECT_DOUBLE_EQ(z.table[1].f(2), 1);
    EXPECT_DOUBLE_EQ(z.table[2].f(2), 3);
}

TEST_F(SubmodelTest, RankZonesErrors)
{
    struct Case
    {
        const char* what;
        std::vector<std::vector<double>> grid;
        int code;
        const char* message;
    };
    // The limits are tested from both sides: -3 and 32768 are refused here, while 0 and 32767 have
    // to pass below. A grid without one valid cell has a code of its own, 7.
    const Case cases[] = {
        {"negative code",
         {{1, -3}},
         3,
         "wrong zone index in zones_soil.asc!\n Zones have to range from 0 to 32767!"},
        {"code above 32767", {{32768, 1}}, 3, "wrong zone index in zones_soil.asc!"},
        {"all nodata", {{-9999, -9999}, {-9999, -9999}}, 7, "all cells in zones_soil.asc are NODATA!"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RankFixture f(c.grid);
        ClearScreen();
        EXPECT_EQ(CodeOf([&] { f.Rank(*log_); }), c.code);
        EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
    }
    // code 0 is a zone of its own; the highest code 32767 is allowed
    RankFixture edge({{0, 32767}});
    RankedZones z = edge.Rank(*log_);
    EXPECT_EQ(z.count, 2);
    // A used code 0 gets zone number 1, which keeps it apart from the entry 0 of an absent code.
    EXPECT_EQ(z.indexByCode[0], 1);
    EXPECT_EQ(z.indexByCode[32767], 2);
}

TEST_F(SubmodelTest, RankZonesStopsAboveTenThousandSubbasins)
{
    std::vector<std::vector<double>> rows(1, std::vector<double>(10001));
    // Gives 10001 different codes, one cell each, which is just one zone over the limit.
    for (int c = 0; c < 10001; ++c) rows[0][c] = c + 1;
    RankFixture f(rows);
    ClearScreen();
    EXPECT_EQ(CodeOf([&] { f.Rank(*log_); }), 4);
    EXPECT_NE(Screen().find("too much subbasins (10001) in unsatzon_model (max. 10000). Ende!"),
              std::string::npos);

    std::vector<std::vector<double>> more(1, std::vector<double>(16001));
    // 16001 zones break both limits. Both checks end with code 4, so only the message tells them
    // apart, and the check against 16000 has to come before the one against 10000.
    for (int c = 0; c < 16001; ++c) more[0][c] = c;
    RankFixture g(more);
    ClearScreen();
    EXPECT_EQ(CodeOf([&] { g.Rank(*log_); }), 4);
    EXPECT_NE(Screen().find("too much zones in zones_soil.asc, (max. 16000!)"), std::string::npos);
}

TEST_F(SubmodelTest, RankZonesOfTheSoilModelZoneGrid)
{
    WriteControl("[test_module]\n1\n60\n");
    auto m = Make(setup_, true);
    RankedZones z;
    ClearScreen();
    // No store entry is named zonegrid_soilmodel yet, and the ranking must stop with 33 instead of
    // falling back to the general zone grid.
    EXPECT_EQ(CodeOf([&] { m->RankZones(z); }), 33);

    OwnedMatrix soilZones(mh_, 4, 5);
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c) soilZones[r][c] = r <= 2 ? 20 : 10;
    // The grid is found by its short name, not by its position in the store; entry 5 is an
    // arbitrary free place.
    store_[5].shortName = "zonegrid_soilmodel";
    store_[5].fileName = "soilzones.asc";
    store_[5].data = soilZones.get();
    ClearScreen();
    m->RankZones(z);
    EXPECT_NE(Screen().find("ranking zones from soilzones.asc for test_module"), std::string::npos);
    ASSERT_EQ(z.count, 2);
    EXPECT_EQ(z.grid, soilZones.get());
    EXPECT_DOUBLE_EQ(z.table[1].f(3), 10);
    EXPECT_DOUBLE_EQ(z.table[1].f(2), 8);  // active columns 1 .. 4
    // 16 active cells of 100 m by 100 m, 0.01 km2 each. Column 5 holds valid codes as well but
    // lies outside the active columns.
    EXPECT_DOUBLE_EQ(z.table[0].f(4), 16 * 0.01);
    EXPECT_EQ(z.firstCell[1], std::make_pair(3, 1));
    EXPECT_EQ(z.firstCell[2], std::make_pair(1, 1));
}

TEST_F(SubmodelTest, CopyMaskedCells)
{
    WriteControl("[test_module]\n1\n60\n");
    auto m = Make(setup_, true);
    OwnedMatrix source(mh_, 4, 5), target(mh_, 4, 5);
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c)
        {
            // The value names its own cell, 21 for row 2 and column 1, so a swapped row and column
            // would show. The -1 in the target marks cells that were never written.
            source[r][c] = 10 * r + c;
            target[r][c] = -1;
        }
    store_[6].shortName = "source";
    store_[6].data = source.get();
    // The first number is the store entry of the source, the second that of the mask.
    m->CopyMaskedCells(6, 1, target.get());  // the zone grid is the mask
    EXPECT_DOUBLE_EQ(target[2][1], 21);
    EXPECT_DOUBLE_EQ(target[2][4], 24);
    EXPECT_DOUBLE_EQ(target[2][5], -1);  // outside the active columns
    m->CopyMaskedCells(6, 1, nullptr);   // no target: nothing
}

// ---------------------------------------------------------------------------
// tracers

std::vector<TracerSettings> TwoTracers(const std::string& dir)
{
    // Tracers count from 1, so two tracers need three entries and entry 0 stays at its defaults.
    std::vector<TracerSettings> t(3);
    t[1].name = "chl";
    t[1].path = dir;
    // Four letters on purpose: the file name may use only the first three, and
    // InitTracersRegistersGridsInFreeEntriesOnly looks for the ending sta.
    t[1].statisticsExtension = "stat";
    t[1].gridExtension = "grd";
    t[1].statisticsCode = 2001;
    t[1].gridCode = 0;
    t[2].name = "tri";
    t[2].radioactive = 1;
    t[2].halfLife = 4500;
    t[2].path = dir;
    t[2].statisticsExtension = "sta";
    t[2].gridExtension = "grd";
    t[2].statisticsCode = 1000;
    return t;
}

TEST_F(SubmodelTest, DecayFactorOfAOneDayHalfLifeOverADailyStepIsOneHalf)
{
    WriteControl("[test_module]\n1\n1440\n");
    auto m = Make(setup_, true);
    std::vector<StatisticsRecord> records(200);
    auto tracers = TwoTracers(dir_);
    // The half-life is given in days, so with a step of 1440 minutes one step is exactly one
    // half-life.
    tracers[2].halfLife = 1.0;
    int error = -1;
    m->InitTracers(&error, 2, tracers.data(), records.data(), 200);
    ASSERT_EQ(error, 0) << Screen();
    EXPECT_NEAR(m->tracerTable[2].decayFactor, 0.5, 1e-9);
    m->FreeTracers();
}

TEST_F(SubmodelTest, InitTracersRegistersGridsInFreeEntriesOnly)
{
    WriteControl("[test_module]\n1\n60\n");
    auto m = Make(setup_, true);
    // entry 2 is free, entry 3 holds a grid, entry 4 is free, entry 5 holds one
    OwnedMatrix occupied(mh_, 4, 5);
    store_[3].shortName = "temperature";
    store_[3].fileName = "temp.asc";
    // The data pointer makes an entry count as occupied, so both grids can share one matrix here.
    // Entry 5 has no file name and must still be passed over.
    store_[3].data = occupied.get();
    store_[5].shortName = "precipitation";
    store_[5].data = occupied.get();
    std::vector<StatisticsRecord> records(200);
    auto tracers = TwoTracers(dir_);
    int error = -1;
    m->InitTracers(&error, 2, tracers.data(), records.data(), 200);
    ASSERT_EQ(error, 0) << Screen();
    ASSERT_EQ(m->tracerCount, 2);

    const TracerStore& t1 = *m->tracers[1];
    // Each tracer takes two entries, first storage and then flux, from the lowest free places.
    // Tracer 1 gets 2 and 4 around the occupied entry 3, and tracer 2 gets 6 and 7 behind the
    // occupied entry 5.
    EXPECT_EQ(t1.storageIndex, 2);
    EXPECT_EQ(t1.fluxIndex, 4);
    EXPECT_EQ(store_[2].shortName, "concstor_tracer_1_test_module");
    EXPECT_EQ(store_[4].shortName, "concflux_tracer_1_test_module");
    EXPECT_EQ(store_[3].shortName, "temperature");  // untouched
    EXPECT_EQ(store_[3].data, occupied.get());
    const TracerStore& t2 = *m->tracers[2];
    EXPECT_EQ(t2.storageIndex, 6);
    EXPECT_EQ(t2.fluxIndex, 7);
    EXPECT_EQ(store_[6].shortName, "concstor_tracer_2_test_module");

    // storage grid: 0 in the catchment, nodata outside it; flux grid 0
    EXPECT_DOUBLE_EQ(store_[2].data[1][1], 0.0);
    EXPECT_DOUBLE_EQ(store_[2].data[1][5], -9999.0);
    EXPECT_DOUBLE_EQ(store_[4].data[1][5], 0.0);
    EXPECT_EQ(t1.storageFileName, dir_ + "chltest_.grd");

    // zone sums copy the zone codes and shares
    ASSERT_EQ(t1.zoneSums.size(), 3u);
    EXPECT_DOUBLE_EQ(t1.zoneSums[2].f(3), 2);
    EXPECT_DOUBLE_EQ(t1.zoneSums[2].f(4), 0.5);

    // statistics: "<path><tracer 3><module 5>.<extension 3>" with its header
    EXPECT_EQ(t1.statisticsFileName, dir_ + "chltest_.sta");
    const std::string table = ReadTextFile(dir_ + "chltest_.sta");
    EXPECT_EQ(table.substr(0, table.find('\n')), "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\ttot_average");
    EXPECT_NE(table.find("tracer concentration for tracer 1 (chl) _submodel:test_module\n"),
              std::string::npos);

    // decay per 60-minute step for the radioactive tracer only; the caller's
    // table is left alone
    EXPECT_NEAR(m->tracerTable[2].decayFactor, std::exp(-(1.0 / 24.0) / (1.442695041111 * 4500)), 1e-15);
    EXPECT_DOUBLE_EQ(m->tracerTable[1].decayFactor, 1.0);
    EXPECT_DOUBLE_EQ(tracers[2].decayFactor, 1.0);

    // Has to release the entries that InitTracers took and no others, so the four tracer grids go
    // while the temperature grid in entry 3 stays in use.
    m->FreeTracers();
    EXPECT_EQ(m->tracerCount, 0);
    for (int i : {2, 4, 6, 7})
    {
        EXPECT_FALSE(store_[i].InUse()) << i;
    }
    EXPECT_TRUE(store_[3].InUse());
}

TEST_F(SubmodelTest, TracerStatisticsHeaderHoldsALongTracerNameWhole)
{
    WriteControl("[test_module]\n1\n60\n");
    auto m = Make(setup_, true);
    std::vector<StatisticsRecord> records(200);
    auto tracers = TwoTracers(dir_);
    // Well over 200 characters, to show that the header text is not cut at a fixed length. The
    // file name still begins with chl, because it takes just three letters of the tracer name.
    tracers[1].name = "chloride_from_road_salt_" + std::string(200, 'x');
    int error = -1;
    m->InitTracers(&error, 1, tracers.data(), records.data(), 200);
    ASSERT_EQ(error, 0) << Screen();
    const std::string quantity = "tracer concentration for tracer 1 (" + tracers[1].name + ") ";
    const auto lines = torvi_test::SplitLines(ReadTextFile(dir_ + "chltest_.sta"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], quantity + "_submodel:test_module");
    // Checked with ASSERT, since the next line reads through the pointer. The first record must
    // carry the same text as the second line of the file.
    ASSERT_NE(records[0].name, nullptr);
    EXPECT_EQ(*records[0].name, quantity + "_submodel:test_module");
    m->FreeTracers();
}

TEST_F(SubmodelTest, InitTracersWithoutTracersCreatesNothing)
{
    WriteControl("[test_module]\n1\n60\n");
    auto m = Make(setup_, true);
    int error = -1;
    // With a count of 0 the null tables must not be touched, and the error still has to be set to
    // 0.
    m->InitTracers(&error, 0, nullptr, nullptr, 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(m->tracerCount, 0);
    EXPECT_FALSE(store_[2].InUse());
}

TEST_F(SubmodelTest, InitTracersReportsAFullStoreWith12)
{
    WriteControl("[test_module]\n1\n60\n");
    auto m = Make(setup_, true);
    OwnedMatrix occupied(mh_, 4, 5);
    // Fills the store from entry 2 up to the last one, 999; entry 1 already holds the zone grid of
    // the set-up.
    for (int i = 2; i < 1000; ++i) store_[i].data = occupied.get();
    store_[500].data = nullptr;  // room for the storage grid, none for the flux grid
    std::vector<StatisticsRecord> records(200);
    auto tracers = TwoTracers(dir_);
    int error = -1;
    ClearScreen();
    m->InitTracers(&error, 1, tracers.data(), records.data(), 200);
    // The failure comes back through the out-parameter here and is not thrown, so a caller has to
    // look at error after InitTracers.
    EXPECT_EQ(error, 12);
    EXPECT_NE(
        Screen().find("no free grid left. Please contact the author to set the number of available grids "
                      "to a larger value 1000"),
        std::string::npos);
    EXPECT_EQ(store_[500].shortName, "concstor_tracer_1_test_module");
    // Must also cope with a tracer that is only half set up: the storage grid was registered
    // before the search for the flux grid failed, and entry 500 has to be free again afterwards.
    m->FreeTracers();
    EXPECT_EQ(store_[500].data, nullptr);
}

TEST_F(SubmodelTest, InitTracersReadsStorageGridsOnAWarmStart)
{
    WriteControl("[test_module]\n1\n60\n");
    // The name follows the pattern of the storage files: three letters of the tracer, five of the
    // module and the grid extension. Column 5 is nodata, in line with the active columns 1 to 4.
    std::ofstream(dir_ + "chltest_.grd") << "ncols 5\nnrows 4\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                                            "NODATA_value -9999\n"
                                            "1 2 3 4 -9999\n5 6 7 8 -9999\n1 1 1 1 -9999\n2 2 2 2 -9999\n";
    auto m = Make(setup_, true);
    // Has to be set before InitTracers, which decides there whether the storage grids start at 0
    // or are read.
    m->tracerReadFlag = 1;
    std::vector<StatisticsRecord> records(200);
    auto tracers = TwoTracers(dir_);
    tracers[1].path = "";  // relative name: read from the input directory
    int error = -1;
    m->InitTracers(&error, 1, tracers.data(), records.data(), 200);
    ASSERT_EQ(error, 0) << Screen();
    // Row 2, column 3 of the file holds 7; the starting value 0 would mean that the file was not
    // read.
    EXPECT_DOUBLE_EQ(m->tracers[1]->storage[2][3], 7.0);
    m->FreeTracers();
}
}  // namespace

// ---------------------------------------------------------------------------
// the lean base of the process modules

namespace
{
// A module whose constructor body fails with something that is not an
// integer code.
class ForeignFailureModule : public teilmodellklasse
{
public:
    // The base constructor finishes first and reports success through the same errorOut. The
    // exception of the body then has to pass through ConstructGuarded, which replaces the 0 and
    // turns the foreign type into kNonIntegerExceptionCode.
    ForeignFailureModule(int* errorOut, const CommonSetup& setup)
        : teilmodellklasse(setup, "test_module", errorOut, 1, true)
    {
        ConstructGuarded(errorOut, [&] { throw std::runtime_error("no code"); });
    }
};
}  // namespace

// Every failure of a submodel constructor, in the base or in the derived
// body, is stored in the out-parameter and thrown with the same code.
TEST_F(SubmodelTest, ConstructorFailuresReachTheOutParameterAndAreThrown)
{
    struct Case
    {
        const char* control;
        int which;  // 0 base, 2 foreign failure
        int code;
    } cases[] = {
        {"[other]\n1\n60\n", 0, 17},  // missing section: the base stops
        {"[test_module]\n1\n60\n", 2, kNonIntegerExceptionCode},
    };
    for (const Case& c : cases)
    {
        WriteControl(c.control);
        // Reset for each case, so that the code found afterwards cannot be left over from the case
        // before.
        int error = -1;
        // The code is checked on both ways, thrown and stored, because a caller may rely on either
        // of them.
        const int thrown = CodeOf(
            [&]
            {
                if (c.which == 0) Make(setup_, true, &error);
                if (c.which == 2) ForeignFailureModule(&error, setup_);
            });
        EXPECT_EQ(thrown, c.code) << c.control;
        EXPECT_EQ(error, c.code) << c.control;
    }
}

TEST_F(SubmodelTest, SwitchedOffModuleCreatesNoTracersAndKeepsDumpOptions)
{
    WriteControl("[test_module]\n0\n60\n");
    auto m = Make(setup_, true);
    std::vector<StatisticsRecord> records(200);
    auto tracers = TwoTracers(dir_);
    int error = -1;
    // Two valid tracers are passed, so the empty result comes from the switched-off module alone
    // and not from missing input. It counts as success with error 0.
    m->InitTracers(&error, 2, tracers.data(), records.data(), 200);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(m->tracerCount, 0);
    // 0 is the answer for a name that is not in the store, which shows that no tracer grid was
    // registered.
    EXPECT_EQ(m->FindGrid("concstor_tracer_1_test_module", true), 0);
    DumpOptions dump;
    dump.dumpMode = true;
    dump.maxDumpFiles = 7;
    // The options are stored even though the module is switched off, so the order of switching and
    // setting them does not matter to the caller.
    m->SetDumpOptions(dump);
    EXPECT_TRUE(m->dumpOptions.dumpMode);
    EXPECT_EQ(m->dumpOptions.maxDumpFiles, 7);
    m->FlushStatistics();  // nothing buffered: nothing to do
}
