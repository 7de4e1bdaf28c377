// Set-up of the TOPMODEL soil model: the per-subbasin table, conversions,
// the flow-time distribution, lakes, the zone relations and the grid store.
#include <cmath>

#include "kernel/statistic.h"
#include "topmodel_fixture.h"

using torvi_test::CodeOf;
using torvi_test::SoilSectionText;

namespace
{
class TopmodelSetupTest : public torvi_test::TopmodelTest
{
protected:
    // Eight zones, codes 1..8, two cells each (columns 1..4 of rows 1..4).
    void EightZones()
    {
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c) soilZones[r][c] = (r - 1) * 2 + (c <= 2 ? 1 : 2);
    }
};

TEST_F(TopmodelSetupTest, SwitchedOffReadsNothingAndHandsOutNothing)
{
    AddInputs();
    SoilSectionText t;
    t.flowControl = 0;
    int error = 0;
    auto m = Build(t, error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(m->GetQg(), nullptr);
    EXPECT_EQ(m->GetStorageFileName(), nullptr);
    EXPECT_FALSE(torvi_test::FileExists(dir_ + "modell.log"));
}

TEST_F(TopmodelSetupTest, RecessionParameterZeroStopsWithOne)
{
    AddInputs();
    SoilSectionText t;
    t.rows[0] = "0 0.02";
    EXPECT_EQ(BuildCode(t), 1);
    EXPECT_NE(Screen().find("recession parameter m for subbasin 1 is negative! (0)\n"), std::string::npos)
        << Screen();
    // no grid of the failed set-up stays in the store
    for (int i = 1; i < kGridStoreSize; ++i) EXPECT_NE(store_[i].shortName, "saturation_deficite");
}

// A negative Tkorr once gave a baseflow of nan at zero deficit (its logarithm
// is taken), which routing reported as the storage of reservoir 1; an m of
// 1e306 m became an infinite number of millimetres (nan deficits).
TEST_F(TopmodelSetupTest, ZoneParametersThatGiveNanStopNamingParameterAndSubbasin)
{
    struct Case
    {
        const char* m;
        const char* tkorr;
        int code;
        const char* message;
    } cases[] = {
        {"0.02 0.02", "-1e-6 1e-4", 17,
         "error in control file, Tkorr of [soil_model] for subbasin 1: -1e-06 is outside 0 .. 1000\n"},
        {"0.02 0.02", "1e-4 -0.5", 17,
         "error in control file, Tkorr of [soil_model] for subbasin 2: -0.5 is outside 0 .. 1000\n"},
        {"0.02 0.02", "1e-4 1e300", 17, "Tkorr of [soil_model] for subbasin 2: 1e+300 is outside 0 .. 1000"},
        {"0.02 0.02", "1e-4 1000.5", 17, "Tkorr of [soil_model] for subbasin 2: 1000.5 is outside 0 .. 1000"},
        {"0.02 1e306", "1e-4 1e-4", 17,
         "error in control file, m of [soil_model] for subbasin 2: 1e+306 is outside 0 (excluded) .. 1000\n"},
        // no baseflow at all, and the largest values (the last case: its grids stay)
        {"0.02 1000", "0 1000", 0, nullptr},
    };
    AddInputs();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.m) + " / " + c.tkorr);
        SoilSectionText t;
        t.rows[0] = c.m;
        t.rows[1] = c.tkorr;
        ClearScreen();
        EXPECT_EQ(BuildCode(t), c.code) << Screen();
        if (c.message)
        {
            EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
        }
    }
}

// Conductivity scaling, capacities, initial contents, rates, the bypass
// threshold and the shares held to their meaning: each value below once ran
// to 0, a negative one taking water from stores that did not hold it (a
// Kkorr, SHmax, SUZini or Pgrenz of -1e30 gave 1e28 to 1e30 m3/s at the
// example's outlet, an SDini of -1 5710 m3/s), a huge one flooding the
// interflow storage or the deficit.
TEST_F(TopmodelSetupTest, ZoneParametersOutsideTheirMeaningStopNamingParameterAndSubbasin)
{
    struct Case
    {
        int row;
        const char* values;
        const char* message;  // null: accepted
    } cases[] = {
        {topmodel::kRowKkorr, "-1 1", "Kkorr of [soil_model] for subbasin 1: -1 is outside 0 .. 1e+06"},
        {topmodel::kRowKkorr, "1 1e7", "Kkorr of [soil_model] for subbasin 2: 1e+07 is outside 0 .. 1e+06"},
        {topmodel::kRowSHmax, "-1e30 5",
         "SHmax of [soil_model] for subbasin 1: -1e+30 is outside 0 .. 100000"},
        {topmodel::kRowSHmax, "5 1e30", "SHmax of [soil_model] for subbasin 2: 1e+30 is outside 0 .. 100000"},
        {topmodel::kRowAlpha, "-0.01 0.01",
         "alpha of [soil_model] for subbasin 1: -0.01 is outside 0 .. 100000"},
        {topmodel::kRowQBBini, "0 -1", "QBBini of [soil_model] for subbasin 2: -1 is outside 0 .. 100000"},
        {topmodel::kRowSUZini, "-1 1", "SUZini of [soil_model] for subbasin 1: -1 is outside 0 .. 100000"},
        {topmodel::kRowSDini, "-1 0.5",
         "error in control file, SDini of [soil_model] for subbasin 1: -1 is outside 0 or more\n"},
        {topmodel::kRowSDini, "-1e30 0.5",
         "SDini of [soil_model] for subbasin 1: -1e+30 is outside 0 or more"},
        // a deficit beyond what a stored state may hold (100 m of water)
        {topmodel::kRowSDini, "0.5 1e30", "SDini of [soil_model] for subbasin 2: 1e+30 x nFK "},
        {topmodel::kRowPgrenz, "4 -1", "Pgrenz of [soil_model] for subbasin 2: -1 is outside 0 or more"},
        {topmodel::kRowRrueck, "2 0.5", "Rrueck of [soil_model] for subbasin 1: 2 is outside 0 .. 1"},
        {topmodel::kRowQDsnow, "0.3 -0.1", "QDsnow of [soil_model] for subbasin 2: -0.1 is outside 0 .. 1"},
        // the ends of every range, and a threshold that never lets water bypass
        {topmodel::kRowKkorr, "0 1e6", nullptr},
        {topmodel::kRowSHmax, "0 1e5", nullptr},
        {topmodel::kRowSUZini, "0 1e5", nullptr},
        {topmodel::kRowSDini, "0 1", nullptr},
        // the deficit grows past the field capacity where the roots draw on
        // the inactive storage: a start there was refused as outside 0 .. 1
        {topmodel::kRowSDini, "0.5 1.5", nullptr},
        {topmodel::kRowSDini, "3 100", nullptr},
        {topmodel::kRowPgrenz, "0 1e300", nullptr},
        {topmodel::kRowRrueck, "0 1", nullptr},
        {topmodel::kRowQDsnow, "1 0", nullptr},
        // recession constants below 0.001 h take one hour
        {topmodel::kRowKQD, "-1 0", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(topmodel::ZoneParameterName(c.row)) + " " + c.values);
        grids_.clear();
        for (int i = 2; i < kGridStoreSize; ++i) store_[i] = GridStoreEntry();
        AddInputs();
        SoilSectionText t;
        t.rows[static_cast<std::size_t>(c.row - 1)] = c.values;
        ClearScreen();
        EXPECT_EQ(BuildCode(t), c.message ? 17 : 0) << Screen();
        if (c.message)
        {
            EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
        }
    }
}

TEST_F(TopmodelSetupTest, CodeRowsForGroupsOfSubbasins)
{
    struct Case
    {
        std::string codeRow;
        int listed;                         // values per row
        std::vector<std::string> columns;   // per-row values (SHmax row)
        std::vector<double> expectedSHmax;  // zones 1..8
    } cases[] = {
        // first and last: zones 2..7 take zone 1's values
        {"1 8", 2, {"3 9"}, {3, 3, 3, 3, 3, 3, 3, 9}},
        // first listed code 3: the first column belongs to zone 1, zones 2 and 3 copy it
        {"3 5 8", 3, {"3 5 9"}, {3, 3, 3, 3, 5, 5, 5, 9}},
        {"1 2 3 4 5 6 7 8", 8, {"1 2 3 4 5 6 7 8"}, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.codeRow);
        grids_.clear();
        for (int i = 2; i < kGridStoreSize; ++i) store_[i] = GridStoreEntry();
        AddInputs();
        EightZones();
        SoilSectionText t;
        t.codeRow = c.codeRow;
        for (std::string& r : t.rows) r = std::string();
        for (int k = 0; k < c.listed; ++k)
            for (std::string& r : t.rows) r += &r == &t.rows[0] ? "0.02 " : "1 ";
        t.rows[topmodel::kRowSHmax - 1] = c.columns[0];
        int error = 0;
        auto m = Build(t, error);
        ASSERT_EQ(error, 0) << Screen();
        ASSERT_EQ(m->ZoneCount(), 8);
        for (int z = 1; z <= 8; ++z)
        {
            EXPECT_EQ(m->Parameters().At(topmodel::kRowSHmax, z),
                      c.expectedSHmax[static_cast<std::size_t>(z - 1)])
                << "zone " << z;
            EXPECT_EQ(m->Parameters().At(topmodel::kRowM, z), 20.0);
        }
        m->Release();
    }
}

TEST_F(TopmodelSetupTest, CodeRowErrorsStopWithTenAndTheHelpText)
{
    struct Case
    {
        std::string codeRow;
        std::string message;
    } cases[] = {
        {"1 7 8", "error! there is no code 7 ("},  // no cell carries 7
        {"1 9", "error! there is no code 9 ("},    // above the highest code
        {"1 x", "error reading code[1] for soil_model"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.codeRow);
        grids_.clear();
        for (int i = 2; i < kGridStoreSize; ++i) store_[i] = GridStoreEntry();
        AddInputs();
        for (int r = 1; r <= kRows; ++r) soilZones[r][4] = 8;  // codes 1, 2 and 8
        ClearScreen();
        SoilSectionText t;
        t.codeRow = c.codeRow;
        EXPECT_EQ(BuildCode(t), 10);
        EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
        EXPECT_NE(Screen().find(
                      "Then, to all subcatchments with zone-codes ranging from 1 to 7 the \nparameters of "
                      "subbasin 1 will be assigned!"),
                  std::string::npos);
    }
    // a parameter value that cannot be read names the parameter and the zone
    grids_.clear();
    for (int i = 2; i < kGridStoreSize; ++i) store_[i] = GridStoreEntry();
    AddInputs();
    ClearScreen();
    SoilSectionText t;
    t.rows[4] = "5 five";
    EXPECT_EQ(BuildCode(t), 10);
    EXPECT_NE(Screen().find("error reading SHmax[2] for soil_model"), std::string::npos) << Screen();
}

TEST_F(TopmodelSetupTest, ParametersAreConvertedForTheStepLength)
{
    struct Case
    {
        double minutes;
        std::string kRow;  // k_ELS_QD, k_ELS_QI and k_ELS_QBB of both zones
        double kQD, kQI, kQBB, alpha, Pgrenz, K;
    } cases[] = {
        // a recession constant of 0 becomes 60 minutes; k_ELS_QI is kept as exp(-dt/k)
        {60, "0 0", 60, std::exp(-1.0), 60, 0.01, 4, 3.6},
        {60, "2 2", 120, std::exp(-0.5), 120, 0.01, 4, 3.6},
        {1440, "0.0005 0.0005", 60, std::exp(-24.0), 60, 0.01 * 24, 4 * std::pow(24.0, 0.6), 86.4},
        {15, "1 1", 60, std::exp(-0.25), 60, 0.0025, 4 * std::pow(0.25, 0.6), 0.9},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.minutes);
        grids_.clear();
        for (int i = 2; i < kGridStoreSize; ++i) store_[i] = GridStoreEntry();
        AddInputs();
        SoilSectionText t;
        t.minutes = c.minutes;
        t.rows[3] = t.rows[5] = t.rows[6] = c.kRow;
        int error = 0;
        auto m = Build(t, error);
        ASSERT_EQ(error, 0) << Screen();
        const TopmodelZoneTable& p = m->Parameters();
        for (int z = 1; z <= 2; ++z)
        {
            EXPECT_DOUBLE_EQ(p.At(topmodel::kRowM, z), 20.0);
            EXPECT_DOUBLE_EQ(p.At(topmodel::kRowKQD, z), c.kQD);
            EXPECT_DOUBLE_EQ(p.At(topmodel::kRowKQI, z), c.kQI);
            EXPECT_DOUBLE_EQ(p.At(topmodel::kRowKQBB, z), c.kQBB);
            EXPECT_DOUBLE_EQ(p.At(topmodel::kRowAlpha, z), c.alpha);
            EXPECT_DOUBLE_EQ(p.At(topmodel::kRowPgrenz, z), c.Pgrenz);
            EXPECT_DOUBLE_EQ(p.At(topmodel::kRowSHmax, z), 5.0);
        }
        // 1e-6 m/s in mm per step; cells outside the zones are nodata
        EXPECT_NEAR(conductivity[2][3], c.K, 1e-12);
        EXPECT_EQ(conductivity[2][5], kNodata);
        m->Release();
    }
}

TEST_F(TopmodelSetupTest, ZoneRelationsOfTheInitialDeficits)
{
    AddInputs();
    // topographic index and field capacity vary by cell; zone 2 has relative cell areas
    const double index[5][5] = {{0}, {0, 4, 6, 8, 9}, {0, 5, 7, 10, 7}, {0, 6, 6, 9, 9}, {0, 9, 3, 8, 8}};
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c)
        {
            topoIndex[r][c] = index[r][c];
            fieldCapacity[r][c] = 80 + 10 * r + c;
        }
    SoilSectionText t;
    t.rows[0] = "0.02 0.05";
    t.rows[1] = "1 2";
    t.rows[10] = "0.5 0.2";
    t.rows[9] = "1 3";  // SUZini
    int error = 0;
    auto m = Build(t, error);
    ASSERT_EQ(error, 0) << Screen();

    const double dt = 60;
    double** SD = m->Grid(bodenmodellklasse::kSD);
    double** topo = topoIndex;
    for (int z = 1; z <= 2; ++z)
    {
        const double mm = z == 1 ? 20 : 50;
        const double sdIni = z == 1 ? 0.5 : 0.2;
        const double tkorr = z == 1 ? 1 : 2;
        // independent sums over the zone's eight cells
        double indexSum = 0, sdSum = 0;
        int cells = 0;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c)
                if ((c <= 2 ? 1 : 2) == z)
                {
                    indexSum += index[r][c];
                    sdSum += sdIni * fieldCapacity[r][c];
                    ++cells;
                }
        const double meanIndex = indexSum / cells;
        const double sdMean = sdSum / cells;
        const double q0 = std::exp(std::log(6e7 * dt * tkorr) - meanIndex);
        const double qb = q0 * std::exp(-sdMean / mm);
        EXPECT_NEAR(m->meanIndex[static_cast<std::size_t>(z)], meanIndex, 1e-12);
        EXPECT_NEAR(m->Q0[static_cast<std::size_t>(z)], q0, 1e-9 * q0);
        EXPECT_NEAR(m->SDmean[static_cast<std::size_t>(z)], sdMean, 1e-9);
        EXPECT_NEAR(m->QB[static_cast<std::size_t>(z)], qb, 1e-12 * (1 + qb));
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c)
                if ((c <= 2 ? 1 : 2) == z)
                {
                    EXPECT_NEAR(topo[r][c], mm * (index[r][c] - meanIndex), 1e-9) << r << "," << c;
                    EXPECT_NEAR(SD[r][c], sdMean - mm * (index[r][c] - meanIndex), 1e-9) << r << "," << c;
                }
        // first Qg: the zone's mean interflow (1 - exp(-dt/k_QI)) SUZini plus QB
        const double suzIni = z == 1 ? 1 : 3;
        EXPECT_NEAR(m->GetQg()[0][z], (1 - std::exp(-dt / 600.0)) * suzIni + qb, 1e-12);
    }
}

TEST_F(TopmodelSetupTest, RegisteredGridsAndTheirStartValues)
{
    AddInputs();
    // an entry taken after the first free one: the grids go around it
    const int firstFree = [&]
    {
        for (int i = 1; i < kGridStoreSize; ++i)
            if (!store_[i].InUse()) return i;
        return 0;
    }();
    store_[firstFree + 2].shortName = "taken";
    SoilSectionText t;
    t.rows[9] = "2 2";  // SUZini
    int error = 0;
    auto m = Build(t, error);
    ASSERT_EQ(error, 0) << Screen();
    const char* labels[] = {"saturation_deficite",
                            "unsaturated_zone_storage",
                            "interflow_storage",
                            "inaktive_soil_moisture",
                            "inaktive_field_capacity",
                            "saturated_soil_partition",
                            "soil_storage_old",
                            "directflow",
                            "interflow",
                            "peakflow"};
    for (int g = 0; g < bodenmodellklasse::kOwnGrids; ++g)
    {
        const int i = m->GridIndex(static_cast<bodenmodellklasse::OwnGrid>(g));
        EXPECT_EQ(store_[i].shortName, labels[g]);
        EXPECT_EQ(store_[i].data, m->Grid(static_cast<bodenmodellklasse::OwnGrid>(g)));
    }
    EXPECT_EQ(store_[firstFree + 2].shortName, "taken");
    EXPECT_EQ(store_[m->GridIndex(bodenmodellklasse::kPeak)].fileName, "peak.asc");
    EXPECT_EQ(store_[m->GridIndex(bodenmodellklasse::kSBold)].fileName, "$$sbold_grid$$");
    const double expected[] = {-1, 0, 2, 1, 0, 0, 0.5, 0, 0, 0};  // SD is checked by the relations test
    for (int g = 1; g < bodenmodellklasse::kOwnGrids; ++g)
    {
        double** grid = m->Grid(static_cast<bodenmodellklasse::OwnGrid>(g));
        EXPECT_EQ(grid[3][2], expected[g]) << labels[g];
        if (g != bodenmodellklasse::kSBold)
        {
            EXPECT_EQ(grid[3][5], kNodata) << labels[g];
        }
    }
    m->Release();
    for (int g = 0; g < 10; ++g)
        for (int i = 1; i < kGridStoreSize; ++i) EXPECT_NE(store_[i].shortName, labels[g]);
}

TEST_F(TopmodelSetupTest, FullGridStoreStopsWithTwelve)
{
    AddInputs();
    for (int i = 1; i < kGridStoreSize - 1; ++i)
        if (!store_[i].InUse()) store_[i].shortName = "filler" + std::to_string(i);
    EXPECT_EQ(BuildCode(SoilSectionText()), 12);
    EXPECT_NE(Screen().find("no free grid left in memory at position 1000"), std::string::npos);
}

TEST_F(TopmodelSetupTest, WithoutFlowTimesEveryZoneHasOneTimeZone)
{
    AddInputs();
    int error = 0;
    auto m = Build(SoilSectionText(), error);
    ASSERT_EQ(error, 0) << Screen();
    EXPECT_EQ(ModelLog(), "Fliesszeitverteilung wird nicht berechnet (kein FZT-Grid eingelesen)\n");
    for (int z = 1; z <= 2; ++z)
    {
        EXPECT_EQ(m->MaxTime(z), 1.0);
        EXPECT_EQ(m->FlowTimes(z)[1].rel, 1.0);
    }
    EXPECT_NE(Screen().find("no flow travel time grid"), std::string::npos);
}

TEST_F(TopmodelSetupTest, FlowTimeDistributionOfTheTravelTimes)
{
    AddInputs();
    double** times = AddGrid("flow_times", 0);
    // zone 1: travel times of 1, 2 and 3 steps (3600 s steps); 0 s counts with the first record
    const double seconds[5][3] = {{0}, {0, 3600, 3601}, {0, 7200, 10800}, {0, 100, 0}, {0, 3600, 7000}};
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c) times[r][c] = c <= 2 ? seconds[r][c] : 1800;
    int error = 0;
    auto m = Build(SoilSectionText(), error);
    ASSERT_EQ(error, 0) << Screen();
    // steps: 1 2 / 2 3 / 1 0 / 1 2 -> record 1: 4 cells, record 2: 3, record 3: 1
    EXPECT_EQ(times[1][2], 2.0);
    EXPECT_EQ(times[3][2], 1.0);  // 0 s: zone 1
    EXPECT_NE(Screen().find("1 cells of flow time grid flow_times.asc have no travel time above 0"),
              std::string::npos)
        << Screen();
    ASSERT_EQ(m->MaxTime(1), 3.0);
    EXPECT_EQ(m->MaxTime(2), 1.0);
    const std::vector<FlowTimeRecord>& q = m->FlowTimes(1);
    EXPECT_DOUBLE_EQ(q[1].rel, 4.0 / 8);
    EXPECT_DOUBLE_EQ(q[2].rel, 3.0 / 8);
    EXPECT_DOUBLE_EQ(q[3].rel, 1.0 / 8);
    // counts made cumulative: record j holds records j .. maxzeit
    EXPECT_EQ(q[1].n, 8.0);
    EXPECT_EQ(q[2].relCellSum, 4.0);
    EXPECT_EQ(q[3].n, 1.0);
    EXPECT_EQ(q[2].zonenwert, 2.0);
    EXPECT_EQ(ModelLog(),
              "Fliesszeitverteilung:\nTG\t   1\t(  3\tZonen):\t0.500\t0.375\t0.125\n"
              "TG\t   2\t(  1\tZonen):\t1.000\n");
}

TEST_F(TopmodelSetupTest, FlowTimeFaults)
{
    struct Case
    {
        const char* what;
        double zone1Seconds;  // every cell of zone 1
        double oneCell;       // cell 2,1
        int code;
        std::string message;
    } cases[] = {
        {"first time zone empty", 7200, 7200, 61, "the first time zone of subbasin 1 has no cells!"},
        // no travel time above 0: zone 1 and a warning counting the cells, as in the other modules
        {"all cells 0 s", 0, 0, 0,
         std::to_string(2 * kRows) + " cells of flow time grid flow_times.asc have no travel time above 0"},
        {"negative travel time", 3600, -5, 0, "1 cells of flow time grid flow_times.asc have no travel time"},
        {"nodata travel time", 3600, kNodata, 0,
         "1 cells of flow time grid flow_times.asc have no travel time"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        grids_.clear();
        for (int i = 2; i < kGridStoreSize; ++i) store_[i] = GridStoreEntry();
        AddInputs();
        double** times = AddGrid("flow_times", 3600);
        for (int r = 1; r <= kRows; ++r)
            for (int col = 1; col <= 2; ++col) times[r][col] = c.zone1Seconds;
        times[2][1] = c.oneCell;
        ClearScreen();
        EXPECT_EQ(BuildCode(SoilSectionText()), c.code);
        EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
    }
}

TEST_F(TopmodelSetupTest, LakeInitialisation)
{
    const std::string lakeSection = "[lake_model]\n1 lakes on\n2 method\n";
    // the elevation model in entry 2, as the configuration puts it
    OwnedMatrix elevation(mh_, kRows, kCols);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) elevation[r][c] = 500;
    store_[2].shortName = "[elevation_model]";
    store_[2].data = elevation.get();
    // method 3 stops with 211, its message has no level prefix
    AddInputs();
    double** lakes = AddGrid("lake_codes", kNodata);
    AddGrid("ponding_storage_top", 0);
    double** pond = AddGrid("max_ponding_storage", 2.0);
    EXPECT_EQ(BuildCode(SoilSectionText(), "[lake_model]\n1 lakes on\n3 method\n"), 211);
    EXPECT_NE(Screen().find("\n\n=======================================\n!!!! ERROR !!!! \n\n Error in "
                            "initialization method for [lake_model].\n"),
              std::string::npos)
        << Screen();

    // method 2 lowers the elevation of lake cells by MAXPOND/1000; nodata ponding stays nodata
    lakes[2][2] = 1;
    lakes[3][3] = 0;
    pond[3][3] = kNodata;
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c)
            if (pond[r][c] != kNodata) pond[r][c] = 2.0;
    int error = 0;
    std::unique_ptr<bodenmodellklasse> m;
    ASSERT_EQ(CodeOf([&] { m = Build(SoilSectionText(), error, lakeSection); }), 0) << Screen();
    EXPECT_EQ(pond[2][2], 2000.0);
    EXPECT_EQ(pond[1][1], 2000.0);
    EXPECT_EQ(pond[3][3], kNodata);
    EXPECT_EQ(elevation[2][2], 498.0);
    EXPECT_EQ(elevation[3][3], 500.0);
    EXPECT_EQ(elevation[1][1], 500.0);
    m->Release();
    store_[2].data = nullptr;
}

TEST_F(TopmodelSetupTest, WithoutLakeGridLakesAreOff)
{
    AddInputs();
    int error = 0;
    auto m = Build(SoilSectionText(), error);
    ASSERT_EQ(error, 0);
    EXPECT_NE(Screen().find("--> no LAKE-grid was found in soil_model\nLake modelling is switched off for "
                            "soil_model"),
              std::string::npos);
}

TEST_F(TopmodelSetupTest, StatisticsTablesWithTheirHeaders)
{
    StatisticsRecord records[20];
    setup_.statisticsRecords = records;
    setup_.statisticsRecordCount = 20;
    for (int method : {1, 2})
    {
        SCOPED_TRACE(method);
        grids_.clear();
        for (int i = 2; i < kGridStoreSize; ++i) store_[i] = GridStoreEntry();
        for (StatisticsRecord& r : records) r = StatisticsRecord();
        AddInputs();
        SoilSectionText t;
        t.method = method;
        t.statCode = "2001";
        int error = 0;
        auto m = Build(t, error);
        ASSERT_EQ(error, 0) << Screen();
        // method 1 reads the QBB line but creates no QBB table
        EXPECT_EQ(m->Statistics(bodenmodellklasse::kStatQBB) != nullptr, method == 2);
        const std::string qb = torvi_test::ReadTextFile(dir_ + "qb.stat");
        EXPECT_NE(
            qb.find(
                "gebildeter schneller Basisabfluss in mm je Zone (Summe aus QBB und QB)_submodel:soil_model"),
            std::string::npos)
            << qb;
        EXPECT_EQ(torvi_test::FileExists(dir_ + "qbb.stat"), method == 2);
        m->Release();
        std::remove((dir_ + "qbb.stat").c_str());
    }
}

TEST_F(TopmodelSetupTest, WaterInputChoiceFollowsTheInterceptionFlag)
{
    AddInputs();
    int error = 0;
    WriteControl("[soil_model]\n" + SoilSectionText().Body());
    {
        bodenmodellklasse m(&error, setup_, "soil_model");
        m.SelectWaterInput(1);
        EXPECT_EQ(m.WaterInput(), precipitation);  // the only one there
    }
    double** snow = AddGrid("snowcover_outflow", 0);
    double** throughfall = AddGrid("throughfall0", 0);
    for (int flag : {0, 1})
    {
        bodenmodellklasse m(&error, setup_, "soil_model");
        m.SelectWaterInput(flag);
        EXPECT_EQ(m.WaterInput(), flag ? snow : throughfall);
        m.SelectWaterInput(1 - flag);  // chosen once
        EXPECT_EQ(m.WaterInput(), flag ? snow : throughfall);
        m.Release();
    }
    // none of the three: 33
    for (int i = 2; i < kGridStoreSize; ++i)
        if (store_[i].shortName == "precipitation" || store_[i].shortName == "snowcover_outflow" ||
            store_[i].shortName == "throughfall0")
            store_[i].shortName = "other";
    bodenmodellklasse m(&error, setup_, "soil_model");
    EXPECT_EQ(CodeOf([&] { m.SelectWaterInput(0); }), 33);
}
}  // namespace
