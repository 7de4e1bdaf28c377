// The run's one warning of the groundwater solves that stopped short of
// their bound is written on every end after computed steps, also when the
// run fails inside its time loop: the lake variant solved in 5 sweeps (every
// solve of its first days stops short), its temperature data ending before
// the period's end.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
// The station file `name` of the catchment ending with the day `lastDay` of
// April 2020.
void CutStationFileAfter(const ScratchDir& dir, const std::string& name, int lastDay)
{
    const std::vector<std::string> lines = torvi_test::SplitLines(dir.Read(name));
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        int year = 0, month = 0, day = 0;
        if (i >= 5 && std::sscanf(lines[i].c_str(), "%d %d %d", &year, &month, &day) == 3 &&
            (year > 2020 || month > 4 || (month == 4 && day > lastDay)))
            continue;
        if (!lines[i].empty()) text += lines[i] + "\n";
    }
    dir.Write(name, text);
}

// Before, a failure inside the third step left no word of the solves of the
// first two: the warning is written by the teardown, which such a failure
// does not reach.
TEST(GroundwaterWarningAtFailure, UnconvergedSolvesAreReportedWhenTheRunFailsInItsTimeLoop)
{
    ScratchDir dir;
    ControlText text = torvi_test::CopyExampleOverTwoDays(dir, "example_lake.ctl");
    text.Replace("2          end day", "4          end day")
        .Replace("50         maxiter: most iterations per layer and sub-step",
                 "5          maxiter: most iterations per layer and sub-step");
    CutStationFileAfter(dir, "meteo/temperature.dat", 2);
    const RunResult r = torvi_test::RunControlOnOneThread(TORVI_RICHARDS_EXE, dir, text);
    ASSERT_EQ(r.termSignal, 0) << r.out;
    EXPECT_EQ(r.exitStatus, 52) << r.out;  // the dates of the inputs part in the third step
    torvi_test::ExpectInOrder(r.out,
                              {"temperature 2.4.2020 24. h", "Exception in Modellapplication::run() caught!",
                               "in modul groundwater_flow: ",
                               " layer solves by over-relaxation (method 1) stopped at their most sweeps "
                               "(maxiter 5) without meeting their bound"});
    EXPECT_EQ(torvi_test::CountOf(r.out, " layer solves by over-relaxation (method 1) stopped"), 1u) << r.out;
}
}  // namespace
