// The routing module: header of "[routing_model]", network set-up, the step
// with the routed-discharge table and observed discharge, the storage
// section and the balance of a small network.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "kernel/statistic.h"
#include "kernel/stringformat.h"
#include "module_fixture.h"
#include "routing/abfluss.h"
#include "routing/subbasin.h"

namespace
{
using torvi_test::WriteTextFile;
const char* kTenAbfluss = " = 2 = 4 = 2 = 10 = 1.5 = 25 = 12 = 0.004 = 2000 = 10";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The rows of a dated table of 2020 (date columns included), as numbers.
std::vector<std::vector<double>> Rows2020(const std::string& text)
{
    return torvi_test::NumberRows(text, "2020");
}

// Three zones: 1 and 2 are headwaters (10 km2 each) joining in 3 (12.5 km2).
class AbflussTest : public torvi_test::ModuleTest
{
protected:
    AbflussTest()
    {
        zones3_[0].f(4) = 32.5;
        const double areas[4] = {0, 10, 10, 12.5};
        for (int z = 1; z <= 3; ++z)
        {
            zones3_[z].f(3) = z;
            zones3_[z].f(4) = areas[z] / 32.5;
        }
        setup_.zoneTable = zones3_;
        setup_.zoneIndexByCode = index3_;
        setup_.numZones = 3;
        setup_.maxZoneCode = 3;
        setup_.start = StepDate{1, 1, 1, 2001};
        setup_.end = setup_.start;
        setup_.statisticsRecords = records_;
        setup_.statisticsRecordCount = 200;
        for (auto& row : runoff_) row.assign(4, 0.0);
        qg_[0] = runoff_[0].data();
    }
    void Control(const std::string& header, const std::string& block, int unit = 1)
    {
        WriteControl("[routing_model]\n1 flow control\n60 minutes\n" + header + block +
                     "[output_interval]\n1\n0\n" + std::to_string(unit) + " unit\n");
    }
    static std::string Header(const std::string& observed = "none.txt", const std::string& pairs = "0\n",
                              int offset = 0)
    {
        return "10 3000 50 2 qspec range, intervals, sub-steps\nQout.txt 2001\n" + observed + "\n" + pairs +
               std::to_string(offset) + " Zeitoffset\n";
    }
    static std::string Network()
    {
        return std::string("TG 1 = 10 = 1\nTG 2 = 10 = 1\nTG 3 = 32.5 = 1\n  SUMTRIB 1&2 (") + kTenAbfluss +
               "\nend of the descriptions\n";
    }
    std::unique_ptr<abflussmodellklasse> Make(int readFlag = 0)
    {
        int error = 0;
        auto m = std::make_unique<abflussmodellklasse>(&error, setup_, "routing_model", 0, nullptr, readFlag);
        EXPECT_EQ(error, 0);
        return m;
    }
    int CodeOf(int readFlag = 0)
    {
        int error = 0;
        try
        {
            abflussmodellklasse m(&error, setup_, "routing_model", 0, nullptr, readFlag);
        }
        catch (const ModelError& e)
        {
            return e.code;
        }
        return error;
    }
    void Wire(abflussmodellklasse& m)
    {
        m.SetQg(SubbasinRunoffView(qg_, 0, 0, nullptr));
        m.InitLakeModel(false);
        m.InitialiseNetwork();
        m.SetIrrigationWithdrawals(nullptr);
        m.SetRiverflowTable(nullptr);
        m.ReadRoutingStorage(nullptr, 0);
        m.SetInitialised(1);
    }
    // The network with 1 mm of runoff in every zone and an hourly observed
    // discharge of zone 3 from the start on (hour n: value(n)), the fit sums
    // from step 6 on.
    std::unique_ptr<abflussmodellklasse> WithObservedHours(double (*value)(int))
    {
        std::string obs = "observed discharge\nYY MM DD HH Q3\n";
        for (int n = 1; n <= 40; ++n)
            obs += "2001 1 " + std::to_string(1 + (n - 1) / 24) + " " + std::to_string((n - 1) % 24 + 1) +
                   " " + std::to_string(value(n)) + "\n";
        WriteTextFile(dir_ + "obs.txt", obs);
        Control(Header("obs.txt", "1\n3 1\n", 5), Network());
        auto m = Make();
        runoff_[0] = {0, 1, 1, 1};
        Wire(*m);
        return m;
    }
    void Run(abflussmodellklasse& m, int first, int steps)
    {
        for (int n = first; n < first + steps; ++n)
            m.RunStep(StepDate{(n - 1) % 24 + 1, 1 + (n - 1) / 24, 1, 2001});
    }

    // the channels' water level-discharge tables ("wq_table.<zone>") are
    // written into the working folder: the test's scratch folder
    torvi_test::WorkingDirectory workingDirectory_{dir_};
    ZoneRecord zones3_[4];
    int index3_[4] = {0, 1, 2, 3};
    StatisticsRecord records_[200];
    std::vector<double> runoff_[1];
    double* qg_[1] = {nullptr};
};

TEST_F(AbflussTest, HeaderLineThreeNeedsFourValues)
{
    Control("10 3000 50\nQout.txt 2001\nnone.txt\n0\n0\n", "end\n");
    EXPECT_EQ(CodeOf(), 17);
    EXPECT_NE(Screen().find("values for min/max specific discharge and/or discharge and time interval "
                            "splitting   \nnot found in control file"),
              std::string::npos);
}

// The header values of "[routing_model]": a table of damaged headers with
// their codes and messages. Before, a range "10 nan" or "10 inf" was taken
// (the run ended 0), 1e9 table intervals took all the memory of the machine,
// 2147483647 sub-steps ended the set-up with 103, a column count of -1 was
// taken as none, and a column pair "9223372036854775808 1" was read as the
// code -1.
TEST_F(AbflussTest, DamagedHeadersStopWithTheirCodeAndMessage)
{
    const std::string lineThree =
        "values for min/max specific discharge and/or discharge and time interval "
        "splitting   \nnot found in control file";
    struct Case
    {
        std::string header;
        int code;
        std::string message;
    };
    const auto with =
        [](const std::string& line3, const std::string& rest = "Qout.txt 2001\nnone.txt\n0\n0\n")
    { return line3 + "\n" + rest; };
    // a value that is there but outside its range is named with it (these said "not found")
    const std::string lowest =
        "error in control file, lowest specific discharge of the water-level/discharge tables in "
        "[routing_model]: ";
    const std::string highest =
        "error in control file, highest specific discharge of the water-level/discharge tables in "
        "[routing_model] (above the lowest): ";
    const std::string intervals =
        "error in control file, number of intervals of the water-level/discharge tables in [routing_model]: ";
    const Case cases[] = {
        {with("0 3000 50 2"), 17, lowest + "0 is outside 0 (excluded) or more l/s/km2"},
        {with("-1e30 3000 50 2"), 17, lowest + "-1e30 is outside 0 (excluded) or more l/s/km2"},
        {with("10 5 50 2"), 17, highest + "5 is outside 10 (excluded) or more l/s/km2"},
        {with("10 3000 0.5 2"), 17, intervals + "0.5 is outside 1 .. 100000"},
        // the sub-steps beyond their range say so (they were "not found")
        {with("10 3000 50 0"), 17,
         "error in control file, routing sub-steps per time step (time interval splitting): 0 is outside 1 "
         ".. "
         "10000 (routing_model)"},
        {with("10 3000 50 1e9"), 17, "(time interval splitting): 1e9 is outside 1 .. 10000 (routing_model)"},
        {with("10 3000 50 2.5"), 17, "(time interval splitting): 2.5 is the real number 2.5, not an integer"},
        {with("10 3000 50 2x"), 17, "(time interval splitting): 2x is not an integer"},
        {with("10 3000 50"), 17, lineThree},
        {with("10 nan 50 2"), 17, highest + "nan is outside 10 (excluded) or more l/s/km2"},
        {with("10 inf 50 2"), 17, highest + "inf is outside 10 (excluded) or more l/s/km2"},
        {with("10 3000 1e9 2"), 17, intervals + "1e9 is outside 1 .. 100000"},
        {with("x 3000 50 2"), 17, lineThree},
        {with("10 3000 50 2147483647"), 17, "(time interval splitting): 2147483647 is outside 1 .. 10000"},
        {with("10 3000 50 99999999999"), 17, "(time interval splitting): 99999999999 is outside 1 .. 10000"},
        {with("10 3000 50 2", "Qout.txt 99999999999\nnone.txt\n0\n0\n"), 17,
         "error in control file, name of the Qstatfiles for: 99999999999 is outside -2147483648 .. "
         "2147483647 (routing_model)"},
        {with("10 3000 50 2", "Qout.txt\nnone.txt\n0\n0\n"), 17,
         "error in control file, name of the Qstatfiles for ; routing_modelnot found!"},
        {with("10 3000 50 2", "Qout.txt 2001\nnone.txt\n-1\n0\n"), 17,
         "error in control file, number column descriptors for: -1 is outside 0 .. 100000 (routing_model)"},
        {with("10 3000 50 2", "Qout.txt 2001\nnone.txt\n1\nx 1\n0\n"), 17,
         "error reading a subbasin index for column indexing in routing model"},
        {with("10 3000 50 2", "Qout.txt 2001\nnone.txt\n1\n3 y\n0\n"), 17,
         "error reading a column number for column indexing in routing model"},
        {with("10 3000 50 2", "Qout.txt 2001\nnone.txt\n1\n9223372036854775808 1\n0\n"), 17,
         "a subbasin index for column indexing in routing model: 9223372036854775808 is outside"},
        {with("10 3000 50 2", "Qout.txt 2001\nnone.txt\n1\n5 1\n0\n"), 41,
         "there is no subbasin with code 5 (column descriptor of the observed discharge)"},
        {with("10 3000 50 2", "Qout.txt 2001\nnone.txt\n0\nten\n"), 17,
         "error in control file, Zeitoffset fuer Beginn der R-square-Berechnung fuer ; routing_modelnot "
         "found!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.header);
        ClearScreen();
        Control(c.header, "end\n");
        EXPECT_EQ(CodeOf(), c.code);
        EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
    }
}

// A header that stays within its limits reads as written, a long line of
// text after the values included.
TEST_F(AbflussTest, HeaderValuesAtTheirLimits)
{
    Control("1e-3 2e9 100000 10000 " + std::string(3000, 'x') +
                "\nQout.txt -5 code\nnone.txt\n1\n3 -2 pair\n-4\n",
            "end\n");
    auto m = Make();
    EXPECT_EQ(m->qSpecMin, 1e-3);
    EXPECT_EQ(m->qSpecMax, 2e9);
    EXPECT_EQ(m->wqIntervals, 100000);
    EXPECT_EQ(m->routingSubSteps, 10000);
    EXPECT_EQ(m->qStatWriteCode, -5);
    EXPECT_EQ(m->columnCount, 1);
    EXPECT_EQ(m->fitOffset, -4);
    EXPECT_EQ(m->Arrays().observedColumn[3], 0);  // a negative column is none
    m->Release();
}

TEST_F(AbflussTest, BlockWithoutDescriptionsWritesTheRoutedTable)
{
    Control(Header(), "no descriptions\n");
    auto m = Make();
    EXPECT_EQ(m->SubbasinCount(), 0);
    EXPECT_NE(Screen().find("error opening " + dir_ + "none.txt\nRouting will"), std::string::npos);
    EXPECT_NE(Screen().find("Routing will be done without comparison to observed discharge data!"),
              std::string::npos);
    Wire(*m);
    runoff_[0] = {0, 1, 1, 1};
    Run(*m, 1, 2);
    // zone 3 is no routing subbasin: 1 mm over 12.5 km2 in 60 minutes
    EXPECT_NEAR(m->SimulatedValue(3), 12.5 * 16.6666667 / 60.0, 1e-9);
    EXPECT_NEAR(m->SimulatedValue(3), 3.472, 1e-3);
    m->Release();
    const std::string table = ReadFile(dir_ + "Qout.txt");
    EXPECT_NE(table.find("routed discharge [ m3 per sec ] "), std::string::npos);
    EXPECT_EQ(table.find("R-square"), std::string::npos);
    EXPECT_EQ(ReadFile(dir_ + "storage.ftz"), "[routing_model]\n\n");
}

TEST_F(AbflussTest, RoutedDischargeBalanceWithConstantRunoff)
{
    Control(Header(), Network());
    auto m = Make();
    ASSERT_EQ(m->SubbasinCount(), 3);
    EXPECT_NE(Screen().find("number tributaries  total      (OL)  : 2"), std::string::npos);
    runoff_[0] = {0, 2.0, 1.0, 0.5};
    Wire(*m);
    EXPECT_NE(Screen().find("routing the initialization discharges ("), std::string::npos);
    // the summed channel starts from its own zone's runoff (1 mm) and floods at the merged 1.5 mm;
    // its flood plain (4 h) settles to the merged discharge within five days
    Run(*m, 1, 120);
    // steady state: the outlet carries the runoff of all three zones
    const double expected = (2.0 * 10 + 1.0 * 10 + 0.5 * 12.5) * 16.6666667 / 60.0;
    EXPECT_NEAR(m->SimulatedValue(3), expected, 1e-9);
    m->Release();
}

TEST_F(AbflussTest, FitSumsStartAfterTheOffsetAndTablesFollowTheRows)
{
    auto m = WithObservedHours([](int) { return 5.0; });
    Run(*m, 1, 8);
    EXPECT_DOUBLE_EQ(m->FitLinear(10, 3).f(1), 3.0);  // steps 6, 7 and 8
    EXPECT_DOUBLE_EQ(m->FitLinear(10, 3).f(5), 15.0);
    m->Release();
    const std::string table = ReadFile(dir_ + "Qout.txt");
    EXPECT_NE(table.find("R-square"), std::string::npos) << table;
}

// A SpinUp repetition runs the period again: the observed discharge starts
// again at the start date with the other inputs, so each pass is compared
// with the observations of its own dates, and the sums go on over both
// passes (the offset counts once, at the start of the run). Before, the
// second pass was compared with the observations of steps 9 to 16.
TEST_F(AbflussTest, FitSumsOfASpinUpRepetitionFollowTheDatesOfEachPass)
{
    // the observation of hour n is n m3/s
    auto m = WithObservedHours([](int n) { return static_cast<double>(n); });
    Run(*m, 1, 8);
    m->RewindInput();
    Run(*m, 1, 8);
    const FitSums& same = m->FitLinear(10, 3);
    EXPECT_DOUBLE_EQ(same.f(1), 3.0 + 8.0);  // steps 6 to 8, then 1 to 8
    EXPECT_DOUBLE_EQ(same.f(5), (6 + 7 + 8) + (1 + 2 + 3 + 4 + 5 + 6 + 7 + 8));
    EXPECT_DOUBLE_EQ(same.f(6), (36 + 49 + 64) + 204.0);  // the squares
    // a shift of one step later: the observations of steps 7 to 9 and 2 to 9
    EXPECT_DOUBLE_EQ(m->FitLinear(11, 3).f(5), (7 + 8 + 9) + (2 + 3 + 4 + 5 + 6 + 7 + 8 + 9));
    m->Release();
}

TEST_F(AbflussTest, MalformedObservedFileStops)
{
    WriteTextFile(dir_ + "obs.txt", "observed\nYY MM DD HH Q\n2001 1 1 x\n");
    Control(Header("obs.txt"), Network());
    EXPECT_EQ(CodeOf(), 203);
}

TEST_F(AbflussTest, StorageSectionRoundTripAndErrors)
{
    Control(Header(), Network());
    {
        auto m = Make();
        EXPECT_EQ(m->storageReadFlag, 0);
        Wire(*m);
        EXPECT_THROW(m->ReadRoutingStorage("missing.ftz", 1), ModelError);
        EXPECT_NE(Screen().find("error opening storage content file"), std::string::npos);
        WriteTextFile(dir_ + "other.ftz", "[soil_model]\n1 2 3\n");
        try
        {
            m->ReadRoutingStorage("other.ftz", 1);
            ADD_FAILURE();
        }
        catch (const ModelError& e)
        {
            EXPECT_EQ(e.code, 71);
        }
        m->ReadRoutingStorage("other.ftz", 2);  // kept for the release, not read
        m->Release();
    }
    EXPECT_EQ(ReadFile(dir_ + "other.ftz").rfind("[routing_model]\n", 0), 0u);
}

TEST_F(AbflussTest, WarmStartEqualsTheContinuousRun)
{
    auto run = [&](int first, int steps, int readFlag, const char* name)
    {
        auto m = Make(readFlag);
        m->SetQg(SubbasinRunoffView(qg_, 0, 0, nullptr));
        m->InitLakeModel(false);
        m->InitialiseNetwork();
        m->ReadRoutingStorage(name, readFlag);
        m->SetInitialised(1);
        for (int n = first; n < first + steps; ++n)
        {
            runoff_[0] = {0, 1.0 + 0.5 * std::sin(n * 0.3), 2.0 + std::cos(n * 0.2), 0.7};
            m->RunStep(StepDate{(n - 1) % 24 + 1, 1 + (n - 1) / 24, 1, 2001});
        }
        const double q = m->SimulatedValue(3);
        m->Release();
        return q;
    };
    Control(Header(), Network());
    runoff_[0] = {0, 1, 2, 0.7};
    const double continuous = run(1, 40, 0, "cont.ftz");
    runoff_[0] = {0, 1, 2, 0.7};
    run(1, 20, 0, "half.ftz");
    const double warm = run(21, 20, 1, "half.ftz");
    EXPECT_NEAR(warm, continuous, 1e-9);
}

// A network with a summed channel and an inflow channel that both flood,
// and a reservoir: a flood wave on the zones and on the inflow, the run
// stopped at its peak and continued from the storage content file. The
// storage content file once held the total outflow of the storages only, and
// not the storages of the inflow's channel, which after a warm start then
// began again from their steady start.
class FloodNetworkTest : public AbflussTest
{
protected:
    static constexpr int kSteps = 48;
    // channels of 200 m whose delay is 0 at every discharge; the main
    // channels are full at about 2 m3/s, 0.36 mm per hour over 20 km2
    void Write()
    {
        std::string inflow = "YY MM DD HH Q\n";
        for (int n = 1; n <= kSteps; ++n)
            inflow += "2001 1 " + std::to_string(1 + (n - 1) / 24) + " " + std::to_string((n - 1) % 24 + 1) +
                      " " + std::to_string(Wave(n, 0.5, 6.0)) + "\n";
        WriteTextFile(dir_ + "inflow.txt", inflow);
        Control(Header(),
                "TG 1 = 10 = 1\nTG 2 = 10 = 1\n  SP 1 file = sp2.out V0 = 1e5 C0 = 2\n"
                "TG 3 = 32.5 = 1\n"
                "  SUMTRIB 1&2 ( = 2 = 6 = 2 = 10 = 1 = 25 = 12 = 0.004 = 200 = 20\n"
                "  ZL 1 = extern inflow.txt 1 5 = 1 = 4 = 2 = 10 = 1 = 25 = 12 = 0.004 = 200 = 5\n"
                "end of the descriptions\n"
                "[abstraction_rule_reservoir_1]\n2\n0 0\n1e7 15\n");
    }
    // base + a sine-squared wave of `height` over steps 1..30, peak at step 15
    static double Wave(int n, double base, double height)
    {
        return base + (n <= 30 ? height * std::pow(std::sin(M_PI * n / 30.0), 2) : 0.0);
    }
    void Runoff(int n) { runoff_[0] = {0, Wave(n, 0.2, 5.0), Wave(n, 0.1, 3.0), 0.2}; }
    // Steps first..last from a model started at step `first` (read flag 1:
    // from `name`), writing `name` at its release; the outlets of subbasins 2
    // and 3 of every step.
    std::vector<std::array<double, 2>> Run(int first, int last, int readFlag, const char* name)
    {
        setup_.start = StepDate{(first - 1) % 24 + 1, 1 + (first - 1) / 24, 1, 2001};
        auto m = Make(readFlag);
        Runoff(first);
        m->SetQg(SubbasinRunoffView(qg_, 0, 0, nullptr));
        m->InitLakeModel(false);
        m->InitialiseNetwork();
        m->ReadRoutingStorage(name, readFlag);
        m->SetInitialised(1);
        std::vector<std::array<double, 2>> outlets;
        for (int n = first; n <= last; ++n)
        {
            Runoff(n);
            m->RunStep(StepDate{(n - 1) % 24 + 1, 1 + (n - 1) / 24, 1, 2001});
            outlets.push_back({m->SimulatedValue(2), m->SimulatedValue(3)});
        }
        shares_.clear();
        for (int c = 1; c <= 2; ++c) shares_.push_back(m->Subbasin(3).Channels().GetChannel(c).qvzuq[1]);
        m->Release();
        return outlets;
    }
    std::vector<double> shares_;  // flood-plain shares of the two channels of subbasin 3 at the end
};

TEST_F(FloodNetworkTest, WarmStartInTheFloodEqualsTheContinuousRun)
{
    Write();
    const auto continuous = Run(1, kSteps, 0, "continuous.ftz");
    Run(1, 15, 0, "peak.ftz");
    // stopped with both channels of subbasin 3 on their flood plains
    ASSERT_GT(shares_[0], 0.0);
    ASSERT_GT(shares_[1], 0.0);
    const auto warm = Run(16, kSteps, 1, "peak.ftz");
    ASSERT_EQ(warm.size(), continuous.size() - 15);
    for (std::size_t i = 0; i < warm.size(); ++i)
        for (int j = 0; j < 2; ++j)
            ASSERT_NEAR(warm[i][j], continuous[i + 15][j], 1e-9 * continuous[i + 15][j])
                << "step " << i + 16 << ", subbasin " << j + 2;
}

// A storage content file of the earlier format: the storages hold their
// total outflow only, and each inflow's block holds the storages of the
// subbasin's channel with the inflow's place (here the summed channel).
TEST_F(FloodNetworkTest, StorageFileOfTheEarlierFormatIsSplitByTheFloodShare)
{
    Write();
    Run(1, 15, 0, "peak.ftz");
    // the earlier record, made from this one: no flood-plain lines, and the
    // summed channel's storages (written twice, once for each of its zones)
    // in place of the inflow channel's
    std::vector<std::string> lines, summed;
    {
        std::istringstream in(ReadFile(dir_ + "peak.ftz"));
        bool inflowBlock = false;
        for (std::string line; std::getline(in, line);)
        {
            if (line.find(".Qflood[") != std::string::npos) continue;
            const bool pair = line.find("(wqtab[local tributary") != std::string::npos;
            if (pair && line.find("tributary 1]") != std::string::npos && summed.size() < 2)
                summed.push_back(line);
            if (line.find("(tracer/flow index and external inflow)") != std::string::npos) inflowBlock = true;
            if (pair && line.find("tributary 2]") != std::string::npos)
            {
                if (inflowBlock) lines.insert(lines.end(), summed.begin(), summed.end());
                inflowBlock = false;
                continue;
            }
            lines.push_back(line);
        }
    }
    ASSERT_EQ(summed.size(), 2u);
    std::string earlier;
    for (const std::string& line : lines) earlier += line + "\n";
    WriteTextFile(dir_ + "earlier.ftz", earlier);

    setup_.start = StepDate{16, 1, 1, 2001};
    auto m = Make(1);
    Runoff(16);
    m->SetQg(SubbasinRunoffView(qg_, 0, 0, nullptr));
    m->InitLakeModel(false);
    m->InitialiseNetwork();
    const routing::Channel steadyInflow = m->Subbasin(3).Channels().GetChannel(2);
    ClearScreen();
    m->ReadRoutingStorage("earlier.ftz", 1);
    const std::string info = "storage content file " + dir_ +
                             "earlier.ftz holds the channel storages without their flood-plain part";
    const std::size_t at = Screen().find(info);
    EXPECT_NE(at, std::string::npos) << Screen();
    EXPECT_EQ(Screen().find(info, at + 1), std::string::npos);  // one line for the whole file
    const std::string diagnostics = ReadFile(dir_ + "diag.xml");
    EXPECT_NE(diagnostics.find("level=\"3\" description= \"" + info), std::string::npos) << diagnostics;
    // the summed channel: the total split by the share it last had
    const routing::Channel& ch = m->Subbasin(3).Channels().GetChannel(1);
    ASSERT_GT(ch.qvzuq[1], 0.0);
    for (int s = 1; s <= ch.SubChannelCount(); ++s)
        for (int k = 1; k <= 2; ++k) EXPECT_EQ(ch.QausFlood(s, k), ch.qvzuq[s] * ch.Qaus(s, k));
    // the inflow channel keeps its steady start
    const routing::Channel& inflow = m->Subbasin(3).Channels().GetChannel(2);
    EXPECT_EQ(inflow.qaus, steadyInflow.qaus);
    EXPECT_EQ(inflow.qausFlood, steadyInflow.qausFlood);
    // the current format says nothing
    ClearScreen();
    m->ReadRoutingStorage("peak.ftz", 1);
    EXPECT_EQ(Screen().find("flood-plain part"), std::string::npos);
    m->Release();
}

// Irrigation takes its surface water from what the channels and the
// reservoir offered in routing's step before. The storage section carries
// those offers, so that a warm start's first irrigation step finds the
// continuous run's. A section without them (a run without irrigation or an
// earlier version) starts with none and says so; a damaged block stops the
// set-up with 71. Before, the offers started at 0 and the first step's
// surface-water irrigation was lost.
TEST_F(FloodNetworkTest, IrrigationSupplyOfTheLastStepIsCarriedByTheStorageSection)
{
    Write();
    // 0.05 mm asked of zones 1 and 3 every step (weight sums 2)
    std::vector<ZoneRecord> withdrawals(4);
    for (int z = 0; z <= 3; ++z) withdrawals[z] = zones3_[z];
    const auto ask = [&]
    {
        for (int z = 1; z <= 3; ++z)
        {
            withdrawals[z].v[1] = z == 2 ? 0.0 : 0.1;
            withdrawals[z].v[4] = 2.0;
        }
    };
    const auto start = [&](int first, int readFlag, const char* name)
    {
        setup_.start = StepDate{(first - 1) % 24 + 1, 1 + (first - 1) / 24, 1, 2001};
        auto m = Make(readFlag);
        Runoff(first);
        m->SetQg(SubbasinRunoffView(qg_, 0, 0, nullptr));
        m->InitLakeModel(false);
        m->InitialiseNetwork();
        m->SetIrrigationWithdrawals(withdrawals.data());
        ClearScreen();
        m->ReadRoutingStorage(name, readFlag);
        m->SetInitialised(1);
        return m;
    };
    const auto offers = [](const abflussmodellklasse& m)
    {
        std::vector<double> v;
        for (int z = 1; z <= 3; ++z) v.push_back(m.GetMaxIrrig()[0][z]);
        for (int z = 1; z <= 3; ++z) v.push_back(m.GetMaxIrrigFromReservoirs()[0][z]);
        return v;
    };
    std::vector<double> last;
    {
        auto m = start(1, 0, "irrigated.ftz");
        for (int n = 1; n <= 10; ++n)
        {
            Runoff(n);
            ask();
            m->RunStep(StepDate{(n - 1) % 24 + 1, 1 + (n - 1) / 24, 1, 2001});
        }
        last = offers(*m);
        m->Release();
    }
    EXPECT_GT(last[0], 0.0);  // the channel of zone 1
    EXPECT_GT(last[4], 0.0);  // the reservoir of zone 2
    const std::string written = ReadFile(dir_ + "irrigated.ftz");
    ASSERT_NE(written.find("3 0 (irrigation supply of the last step"), std::string::npos) << written;
    {
        auto m = start(11, 1, "irrigated.ftz");
        EXPECT_EQ(offers(*m), last);
        EXPECT_EQ(Screen().find("irrigation supply"), std::string::npos) << Screen();
        m->Release();
    }
    // without the block: none offered, said once
    const std::size_t block = written.find("3 0 (irrigation supply");
    WriteTextFile(dir_ + "earlier.ftz", written.substr(0, block));
    {
        auto m = start(11, 1, "earlier.ftz");
        EXPECT_EQ(offers(*m), std::vector<double>(6, 0.0));
        EXPECT_NE(Screen().find("earlier.ftz holds no irrigation supply of the channels and reservoirs"),
                  std::string::npos)
            << Screen();
        m->Release();
    }
    // damaged blocks
    const std::size_t values = written.find('\n', block) + 1;
    struct Case
    {
        std::string text;
        const char* message;
    } cases[] = {
        {written.substr(0, block) + "4" + written.substr(block + 1),
         "error reading irrigation supply in file "},
        {written.substr(0, values) + "inf" + written.substr(written.find(' ', values)),
         "): inf is not a finite number"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        WriteTextFile(dir_ + "damaged.ftz", c.text);
        setup_.start = StepDate{11, 1, 1, 2001};
        auto m = Make(1);
        m->SetQg(SubbasinRunoffView(qg_, 0, 0, nullptr));
        m->InitLakeModel(false);
        m->InitialiseNetwork();
        m->SetIrrigationWithdrawals(withdrawals.data());
        ClearScreen();
        EXPECT_EQ(torvi_test::CodeOf([&] { m->ReadRoutingStorage("damaged.ftz", 1); }), 71);
        EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
    }
}

// A storage section of the flood network written with everything it can
// hold: river records (a run with groundwater) and the irrigation supply. The
// file of the tests below; `offers` gets the reservoir offers it holds.
class FloodNetworkStateTest : public FloodNetworkTest
{
protected:
    void SetUp() override
    {
        FloodNetworkTest::SetUp();
        Write();
        for (int z = 0; z <= 3; ++z) withdrawals_[z] = zones3_[z];
        std::memset(records_.data(), 0, sizeof(riverflow_table) * records_.size());
        auto m = Start(1, 0, "full.ftz");
        for (int n = 1; n <= 15; ++n)
        {
            Runoff(n);
            Ask();
            m->RunStep(StepDate{(n - 1) % 24 + 1, 1 + (n - 1) / 24, 1, 2001});
        }
        offer_ = m->GetMaxIrrigFromReservoirs()[0][2];
        m->Release();
        written_ = ReadFile(dir_ + "full.ftz");
    }
    // 0.05 mm asked of zones 1 and 3 every step (weight sums 2)
    void Ask()
    {
        for (int z = 1; z <= 3; ++z)
        {
            withdrawals_[z].v[1] = z == 2 ? 0.0 : 0.1;
            withdrawals_[z].v[4] = 2.0;
        }
    }
    std::unique_ptr<abflussmodellklasse> Start(int first, int readFlag, const char* name)
    {
        setup_.start = StepDate{(first - 1) % 24 + 1, 1 + (first - 1) / 24, 1, 2001};
        auto m = Make(readFlag);
        Runoff(first);
        m->SetQg(SubbasinRunoffView(qg_, 0, 0, nullptr));
        m->InitLakeModel(false);
        m->InitialiseNetwork();
        m->SetIrrigationWithdrawals(withdrawals_.data());
        m->SetRiverflowTable(records_.data());
        ClearScreen();
        m->ReadRoutingStorage(name, readFlag);
        m->SetInitialised(1);
        return m;
    }
    // The code a warm start from `text` ends the reading with.
    int Read(const std::string& text)
    {
        WriteTextFile(dir_ + "damaged.ftz", text);
        return torvi_test::CodeOf([&] { Start(16, 1, "damaged.ftz")->Release(); });
    }
    std::vector<ZoneRecord> withdrawals_ = std::vector<ZoneRecord>(4);
    std::vector<riverflow_table> records_ = std::vector<riverflow_table>(4);
    std::string written_;
    double offer_ = 0.0;
};

// Each value of a record is taken under its own label, and the layout (with
// or without the flood-plain part, with or without riverflow pairs) is the
// one the file's first records show. Any single line lost from any block of
// the section leaves a record that fits neither: the warm start ends 71
// naming the file and the line. Before, a record that lost its first
// flood-plain line was taken for the earlier format, the riverflow pairs for
// missing and a flood-plain value for the reservoir count, and the warm start
// went on from shifted values.
TEST_F(FloodNetworkStateTest, ASectionThatLostAnyOneLineStopsTheWarmStart)
{
    ASSERT_EQ(Read(written_), 0) << Screen();
    const std::vector<std::string> lines = torvi_test::SplitLines(written_);
    int removed = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        if (lines[i].find_first_not_of(" \t\r") == std::string::npos) continue;
        std::string text;
        for (std::size_t j = 0; j < lines.size(); ++j)
            if (j != i) text += lines[j] + "\n";
        SCOPED_TRACE("line " + std::to_string(i + 1) + " removed: " + lines[i]);
        EXPECT_EQ(Read(text), 71) << Screen();
        EXPECT_NE(Screen().find(dir_ + "damaged.ftz"), std::string::npos) << Screen();
        ++removed;
    }
    // every block: registers, storages with their flood plain, riverflow
    // pairs, inflow, reservoir and the irrigation supply
    for (const char* label :
         {"(tracer/flow index and tributary subbasin)", ".Qflood[subchannel", ".flow_mm[", ".flowm3s/speed",
          "(tracer/flow index and external inflow)", "(number of reservoirs)", "(reservoir 1)",
          "(irrigation supply", "(maxirrigFromReservoirs["})
        EXPECT_NE(written_.find(label), std::string::npos) << label;
    EXPECT_GE(removed, 30);
}

// A later record lost its flood-plain line while the file's first has one
// (the damaged record of the example: subbasin 13 lost the line of its first
// channel). The message names the line where the flood-plain part is missing.
// The first storages of a file tell its format: had they lost the line, the
// next record's flood-plain part is the one that does not fit.
TEST_F(FloodNetworkStateTest, ARecordWithoutTheFloodPlainPartInAFileWithItStops)
{
    // the flood-plain line of the summed channel's second zone
    const std::size_t flood = written_.find(".Qflood[subchannel", written_.find(".Qflood[subchannel") + 1);
    ASSERT_NE(flood, std::string::npos);
    const std::size_t start = written_.rfind('\n', flood) + 1, end = written_.find('\n', flood) + 1;
    const long line = 1 + std::count(written_.begin(), written_.begin() + static_cast<long>(start), '\n');
    EXPECT_EQ(Read(written_.substr(0, start) + written_.substr(end)), 71);
    EXPECT_NE(Screen().find("error reading channel storages in file " + dir_ + "damaged.ftz (position "),
              std::string::npos)
        << Screen();
    EXPECT_NE(Screen().find("), line " + std::to_string(line) +
                            ": no flood-plain part of the storages of sub-channel 1 in a file whose first "
                            "channel storages have it: the record fits neither format"),
              std::string::npos)
        << Screen();
    // a file of the earlier format throughout is still read (split by the share)
    std::string earlier;
    for (const std::string& l : torvi_test::SplitLines(written_))
        if (l.find(".Qflood[") == std::string::npos) earlier += l + "\n";
    EXPECT_EQ(Read(earlier), 0) << Screen();
    EXPECT_NE(Screen().find("holds the channel storages without their flood-plain part"), std::string::npos);
    // and so is a file without riverflow pairs throughout
    std::string without;
    for (const std::string& l : torvi_test::SplitLines(written_))
        if (l.find("(riverflow_table[") == std::string::npos) without += l + "\n";
    EXPECT_EQ(Read(without), 0) << Screen();
    EXPECT_NE(Screen().find("holds no riverflow table values"), std::string::npos);
}

// A line between the subbasins' records and the irrigation supply is neither:
// 71 naming the line and what stands there.
TEST_F(FloodNetworkStateTest, LineAfterTheRecordsIsRefusedWithWhatStandsThere)
{
    const std::size_t supply = written_.find("3 0 (irrigation supply");
    ASSERT_NE(supply, std::string::npos);
    const long line = 1 + std::count(written_.begin(), written_.begin() + static_cast<long>(supply), '\n');
    EXPECT_EQ(Read(written_.substr(0, supply) + "9 9\n" + written_.substr(supply)), 71);
    EXPECT_NE(
        Screen().find("error reading the section [routing_model] in file " + dir_ + "damaged.ftz: line " +
                      std::to_string(line) +
                      " holds neither the irrigation supply nor the end of the section (the records of "
                      "the subbasins end before it): expected the irrigation supply, a line \"[...]\" or "
                      "the end of the file, found \"9 9\""),
        std::string::npos)
        << Screen();
}

// The reservoirs' offer to irrigation is the last reservoir's stored volume
// over the irrigated area in one step: the bound itself is read, anything
// above it or below 0 ends 71 with both bounds. Before, 1e6 or 1e300 mm
// offered by a reservoir of 0 m3 were read and irrigation took water that no
// reservoir held.
TEST_F(FloodNetworkStateTest, ReservoirOfferBeyondTheStoredVolumeStops)
{
    ASSERT_GT(offer_, 0.0);
    const std::size_t volumeAt = written_.rfind('\n', written_.find(" (reservoir 1)")) + 1;
    const std::size_t row = written_.rfind('\n', written_.find("(maxirrigFromReservoirs[0]")) + 1;
    // the row's three values, zone 2 (the reservoir's) replaced, and the volume
    const auto with = [&](const std::string& volume, const std::string& zone2)
    {
        std::string t = written_;
        const std::size_t second = t.find(' ', row) + 1;
        t.replace(second, t.find(' ', second) - second, zone2);
        if (!volume.empty()) t.replace(volumeAt, t.find(' ', volumeAt) - volumeAt, volume);
        return t;
    };
    struct Case
    {
        std::string volume, offer;
        int code;
        std::string message;
    };
    const std::string bound = ExactText(offer_);
    const Case cases[] = {
        {"", bound, 0, ""},  // as written: the bound itself
        {"", ExactText(offer_ * (1.0 + 1e-9)), 71, " is outside 0 .. " + bound + " mm"},
        {"", "-1", 71,
         "the water -1 mm the reservoirs offer to irrigation in subbasin 2 (value 2 of the line) is outside "
         "0 .. " +
             bound},
        {"0", "0", 0, ""},
        {"0", "1e6", 71,
         "the water 1e+06 mm the reservoirs offer to irrigation in subbasin 2 (value 2 of the line) is "
         "outside 0 .. 0 mm"},
        {"0", "1e300", 71,
         "the water 1e+300 mm the reservoirs offer to irrigation in subbasin 2 (value 2 of the line) is "
         "outside 0 .. 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.volume + " m3, " + c.offer + " mm");
        EXPECT_EQ(Read(with(c.volume, c.offer)), c.code) << Screen();
        if (c.code != 0)
        {
            EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
        }
    }
    // a zone without reservoir offers nothing
    std::string t = written_;
    t.replace(row, t.find(' ', row) - row, "0.5");
    EXPECT_EQ(Read(t), 71);
    EXPECT_NE(Screen().find("offer to irrigation in subbasin 1 (value 1 of the line) is outside 0 .. 0 mm"),
              std::string::npos)
        << Screen();
}

// A channel so rough that its flow velocity underflows to 0 has an infinite
// travel time, and one barely above it a travel time beyond any delay its
// table keeps: both are refused at the network's set-up with 38, naming the
// subbasin, the channel and the row. Before, the infinite travel time was
// converted to a whole number of hours for the initialisation passes
// (undefined; the release build ended 0 without a word), and the table
// dropped the long one to no delay.
TEST_F(AbflussTest, TravelTimeBeyondAnyDelayIsRefusedAtTheNetworksSetUp)
{
    struct Case
    {
        const char* channel;
        const char* message;
    } cases[] = {
        {" = 2 = 4 = 2 = 10 = 1.5 = 1e-320 = 12 = 0.004 = 2000 = 10",
         "subbasin 3, SUMTRIB 1: the travel time through the channel at row 1 of its water-level/discharge "
         "table (10 l/s/km2) is inf h at a flow velocity of 0 m/s; expected a finite time of at most 1e+08 "
         "routing sub-steps (5e+07 h): check its Strickler coefficients"},
        {" = 2 = 4 = 2 = 10 = 1.5 = 1e-300 = 1e-300 = 0.004 = 2000 = 10",
         "subbasin 3, SUMTRIB 1: the travel time through the channel at row 1 of its water-level/discharge "
         "table (10 l/s/km2) is 3.13622e+300 h at a flow velocity of 1.77142e-301 m/s; expected a finite "
         "time of "
         "at most 1e+08 routing sub-steps (5e+07 h)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.channel);
        Control(Header(), std::string("TG 1 = 10 = 1\nTG 2 = 10 = 1\nTG 3 = 32.5 = 1\n  SUMTRIB 1&2 (") +
                              c.channel + "\nend of the descriptions\n");
        auto m = Make();
        ClearScreen();
        EXPECT_EQ(torvi_test::CodeOf([&] { Wire(*m); }), 38);
        EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
    }
    // the same channel of ordinary roughness sets up
    Control(Header(), Network());
    auto m = Make();
    EXPECT_EQ(torvi_test::CodeOf([&] { Wire(*m); }), 0) << Screen();
}

TEST_F(AbflussTest, NoRunoffArrayStopsAndSwitchedOffDoesNothing)
{
    Control(Header(), Network());
    auto m = Make();
    try
    {
        m->SetQg(SubbasinRunoffView());
        ADD_FAILURE();
    }
    catch (const ModelError& e)
    {
        EXPECT_EQ(e.code, 43);
    }
    EXPECT_NE(
        Screen().find("No valid discharges for discharge routing!\nYou have to run the model including at "
                      "least precipitation interpolation and soil model\nif discharges are wished."),
        std::string::npos);
    m->Release();
    WriteControl("[routing_model]\n0 flow control\n60 minutes\n");
    auto off = Make();
    off->SetQg(SubbasinRunoffView());
    off->InitialiseNetwork();
    off->RunStep(StepDate{1, 1, 1, 2001});
    EXPECT_EQ(off->GetMaxIrrig(), nullptr);
    EXPECT_EQ(off->GetRoutingTarget(), nullptr);
    EXPECT_EQ(off->GetAbfrel(), nullptr);
    off->Release();
}

// Internal abstractions and internal inflows must pair up one to one across
// subbasins (the codes 300 to 303 collide with other exit statuses: the
// messages tell them apart).
TEST_F(AbflussTest, InternalAbstractionsAndInflowsPairUp)
{
    const std::string al = "  AL 1 = intern 0 0.5 1 mm\n";
    const std::string zl = std::string("  ZL 1 = intern") + kTenAbfluss + "\n";
    const std::string tail = std::string("TG 3 = 32.5 = 1\n  SUMTRIB 1&2 (") + kTenAbfluss + "\n";
    struct Case
    {
        const char* name;
        std::string block;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"two abstractions feed one inflow", "TG 1 = 10 = 1\n" + al + "TG 2 = 10 = 1\n" + al + tail + zl, 300,
         "in routing description 2 for TG 2:\nInflow 1 is already connected to an internal abstraction.\n"
         "Each abstaction (AL-element) must be conencted to exactly one internal inflow(ZL-element)\n"},
        {"abstraction and inflow in one subbasin", "TG 1 = 10 = 1\n" + zl + al + "TG 2 = 10 = 1\n" + tail,
         301,
         "Abstraction AL 1 from routing description 1 and inflow ZL 1 are both defined for the same "
         "routing-subbasin TG 1.\nthis is not allowed\n"},
        {"inflow without abstraction", "TG 1 = 10 = 1\nTG 2 = 10 = 1\n" + tail + zl, 302,
         "in routing description 3 for TG 3:\nInternal Inflow ZL 1 has no conenction to an internal "
         "abstraction.\nthis is not allowed\n"},
        {"abstraction without inflow", "TG 1 = 10 = 1\n" + al + "TG 2 = 10 = 1\n" + tail, 303,
         "in routing description 1 for TG 1:\nInternal abstraction AL 1 is not connected to any internal "
         "inflow.\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Control(Header(), c.block + "end of the descriptions\n");
        auto m = Make();
        try
        {
            Wire(*m);
            ADD_FAILURE() << "no error";
        }
        catch (const ModelError& e)
        {
            EXPECT_EQ(e.code, c.code);
        }
        EXPECT_NE(Screen().find(std::string(" ---> Error in connecting internal abstractions with "
                                            "internal inflows:\n") +
                                c.message),
                  std::string::npos)
            << Screen();
        m->Release();
    }
    // paired across subbasins, the abstraction feeds the inflow
    Control(Header(), "TG 1 = 10 = 1\n" + al + "TG 2 = 10 = 1\n" + tail + zl + "end of the descriptions\n");
    auto m = Make();
    Wire(*m);
    m->Release();
}

// The storage section of one network read by another stops the run; read
// flags 0, 2 and 4 only keep the name, to which the release writes the
// section anew; without a name it goes to storage.ftz in the output directory.
TEST_F(AbflussTest, StorageSectionOfAnotherNetworkAndReadFlags)
{
    Control(Header(), Network());
    {
        auto m = Make();
        Wire(*m);
        runoff_[0] = {0, 1, 2, 0.7};
        Run(*m, 1, 3);
        m->Release();
    }
    const std::string written = ReadFile(dir_ + "storage.ftz");
    ASSERT_EQ(written.rfind("[routing_model]\n", 0), 0u) << written;

    // the same zones, routed by two channels instead of one
    Control(Header(), std::string("TG 1 = 10 = 1\nTG 2 = 10 = 1\nTG 3 = 32.5 = 1\n  OL 1") + kTenAbfluss +
                          "\n  OL 2" + kTenAbfluss + "\nend of the descriptions\n");
    {
        auto m = Make();
        m->SetQg(SubbasinRunoffView(qg_, 0, 0, nullptr));
        m->InitLakeModel(false);
        m->InitialiseNetwork();
        try
        {
            m->ReadRoutingStorage("storage.ftz", 1);
            ADD_FAILURE() << "no error";
        }
        catch (const ModelError& e)
        {
            EXPECT_EQ(e.code, 71);
        }
        m->Release();
    }
    for (int flag : {0, 2, 4})
    {
        SCOPED_TRACE(flag);
        WriteTextFile(dir_ + "kept.ftz", "[unsatzon_model]\n1 2 3\n");
        auto m = Make();
        m->SetQg(SubbasinRunoffView(qg_, 0, 0, nullptr));
        m->InitLakeModel(false);
        m->InitialiseNetwork();
        m->ReadRoutingStorage("kept.ftz", flag);
        m->SetInitialised(1);
        Run(*m, 1, 2);
        m->Release();
        EXPECT_EQ(ReadFile(dir_ + "kept.ftz").rfind("[routing_model]\n", 0), 0u);
    }
}

// The example's river network (its "[routing_model]" and rule section as
// shipped) routes the soil model's daily runoff of the example's four months
// (the regression case's qg.stat): zone runoff + transfer inflow = outlet +
// water supply + change of the reservoir volume + change of what the
// channels hold (no irrigation is handed over here), to rounding: the delays
// of the example's channels never change over the period. Without the
// channels' content the balance leaves 12,490 m3 (0.25 % of the input),
// nearly all of it in the summed channel of subbasin 13 at the end.
TEST_F(AbflussTest, ExampleNetworkBalanceOverItsPeriod)
{
    std::string example = ReadFile(std::string(TORVI_EXAMPLES_DIR) + "/example.ctl");
    ASSERT_FALSE(example.empty());
    // as the driver's preprocessing hands it over: comments dropped, $time replaced
    std::string control;
    std::istringstream lines(example);
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind("#", 0) == 0) continue;
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        for (std::size_t p = line.find("$time"); p != std::string::npos; p = line.find("$time"))
            line.replace(p, 5, "1440");
        control += line + "\n";
    }
    WriteControl(control);
    std::filesystem::create_directories(dir_ + "grids");
    std::filesystem::create_directories(dir_ + "meteo");
    for (const char* f : {"transfer_inflow.dat", "gauge_outlet.dat"})
        WriteTextFile(dir_ + "meteo/" + f, ReadFile(std::string(TORVI_EXAMPLES_DIR) + "/meteo/" + f));
    setup_.inputDirectory = dir_ + "grids/";

    // zones 11, 12, 13 of the example: 479, 517 and 519 cells of 1 ha
    ZoneRecord zones[4];
    int index[14] = {};
    const double area[4] = {15.15, 4.79, 5.17, 5.19};
    zones[0].f(4) = area[0];
    for (int z = 1; z <= 3; ++z)
    {
        zones[z].f(3) = 10 + z;
        zones[z].f(4) = area[z] / area[0];
        index[10 + z] = z;
    }
    setup_.zoneTable = zones;
    setup_.zoneIndexByCode = index;
    setup_.numZones = 3;
    setup_.maxZoneCode = 13;
    setup_.start = StepDate{24, 1, 1, 2020};
    setup_.end = setup_.start;

    // the soil model's runoff per subbasin, mm per day
    std::vector<std::vector<double>> runoff;
    for (const auto& v : Rows2020(ReadFile(std::string(TORVI_TEST_DATA) + "/example_run/expected/qg.stat")))
        runoff.push_back({0, v[4], v[5], v[6]});
    ASSERT_EQ(runoff.size(), 121u);
    // the transfer inflow, m3/s per day
    const std::vector<std::vector<double>> transfer = Rows2020(ReadFile(dir_ + "meteo/transfer_inflow.dat"));

    auto m = Make();
    ASSERT_EQ(m->SubbasinCount(), 3);
    runoff_[0] = runoff[0];
    Wire(*m);
    const routing::Reservoir& reservoir = m->Subbasin(2).Reservoirs()[1];
    const double volumeBefore = reservoir.state[0];
    auto channelWater = [&]
    {
        double held = 0.0;
        for (int k = 1; k <= 3; ++k) held += m->Subbasin(k).ChannelWater();
        return held;
    };
    const double heldBefore = channelWater();
    double in = 0, outlet = 0;
    const int monthDays[4] = {31, 29, 31, 30};
    int n = 0;
    for (int month = 1; month <= 4; ++month)
        for (int day = 1; day <= monthDays[month - 1]; ++day, ++n)
        {
            runoff_[0] = runoff[n];
            for (int z = 1; z <= 3; ++z) in += runoff[n][z] * area[z] * 1000.0;
            in += transfer[n][4] * 86400.0;
            m->RunStep(StepDate{24, day, month, 2020});
            outlet += m->SimulatedValue(3) * 86400.0;
        }
    const double volumeAfter = reservoir.state[0];
    const double heldAfter = channelWater();
    m->FlushStatistics();
    m->Release();
    double supplied = 0;
    for (const auto& v : Rows2020(ReadFile(dir_ + "supply_11.out"))) supplied += v[4] * 86400.0;
    const double residual = in - outlet - supplied - (volumeAfter - volumeBefore) - (heldAfter - heldBefore);
    std::cout << "example network, January to April: zone runoff and transfer " << in << " m3, outlet "
              << outlet << " m3, water supply " << supplied << " m3, reservoir change "
              << volumeAfter - volumeBefore << " m3, channel content " << heldBefore << " -> " << heldAfter
              << " m3, residual " << residual << " m3 (" << residual / in << " of the input)\n";
    RecordProperty("network_residual_m3", std::to_string(residual));
    EXPECT_GT(supplied, 0.0);
    EXPECT_GT(heldAfter, 0.0);
    EXPECT_NEAR(residual, 0.0, 1e-6 * in);
}

}  // namespace
