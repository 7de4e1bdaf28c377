// End-to-end runs of the example over 1 to 10 January with the transfer into
// subbasin 11 (meteo/transfer_inflow.dat) written -1 m3/s and +1 m3/s: a
// transfer out of the subbasin takes no more than the river carries and the
// run says what the record asked beyond it; a transfer into it is routed
// whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
// Subbasin 11's area, km2: its "TG" line, which the zone grid's cells match.
constexpr double kArea11 = 4.79;
constexpr double kSecondsPerDay = 86400.0;

class TransferRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        example_ = torvi_test::CopyExampleCatchment(dir_);
        ASSERT_FALSE(example_.empty());
    }
    // The ten days with every discharge of the transfer table written `q`.
    RunResult RunWithTransfer(const std::string& q) const
    {
        std::string table;
        for (const std::string& line : torvi_test::SplitLines(dir_.Read("meteo/transfer_inflow.dat")))
        {
            std::string row = line;
            if (line.rfind("20", 0) == 0)
            {
                // YY MM DD HH Q chloride: the fifth word
                std::size_t at = 0;
                for (int w = 0; w < 4; ++w) at = line.find(' ', line.find_first_not_of(' ', at));
                at = line.find_first_not_of(' ', at);
                row = line.substr(0, at) + q + line.substr(line.find(' ', at));
            }
            table += row + "\n";
        }
        dir_.Write("meteo/transfer_inflow.dat", table);
        ControlText text(example_);
        text.Replace("30         end day\n4          end month", "10         end day\n1          end month");
        dir_.Write("run.ctl", text.Text());
        return RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, dir_.Path());
    }
    // Column `column` (0: subbasin 11) of the day rows of an output table.
    std::vector<double> Column(const std::string& file, std::size_t column) const
    {
        std::vector<double> v;
        for (const std::vector<double>& row : torvi_test::NumberRows(dir_.Read("output/" + file), "2020"))
            v.push_back(row.at(4 + column));
        return v;
    }

    ScratchDir dir_;
    std::string example_;
};
}  // namespace

// The record asks to take 1 m3/s out of subbasin 11, which carries 0.06 to
// 0.18 m3/s: the subbasin gives what it carries (0 at its outlet, the tables
// as they were) and the run's one WARNING gives the file, the subbasin, the
// first step and the volume that was asked and not given, the rest of
// 10 x 86400 m3 (it was cut without a word).
TEST_F(TransferRun, ATransferOutOfTheSubbasinTakesWhatTheRiverCarriesAndSaysTheRest)
{
    const RunResult r = RunWithTransfer("-1");
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    const std::vector<double> q11 = Column("discharge.stat", 0), q13 = Column("discharge.stat", 2);
    const std::vector<double> runoff11 = Column("qg.stat", 0);  // mm per day
    ASSERT_EQ(q11.size(), 10u);
    ASSERT_EQ(runoff11.size(), 10u);
    // the outlet subbasin 13 as it was routed before the WARNING
    const double before13[10] = {0.33712, 0.47031, 0.43034, 0.29994, 0.24818,
                                 0.35154, 0.39638, 0.40598, 0.38427, 0.35058};
    double notGiven = 0.0;
    for (std::size_t d = 0; d < 10; ++d)
    {
        EXPECT_EQ(q11[d], 0.0) << d;
        EXPECT_NEAR(q13[d], before13[d], 1e-9) << d;
        notGiven += kSecondsPerDay - runoff11[d] * kArea11 * 1000.0;
    }
    const std::string diag = dir_.Read("Torvi_Diag.xml");
    const std::string said = "subbasin 11, inflow ZL 1 (grids/../meteo/transfer_inflow.dat): ";
    ASSERT_EQ(torvi_test::CountOf(diag, said), 1u) << diag;
    const std::size_t at = diag.find(said) + said.size();
    EXPECT_NEAR(std::strtod(diag.c_str() + at, nullptr), notGiven, 2.0) << diag.substr(at, 120);
    EXPECT_NE(diag.find(" m3 asked and not given, from the step of 1.1.2020, 24 h on", at), std::string::npos)
        << diag.substr(at, 120);
    EXPECT_NE(
        diag.find("<line level=\"2\" description= \"in modul routing_model: the river could not give all "
                  "the water its records asked"),
        std::string::npos);
}

// +1 m3/s raises subbasin 11 by 1 m3/s over the water of its own runoff less
// the water supply's take, and nothing is said.
TEST_F(TransferRun, ATransferIntoTheSubbasinIsRoutedWhole)
{
    const RunResult r = RunWithTransfer("1");
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    const std::vector<double> q11 = Column("discharge.stat", 0), runoff11 = Column("qg.stat", 0);
    std::vector<double> supply;
    for (const std::vector<double>& row : torvi_test::NumberRows(dir_.Read("output/supply_11.out"), "2020"))
        supply.push_back(row.at(4));
    ASSERT_EQ(q11.size(), 10u);
    ASSERT_EQ(supply.size(), 10u);
    for (std::size_t d = 0; d < 10; ++d)
        EXPECT_NEAR(q11[d], runoff11[d] * kArea11 * 1000.0 / kSecondsPerDay + 1.0 - supply[d], 2e-5) << d;
    EXPECT_EQ(dir_.Read("Torvi_Diag.xml").find("could not give"), std::string::npos);
}
