// The silting-up module: its section, the step on the 4 x 5 test catchment,
// the per-cell water balance, the warm start from the state grids and the
// independence of the thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/statistic.h"
#include "lateral/siltingup.h"
#include "module_fixture.h"
#include "tables/landuse.h"
#include "tables/soiltab.h"

namespace
{
// The defaults describe a valid section with hourly steps and the built-in relations, so a test
// sets just the entries it is about.
struct SectionOptions
{
    std::string method = "1";  // "" for no method line
    std::string step = "60";
    // Codes and pauses are matched by position: the first pause belongs to the first code.
    std::string codes = "1 2";
    std::string pauses = "0.5 0.5";
    // With 1 the module starts from the state grids of an earlier run; with 0 it starts anew.
    int readFlag = 0;
    // Shared by the four state grids. The warm-start test uses "3" to have them written at the end
    // of the run.
    std::string stateCode = "0";
    std::string tail;  // after the read flag (method 2 values, expressions)
};

// The lines stand in the order in which the module reads the section, so moving one would make the
// reader take it for another entry.
std::string SectionText(const SectionOptions& o)
{
    std::ostringstream t;
    t << "[SiltingUpModel]\n1  flow control\n" << o.step << "  time step\n";
    // Left out entirely when empty, so that the next line, the disposition statistics, stands
    // where a method could be.
    if (!o.method.empty()) t << o.method << "  method\n";
    t << "sdisp.sta 0\nqdsu.sta 0\n";
    for (const char* n : {"sdisp", "rainpause", "ekin", "tsbb"}) t << n << ".grd\n" << o.stateCode << "\n";
    t << "qdsu.grd\n0\n" << o.codes << "\n" << o.pauses << "\n" << o.readFlag << "  read flag\n" << o.tail;
    return t.str();
}

class SiltingUp : public torvi_test::ModuleTest
{
protected:
    SiltingUp()
    {
        records_.resize(200);
        // The setup keeps raw pointers into the fixture's vectors. Resizing a vector after this
        // point would leave the module with dangling pointers.
        setup_.statisticsRecords = records_.data();
        setup_.statisticsRecordCount = 200;
        // land use 1 tilled on days 100 and 250, land use 2 never tilled
        landuse_.assign(3, landuse_entry{});
        landuse_[0].SetLanduseCode(2);
        ReadSoilTillage(landuse_[1], *log_, "{ SoilTillage = 100 250; }");
        setup_.landuseTable = landuse_.data();
        soils_.resize(3);
        soils_[0].code = 2;
        soils_[1].code = 1;
        soils_[2].code = 2;
        const double loam[7] = {0.45, 0.35, 0.2, 0, 0, 0, 0};
        std::copy(loam, loam + 7, soils_[1].grain_fractions);
        std::copy(loam, loam + 7, soils_[2].grain_fractions);
        // SU_PAR is filled from index 1 to 10 with 0.1 to 1.0, giving each parameter a distinct
        // value, the same for both soils.
        for (int i = 1; i <= 10; ++i) soils_[1].SU_PAR[i] = soils_[2].SU_PAR[i] = 0.1 * i;
        setup_.soilTable = soils_.data();
        elevation_ = AddGrid("elevation", 400.0);
        store_[2].shortName = "[elevation_model]";
        landuse_grid_ = AddGrid("landuse1", 1.0);
        cover_ = AddGrid("vegetation_coverage_degree1", 0.0);
        soil_ = AddGrid("soil_types", 1.0);
        // Surface water left from earlier. A step either adds it to the water input or empties it,
        // depending on whether a surface routing grid is in the store.
        surface_ = AddGrid("SurfStorSiltingUp", 0.0);
        // The water input of the step. RunStep overwrites it with the water left after QDSU is
        // taken off, so tests fill it again before a step that needs a known input.
        water_ = AddGrid("precipitation", 0.0);
    }

    // The control file must be written before the module is constructed, since the constructor
    // reads it. Pass error to see the code of a faulty section; without it a local variable takes
    // the code.
    std::unique_ptr<siltingupclass> Make(const SectionOptions& o, int* error = nullptr)
    {
        WriteControl(SectionText(o));
        int e = 0;
        auto m = std::make_unique<siltingupclass>(error ? error : &e, setup_);
        m->SelectWaterInput(false);
        return m;
    }

    // One hourly step on day `day` of July 2005 (day of year 181 + day), with
    // the water input set per column.
    void Step(siltingupclass& m, int stepHour, int stepDay, const std::vector<double>& byColumn)
    {
        // Rows differ by the factor 1 + 0.1 r, so a column value of 1 becomes 1.2 in row 2. Cells
        // in one column thus get different water.
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c)
                water_[r][c] = byColumn[static_cast<std::size_t>(c - 1)] * (1 + 0.1 * r);
        m.RunStep(StepDate{stepHour, stepDay, 7, 2005});
    }

    std::vector<StatisticsRecord> records_;
    std::vector<landuse_entry> landuse_;
    std::vector<soil_entry> soils_;
    double** elevation_ = nullptr;
    double** landuse_grid_ = nullptr;
    double** cover_ = nullptr;
    double** soil_ = nullptr;
    double** surface_ = nullptr;
    double** water_ = nullptr;
};
}  // namespace

// With flow control 0 the other calls must still be harmless: selecting the input, running a step
// and releasing all return, and no water input grid is set.
TEST_F(SiltingUp, SwitchedOffDoesNothing)
{
    WriteControl("[SiltingUpModel]\n0\n60\n");
    int error = 0;
    siltingupclass m(&error, setup_);
    EXPECT_EQ(m.IsActive(), 0);
    m.SelectWaterInput(false);
    m.RunStep(StepDate{1, 1, 7, 2005});
    EXPECT_EQ(m.WaterInputGrid(), nullptr);
    m.Release();
}

TEST_F(SiltingUp, WithoutMethodLineTheBuiltInParametersApply)
{
    SectionOptions o;
    o.method = "";
    auto m = Make(o);
    EXPECT_EQ(m->Method(), 1);
    const sealing::Parameters& p = m->Parameters();
    // The order is A to H, the same order in which a method 2 section lists its values.
    const double expected[8] = {65, 12.2, 0.52, -0.64, 0.013, -1.03, 0.7, -0.19};
    const double got[8] = {p.A, p.B, p.C, p.D, p.E, p.F, p.G, p.H};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], expected[i]) << i;
    EXPECT_NE(Screen().find("file siltingup, compiled at "), std::string::npos);
    m->Release();
}

TEST_F(SiltingUp, StatisticsNameBeginningWithADigitIsNoMethod)
{
    SectionOptions o;
    o.method = "";
    std::string text = SectionText(o);
    // The name now begins with 2 at the place where a method line could stand. Reading just the
    // leading digit would select method 2; the whole line has to be recognised as the statistics
    // entry, leaving method 1 and an open statistics file.
    text.replace(text.find("sdisp.sta 0"), 11, "2sdisp.sta 0");
    WriteControl(text);
    int error = 0;
    siltingupclass m(&error, setup_);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(m.Method(), 1);
    EXPECT_TRUE(m.DispositionStatisticsOpen());
    m.Release();
}

TEST_F(SiltingUp, MethodTwoReadsAToH)
{
    SectionOptions o;
    o.method = "2";
    // Eight values, one per line. Checking A and H, the first and the last, shows that none was
    // skipped in between.
    o.tail = "50\n10\n0.5\n-0.6\n0.02\n-1\n0.6\n-0.2\n";
    auto m = Make(o);
    EXPECT_EQ(m->Method(), 2);
    EXPECT_EQ(m->Parameters().A, 50);
    EXPECT_EQ(m->Parameters().H, -0.2);
    m->Release();
}

TEST_F(SiltingUp, GroupedMinimumRainPauseFillsTheSubbasinsBetweenListedCodes)
{
    // eight subbasins with codes 1 .. 8
    std::vector<ZoneRecord> zones(9);
    // Maps a subbasin code to its record. Here code and index are the same, and entry 0 exists
    // because codes count from 1.
    std::vector<int> index(9);
    for (int z = 0; z <= 8; ++z)
    {
        zones[static_cast<std::size_t>(z)].f(3) = z;
        zones[static_cast<std::size_t>(z)].f(4) = 0.125;
        index[static_cast<std::size_t>(z)] = z;
    }
    setup_.zoneTable = zones.data();
    setup_.zoneIndexByCode = index.data();
    setup_.numZones = 8;
    setup_.maxZoneCode = 8;
    SectionOptions o;
    o.codes = "1 3 8";
    o.pauses = "0.4 0.5 0.6";
    auto m = Make(o);
    // A code without a pause takes that of the nearest listed code below it: 2 follows 1 with 0.4,
    // and 4 to 7 follow 3 with 0.5. Element 0 belongs to no subbasin and stays 0.
    const std::vector<double> expected = {0, 0.4, 0.4, 0.5, 0.5, 0.5, 0.5, 0.5, 0.6};
    EXPECT_EQ(m->MinimumRainPause(), expected);
    m->Release();

    struct Bad
    {
        const char* codes;
        const char* pauses;
        const char* message;
    };
    // The faults are an unknown code, a list that does not begin with the smallest code, a code
    // that is no number and a pause that is no number. The smallest must come first because the
    // codes below the first entry would have nothing to inherit.
    for (const Bad& b :
         {Bad{"1 9", "0.4 0.5", "error! there is no code 9"},
          Bad{"3 8", "0.4 0.5", "is not the smallest code 1"}, Bad{"1 x", "", "error reading code[1]"},
          Bad{"1 8", "0.4 y", "error reading RainPause[8]"}})
    {
        // Messages pile up on the captured screen, so it is emptied to make sure the text found
        // belongs to this case.
        ClearScreen();
        o.codes = b.codes;
        o.pauses = b.pauses;
        int error = 0;
        EXPECT_EQ(torvi_test::CodeOf([&] { Make(o, &error); }), 10) << b.codes;
        EXPECT_NE(Screen().find(b.message), std::string::npos) << Screen();
        EXPECT_NE(Screen().find("for groups of subbasins"), std::string::npos);
    }
}

TEST_F(SiltingUp, SetUpFaults)
{
    struct Case
    {
        const char* name;
        std::string text;
        int code;
        const char* message;
    };
    SectionOptions three;
    three.method = "3";
    // Four copies of the method 3 options that differ in their tail alone. The one with an empty
    // tail has no block at all and ends in the same code as an empty block.
    SectionOptions noOpen = three, noClose = three, none = three, missing = three;
    noOpen.tail = "SiltingUpExpressions\nZ = 1; }\n";
    noClose.tail = "SiltingUpExpressions { Z = 1;\n";
    none.tail = "SiltingUpExpressions { }";
    missing.tail = "";
    SectionOptions noStats;
    noStats.method = "";
    std::string noStatsText = SectionText(noStats);
    // Both replacements act on the 11 characters of "sdisp.sta 0": one drops the code, the other
    // writes it in hexadecimal.
    noStatsText.replace(noStatsText.find("sdisp.sta 0"), 11, "sdisp.sta");
    std::string hexText = SectionText(noStats);
    hexText.replace(hexText.find("sdisp.sta 0"), 11, "sdisp.sta 0x7D1");
    const std::vector<Case> cases = {
        {"no opening brace", SectionText(noOpen), 400, "error looking for opening bracket \"{\""},
        {"no closing brace", SectionText(noClose), 401, "error looking for closing bracket \"}\""},
        {"no expression", SectionText(none), 402, "no SiltingUpExpressios found"},
        {"no block", SectionText(missing), 402, "no SiltingUpExpressios found"},
        {"SDISP code missing", noStatsText, 17, "name of the statistics for silting disposition SDISP"},
        // the code is a whole number: "0x7D1" was not read at all ("not found")
        {"SDISP code in hexadecimal", hexText, 17,
         "name of the statistics for silting disposition SDISP: 0x7D1 is not an integer"},
    };
    for (const Case& c : cases)
    {
        ClearScreen();
        WriteControl(c.text);
        int error = 0;
        // The module is built inside the lambda because the fault stops its constructor. The code
        // has to arrive both from CodeOf and in error.
        EXPECT_EQ(torvi_test::CodeOf([&] { siltingupclass m(&error, setup_); }), c.code) << c.name;
        EXPECT_EQ(error, c.code) << c.name;
        EXPECT_NE(Screen().find(c.message), std::string::npos) << c.name << Screen();
    }
    // glacier grids
    ClearScreen();
    // Added after the loop on purpose: once this grid is in the store, construction stops with
    // code 2, which would hide the faults tested above.
    AddGrid("GlacierCodes", 1.0);
    WriteControl(SectionText(SectionOptions{}));
    int error = 0;
    EXPECT_EQ(torvi_test::CodeOf([&] { siltingupclass m(&error, setup_); }), 2);
    EXPECT_NE(Screen().find("Silting-Up module cannot be used when glacier model is active"),
              std::string::npos);
}

TEST_F(SiltingUp, ExpressionsOfTheSectionAreKeptWithoutBlanks)
{
    SectionOptions o;
    o.method = "3";
    // Text ahead of the keyword is skipped, so a comment line may stand between the read flag and
    // the block.
    o.tail = "some comment\nSiltingUpExpressions { Z = 0.01; Y = 5; X = 65; W = 20; V = X * R / 60; }\n";
    auto m = Make(o);
    const std::vector<std::string> expected = {"Z=0.01", "Y=5", "X=65", "W=20", "V=X*R/60"};
    EXPECT_EQ(m->Expressions(), expected);
    // V is the fifth expression, so the capacity group begins at index 4.
    EXPECT_EQ(m->CapacityGroup(), 4u);
    m->Release();
}

// The step on a tilled field: tillage day, rain, dry steps and the capacity.
TEST_F(SiltingUp, BuiltInStepOnATilledField)
{
    auto m = Make(SectionOptions{});
    // 19 July 2005 = day 200: 100 days after the tillage of day 100
    Step(*m, 1, 19, {0, 0, 0, 0});
    // Land use 1 was last tilled on day 100, and 200 - 100 gives 100 days.
    EXPECT_NEAR(m->Grids().tillage[1][1], 100.0, 1e-12);
    EXPECT_EQ(m->Grids().energy[1][1], 0.0);
    EXPECT_NEAR(m->Grids().rainPause[1][1], 1.0 / 24.0, 1e-15);
    EXPECT_GT(m->Grids().disposition[1][1], 0.0);
    // a storm of 10 mm/h: e = 20.62, no cover
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c) water_[r][c] = 10.0;
    // The same module runs on, so pause and energy carry over from step to step and the order of
    // the steps below matters.
    m->RunStep(StepDate{2, 19, 7, 2005});
    // Crop residues shield the soil as well: the energy of 10 * 20.62 = 206.2 is reduced by the
    // share they cover on that date.
    const double residues = landuse_[1].SR_ResidCovrgAtDate(*log_, 19, 7, 2005, 1, 400.0, 1, 1);
    EXPECT_NEAR(m->Grids().energy[1][1], 10.0 * 20.62 * (1.0 - residues), 1e-9);
    EXPECT_EQ(m->Grids().rainPause[1][1], 0.0);
    EXPECT_EQ(m->Grids().runoff[1][1], 0.0);  // the capacity is far above 10 mm
    // a dry step keeps the energy while the pause is below 0.5 days
    const double ekin = m->Grids().energy[1][1];
    // Hours 3 to 13 are eleven dry steps, and 11 / 24 = 0.458 days is still below the minimum of
    // 0.5.
    for (int h = 3; h <= 13; ++h)
    {
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c) water_[r][c] = 0.0;
        m->RunStep(StepDate{h, 19, 7, 2005});
        EXPECT_NEAR(m->Grids().energy[1][1], ekin, 1e-12) << h;
    }
    // the twelfth dry hour reaches the minimum of 0.5 days
    m->RunStep(StepDate{14, 19, 7, 2005});
    // The pause is advanced before it is compared, so the step that brings it to 12 / 24 = 0.5
    // already clears the energy.
    EXPECT_EQ(m->Grids().energy[1][1], 0.0);
    // a tillage day: TSBB 0.3
    m->RunStep(StepDate{1, 7, 9, 2005});  // 7 September = day 250
    EXPECT_NEAR(m->Grids().tillage[1][1], 0.3, 1e-15);
    // before the first tillage of the year: from day 250 - 366
    m->RunStep(StepDate{1, 10, 1, 2005});
    // 10 - (250 - 366) = 126. The date of the step alone decides, so going back to January with
    // the same module gives the January value.
    EXPECT_NEAR(m->Grids().tillage[1][1], 126.0, 1e-12);
    m->Release();
}

TEST_F(SiltingUp, CapacityOfTheStepWithoutEnergyIsAPerHour)
{
    // The daily step shows that the capacity scales with the step length and is not a fixed amount
    // per step.
    for (const char* step : {"60", "1440"})
    {
        SectionOptions o;
        o.step = step;
        auto m = Make(o);
        // far more water than the soil can take in one step: QDSU = P - I
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c) water_[r][c] = 5000.0;
        cover_[1][1] = 1.0;  // full cover: no energy reaches the soil
        m->RunStep(StepDate{24, 19, 7, 2005});
        // 65 mm for 60 minutes and 1560 mm for 1440, which leaves 4935 and 3440 mm of the 5000 to
        // run off. Just cell (1,1) is fully covered, so it alone is checked.
        const double I = 65.0 * std::stod(step) / 60.0;
        EXPECT_NEAR(m->Grids().energy[1][1], 0.0, 1e-12);
        EXPECT_NEAR(m->Grids().runoff[1][1], 5000.0 - I, 1e-9) << step;
        EXPECT_NEAR(water_[1][1], I, 1e-9) << step;
        m->Release();
    }
}

TEST_F(SiltingUp, LandUseWithoutTillageGivesNoRunoffAndSurfaceWaterJoinsTheInput)
{
    auto m = Make(SectionOptions{});
    // Column 3 gets land use 2, which has no tillage days. The other columns stay tilled and serve
    // as the contrast.
    for (int r = 1; r <= kRows; ++r) landuse_grid_[r][3] = 2.0;
    // The name of this entry is what marks surface routing as present. It is added after Make, so
    // the module has to notice it when the step runs.
    store_[10].shortName = "SurfaceRoutingWeights";
    store_[10].data = surface_;  // any grid: surface routing is present
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c)
        {
            surface_[r][c] = 2.0;
            water_[r][c] = 3000.0;
        }
    m->RunStep(StepDate{24, 19, 7, 2005});
    EXPECT_EQ(m->Grids().tillage[1][3], 0.0);
    EXPECT_EQ(m->Grids().energy[1][3], 0.0);
    EXPECT_EQ(m->Grids().disposition[1][3], 0.0);
    EXPECT_EQ(m->Grids().runoff[1][3], 0.0);
    // 3000 + 2 = 3002 stays as input: with no tillage nothing is cut off, however much water there
    // is.
    EXPECT_NEAR(water_[1][3], 3002.0, 1e-12);
    // the tilled column runs off above its capacity, the surface water included
    EXPECT_GT(m->Grids().runoff[1][1], 0.0);
    // The split changes where the water goes and not how much there is: what stays and what runs
    // off add up to the same 3002.
    EXPECT_NEAR(water_[1][1] + m->Grids().runoff[1][1], 3002.0, 1e-9);
    m->Release();
}

TEST_F(SiltingUp, WithoutSurfaceRoutingTheSurfaceWaterIsEmptied)
{
    auto m = Make(SectionOptions{});
    // No surface routing entry is in the store here, so these 7 mm must be discarded and must not
    // reach the water input. Row 2 then holds 1 * 1.2 = 1.2.
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c) surface_[r][c] = 7.0;
    Step(*m, 1, 19, {1, 1, 1, 1});
    EXPECT_NEAR(surface_[2][2], 1.2, 1e-12);  // only this step's water
    EXPECT_NEAR(water_[2][2], 1.2, 1e-12);
    m->Release();
}

// Every cell and step: water input + surface water before = water input
// after + QDSU, through a sequence of storms that seal the surface.
TEST_F(SiltingUp, BalanceOfEveryCellThroughStormsOnASealingSurface)
{
    // Both the built-in relations and the section's own expressions go through the same check. The
    // expressions start at 40 mm/h and fall towards 2 as energy builds up, so later storms meet a
    // smaller capacity.
    for (const char* method : {"1", "3"})
    {
        SectionOptions o;
        o.method = method;
        if (std::string(method) == "3")
            o.tail =
                "SiltingUpExpressions { Z = 0.002 * O ^ (-0.2); Y = 2; X = 40; W = 11.89 + 8.73 * "
                "log(P + 1); V = (exp(-Z * Q) * (X - Y) + Y) * R / 60; }\n";
        auto m = Make(o);
        store_[10].shortName = "SurfaceRoutingWeights";
        store_[10].data = surface_;
        double largest = 0.0, runoffTotal = 0.0;
        for (int h = 1; h <= 24; ++h)
        {
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= 4; ++c)
                {
                    // Hours with h % 6 of 0, 1 or 2 are wet and the rest dry, which gives several
                    // storms with pauses in between. The amounts differ by cell and hour.
                    water_[r][c] = (h % 6 < 3) ? 8.0 * c + r + 0.37 * h : 0.0;
                    surface_[r][c] = 0.1 * r;
                }
            // One slot per cell at 5 * (r - 1) + c, so (1,1) is slot 1 and slot 0 stays unused.
            // The sums must be taken before RunStep, which overwrites the water grid.
            std::vector<double> before(21);
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= 4; ++c)
                    before[static_cast<std::size_t>(5 * (r - 1) + c)] = water_[r][c] + surface_[r][c];
            m->RunStep(StepDate{h, 20, 7, 2005});
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= 4; ++c)
                {
                    // Water that went in, less what is left in the input grid, less the runoff; a
                    // correct split leaves nothing beyond rounding.
                    const double residual = before[static_cast<std::size_t>(5 * (r - 1) + c)] - water_[r][c] -
                                            m->Grids().runoff[r][c];
                    largest = std::max(largest, std::fabs(residual));
                    runoffTotal += m->Grids().runoff[r][c];
                }
        }
        EXPECT_LT(largest, 1e-12) << method;
        // Guards against an empty success: with no runoff at all the balance would hold without
        // the split ever being used.
        EXPECT_GT(runoffTotal, 1.0) << "no silting-up runoff with method " << method;
        m->Release();
        // Clears the routing entry so that the second method starts from the same store as the
        // first.
        store_[10] = GridStoreEntry{};
    }
}

TEST_F(SiltingUp, FailingExpressionStopsTheRunFromAWorker)
{
    // One expression that is no valid formula and one with a name of 34 characters; both have to
    // end in the same code 403.
    for (const char* bad : {"V=)", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGH=1"})
    {
        ClearScreen();
        SectionOptions o;
        o.method = "3";
        o.tail = std::string("SiltingUpExpressions { Z = 0.01; Y = 5; X = 65; W = 20; ") + bad + "; }\n";
        // Construction succeeds, since the expressions are stored as text and evaluated in the
        // step. That is why the failure is expected from Step and not from Make.
        auto m = Make(o);
        EXPECT_EQ(torvi_test::CodeOf([&] { Step(*m, 1, 19, {1, 1, 1, 1}); }), 403) << bad;
        const std::string screen = Screen();
        EXPECT_NE(
            screen.find("\n-----------------error------------\nin instance SiltingUpModel\nexpression " +
                        std::string(bad) + " could not be parsed correctly. Parser message: Error: "),
            std::string::npos)
            << screen;
        m->Release();
    }
}

TEST_F(SiltingUp, UnassignedDispositionIsZeroWithOneWarning)
{
    SectionOptions o;
    o.method = "3";
    // No expression assigns Z, which is where the disposition comes from.
    o.tail = "SiltingUpExpressions { Y = 5; X = 65; W = 20; V = X * R / 60; }\n";
    auto m = Make(o);
    // Two steps over many cells all meet the missing assignment, yet the message may appear once.
    // The second search starts just behind the first hit to prove that.
    Step(*m, 1, 19, {1, 1, 1, 1});
    Step(*m, 2, 19, {1, 1, 1, 1});
    EXPECT_EQ(m->Grids().disposition[1][1], 0.0);
    const std::string screen = Screen();
    const std::size_t first = screen.find("no expression assigns Z");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(screen.find("no expression assigns Z", first + 1), std::string::npos);
    m->Release();
}

namespace
{
// The state grids and QDSU of a run.
struct Snapshot
{
    // Five grids of 4 x 4 cells, 80 values in a fixed order, so two snapshots can be compared
    // element by element.
    std::vector<double> values;
    // Copies the values, so a snapshot stays usable after the module has been released. Earlier
    // contents are dropped first.
    void Take(const siltingupclass& m)
    {
        values.clear();
        for (double** g : {m.Grids().disposition, m.Grids().rainPause, m.Grids().energy, m.Grids().tillage,
                           m.Grids().runoff})
            for (int r = 1; r <= 4; ++r)
                for (int c = 1; c <= 4; ++c) values.push_back(g[r][c]);
    }
};
}  // namespace

TEST_F(SiltingUp, WarmStartFromTheBinaryStateGridsEqualsTheContinuousRun)
{
    // The state is handed over in the double grids. Text grids are switched off, so the second
    // half can read no rounded values from them.
    setup_.writeDoubleGrids = true;
    setup_.writeAsciiGrids = false;
    const auto storm = [](int h) -> std::vector<double>
    {
        // Hours 5 and 10 are dry. One dry hour is 0.042 days, below both minimum pauses, so the
        // energy keeps building up and has to survive the restart.
        if (h % 5 == 0) return {0, 0, 0, 0};
        return {3.0 + h, 5.0, 9.0 + 0.5 * h, 12.0};
    };
    SectionOptions o;
    o.pauses = "0.2 0.3";
    // continuous: 12 steps
    auto whole = Make(o);
    // QDSU of cell (2,3) for every hour, so a difference that evens out before the last step would
    // still show.
    std::vector<double> qdsuWhole;
    for (int h = 1; h <= 12; ++h)
    {
        Step(*whole, h, 20, storm(h));
        qdsuWhole.push_back(whole->Grids().runoff[2][3]);
    }
    Snapshot a;
    a.Take(*whole);
    whole->Release();
    // The continuous run is closed and destroyed before the first half starts from the same setup.
    whole.reset();
    // the first half, writing the state grids at its end
    setup_.end = StepDate{6, 20, 7, 2005};
    // The end date was moved to hour 6 so that the last step of this half is the one that writes
    // the grids.
    o.stateCode = "3";
    auto first = Make(o);
    std::vector<double> qdsuParts;
    for (int h = 1; h <= 6; ++h)
    {
        Step(*first, h, 20, storm(h));
        qdsuParts.push_back(first->Grids().runoff[2][3]);
    }
    first->Release();
    first.reset();
    // the second half from the grids
    setup_.end = StepDate{24, 31, 12, 2005};
    // The second half writes no state grids and, through the read flag, takes over the ones left
    // by the first.
    o.stateCode = "0";
    o.readFlag = 1;
    auto second = Make(o);
    // Hours and storms continue at 7, so the two halves together see exactly the input of the
    // continuous run.
    for (int h = 7; h <= 12; ++h)
    {
        Step(*second, h, 20, storm(h));
        qdsuParts.push_back(second->Grids().runoff[2][3]);
    }
    Snapshot b;
    b.Take(*second);
    second->Release();
    ASSERT_EQ(a.values.size(), b.values.size());
    // Compares disposition, rain pause, energy, tillage and QDSU at hour 12; the loop after it
    // compares QDSU hour by hour across the restart.
    for (std::size_t i = 0; i < a.values.size(); ++i) EXPECT_NEAR(a.values[i], b.values[i], 1e-9) << i;
    for (std::size_t i = 0; i < qdsuWhole.size(); ++i) EXPECT_NEAR(qdsuWhole[i], qdsuParts[i], 1e-9) << i;
    double sum = 0;
    for (double q : qdsuWhole) sum += q;
    // Without any runoff the hourly comparison would just match zeros.
    EXPECT_GT(sum, 0.0);
}

TEST_F(SiltingUp, ResultsDoNotDependOnTheThreadCount)
{
    for (const char* method : {"1", "3"})
    {
        std::vector<Snapshot> runs;
        // The runs with one and three threads each use a new module, so no state passes from one
        // to the other.
        for (int threads : {1, 3})
        {
            omp_set_num_threads(threads);
            SectionOptions o;
            o.method = method;
            if (std::string(method) == "3")
                o.tail =
                    "SiltingUpExpressions { Z = A * 0.01 * O ^ H; Y = K * L; X = 50 + M; W = 12 + P / 10; "
                    "V = (exp(-Z * Q) * (X - Y) + Y) * R / 60; }\n";
            auto m = Make(o);
            // The four columns get growing, constant and changing rain; column 4 falls dry
            // whenever h is a multiple of 3.
            for (int h = 1; h <= 10; ++h) Step(*m, h, 20, {4.0 * h, 30, 50, 2.0 * (h % 3)});
            Snapshot s;
            s.Take(*m);
            runs.push_back(s);
            m->Release();
        }
        // The thread count holds for the whole process, so it is set to the number of processors
        // before the tests that follow.
        omp_set_num_threads(omp_get_num_procs());
        // Compared exactly, without a tolerance: a cell's result must not depend on which thread
        // computed it.
        EXPECT_EQ(runs[0].values, runs[1].values) << method;
    }
}
