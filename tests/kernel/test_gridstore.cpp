// Grid store: write codes and the names of registered-grid output, period
// ends (leap years included), statistics grids, lookups and release.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/diaglog.h"
#include "kernel/gridstore.h"
#include "kernel/modelobj.h"
#include "setup_access.h"
#include "testutil.h"

using torvi_test::ScratchDir;

namespace
{

// Two rows and three columns keep expected values easy to work out by hand. Grids are indexed from
// 1, so a cell is grid[r][c] with r from 1 to 2 and c from 1 to 3.
constexpr int kRows = 2;
constexpr int kCols = 3;

// A model object whose writers record what would be written instead of
// writing files.
class RecordingObject : public torvi_test::SetupAccess<modelobject>
{
public:
    // One recorded call of a writer. The prefix in the text tells which of the three writers the
    // store chose, so a test checks the file name and the kind of output in one comparison.
    struct Write
    {
        std::string what;            // "grid:<name>", "masked:<name>" or "stack:<name>"
        // Stored row by row from index 0: row r, column c is at (r - 1) * kCols + c - 1, so row 2,
        // column 1 is values[3] and row 2, column 3 is values[5].
        std::vector<double> values;  // rows 1..2, columns 1..3 (grids only)
    };

    // The grid size has to be in the setup before the fixture registers or allocates anything
    // through this object. The module name set here turns up again in the error texts that the
    // lookup tests compare.
    explicit RecordingObject(DiagnosticsLog* log) : SetupAccess(log, ControlFileSetup("control.txt"))
    {
        moduleName = "snow_model";
        EditSetup(
            [](CommonSetup& s)
            {
                s.ncols = kCols;
                s.nrows = kRows;
                s.lastRow = kRows;
            });
    }

    // The two flags are dropped, so a change in what the store passes for them goes unnoticed by
    // these tests.
    void WriteGrid(const std::string& name, double** grid, bool, bool) override
    {
        Record("grid:", name, grid);
    }
    void WriteMaskedGrid(const std::string& name, double** grid, bool, bool) override
    {
        Record("masked:", name, grid);
    }
    // Only the name is kept and the values stay empty; a test that needs the contents of a stack
    // has to look at the levels itself.
    void WriteStack(const std::string& name, double***, long, bool, bool) override
    {
        writes.push_back({"stack:" + name, {}});
    }

    using modelobject::SetDate;
    // Declaring this overload would hide the base class's SetDate, which is why the
    // using-declaration stands before it. StepDate is filled in the order hour, day, month, year,
    // the reverse of the arguments here.
    void SetDate(int y, int m, int d, int h) { SetDate(StepDate{h, d, m, y}); }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const Write& w : writes) names.push_back(w.what);
        return names;
    }

    // In the order of the calls; the tests compare this order too, for example a grid before its
    // statistics.
    std::vector<Write> writes;

private:
    // Copies the cells at the moment of the write. That matters because the store resets period
    // sums and means after writing them, so a kept pointer would show the restarted values. A null
    // grid or a null row is recorded as NAN, and since NAN is unequal to itself such values cannot
    // be compared with ==.
    void Record(const char* kind, const std::string& name, double** grid)
    {
        Write w{kind + name, {}};
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) w.values.push_back(grid && grid[r] ? grid[r][c] : NAN);
        writes.push_back(w);
    }
};

// A store with the zone grid in entry 1 (one cell outside the catchment) and
// an object that writes through it.
struct StoreFixture
{
    // The order of the members is the order of construction, and destruction runs backwards. The
    // log is built from the directory and the screen stream, the object from the log, and the
    // matrices are allocated with the object, so each has to be declared after what it uses.
    std::ostringstream screen;
    ScratchDir dir;
    DiagnosticsLog log;
    // Sized once in the constructor. The setup holds a raw pointer to its first element, so
    // resizing it later would leave the object with a dangling store.
    std::vector<GridStoreEntry> store;
    RecordingObject obj;
    OwnedMatrix zone;
    // Holds the matrices through pointers, so growing the vector moves the pointers and not the
    // matrices, and a grid handed out earlier keeps its address.
    std::vector<std::unique_ptr<OwnedMatrix>> grids;

    // The setup must point to the store before the first registration, which is the zone grid's.
    // It takes entry 1 with write code 0, so it asks for no output and adds nothing to the
    // recorded writes.
    StoreFixture() : log(dir.File("diag.xml"), 4, screen), store(kGridStoreSize), obj(&log)
    {
        obj.EditSetup([&](CommonSetup& s) { s.gridStore = store.data(); });
        zone.Allocate(obj, kRows, kCols);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) zone[r][c] = 1;
        zone[2][3] = -9999;  // outside the catchment
        obj.RegisterGrid(1, "zones.asc", zone.get(), nullptr, 1, "[zone_grid]", 0, 1, kRows);
    }
    // This body runs before any member is destroyed, so the store, the object and the data
    // matrices still exist while the entries are released. It starts at 1 because 0 is no entry:
    // lookups return it for a grid that was not found.
    ~StoreFixture()
    {
        for (int i = 1; i < kGridStoreSize; ++i) obj.ReleaseGrid(i);  // frees the statistics grids
    }

    // Returns a grid owned by the fixture, valid until the fixture ends. The cell outside the
    // catchment gets the value as well, so a test can tell whether the store left it alone.
    double** NewGrid(double value)
    {
        grids.push_back(std::make_unique<OwnedMatrix>(obj, kRows, kCols));
        double** g = grids.back()->get();
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) g[r][c] = value;
        return g;
    }

    // Without data the entry gets a fresh grid of zeros. Passing the grid in lets a test change
    // its cells between updates, since the store reads the same memory. The last two arguments of
    // the registration are the first and last row covered.
    int Register(const std::string& file, const std::string& label, int code, double** data = nullptr)
    {
        const int index = obj.FindFreeGridEntry();
        obj.RegisterGrid(index, file, data ? data : NewGrid(0.0), nullptr, 1, label, code, 1, kRows);
        return index;
    }
};

// Year first for readable tables; it must be turned round when a StepDate is built from it. Hours
// go up to 24, and hour 24 belongs to the day it closes: {2005, 1, 31, 24} is the end of January,
// not the start of February.
struct Date
{
    int y, m, d, h;
};

// One write code with the steps it goes through and the writes it has to produce, in order.
struct WriteCodeCase
{
    const char* title;
    int code;
    const char* fileName;
    // Chooses both what is registered, levels or a grid, and what is called at each step:
    // WriteRegisteredGrid for a stack, UpdateStatisticGrids for a grid.
    bool stack;
    std::vector<Date> steps;
    // The last step of the run. A case that is not about end-of-run output puts it in 2006, beyond
    // its steps, so that nothing is written for the run's end.
    Date end;
    std::vector<std::string> expected;
    // Last and with a default, so that cases without a time shift can leave it out.
    double shiftHours = 0.0;
};

// GoogleTest prints a failing parameter through this operator and would otherwise show the
// struct's bytes. It has to be in the namespace of the struct to be found.
std::ostream& operator<<(std::ostream& os, const WriteCodeCase& c) { return os << c.title; }

// The code is read digit by digit. The ones digit sets when the data itself is written: 1 at each
// call, 2 the same with a date stamp, 3 at the run's end, 4 daily, 5 daily stamped, 6 monthly, 7
// yearly, 8 as a filled copy, 9 not at all. The tens digit chooses a statistic: 1 to 4 are sums
// over run, year, month and day, 5 to 8 the means in the same order, 9 a mean that is not written.
// So 67 gives a yearly grid and a yearly mean, and 300 adds minimum and maximum.
const WriteCodeCase kWriteCodeCases[] = {
    {"stamped grid with repeat suffix",
     2,
     "out/temp.asc",
     false,
     {{2005, 5, 5, 13}, {2005, 5, 5, 13}, {2005, 5, 5, 13}, {2005, 5, 5, 14}},
     {2006, 1, 1, 1},
     {"grid:out/temp_20050505.013", "grid:out/temp_20050505.013_001", "grid:out/temp_20050505.013_002",
      "grid:out/temp_20050505.014"}},
    {"stamped grid keeps its whole base",
     2,
     "out/thetastack.bin",
     false,
     {{2005, 6, 1, 12}},
     {2006, 1, 1, 1},
     {"grid:out/thetastack_20050601.012"}},
    {"stamped stack cuts its base to four characters",
     2,
     "out/thetastack.bin",
     true,
     {{2005, 6, 1, 12}},
     {2006, 1, 1, 1},
     {"stack:out/thet_20050601.012"}},
    {"stamped stack again under its plain name at the run's end",
     2,
     "out/thetastack.bin",
     true,
     {{2005, 6, 1, 12}},
     {2005, 6, 1, 12},
     {"stack:out/thet_20050601.012", "stack:out/thetastack.bin"}},
    {"name without dot in a dotted directory",
     2,
     "out.d/temp",
     false,
     {{2005, 5, 5, 1}},
     {2006, 1, 1, 1},
     {"grid:out.d/temp_20050505.001"}},
    {"daily stamped stack only at the day's end",
     5,
     "st.bin",
     true,
     {{2005, 1, 1, 23}, {2005, 1, 1, 24}},
     {2006, 1, 1, 1},
     {"stack:st_20050101.024"}},
    {"daily stack under its own name",
     4,
     "s.bin",
     true,
     {{2005, 1, 1, 12}, {2005, 1, 1, 24}},
     {2006, 1, 1, 1},
     {"stack:s.bin"}},
    {"stack every call",
     1,
     "s.bin",
     true,
     {{2005, 1, 1, 1}, {2005, 1, 1, 2}},
     {2006, 1, 1, 1},
     {"stack:s.bin", "stack:s.bin"}},
    {"stacks are not written by month", 6, "s.bin", true, {{2005, 1, 31, 24}}, {2006, 1, 1, 1}, {}},
    {"end-of-run grid",
     3,
     "g.asc",
     false,
     {{2005, 1, 1, 1}, {2005, 1, 1, 2}},
     {2005, 1, 1, 2},
     {"grid:g.asc"}},
    {"day end moves with the time shift",
     4,
     "g.asc",
     false,
     {{2005, 1, 1, 23}, {2005, 1, 1, 24}},
     {2006, 1, 1, 1},
     {"grid:g.asc"},
     1.0},
    {"monthly mean under _YYMM at the month's end",
     70,
     "out/soil_moist.asc",
     false,
     {{2005, 5, 30, 24}, {2005, 5, 31, 23}, {2005, 5, 31, 24}},
     {2006, 1, 1, 1},
     {"masked:out/soil_moist_0505.mit"}},
    {"daily sum",
     40,
     "out/soil_moist.asc",
     false,
     {{2005, 5, 3, 12}, {2005, 5, 3, 24}},
     {2006, 1, 1, 1},
     {"masked:out/soil_moist_0505.03s"}},
    {"daily mean", 80, "m.asc", false, {{2005, 5, 3, 24}}, {2006, 1, 1, 1}, {"masked:m_0505.03m"}},
    {"daily stamped grid with its sum over the run",
     15,
     "g.asc",
     false,
     {{2005, 1, 1, 24}, {2005, 1, 2, 24}},
     {2005, 1, 2, 24},
     {"grid:g_20050101.024", "grid:g_20050102.024", "grid:g.asc", "masked:g.sum"}},
    {"yearly sum",
     20,
     "g.asc",
     false,
     {{2004, 12, 30, 24}, {2004, 12, 31, 24}},
     {2006, 1, 1, 1},
     {"masked:g_0400.sum"}},
    {"yearly grid and yearly mean",
     67,
     "g.asc",
     false,
     {{2005, 12, 30, 24}, {2005, 12, 31, 24}},
     {2006, 1, 1, 1},
     {"grid:g_20051231.024", "masked:g_0500.mit"}},
    {"monthly sum", 30, "g.asc", false, {{2005, 4, 30, 24}}, {2006, 1, 1, 1}, {"masked:g_0504.sum"}},
    {"mean over the run",
     50,
     "g.asc",
     false,
     {{2005, 4, 30, 24}, {2005, 5, 1, 1}},
     {2005, 5, 1, 1},
     {"masked:g.mit"}},
    {"accumulated mean is never written", 90, "g.asc", false, {{2005, 12, 31, 24}}, {2005, 12, 31, 24}, {}},
    {"February 2004 ends on the 29th",
     76,
     "g.asc",
     false,
     {{2004, 2, 28, 24}, {2004, 2, 29, 24}},
     {2006, 1, 1, 1},
     {"grid:g_20040229.024", "masked:g_0402.mit"}},
    {"February 2005 ends on the 28th",
     6,
     "g.asc",
     false,
     {{2005, 2, 28, 24}},
     {2006, 1, 1, 1},
     {"grid:g_20050228.024"}},
    {"February 1900 ends on the 28th",
     6,
     "g.asc",
     false,
     {{1900, 2, 28, 24}},
     {2006, 1, 1, 1},
     {"grid:g_19000228.024"}},
    {"February 2000 ends on the 29th",
     6,
     "g.asc",
     false,
     {{2000, 2, 28, 24}, {2000, 2, 29, 24}},
     {2006, 1, 1, 1},
     {"grid:g_20000229.024"}},
    {"filled copy at registration and every call",
     8,
     "g.asc",
     false,
     {{2005, 1, 1, 1}},
     {2006, 1, 1, 1},
     {"grid:g.asc.filled", "grid:g.asc.filled"}},
    {"minimum and maximum at the run's end",
     300,
     "out/g.asc",
     false,
     {{2005, 1, 1, 1}, {2005, 1, 1, 2}},
     {2005, 1, 1, 2},
     {"masked:out/g.min", "masked:out/g.max"}},
    {"not written", 9, "g.asc", false, {{2005, 1, 1, 24}}, {2005, 1, 1, 24}, {}},
};

// Only carries the parameter. The store fixture is built inside the test body, so each case starts
// with an empty list of writes.
class WriteCodes : public ::testing::TestWithParam<WriteCodeCase>
{
};

// Runs one table row through the store. Comparing the complete list of names catches a write too
// many or at the wrong moment as well as a missing one.
TEST_P(WriteCodes, NamesAndMoments)
{
    const WriteCodeCase& c = GetParam();
    StoreFixture f;
    // End date, time shift and first date are set before the registration because registering can
    // already write: code 8 gives two filled copies for a single step, one of them from
    // RegisterGrid.
    f.obj.SetEndDate(StepDate{c.end.h, c.end.d, c.end.m, c.end.y});
    f.obj.SetTimeShift(c.shiftHours);
    f.obj.SetDate(c.steps[0].y, c.steps[0].m, c.steps[0].d, c.steps[0].h);
    double*** levels = nullptr;
    if (c.stack) levels = f.obj.matrix3d(1, kRows, 1, kCols, 3, 0);
    const int index = f.obj.FindFreeGridEntry();
    // A stack is registered without grid data and a grid without levels, so each case exercises
    // one kind of output.
    f.obj.RegisterGrid(index, c.fileName, c.stack ? nullptr : f.NewGrid(1.0), levels, 3, "label", c.code, 1,
                       kRows);
    for (const Date& d : c.steps)
    {
        // The first step sets the same date a second time. The repeat suffix does not come from
        // this but from repeated writes: three writes at hour 13 give no suffix, _001 and _002,
        // and the write at hour 14 starts without one again.
        f.obj.SetDate(d.y, d.m, d.d, d.h);
        if (c.stack)
            f.obj.WriteRegisteredGrid(index);
        else
            f.obj.UpdateStatisticGrids(index, true, false);
    }
    // An expectation rather than an assertion, so that a failing case still reaches the release of
    // its levels below.
    EXPECT_EQ(f.obj.Names(), c.expected);
    if (levels) f.obj.Free3DMatrix(levels, 1, kRows);
}

INSTANTIATE_TEST_SUITE_P(GridStore, WriteCodes, ::testing::ValuesIn(kWriteCodeCases));

// Checks how a code is split into digits and which statistics grids are allocated for it, first
// for a new entry and then for the same entry registered with another code.
TEST(GridStoreRegistration, WriteCodeDigitsChooseTheStatisticsGrids)
{
    StoreFixture f;
    // 2102 splits into thousands 2, hundreds 1, tens 0 and ones 2. Hundreds 1 asks for the minimum
    // alone, and thousands 2, the vegetation period mean, needs a sum grid although the tens digit
    // is 0.
    const int index = f.Register("g.asc", "g", 2102);
    // A reference into the store, so the checks after the second registration see the changed
    // entry.
    const GridStoreEntry& e = f.store[index];
    EXPECT_EQ(e.ones, 2);
    EXPECT_EQ(e.tens, 0);
    EXPECT_EQ(e.thousands, 2);
    EXPECT_EQ(e.minFlag, 1);
    EXPECT_EQ(e.maxFlag, 0);
    EXPECT_NE(e.minGrid, nullptr);
    EXPECT_NE(e.sumGrid, nullptr);
    EXPECT_EQ(e.meanGrid, nullptr);
    EXPECT_EQ(e.maxGrid, nullptr);
    EXPECT_EQ(e.minFileName, "g.asc");
    EXPECT_EQ(e.sumFileName, "g.asc");
    EXPECT_EQ(e.firstFileName, "g.asc");
    // 1 means that the registration filled in the first file name itself, because none was set
    // before; a release may then clear it.
    EXPECT_EQ(e.firstFileNameOwned, 1);
    EXPECT_EQ(e.stepCount, 0.0);

    // registering again restarts the statistics and drops grids no longer asked for
    f.obj.RegisterGrid(index, "h.asc", e.data, nullptr, 1, "g", 270, 1, kRows);
    // 270 has hundreds 2 for the maximum alone and tens 7 for the monthly mean, so the minimum and
    // sum grids of the first registration have to be gone and the two others present.
    EXPECT_EQ(e.minGrid, nullptr);
    EXPECT_EQ(e.sumGrid, nullptr);
    EXPECT_NE(e.maxGrid, nullptr);
    EXPECT_NE(e.meanGrid, nullptr);
    EXPECT_EQ(e.firstFileName, "g.asc") << "a first file name stays in place";
    EXPECT_EQ(e.fileName, "h.asc");
}

// 999 is the highest index accepted. Both 1000 and 0 end with code 12, while releasing an index
// outside the store does nothing.
TEST(GridStoreRegistration, IndexLimits)
{
    StoreFixture f;
    f.obj.RegisterGrid(999, "last.asc", f.NewGrid(0), nullptr, 1, "last", 0, 1, kRows);
    EXPECT_EQ(f.obj.FindGrid("last"), 999);
    for (int index : {1000, 0})
    {
        try
        {
            f.obj.RegisterGrid(index, "x.asc", f.NewGrid(0), nullptr, 1, "x", 0, 1, kRows);
            // FAIL returns from the test instead of throwing, so the handler below does not catch
            // it and a missing error cannot pass.
            FAIL() << "expected code 12";
        }
        catch (const ModelError& e)
        {
            EXPECT_EQ(e.code, 12);
        }
    }
    EXPECT_NE(f.screen.str().find("no free grid in memory,(max. 1000)!"), std::string::npos)
        << f.screen.str();
    f.obj.ReleaseGrid(1001);  // ignored
    f.obj.ReleaseGrid(-3);
    EXPECT_EQ(f.obj.FindGrid("last"), 999);
}

// A first file name set before the registration belongs to the configuration and outlives the
// release; one that the registration supplied is cleared with the entry.
TEST(GridStoreRegistration, ReleaseKeepsTheConfigurationsFirstFileName)
{
    StoreFixture f;
    GridStoreEntry& e = f.store[2];
    e.firstFileName = "out/landuse_out.asc";  // set by the configuration before registration
    f.obj.RegisterGrid(2, "landuse.asc", f.NewGrid(0), nullptr, 1, "landuse", 71, 1, kRows);
    EXPECT_EQ(e.firstFileNameOwned, 0);
    f.obj.ReleaseGrid(2);
    EXPECT_FALSE(e.InUse());
    EXPECT_EQ(e.firstFileName, "out/landuse_out.asc");
    EXPECT_EQ(e.meanGrid, nullptr);
    EXPECT_EQ(e.tens, 7) << "the tens digit keeps its value";

    f.obj.RegisterGrid(3, "own.asc", f.NewGrid(0), nullptr, 1, "own", 0, 1, kRows);
    EXPECT_EQ(f.store[3].firstFileNameOwned, 1);
    f.obj.ReleaseGrid(3);
    EXPECT_TRUE(f.store[3].firstFileName.empty());
}

// ---------------------------------------------------------------------------
// lookups

TEST(GridStoreLookup, ReleaseInTheMiddleHidesNothing)
{
    // Releasing the middle one of three entries leaves a gap. A search has to step over it to
    // reach the third grid, and the next free entry is the gap itself, so entries are reused and
    // the store does not just grow at its end.
    StoreFixture f;
    const int a = f.Register("a.asc", "a", 0);
    const int b = f.Register("b.asc", "b", 0);
    const int c = f.Register("c.asc", "c", 0);
    f.obj.ReleaseGrid(b);
    EXPECT_EQ(f.obj.FindGrid("a"), a);
    EXPECT_EQ(f.obj.FindGrid("c"), c);
    EXPECT_EQ(f.obj.RequireGrid("c"), c);
    // The first name was released and the second was never registered, so the search falls through
    // to the third.
    EXPECT_EQ(f.obj.RequireOneOf3Grids("b", "x", "c"), c);
    EXPECT_EQ(f.obj.FindGrid("b"), 0);
    EXPECT_EQ(f.obj.FindFreeGridEntry(), b);
}

// A plain FindGrid wants an entry with grid data, since its caller will read cells. The flag
// accepts an entry that has only levels, and RequireGrid finds such an entry without being asked.
TEST(GridStoreLookup, StackWithoutGridDataNeedsTheAnyEntryFlag)
{
    StoreFixture f;
    double*** levels = f.obj.matrix3d(1, kRows, 1, kCols, 2, 0);
    const int stack = f.obj.FindFreeGridEntry();
    f.obj.RegisterGrid(stack, "s.bin", nullptr, levels, 2, "theta", 0, 1, kRows);
    const int after = f.Register("after.asc", "after", 0);
    EXPECT_EQ(f.obj.FindGrid("theta"), 0);
    EXPECT_EQ(f.obj.FindGrid("theta", true), stack);
    EXPECT_EQ(f.obj.RequireGrid("theta"), stack);
    EXPECT_EQ(f.obj.FindGrid("after"), after) << "a stack entry does not end the search";
    EXPECT_EQ(f.obj.FindGrid("Theta", true), 0) << "labels are case-sensitive";
    f.obj.Free3DMatrix(levels, 1, kRows);
}

// FindGrid reports a missing grid quietly with 0, while RequireGrid writes a message and throws
// code 33. The message is compared character by character, so a change of wording or line breaks
// in the store has to be made here too.
TEST(GridStoreLookup, RequireGridNamesTheMissingGridAndModule)
{
    StoreFixture f;
    EXPECT_EQ(f.obj.FindGrid("precipitation"), 0);
    try
    {
        f.obj.RequireGrid("precipitation");
        FAIL() << "expected code 33";
    }
    catch (const ModelError& e)
    {
        EXPECT_EQ(e.code, 33);
    }
    const std::string expected =
        "\n---------------- !!! ERROR !!!  --------------------------\nprecipitation not found in memory,\n"
        "These data are needed within snow_model \nif they are interpolated data, please specify an "
        "interpolator for\nprecipitation in the control file or read it in as a standardfile,\n"
        "-----------------------------------------------------------\n";
    EXPECT_NE(f.screen.str().find(expected), std::string::npos) << f.screen.str();
}

// The order of the names decides, not the order of the entries. precipitation is registered first,
// yet the first call names snowcover_outflow before it and gets that one; the second call turns
// the two round and gets precipitation.
TEST(GridStoreLookup, OneOfSeveralGridsInArgumentOrder)
{
    StoreFixture f;
    const int precipitation = f.Register("p.asc", "precipitation", 0);
    const int outflow = f.Register("o.asc", "snowcover_outflow", 0);
    EXPECT_EQ(f.obj.RequireOneOf3Grids("throughfall0", "snowcover_outflow", "precipitation"), outflow);
    EXPECT_EQ(f.obj.RequireOneOf4Grids("a", "b", "precipitation", "snowcover_outflow"), precipitation);

    try
    {
        f.obj.RequireOneOf3Grids("a", "b", "c");
        FAIL() << "expected code 33";
    }
    catch (const ModelError& e)
    {
        EXPECT_EQ(e.code, 33);
    }
    const std::string dashes(71, '-');
    const std::string three =
        "\n---------------- !!! ERROR !!!  ------------------------------------\nWether a, b or c \nwhere "
        "found in memory,\nOne of these data sets has to be present within snow_model \nIf the data are to "
        "be "
        "interpolated, please specify an interpolatior for\na, b or c in the control file,\nor read it as a "
        "standard grid \n" +
        dashes + "\n";
    EXPECT_NE(f.screen.str().find(three), std::string::npos) << f.screen.str();

    try
    {
        f.obj.RequireOneOf4Grids("a", "b", "c", "d");
        FAIL() << "expected code 33";
    }
    catch (const ModelError& e)
    {
        EXPECT_EQ(e.code, 33);
    }
    // The screen still holds the message for three names, so these searches use text that occurs
    // with four names, such as "a, b, c or d".
    EXPECT_NE(f.screen.str().find("Wether a, b, c or d \nwhere found"), std::string::npos);
    EXPECT_NE(f.screen.str().find("interpolatior for\na, b, c or d in the control file"), std::string::npos);
}

// ---------------------------------------------------------------------------
// statistics grids

// A cell that had no valid value in the period has no sum and no mean; the
// others count their own valid steps.
TEST(GridStoreStatistics, PeriodSumAndMeanOfACellWithoutValidStepsAreNodata)
{
    for (const int code : {30, 70})  // monthly sum, monthly mean
    {
        SCOPED_TRACE(code);
        StoreFixture f;
        f.obj.SetEndDate(StepDate{1, 1, 1, 2006});
        double** g = f.NewGrid(0.0);
        const int index = f.Register("m.asc", "m", code, g);
        // Three hours of the last day of March. Hour 24 closes the month, so exactly one write is
        // expected, made in the third update.
        const Date dates[3] = {{2005, 3, 31, 22}, {2005, 3, 31, 23}, {2005, 3, 31, 24}};
        for (int s = 0; s < 3; ++s)
        {
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) g[r][c] = 3.0;
            g[1][2] = -9999.0;                 // never valid
            g[2][1] = s == 1 ? 6.0 : -9999.0;  // valid once
            f.obj.SetDate(dates[s].y, dates[s].m, dates[s].d, dates[s].h);
            f.obj.UpdateStatisticGrids(index, true, false);
        }
        // An assertion, because the lines below index the first write and must not run without it.
        ASSERT_EQ(f.obj.writes.size(), 1u);
        const std::vector<double>& v = f.obj.writes[0].values;
        // Three valid steps of 3.0 give the sum 9.0 and the mean 9.0 / 3 = 3.0.
        EXPECT_DOUBLE_EQ(v[0], code == 30 ? 9.0 : 3.0);
        EXPECT_EQ(v[1], -9999.0);
        EXPECT_DOUBLE_EQ(v[kCols], 6.0);  // row 2, column 1: sum and mean of its one valid step
        // the next period starts empty again
        const GridStoreEntry& e = f.store[index];
        // The count is kept for each cell and goes back to 0 together with the sum. Were it to
        // survive the write, the next month's mean would be divided by too many steps.
        EXPECT_EQ(e.meanCount[1][2], 0.0);
        EXPECT_EQ(e.meanGrid[1][2], 0.0);
    }
}

// Follows a monthly mean over the change of month while minimum and maximum run on. The run ends
// in 2006, so the extremes are kept but not written and the mean is the one file.
TEST(GridStoreStatistics, MonthlyMeanSkipsNodataAndMasksCellsOutsideTheCatchment)
{
    StoreFixture f;
    f.obj.SetEndDate(StepDate{1, 1, 1, 2006});
    double** g = f.NewGrid(0.0);
    const int index = f.Register("m.asc", "m", 370, g);  // monthly mean, minimum and maximum
    // For each step, the value of the other cells and then that of row 1, column 2.
    const double values[3][2] = {{2.0, 1.0}, {4.0, -9999.0}, {9.0, 5.0}};
    // The second step closes March and the third is the first of April, so the grids checked at
    // the end show what was reset and what was carried over.
    const Date dates[3] = {{2005, 3, 31, 23}, {2005, 3, 31, 24}, {2005, 4, 1, 1}};
    for (int s = 0; s < 3; ++s)
    {
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) g[r][c] = values[s][0];
        g[1][2] = values[s][1];  // one cell with a nodata value in the second step
        f.obj.SetDate(dates[s].y, dates[s].m, dates[s].d, dates[s].h);
        f.obj.UpdateStatisticGrids(index, true, false);
    }
    ASSERT_EQ(f.obj.Names(), std::vector<std::string>{"masked:m_0503.mit"});
    const std::vector<double>& mean = f.obj.writes[0].values;
    EXPECT_DOUBLE_EQ(mean[0], 3.0);  // (2 + 4) / 2
    EXPECT_DOUBLE_EQ(mean[1], 1.0);  // nodata left out: the mean of the one valid step
    EXPECT_EQ(mean[5], -9999.0);     // outside the catchment
    // after the month the mean restarts from 0 with the step count
    const GridStoreEntry& e = f.store[index];
    // April has had one step of 9.0. Had March's 2.0 and 4.0 been carried over, another value
    // would stand here.
    EXPECT_DOUBLE_EQ(e.meanGrid[1][1], 9.0);
    EXPECT_EQ(e.stepCount, 1.0);
    // The extremes do not restart with the month: of 2, 4 and 9 the minimum is still March's 2.0.
    EXPECT_DOUBLE_EQ(e.minGrid[1][1], 2.0);
    EXPECT_DOUBLE_EQ(e.maxGrid[1][1], 9.0);
    EXPECT_EQ(e.minGrid[2][3], -9999.0);
}

// The step's statistics of the cells run in a cell loop over the rows: the
// mean, minimum and maximum of a stack's level 1 are the same with one
// thread and with one thread per row.
TEST(GridStoreStatistics, StatisticsOfTheCellsDoNotDependOnTheThreadCount)
{
    std::vector<double> runs[2];
    // The thread count holds beyond this test, so it is remembered here and restored after the
    // loop.
    const int previous = omp_get_max_threads();
    for (int run = 0; run < 2; ++run)
    {
        omp_set_num_threads(run == 0 ? 1 : kRows);
        StoreFixture f;
        f.obj.SetEndDate(StepDate{1, 1, 1, 2006});
        double*** levels = f.obj.matrix3d(1, kRows, 1, kCols, 2, 0);
        double** g = f.NewGrid(0.0);
        const int index = f.obj.FindFreeGridEntry();
        // Registered with both a grid and levels: level 1 is copied into the grid, and the
        // statistics are made from it.
        f.obj.RegisterGrid(index, "s.bin", g, levels, 2, "theta", 370, 1, kRows);
        for (int step = 1; step <= 5; ++step)
        {
            // The values differ by step, row and column, so a cell mixed up with its neighbour or
            // a step added twice changes the result.
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) levels[r][c][1] = std::sin(step * 1.3 + r * 0.7 + c) * 10.0;
            // The step serves as the hour of one day inside March. No period ends, so the sums and
            // counts are compared before any reset.
            f.obj.SetDate(2005, 3, 1, step);
            f.obj.UpdateStatisticGrids(index, true, false);
        }
        const GridStoreEntry& e = f.store[index];
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
                for (double** grid : {g, e.meanGrid, e.meanCount, e.minGrid, e.maxGrid})
                    runs[run].push_back(grid[r][c]);
        f.obj.Free3DMatrix(levels, 1, kRows);
    }
    omp_set_num_threads(previous);
    // Compared exactly, without a tolerance. This can hold because the threads divide the cells
    // among them while the steps of one cell are still added in the same order.
    EXPECT_EQ(runs[0], runs[1]);
}

// Several entries of a step in one cell loop (the list form): a stack whose
// level 1 the statistics follow, a grid with period means and extremes, one
// with extremes over a part of the rows and one without statistics give the
// same grids, step counts and written files as one update after the other,
// with one thread and with one per row.
TEST(GridStoreStatistics, SeveralEntriesInOneLoopGiveTheGridsOfOneUpdateAfterTheOther)
{
    // Everything a run leaves behind, copied out so that it can be compared after the fixture and
    // its grids are gone.
    struct Result
    {
        std::vector<double> cells;
        // Two numbers for each entry in turn, the step count and the flag that the statistics have
        // started.
        std::vector<double> counts;
        std::vector<std::string> writes;  // in the order written
        std::vector<double> written;
    };
    // Builds a fresh store with the same four entries and updates them through the list form or
    // one by one; apart from this and the thread count the runs are identical.
    const auto run = [](bool asList, int threads)
    {
        omp_set_num_threads(threads);
        StoreFixture f;
        f.obj.SetEndDate(StepDate{1, 1, 1, 2006});
        double*** levels = f.obj.matrix3d(1, kRows, 1, kCols, 2, 0);
        double** stack = f.NewGrid(0.0);
        const int first = f.obj.FindFreeGridEntry();
        f.obj.RegisterGrid(first, "s.bin", stack, levels, 2, "theta", 370, 1, kRows);
        double** mean = f.NewGrid(0.0);
        // The ones digit 1 writes the grid at each update. The other three entries have ones digit
        // 0, so this one supplies the writes that are compared.
        const int second = f.Register("m.asc", "m", 371, mean);
        double** part = f.NewGrid(0.0);
        const int third = f.obj.FindFreeGridEntry();
        // Covers rows 2 to kRows only, so the shared loop has to respect the row range of each
        // entry.
        f.obj.RegisterGrid(third, "p.asc", part, nullptr, 1, "p", 300, 2, kRows);
        double** plain = f.NewGrid(0.0);
        const int fourth = f.Register("q.asc", "q", 0, plain);
        const std::vector<int> indices{first, second, third, fourth};
        for (int step = 1; step <= 4; ++step)
        {
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c)
                {
                    levels[r][c][1] = std::sin(step * 1.3 + r * 0.7 + c) * 10.0;
                    // A nodata value in column 1 at step 2 makes the valid counts differ between
                    // cells: 3 in that column after four steps and 4 in the others.
                    mean[r][c] = step == 2 && c == 1 ? -9999.0 : std::cos(step + r * c);
                    // Falls with each step, so the minimum moves every time and the maximum stays
                    // at the first step. Row 2, column 1 runs 19, 18, 17, 16: minimum 16, maximum
                    // 19.
                    part[r][c] = r * 10.0 - step * c;
                    plain[r][c] = step;
                }
            f.obj.SetDate(2005, 3, 1, step);
            if (asList)
                f.obj.UpdateStatisticGrids(indices, true);
            else
                for (int index : indices) f.obj.UpdateStatisticGrids(index, true, false);
        }
        Result out;
        for (int index : indices)
        {
            const GridStoreEntry& e = f.store[index];
            out.counts.push_back(e.stepCount);
            out.counts.push_back(e.statisticsStarted);
            // A missing grid or row goes in as -1.0. That keeps the cells of both runs aligned and
            // also shows a statistics grid that exists in one run but not in the other.
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c)
                    for (double** grid : {e.data, e.meanGrid, e.meanCount, e.minGrid, e.maxGrid})
                        out.cells.push_back(grid && grid[r] ? grid[r][c] : -1.0);
        }
        for (const auto& w : f.obj.writes)
        {
            out.writes.push_back(w.what);
            out.written.insert(out.written.end(), w.values.begin(), w.values.end());
        }
        f.obj.Free3DMatrix(levels, 1, kRows);
        return out;
    };
    const int previous = omp_get_max_threads();
    // The reference: one update after the other on a single thread.
    const Result single = run(false, 1);
    for (int threads : {1, kRows})
    {
        const Result listed = run(true, threads);
        EXPECT_EQ(listed.cells, single.cells) << threads << " threads";
        EXPECT_EQ(listed.counts, single.counts) << threads << " threads";
        EXPECT_EQ(listed.writes, single.writes) << threads << " threads";
        EXPECT_EQ(listed.written.size(), single.written.size()) << threads << " threads";
        // Compared one by one because recorded values may be NAN, which == on the vectors would
        // call different. The loop stops at the shorter list, since a difference in size does not
        // end the test.
        for (std::size_t i = 0; i < listed.written.size() && i < single.written.size(); ++i)
            EXPECT_TRUE(listed.written[i] == single.written[i] ||
                        (std::isnan(listed.written[i]) && std::isnan(single.written[i])))
                << i;
    }
    omp_set_num_threads(previous);
    // Without this, two runs that wrote nothing would agree and the comparison of the writes would
    // prove nothing.
    EXPECT_FALSE(single.writes.empty());
}

// 312 asks for minimum and maximum, the sum over the run and a stamped grid, and the one step is
// also the run's end, so all of them would be due. With the last argument true only the grid's own
// two files remain.
TEST(GridStoreStatistics, AccumulateOnlyWritesNoStatistics)
{
    StoreFixture f;
    f.obj.SetEndDate(StepDate{24, 1, 1, 2005});
    const int index = f.Register("g.asc", "g", 312);
    f.obj.SetDate(2005, 1, 1, 24);
    f.obj.UpdateStatisticGrids(index, true, true);
    EXPECT_EQ(f.obj.Names(), (std::vector<std::string>{"grid:g_20050101.024", "grid:g.asc"}));
}

// The statistics of a stack follow level 1, copied into the entry's grid. Code 100 keeps the
// minimum alone, and with one step it equals the copied value: row 2, column 1 is 10 * 2 + 1 = 21.
TEST(GridStoreStatistics, StackLevelOneFeedsTheStatistics)
{
    StoreFixture f;
    // The single step is the run's end, because the minimum is written only then.
    f.obj.SetEndDate(StepDate{1, 1, 1, 2005});
    double*** levels = f.obj.matrix3d(1, kRows, 1, kCols, 2, 0);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) levels[r][c][1] = 10.0 * r + c;
    double** g = f.NewGrid(0.0);
    const int index = f.obj.FindFreeGridEntry();
    f.obj.RegisterGrid(index, "s.bin", g, levels, 2, "theta", 100, 1, kRows);
    f.obj.SetDate(2005, 1, 1, 1);
    f.obj.UpdateStatisticGrids(index, true, false);
    EXPECT_EQ(g[2][1], 21.0);
    EXPECT_EQ(g[2][3], 0.0) << "cells outside the catchment are not copied";
    ASSERT_EQ(f.obj.Names(), std::vector<std::string>{"masked:s.min"});
    EXPECT_EQ(f.obj.writes[0].values[3], 21.0);
    f.obj.Free3DMatrix(levels, 1, kRows);
}

// Thousands 1 writes the sum over the vegetation period and 2 the daily mean, which is that sum
// divided by the duration grid. Other digits are 0, so the one file comes from the vegetation
// period.
TEST(GridStoreStatistics, VegetationPeriodSumAndDailyMean)
{
    for (int thousands : {1, 2})
    {
        StoreFixture f;
        f.obj.SetEndDate(StepDate{1, 1, 1, 2006});
        double** start = f.NewGrid(1.0);
        double** stop = f.NewGrid(-1.0);
        double** duration = f.NewGrid(2.0);
        start[1][3] = -1.0;  // this cell is outside its vegetation period
        // The 2 at the end of these labels matches the Layer_2 in the output file name below. The
        // label transp holds no number, so the file name is what ties the grid to its layer.
        f.Register("vs.asc", "VegetationStart2", 0, start);
        f.Register("ve.asc", "VegetationStop2", 0, stop);
        f.Register("vd.asc", "VegetationDuration2", 0, duration);
        double** g = f.NewGrid(3.0);
        const int index = f.Register("out/transp_Layer_2.asc", "transp", thousands * 1000, g);
        f.obj.SetDate(2005, 9, 30, 24);
        // Adds 3.0 to the cells within their vegetation period. Nothing is written yet, because
        // the output flag is not set.
        f.obj.UpdateStatisticGrids(index, true, false);
        g[1][1] = -9999.0;  // a nodata value adds nothing
        // The two flags ask the next update to write the period and then start it anew. That
        // update still adds its own step first, as the 6.0 expected below shows, and clears both
        // flags.
        f.store[index].vegOutputFlag = 1;
        f.store[index].vegResetFlag = 1;
        f.obj.UpdateStatisticGrids(index, true, false);

        const std::string expected = thousands == 2 ? "masked:out/transp_Layer_2_0005_vegper.mit"
                                                    : "masked:out/transp_Layer_2_0005_vegper.sum";
        ASSERT_EQ(f.obj.Names(), std::vector<std::string>{expected});
        const std::vector<double>& sum = f.obj.writes[0].values;
        const double divisor = thousands == 2 ? 2.0 : 1.0;
        // Row 1, column 1 had one valid step and gives 3.0, or 1.5 as a mean over 2 days. Column 2
        // had two steps and gives 6.0 or 3.0; column 3 is outside its period and stays 0.
        EXPECT_DOUBLE_EQ(sum[0], 3.0 / divisor);
        EXPECT_DOUBLE_EQ(sum[1], 6.0 / divisor);
        EXPECT_DOUBLE_EQ(sum[2], 0.0);
        EXPECT_EQ(f.store[index].vegOutputFlag, 0);
        EXPECT_EQ(f.store[index].vegResetFlag, 0);
        // The recorded values were copied before the reset, so the sum grid can already be back at
        // 0 here. Outside the catchment the reset leaves nodata instead of 0.
        EXPECT_EQ(f.store[index].sumGrid[1][2], 0.0);
        EXPECT_EQ(f.store[index].sumGrid[2][3], -9999.0);
    }
}

// The grids of the vegetation period are looked up during the update, not at registration, so the
// error comes with the first step. The file name g.asc holds no layer number, and the search is
// then for layer 1.
TEST(GridStoreStatistics, MissingVegetationGridsEndWithCode33)
{
    StoreFixture f;
    const int index = f.Register("g.asc", "g", 1000);
    f.obj.SetDate(2005, 1, 1, 1);
    try
    {
        f.obj.UpdateStatisticGrids(index, true, false);
        FAIL() << "expected code 33";
    }
    catch (const ModelError& e)
    {
        EXPECT_EQ(e.code, 33);
    }
    EXPECT_NE(f.screen.str().find("VegetationStart1 not found in memory"), std::string::npos);
}

// A stamped stack keeps four characters of its base name, so thetaA and thetaB both become thet
// and share one file at the same hour. The store reports this with both labels but still makes
// both writes.
TEST(GridStoreOutput, CollidingShortenedStackNamesAreReported)
{
    StoreFixture f;
    f.obj.SetEndDate(StepDate{1, 1, 1, 2006});
    double*** l1 = f.obj.matrix3d(1, kRows, 1, kCols, 1, 0);
    double*** l2 = f.obj.matrix3d(1, kRows, 1, kCols, 1, 0);
    const int a = f.obj.FindFreeGridEntry();
    f.obj.RegisterGrid(a, "out/thetaA.bin", nullptr, l1, 1, "theta_a", 2, 1, kRows);
    const int b = f.obj.FindFreeGridEntry();
    f.obj.RegisterGrid(b, "out/thetaB.bin", nullptr, l2, 1, "theta_b", 2, 1, kRows);
    f.obj.SetDate(2005, 6, 1, 12);
    f.obj.WriteRegisteredGrid(a);
    f.obj.WriteRegisteredGrid(b);
    EXPECT_EQ(f.obj.Names(),
              (std::vector<std::string>{"stack:out/thet_20050601.012", "stack:out/thet_20050601.012"}));
    const std::string screen = f.screen.str();
    EXPECT_NE(screen.find("the stacks theta_a and theta_b are written to the same date-stamped file "
                          "out/thet_20050601.012"),
              std::string::npos)
        << screen;
    f.obj.Free3DMatrix(l1, 1, kRows);
    f.obj.Free3DMatrix(l2, 1, kRows);
}

}  // namespace
