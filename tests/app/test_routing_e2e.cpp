// End-to-end runs of discharge routing on the bundled example's river network
// (example.ctl) and its lake variant (example_lake.ctl): the routed-discharge
// table with its goodness-of-fit tables, the element outputs and the storage
// content file; the messages and exit statuses of the section's header, the
// observed-discharge file and a run without soil model; the lake set-up read
// from the lake grids.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app_test_helpers.h"
#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace fs = std::filesystem;

namespace
{
using apptest::ModelTime;

// Data rows of a table (lines that start with the year 2020), as numbers.
std::vector<std::vector<double>> DataRows(const std::string& text)
{
    return torvi_test::NumberRows(text, "2020");
}

// The header of "[routing_model]" of the example up to its "Zeitoffset" line.
const char* const kHeader =
    "1\n1440\n1 3000 60 6\ndischarge.stat 2001\n../meteo/gauge_outlet.dat\n1\n13 1\n0 Zeitoffset\n";

class RoutingRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        example_ = torvi_test::CopyExampleCatchment(dir_);
        ASSERT_FALSE(example_.empty());
        lake_ = torvi_test::ReadTextFile(std::string(TORVI_EXAMPLES_DIR) + "/example_lake.ctl");
        ASSERT_FALSE(lake_.empty());
        fs::create_directories(fs::path(dir_.Path()) / "output_lake");
    }
    // The example over the first days of January, the fit sums from the first step.
    ControlText Example(int days) const
    {
        ControlText text(example_);
        text.Section("model_time", ModelTime(1, 1, days, 1))
            .Replace("10         Zeitoffset", "0          Zeitoffset");
        return text;
    }
    ControlText Lake(int days) const
    {
        ControlText text(lake_);
        text.Section("model_time", ModelTime(1, 4, days, 4));
        return text;
    }
    RunResult Run(const ControlText& text) const
    {
        dir_.Write("run.ctl", text.Text());
        return RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, dir_.Path());
    }

    ScratchDir dir_;
    std::string example_, lake_;
};
}  // namespace

// The example routes its runoff through the network to the gauge: the routed
// table in m3/s with the goodness-of-fit tables at its end, the channels'
// water-level/discharge tables, the reservoir's and the water supply's
// tables, and the storage content file that starts with routing's section.
TEST_F(RoutingRun, ExampleRoutesItsNetworkAndWritesItsTables)
{
    const RunResult r = Run(Example(6));
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    torvi_test::ExpectInOrder(
        r.out, {"number inbetween areas (routings)    : 3\n", "number tributaries  total      (OL)  : 2\n",
                " - flowing into another at the start : 2\n", "number of inflows              (ZL)  : 1\n",
                "number of abstractions         (AL)  : 1\n", "number reservoirs              (SP)  : 1\n",
                "checking connection of internal inflows and abstractions",
                "routing the initialization discharges ("});
    EXPECT_EQ(r.out.find("FATAL"), std::string::npos) << r.out;

    const std::string table = dir_.Read("output/discharge.stat");
    EXPECT_EQ(table.rfind("YY\tMM\tDD\tHH\t\"11\"\t\"12\"\t\"13\"\n", 0), 0u) << table;
    EXPECT_NE(table.find("routed discharge [ m3 per sec ] "), std::string::npos) << table;
    const auto rows = DataRows(table);
    ASSERT_EQ(rows.size(), 6u) << table;
    for (const auto& row : rows)
    {
        ASSERT_EQ(row.size(), 7u);
        // the outlet carries more than the northern headwater with its transfer
        EXPECT_GT(row[6], row[4]);
        EXPECT_GT(row[4], 0.0);
    }
    for (const char* block : {"LIN. R-SQUARE\t0", "LOG. R-SQUARE\t0", "COEFF.VAR.LIN\t0", "COEFF.VAR.LOG\t0"})
        EXPECT_NE(table.find(block), std::string::npos) << block << "\n" << table;

    EXPECT_TRUE(fs::exists(fs::path(dir_.Path()) / "wq_table.001"));
    EXPECT_TRUE(fs::exists(fs::path(dir_.Path()) / "wq_tabZL.001"));
    for (const char* file : {"output/reservoir_12.out", "output/supply_11.out"})
    {
        const std::vector<std::string> lines = torvi_test::SplitLines(dir_.Read(file));
        EXPECT_EQ(lines.size(), 3u + 6u) << file;
    }
    // the water supply never takes more than its 12 l/s
    for (const auto& row : DataRows(dir_.Read("output/supply_11.out")))
    {
        EXPECT_GE(row[4], 0.0);
        EXPECT_LE(row[4], 0.012 + 1e-12);
    }
    const std::string storage = dir_.Read("output/storage.txt_0");
    EXPECT_EQ(storage.rfind("[routing_model]\n11 (routing subbasin with tributaries", 0), 0u) << storage;
    EXPECT_NE(storage.find("\n[unsatzon_model]\n"), std::string::npos);
}

// SpinUp repeats the period: the transfer inflow's table goes back to the
// start date with the meteorological inputs, so the second pass reads the
// same inflows (before, its dates no longer matched and the run stopped
// with 36), and the routed table holds both passes.
TEST_F(RoutingRun, SpinUpRepetitionReadsTheExternInflowAgainFromTheStart)
{
    ControlText text = Example(3);
    text.Section("SpinUp", "1\n0 2\n1\nsoil_types 1 linear");
    const RunResult r = Run(text);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.out.find("FATAL"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("resetting inputs and starting again now (repetition 2 of 2)"), std::string::npos)
        << r.out;
    const auto rows = DataRows(dir_.Read("output/discharge.stat"));
    ASSERT_EQ(rows.size(), 6u);
    // the same three dates twice, and water at the outlet in both passes
    for (std::size_t i = 0; i < 3; ++i)
    {
        for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(rows[i][k], rows[i + 3][k]) << i;
        EXPECT_GT(rows[i + 3][6], 0.0);
    }
}

// The goodness-of-fit tables of a SpinUp run with two passes count both
// passes, each against the gauge record of its own dates (the observed
// discharge is read again from the start date with the other inputs): the
// linear R-square of the outlet without shift is that of the six pairs of
// routed discharge and gauge record of 1 to 3 January, twice. Before, the
// second pass was compared with the record of 4 to 6 January.
TEST_F(RoutingRun, SpinUpFitMeasuresCompareEveryPassWithItsOwnDates)
{
    ControlText text = Example(3);
    text.Section("SpinUp", "1\n0 2\n1\nsoil_types 1 linear");
    const RunResult r = Run(text);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    const std::string table = dir_.Read("output/discharge.stat");
    const auto rows = DataRows(table);
    ASSERT_EQ(rows.size(), 6u);
    // the gauge record by day of January
    std::vector<double> gauge(32, -1.0);
    for (const auto& row : DataRows(dir_.Read("meteo/gauge_outlet.dat")))
        if (row.size() == 5 && row[1] == 1) gauge[static_cast<std::size_t>(row[2])] = row[4];
    // R-square of the six pairs, the second pass's record `later` days on
    const auto rSquare = [&](int later)
    {
        double n = 0, so = 0, soo = 0, sdd = 0;
        for (std::size_t i = 0; i < rows.size(); ++i)
        {
            const double obs = gauge.at(static_cast<std::size_t>(rows[i][2]) + (i < 3 ? 0 : later));
            const double sim = rows[i][6];
            n += 1;
            so += obs;
            soo += obs * obs;
            sdd += (sim - obs) * (sim - obs);
        }
        return 1.0 - (sdd / (n - 1)) / ((soo - so * so / n) / (n - 1));
    };
    // the no-shift row of the block, column of subbasin 13
    const std::size_t at = table.find("LIN. R-SQUARE\t0\t");
    ASSERT_NE(at, std::string::npos) << table;
    std::istringstream line(table.substr(at + std::string("LIN. R-SQUARE\t0\t").size()));
    double r11 = 0, r12 = 0, r13 = 0;
    line >> r11 >> r12 >> r13;
    const double own = rSquare(0);
    std::cout << "outlet R-square " << r13 << ", from the table's dates " << own << "\n";
    // the routed values are printed rounded: the R-square to 1e-3
    EXPECT_NEAR(r13, own, 1e-3);
    // the record of 4 to 6 January differs enough that the dates show
    const double other = rSquare(3);
    EXPECT_GT(std::fabs(other - own), 0.01) << other;
}

// The reservoir of subbasin 12 holds what it gets and does not release:
// volume(n) = volume(n-1) + inflow - release - abstraction, day by day
// (values written with six significant digits).
TEST_F(RoutingRun, ReservoirBalanceOfTheExample)
{
    const RunResult r = Run(Example(12));
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    const auto rows = DataRows(dir_.Read("output/reservoir_12.out"));
    ASSERT_EQ(rows.size(), 12u);
    // columns: date (4), W, A, V, then volume, depth and rate of inflow, release,
    // irrigation, groundwater, evaporation, precipitation, volume change, abstraction, error
    double before = 80000.0;
    bool weekendHeld = false;
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        const auto& v = rows[i];
        const double change = v[7] - v[10] - v[13] - v[28];
        // to the printed digits: half a unit of the sixth digit of each value
        double digits = 0.0;
        for (double x : {v[6], before, v[7], v[10], v[13], v[28]})
            if (x != 0.0) digits += 0.5 * std::pow(10.0, std::floor(std::log10(std::fabs(x))) - 5.0);
        EXPECT_NEAR(v[6] - before, change, digits) << "day " << i + 1;
        // 4 and 5, 11 and 12 January 2020 are weekends: the working-day window keeps the water
        if (i == 3 || i == 4 || i == 10 || i == 11)
        {
            EXPECT_EQ(v[12], 0.0) << "day " << i + 1;
            weekendHeld = true;
        }
        else
        {
            EXPECT_GT(v[12], 0.0) << "day " << i + 1;
        }
        before = v[6];
    }
    EXPECT_TRUE(weekendHeld);
}

// The lake variant routes through its lake: the water-level/volume table in
// the working directory, the lake's level, wet area and volume, and routing's
// section first in the storage content file. With "readgrids" 1 the lake's
// volume comes from the ponding grid and no initialisation passes are made.
TEST_F(RoutingRun, LakeVariantRoutesThroughItsLake)
{
    RunResult r = Run(Lake(3));
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_NE(r.out.find("routing the initialization discharges ("), std::string::npos);
    const std::string table = dir_.Read("W_V_Table_01.dat");
    EXPECT_EQ(table.rfind("waterlevel-volume-table lake 1\nLevel[m a.s.l.]\tVolume[m^3]\n535\t224000\n", 0),
              0u)
        << table.substr(0, 200);
    const auto rows = DataRows(dir_.Read("output_lake/lake_12.out"));
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& v : rows)
    {
        EXPECT_GT(v[4], 528.0);    // level above the lake's lowest cell
        EXPECT_LT(v[4], 535.5);    // and below the overflow
        EXPECT_GT(v[5], 10000.0);  // a wet area of at least one cell
        EXPECT_GT(v[6], 0.0);
    }
    EXPECT_EQ(dir_.Read("output_lake/storage.txt_0").rfind("[routing_model]\n", 0), 0u);
    EXPECT_EQ(DataRows(dir_.Read("output_lake/discharge.stat")).size(), 3u);

    ControlText fromGrids = Lake(2);
    fromGrids.Replace("0          readgrids: 0 = the lake volume starts from V0 of its reservoir",
                      "1          readgrids");
    r = Run(fromGrids);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.out.find("routing the initialization discharges"), std::string::npos) << r.out;
}

// A gauge file without line ends (3 MiB) ends the run as a read error of the
// observed discharge, code 203, in that code's words with the reason; it used
// to end 203 with the words of the line refusal ("read error: a line of
// more than ...", code 19).
TEST_F(RoutingRun, GaugeFileWithoutLineEndsIsAReadErrorOfTheObservedDischarge)
{
    dir_.Write("meteo/long_gauge.dat", std::string(std::size_t{3} << 20, 'x'));
    ControlText text = Example(2);
    text.Section("routing_model",
                 "1\n1440\n1 3000 60 6\ndischarge.stat 2001\n../meteo/long_gauge.dat\n1\n13 "
                 "1\n0\nTG 11 = 4.79 = 1\nTG 12 = 5.17 = 1\nend\n");
    const RunResult r = Run(text);
    EXPECT_EQ(r.exitStatus, 203) << r.out;
    EXPECT_NE(r.out.find("error analysing or reading grids/../meteo/long_gauge.dat at row "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" or before \n(a line of more than 1048576 characters (no line end))"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("read error: a line of more than"), std::string::npos) << r.out;
}

// Messages and exit statuses of the header of "[routing_model]", of the
// observed-discharge file and of routing without the soil model's runoff; the
// unit of the routed table by the third line of "[output_interval]".
TEST_F(RoutingRun, HeaderObservedFileAndRunoffMessages)
{
    dir_.Write("meteo/bad_gauge.dat", "discharge\nYY MM DD HH Q\n2020 1 1 24 0.5\n2020 1 2 x 0.4\n");
    struct Case
    {
        const char* name;
        std::string routing;  // body of "[routing_model]"; empty: the example's
        std::string unit;     // third line of "[output_interval]"; empty: the example's (1)
        bool soilOff;
        int status;
        const char* message;
        const char* tableHeader;  // routed table's second line; nullptr: no table
        bool fit;                 // goodness-of-fit tables at the end
    };
    const std::string block = "TG 11 = 4.79 = 1\nTG 12 = 5.17 = 1\nend\n";
    const Case cases[] = {
        {"header line 3 with three values",
         "1\n1440\n1 3000 60\ndischarge.stat 2001\n../meteo/gauge_outlet.dat\n1\n13 1\n0\n" + block, "",
         false, 17,
         "values for min/max specific discharge and/or discharge and time interval splitting   \nnot found "
         "in "
         "control file",
         nullptr, false},
        {"observed file missing",
         "1\n1440\n1 3000 60 6\ndischarge.stat 2001\n../meteo/no_gauge.dat\n1\n13 1\n0\n" + block, "", false,
         0,
         "error opening grids/../meteo/no_gauge.dat\nRouting will be done without comparison to observed "
         "discharge data!",
         "routed discharge [ m3 per sec ] ", false},
        {"observed file with a malformed row",
         "1\n1440\n1 3000 60 6\ndischarge.stat 2001\n../meteo/bad_gauge.dat\n1\n13 1\n0\n" + block, "", false,
         203, "error analysing or reading grids/../meteo/bad_gauge.dat at row ", nullptr, false},
        {"no descriptions, m3/s", std::string(kHeader) + "no descriptions\n", "", false, 0,
         "number inbetween areas (routings)    : 0", "routed discharge [ m3 per sec ] ", true},
        {"no descriptions, mm", std::string(kHeader) + "no descriptions\n", "0", false, 0,
         "number inbetween areas (routings)    : 0", "routed discharge [mm per subbasin] ", true},
        {"soil model off", "", "", true, 43,
         "No valid discharges for discharge routing!\nYou have to run the model including at least "
         "precipitation interpolation and soil model\nif discharges are wished.",
         nullptr, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(fs::path(dir_.Path()) / "output");
        fs::create_directories(fs::path(dir_.Path()) / "output");
        ControlText text = Example(2);
        if (!c.routing.empty()) text.Section("routing_model", c.routing);
        if (!c.unit.empty())
            text.Replace("1          unit of the routed-discharge table", c.unit + "          unit");
        // irrigation and groundwater flow need the soil model's grids: off with it
        if (c.soilOff)
            text.Section("unsatzon_model", "0\n1440\n")
                .Section("irrigation", "0\n1440\n")
                .Section("groundwater_flow", "0\n1440\n");
        const RunResult r = Run(text);
        EXPECT_EQ(r.exitStatus, c.status) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        if (c.tableHeader == nullptr) continue;
        const std::string table = dir_.Read("output/discharge.stat");
        const std::vector<std::string> lines = torvi_test::SplitLines(table);
        ASSERT_GE(lines.size(), 2u) << table;
        EXPECT_EQ(lines[1].rfind(c.tableHeader, 0), 0u) << table;
        EXPECT_EQ(DataRows(table).size(), 2u) << table;
        EXPECT_EQ(table.find("R-square") != std::string::npos, c.fit) << table;
    }
}
