// Runoff per subbasin of the soil model: flow-time zones, linear storages,
// the runoff arrays handed to other modules, and the storage section.
#include <cmath>
#include <cstdio>
#include <fstream>

#include "kernel/spinuptable.h"
#include "runoff_state_access.h"
#include "soil/unsatrunoff.h"
#include "unsat_test_util.h"

using unsattest::SectionSpec;
using unsattest::UnsatSetupTest;

TEST(FlowTimeZones, ZoneOfAFlowTime)
{
    struct Case
    {
        double seconds;
        int zone;
    };
    // 60-minute steps: zone k holds flow times in ((k-1) h, k h]
    const Case cases[] = {{1.0, 1}, {3600.0, 1}, {3601.0, 2},  {3 * 60 * 60.0, 3},
                          {0.0, 1}, {-5.0, 1},   {-9999.0, 1}, {NAN, 1}};
    for (const Case& c : cases) EXPECT_EQ(FlowTimeZoneOf(c.seconds, 60.0, -9999.0), c.zone) << c.seconds;
}

TEST(FlowTimeZones, ACellOfZoneThreeArrivesTwoShiftsLater)
{
    std::vector<FlowZoneRecord> zones(5);
    for (int k = 1; k <= 3; ++k) zones[static_cast<std::size_t>(k)].zonenwert = k;
    zones[3].sx = 7.0;
    zones[3].n = 1.0;
    zones[3].relCellSum = 2.0;
    ShiftFlowZones(zones, 3);
    EXPECT_EQ(zones[1].sx, 0.0);
    EXPECT_EQ(zones[2].sx, 7.0);
    ShiftFlowZones(zones, 3);
    EXPECT_EQ(zones[1].sx, 7.0);
    EXPECT_EQ(zones[1].relCellSum, 2.0);
    EXPECT_EQ(zones[3].sx, 0.0);
    EXPECT_EQ(zones[1].zonenwert, 1.0);  // the zone numbers stay
}

TEST(LinearStorage, RecessionAndContentKeepTheWater)
{
    EXPECT_DOUBLE_EQ(StorageRecession(60.0, 120.0, false), std::exp(-0.5));
    EXPECT_EQ(StorageRecession(60.0, 120.0, true), 0.0);  // surface routing: passed through
    EXPECT_EQ(StorageRecession(60.0, 0.0, false), 0.0);
    // a pulse of 10 mm: what has left plus what is stored stays 10 mm
    const double e = StorageRecession(60.0, 180.0, false);
    double out = 0.0, left = 0.0;
    for (int step = 0; step < 20; ++step)
    {
        out = LinearStorageOutflow(step == 0 ? 10.0 : 0.0, out, e);
        left += out;
        EXPECT_NEAR(left + LinearStorageContent(out, e), 10.0, 1e-12) << step;
    }
    EXPECT_FALSE(QuotientOf(0.0, 0.0).finite);
    EXPECT_EQ(QuotientOf(1.0, 0.0).value, 0.0);
    EXPECT_EQ(QuotientOf(3.0, 2.0).value, 1.5);
}

namespace
{
class UnsatRunoffTest : public UnsatSetupTest
{
protected:
    void BuildWithRunoff(const SectionSpec& spec = SectionSpec())
    {
        AddGrid("throughfall0", 30.0);  // mm per hour: the columns give direct runoff
        ASSERT_EQ(Build(spec), 0) << Screen();
        model_->SelectWaterInput(false);
        int error = 0;
        model_->InitTracers(&error, 0, nullptr, records_.data(), 200);
        ASSERT_EQ(error, 0);
    }
    // Area mean of a grid over the cells of soil zone `zone` (columns 1-2: zone 1, column 3: zone 2).
    double Mean(const char* label, int zone) const
    {
        double** g = model_->Grid(label);
        double sum = 0;
        int n = 0;
        for (int r = 1; r <= kRows; ++r)
            for (int c = zone == 1 ? 1 : 3; c <= (zone == 1 ? 2 : 3); ++c, ++n) sum += g[r][c];
        return sum / n;
    }
};
}  // namespace

TEST_F(UnsatRunoffTest, ArraysAreHandedOutOnlyAfterTheSetUp)
{
    ASSERT_EQ(Build(SectionSpec()), 0) << Screen();
    EXPECT_EQ(torvi_test::CodeOf([&] { model_->GetQg(); }), 57);
    EXPECT_TRUE(Said("Qg not initialized (may be, tracer module not linked? -> programmers error!)"));
    EXPECT_EQ(torvi_test::CodeOf([&] { model_->GetBaseflow(); }), 57);
    int error = 0;
    model_->InitTracers(&error, 0, nullptr, records_.data(), 200);
    for (double** a : {model_->GetQg(), model_->GetQD(), model_->GetQI(), model_->GetBaseflow().Rows()})
        ASSERT_NE(a, nullptr);
    // initial total runoff: the baseflow QB-Red * exp(distance / kelsqlat) of the cells
    EXPECT_NEAR(model_->GetQg()[0][1], 0.5, 1e-12);  // kelsqlat -1: no recession
    EXPECT_NEAR(model_->GetQg()[0][2], Mean("baseflow", 2), 1e-12);
    EXPECT_LT(model_->GetQg()[0][2], 0.5);
    Drop();

    SectionSpec off;
    off.flowControl = 0;
    ASSERT_EQ(Build(off), 0);
    EXPECT_EQ(model_->GetQg(), nullptr);
    EXPECT_TRUE(model_->GetBaseflow().Empty());
}

TEST_F(UnsatRunoffTest, SubbasinRunoffFollowsTheLinearStoragesWithoutFlowTimes)
{
    BuildWithRunoff();
    const double ed = std::exp(-60.0 / 120.0), ei = std::exp(-60.0 / 240.0);
    double qdd = 0.0, qii = 0.0, direct = 0.0;
    for (int step = 1; step <= 6; ++step)
    {
        model_->BeginStep(StepDate{step, 1, 6, 2005});
        model_->RunStep(StepDate{step, 1, 6, 2005});
        model_->SubbasinRunoff(StepDate{step, 1, 6, 2005});
        const double qd = Mean("directflow", 1), qi = Mean("interflow", 1);
        direct += qd;
        EXPECT_NEAR(model_->GetQD()[0][1], qd, 1e-12) << step;
        EXPECT_NEAR(model_->GetQI()[0][1], qi, 1e-12) << step;
        qdd = qd * (1 - ed) + qdd * ed;
        qii = qi * (1 - ei) + qii * ei;
        EXPECT_NEAR(model_->Runoff().DirectRunoff().At(0, 1), qdd, 1e-12) << step;
        EXPECT_NEAR(model_->Runoff().Interflow().At(0, 1), qii, 1e-12) << step;
        EXPECT_NEAR(model_->GetBaseflow().Water(1), Mean("baseflow", 1), 1e-12);
        EXPECT_NEAR(model_->GetQg()[0][1], qdd + qii + model_->GetBaseflow().Water(1), 1e-12) << step;
    }
    EXPECT_GT(direct, 1.0);  // the storages had something to hold
}

TEST_F(UnsatRunoffTest, StorageSectionRoundTripAndMismatches)
{
    BuildWithRunoff();
    for (int step = 1; step <= 3; ++step)
    {
        model_->BeginStep(StepDate{step, 1, 6, 2005});
        model_->RunStep(StepDate{step, 1, 6, 2005});
        model_->SubbasinRunoff(StepDate{step, 1, 6, 2005});
    }
    model_->WriteUnsatzonStorage(false);
    const std::string text = torvi_test::ReadTextFile(dir_ + "storage.txt_0");
    ASSERT_EQ(
        text.rfind("[unsatzon_model]\n2 (number of subasins)\n1\t2\t(code)\n120 180 (kelsqd in min)\n", 0),
        0u)
        << text;
    EXPECT_NE(text.find("0 (number of tracers)\n0 (0=runoff, 1...9 = tracers)\n1 1 (zone 1 and maxzeit)\n"),
              std::string::npos);
    const double qdd = model_->Runoff().DirectRunoff().At(0, 1);
    ASSERT_GT(qdd, 0.0);
    SubbasinRunoffStateTestAccess::DirectRunoff(SubbasinRunoffStateTestAccess::Of(*model_)).At(0, 1) = 0.0;
    model_->ReadUnsatzonStorage();
    EXPECT_EQ(model_->Runoff().DirectRunoff().At(0, 1), qdd);

    struct Case
    {
        std::string from, to;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"2 (number of subasins)", "3 (number of subasins)", 71, "reading number of subbasins"},
        {"120 180 (kelsqd", "120.0011 180 (kelsqd", 0, ""},  // within 1e-5 of the stored value
        {"120 180 (kelsqd", "120.0013 180 (kelsqd", 71, "reading m:"},
        {"[unsatzon_model]", "[snow_model]", 71, "error locking for the section [unsatzon_model] in "},
    };
    for (const Case& c : cases)
    {
        std::string bad = text;
        bad.replace(bad.find(c.from), c.from.size(), c.to);
        torvi_test::WriteTextFile(dir_ + "storage.txt_0", bad);
        EXPECT_EQ(torvi_test::CodeOf([&] { model_->ReadUnsatzonStorage(); }), c.code) << c.to;
        EXPECT_TRUE(Said(c.message)) << c.to;
    }
    std::remove((dir_ + "storage.txt_0").c_str());
    EXPECT_EQ(torvi_test::CodeOf([&] { model_->ReadUnsatzonStorage(); }), 64);

    // a file that cannot be written at the end of the run is an ERROR naming it
    model_->SetStorageFileName("no_such_dir/storage.txt_0");
    model_->WriteUnsatzonStorage(false);
    EXPECT_TRUE(Said("the storage content file ")) << Screen();
    EXPECT_TRUE(Said("no_such_dir/storage.txt_0 cannot be written"));
}

// The section of the storage content file carries every flow-time zone and
// linear storage of water and of the tracers to the next run unchanged, to
// the last bit; a file written with another tracer count is refused.
TEST(SubbasinRunoffStorage, SectionReadsEveryZoneAndTracerBackExactly)
{
    torvi_test::ScratchDir dir;
    const std::string directory = dir.Path() + "/";
    std::ostringstream screen;
    DiagnosticsLog log(dir.File("diag.xml"), 4, screen);
    SubbasinParameters parameters;
    parameters.Resize(2);
    parameters.kelsqd = {0.0, 120.0, 180.0};
    ZoneRecord zones[3];
    zones[1].f(3) = 11;
    zones[2].f(3) = 12;
    auto shaped = [](int tracers)
    {
        SubbasinRunoffState s;
        s.AllocateArrays(tracers, 2);
        SubbasinRunoffStateTestAccess::ZoneCounts(s) = {0, 2, 3};
        s.AllocateZones();
        return s;
    };
    SubbasinRunoffState written = shaped(1);
    double v = 0.1;
    using Access = SubbasinRunoffStateTestAccess;
    for (FlowZoneTable* table : {&Access::DirectZones(written), &Access::InterflowZones(written)})
        for (int t = 0; t <= 1; ++t)
            for (int i = 1; i <= 2; ++i)
                for (int k = 1; k <= written.ZoneCount(i); ++k)
                {
                    FlowZoneRecord& r = (*table)[t][i][k];
                    r = FlowZoneRecord{v, v / 3.0, double(k), v / 7.0, v * 1e-13};
                    v += 1.0 / 9.0;
                }
    for (int t = 0; t <= 1; ++t)
        for (int i = 1; i <= 2; ++i)
        {
            Access::DirectRunoff(written).At(t, i) = 2.0 / (3.0 + t + i);
            Access::Interflow(written).At(t, i) = (t + i) / 7.0 * 1e-3;
        }
    written.WriteStorageSection(directory, "storage.txt_0", false, parameters, zones, log, nullptr);

    SubbasinRunoffState read = shaped(1);
    read.ReadStorageSection(directory, "storage.txt_0", parameters, zones, log);
    for (const FlowZoneTable* table : {&read.DirectZones(), &read.InterflowZones()})
    {
        const FlowZoneTable& w =
            table == &read.DirectZones() ? written.DirectZones() : written.InterflowZones();
        for (int t = 0; t <= 1; ++t)
            for (int i = 1; i <= 2; ++i)
                for (int k = 1; k <= read.ZoneCount(i); ++k)
                {
                    const FlowZoneRecord &a = (*table)[t][i][k], &b = w[t][i][k];
                    EXPECT_EQ(a.n, b.n) << t << i << k;
                    EXPECT_EQ(a.sx, b.sx) << t << i << k;
                    EXPECT_EQ(a.zonenwert, b.zonenwert) << t << i << k;
                    EXPECT_EQ(a.rel, b.rel) << t << i << k;
                    EXPECT_EQ(a.relCellSum, b.relCellSum) << t << i << k;
                }
    }
    for (int t = 0; t <= 1; ++t)
        for (int i = 1; i <= 2; ++i)
        {
            EXPECT_EQ(read.DirectRunoff().At(t, i), written.DirectRunoff().At(t, i)) << t << i;
            EXPECT_EQ(read.Interflow().At(t, i), written.Interflow().At(t, i)) << t << i;
        }

    SubbasinRunoffState water = shaped(0);
    EXPECT_EQ(torvi_test::CodeOf(
                  [&] { water.ReadStorageSection(directory, "storage.txt_0", parameters, zones, log); }),
              71);
    // the refusal names the file and the section it read
    EXPECT_NE(
        screen.str().find("error in storage file content reading number of tracers in file " + directory +
                          "storage.txt_0, section [unsatzon_model]:\nvalue in actual control is:   0\nbut "
                          "value in storage file is: 1\n"),
        std::string::npos)
        << screen.str();
}

TEST_F(UnsatRunoffTest, GlacierRunoffStaysOnlyInGlacierizedSubbasins)
{
    // half of every cell of zone 2 (column 3) under ice
    AddGrid("ice_firn", [](int, int c) { return c == 3 ? 0.5 : 0.0; });
    BuildWithRunoff();
    model_->BeginStep(StepDate{1, 1, 6, 2005});
    model_->RunStep(StepDate{1, 1, 6, 2005});
    double** qg = model_->GetQg();
    qg[0][1] = 7.0;  // what a snow module would place there
    qg[0][2] = 7.0;
    model_->SubbasinRunoff(StepDate{1, 1, 6, 2005});
    const SubbasinRunoffState& s = model_->Runoff();
    auto soil = [&](int i)
    { return s.DirectRunoff().At(0, i) + s.Interflow().At(0, i) + s.Baseflow().At(0, i); };
    EXPECT_NEAR(qg[0][1], soil(1), 1e-12);
    EXPECT_NEAR(qg[0][2], 7.0 + soil(2), 1e-12);
    // the ice half counts in the subbasin area: the soil runoff is spread over the whole cells
    EXPECT_NEAR(model_->GetQD()[0][2], 0.5 * Mean("directflow", 2), 1e-12);
}

// The yearly glacier update starts a glacier in zone 1, which had none at
// set-up: from then on the glacier runoff the snow module places there is
// kept and the soil runoff added to it.
TEST_F(UnsatRunoffTest, GlacierRunoffOfAGlacierBornInAZoneWithoutGlaciersIsKept)
{
    double** glacier = AddGrid("GlacierizedCells", [](int, int c) { return c == 3 ? 0.5 : 0.0; });
    AddGrid("GlacierizedCellsOld", [](int, int c) { return c == 3 ? 0.5 : 0.0; });
    AddGrid("GlacierMassBalance", 0.0);
    BuildWithRunoff();
    ASSERT_EQ(model_->GlacierZones()[1].glacierized, 0);
    model_->BeginStep(StepDate{1, 1, 6, 2005});
    model_->RunStep(StepDate{1, 1, 6, 2005});
    glacier[1][1] = 0.25;  // the new glacier cell
    double** qg = model_->GetQg();
    qg[0][1] = 7.0;
    model_->SubbasinRunoff(StepDate{1, 1, 6, 2005});
    EXPECT_EQ(model_->GlacierZones()[1].glacierized, 1);
    const SubbasinRunoffState& s = model_->Runoff();
    EXPECT_NEAR(qg[0][1], 7.0 + s.DirectRunoff().At(0, 1) + s.Interflow().At(0, 1) + s.Baseflow().At(0, 1),
                1e-12);
}

TEST_F(UnsatRunoffTest, CellsOfAResponseUnitTakeTheirMastersState)
{
    // unit 1: columns 1-2 with master (1, 1); unit 2: column 3 with master (2, 3)
    SpinUpTable units;
    units.units.resize(3);
    units.units[1].row = 1;
    units.units[1].column = 1;
    units.units[2].row = 2;
    units.units[2].column = 3;
    setup_.spinUpMode = 1;
    setup_.spinUpTable = &units;
    AddGrid("HydrologicResponseUnits", [](int, int c) { return c <= 2 ? 1.0 : 2.0; });
    AddGrid("MasterHydrologicResponseUnits",
            [](int r, int c) { return (r == 1 && c == 1) || (r == 2 && c == 3) ? 1.0 : -9999.0; });
    // the masters alone get water: copies show that the others were not computed
    double** input =
        AddGrid("throughfall0", [](int r, int c) { return (r == 1 && c == 1) || c == 3 ? 20.0 : 0.0; });
    (void)input;
    BuildWithRunoff();
    double*** theta = model_->Stack("theta");
    const double before = theta[2][2][1];
    model_->BeginStep(StepDate{1, 1, 6, 2005});
    model_->RunStep(StepDate{1, 1, 6, 2005});
    double** direct = model_->Grid("directflow");
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 3; ++c)
        {
            const int mr = c <= 2 ? 1 : 2, mc = c <= 2 ? 1 : 3;
            for (int l = 1; l <= 4; ++l) EXPECT_EQ(theta[r][c][l], theta[mr][mc][l]) << r << c << l;
            EXPECT_EQ(direct[r][c], direct[mr][mc]) << r << c;
        }
    // a dry cell of unit 1 took the wetter top layer of its master
    EXPECT_GT(theta[2][2][1], before);
}

TEST_F(UnsatRunoffTest, SoilWaterSetFreeByAShrinkingGlacierIsBooked)
{
    // the glacier of zone 2 (column 3) shrank from 0.75 to 0.5 of the cells
    AddGrid("GlacierizedCells", [](int, int c) { return c == 3 ? 0.5 : 0.0; });
    AddGrid("GlacierizedCellsOld", [](int, int c) { return c == 3 ? 0.75 : 0.0; });
    AddGrid("GlacierMassBalance", 0.0);
    SectionSpec spec;
    spec.statisticsCode = 2001;
    BuildWithRunoff(spec);
    model_->BeginStep(StepDate{1, 1, 6, 2005});
    model_->RunStep(StepDate{1, 1, 6, 2005});
    model_->SubbasinRunoff(StepDate{1, 1, 6, 2005});
    model_->FlushStatistics();
    const std::vector<std::string> lines =
        torvi_test::SplitLines(torvi_test::ReadTextFile(dir_ + "sb2_immo.stat"));
    ASSERT_EQ(lines.size(), 4u);
    std::istringstream row(lines[3]);
    double yy, mm, dd, hh, zone1, zone2;
    row >> yy >> mm >> dd >> hh >> zone1 >> zone2;
    EXPECT_EQ(zone1, 0.0);
    EXPECT_NEAR(zone2, 0.25 * Mean("SB_2_grid", 2), 1e-5);
    EXPECT_GT(zone2, 10.0);
}

TEST_F(UnsatRunoffTest, ArrivalWithoutWeightGivesZeroWithAWarning)
{
    BuildWithRunoff();
    model_->BeginStep(StepDate{1, 1, 6, 2005});
    model_->RunStep(StepDate{1, 1, 6, 2005});
    // as after a storage file whose first zone holds no cells
    SubbasinRunoffStateTestAccess::DirectZones(SubbasinRunoffStateTestAccess::Of(*model_))[0][1][1] =
        FlowZoneRecord();
    model_->SubbasinRunoff(StepDate{1, 1, 6, 2005});
    EXPECT_EQ(model_->GetQD()[0][1], 0.0);
    EXPECT_TRUE(std::isfinite(model_->GetQg()[0][1]));
    EXPECT_TRUE(Said("direct runoff of subbasin 1 is not a finite number")) << Screen();
    EXPECT_GT(model_->GetQD()[0][2], 0.0);  // the other subbasin is not touched
}
