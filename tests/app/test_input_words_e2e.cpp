// End-to-end runs of the example catchment over two days with the words of
// its input files that are read as integers: the count of additional columns
// of a station data file, and the date words of the inflow file and the
// gauge record of the routing. A word that is no whole number, or a count the
// file does not hold, stops the set-up naming the file and the word; a whole
// real is the integer it writes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::ExpectStopped;
using torvi_test::RunOptions;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
constexpr const char* kTemperatureLine = "meteo/temperature.dat                   station data file";

class InputWordRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        twoDays_ = torvi_test::CopyExampleOverTwoDays(dir_, "example.ctl");
        ASSERT_FALSE(twoDays_.Text().empty());
    }
    // The example over its first two days.
    ControlText TwoDays() const { return twoDays_; }
    // The temperature line of the control file with `columns` ("AdditionalColumns=4").
    ControlText WithColumns(const std::string& columns) const
    {
        ControlText text = TwoDays();
        text.Replace(kTemperatureLine,
                     std::string("meteo/temperature.dat ") + columns + " station data file");
        return text;
    }
    RunResult Run(const ControlText& text) const
    {
        dir_.Write("run.ctl", text.Text());
        RunOptions o;
        o.killAfterSeconds = 120;  // a count of 1e9 columns once read 1e9 words per data row
        return RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, dir_.Path(), o);
    }
    // The example's temperature file with one label column after the hour.
    void WriteOneLabelColumn() const
    {
        std::ostringstream out;
        const std::vector<std::string> lines = torvi_test::SplitLines(dir_.Read("meteo/temperature.dat"));
        for (std::size_t i = 0; i < lines.size(); ++i)
        {
            if (i == 0 || lines[i].empty())
            {
                out << lines[i] << "\n";
                continue;
            }
            std::istringstream words(lines[i]);
            std::string w;
            for (int k = 0; k < 4 && words >> w; ++k) out << w << " ";
            out << (i < 5 ? "station" : "ok");
            while (words >> w) out << " " << w;
            out << "\n";
        }
        dir_.Write("meteo/temperature.dat", out.str());
    }

    ScratchDir dir_;
    ControlText twoDays_{std::string()};
};

struct ColumnsCase
{
    const char* name;
    bool oneLabelColumn;  // the file with one label column, else the shipped one
    const char* columns;
    int code;
    const char* message;
};
void PrintTo(const ColumnsCase& c, std::ostream* os) { *os << c.name; }

class StationFileColumns : public InputWordRun, public ::testing::WithParamInterface<ColumnsCase>
{
};

// Before, each of these ran: "=4" on the shipped file read no station and ran
// to 0 with every temperature missing; "=1.5" and "2x" read 0 columns, no
// station either; "=1e9" read a billion words per data row and did not end
// its set-up.
TEST_P(StationFileColumns, StopsTheSetUpNamingTheFileAndTheWord)
{
    const ColumnsCase& c = GetParam();
    if (c.oneLabelColumn) WriteOneLabelColumn();
    ExpectStopped(Run(WithColumns(c.columns)), dir_, c.code, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StationFileColumns,
    ::testing::Values(
        ColumnsCase{"FourOnTheShippedFile", false, "AdditionalColumns=4", 49,
                    "error reading file meteo/temperature.dat: no station: row 2 holds no number after its 8 "
                    "label words (AdditionalColumns=4)"},
        ColumnsCase{"WithAFraction", true, "AdditionalColumns=1.5", 17,
                    "AdditionalColumns= of the data file meteo/temperature.dat in [temperature]: 1.5 is the "
                    "real number 1.5, not an integer"},
        ColumnsCase{
            "RunningOn", true, "AdditionalColumns=2x", 17,
            "AdditionalColumns= of the data file meteo/temperature.dat in [temperature]: 2x is not an "
            "integer: the number 2 runs on into \"x\""},
        ColumnsCase{"ABillion", true, "AdditionalColumns=1e9", 49,
                    "error reading file meteo/temperature.dat: its header rows begin with 1000000004 label "
                    "words (AdditionalColumns=1e9), but row 2 holds only 9 words"}),
    [](const ::testing::TestParamInfo<ColumnsCase>& info) { return std::string(info.param.name); });

// One label column counted as 1 or 1.0 runs as the shipped file without it.
TEST_F(InputWordRun, OneLabelColumnCountedAsOneRunsAsTheShippedFile)
{
    const RunResult plain = Run(TwoDays());
    ASSERT_EQ(plain.exitStatus, 0) << plain.out;
    const std::string discharge = dir_.Read("output/discharge.stat");
    const std::string temperature = dir_.Read("output/temperature.stat");
    ASSERT_FALSE(discharge.empty());
    WriteOneLabelColumn();
    for (const char* columns : {"AdditionalColumns=1", "AdditionalColumns=1.0"})
    {
        SCOPED_TRACE(columns);
        const RunResult r = Run(WithColumns(columns));
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        EXPECT_NE(r.out.find(" (4) Stationen "), std::string::npos);
        EXPECT_EQ(dir_.Read("output/discharge.stat"), discharge);
        EXPECT_EQ(dir_.Read("output/temperature.stat"), temperature);
    }
}

// ---- date words of the time-series files of the routing --------------------------------------------

struct DateWordCase
{
    const char* name;
    const char* date;  // the first data row's date, written thus
    const char* why;   // the reason after the row
};
void PrintTo(const DateWordCase& c, std::ostream* os) { *os << c.name; }

const DateWordCase kDateWords[] = {
    {"DayWithAFraction", "2020 1 1.5 24", "the day 1.5 is the real number 1.5, not an integer"},
    {"YearBelowOne", "0.9 1 1 24", "the year 0.9 is the real number 0.9, not an integer"},
    {"YearHexadecimal", "0x10 1 1 24", "the year 0x10 is not an integer: the number 0 runs on into \"x10\""},
    {"DayBeyondInt", "2020 1 2147483648 24", "the day 2147483648 is outside -2147483648 .. 2147483647"},
    {"DayOfTenBillion", "2020 1 1e10 24", "the day 1e10 is outside -2147483648 .. 2147483647"},
};

class DateWord : public InputWordRun,
                 public ::testing::WithParamInterface<std::tuple<const char*, DateWordCase>>
{
};

// Before, the inflow file ended 201 with no message at a word with a
// fraction, the gauge record 203 naming "row -1", and a gauge day of
// 2147483648 or 1e10 ran to 0 with every observation not found (the inflow
// file stopped with 38, its start date not found). Each now stops the set-up
// with 203 naming the file, the row as its lines count and the word.
TEST_P(DateWord, StopsTheSetUpNamingTheFileTheRowAndTheWord)
{
    const std::string file = std::get<0>(GetParam());
    const DateWordCase& c = std::get<1>(GetParam());
    ControlText data(dir_.Read(file));
    ASSERT_NE(data.Text().find("\n2020 1 1 24 "), std::string::npos);
    data.Replace("\n2020 1 1 24 ", std::string("\n") + c.date + " ");
    dir_.Write(file, data.Text());
    const std::string name = file.substr(file.find('/') + 1);
    ExpectStopped(Run(TwoDays()), dir_, 203, name + " at row 3 (" + c.why + ")");
}

INSTANTIATE_TEST_SUITE_P(Cases, DateWord,
                         ::testing::Combine(::testing::Values("meteo/transfer_inflow.dat",
                                                              "meteo/gauge_outlet.dat"),
                                            ::testing::ValuesIn(kDateWords)),
                         [](const ::testing::TestParamInfo<std::tuple<const char*, DateWordCase>>& info)
                         {
                             const std::string file = std::get<0>(info.param);
                             return std::string(file.find("gauge") != std::string::npos ? "Gauge"
                                                                                        : "Inflow") +
                                    std::get<1>(info.param).name;
                         });

// ---- numbers of the routing elements -------------------------------------------------------------

struct ElementCase
{
    const char* name;
    const char* from;
    const char* to;
    int code;
    const char* message;
};
void PrintTo(const ElementCase& c, std::ostream* os) { *os << c.name; }

class RoutingElementNumber : public InputWordRun, public ::testing::WithParamInterface<ElementCase>
{
};

// The number of a reservoir or an abstraction that is no whole number was
// read as 0 (the rest of the word left in the element's text).
TEST_P(RoutingElementNumber, StopsTheSetUpNamingTheWord)
{
    const ElementCase& c = GetParam();
    ControlText text = TwoDays();
    ASSERT_NE(text.Text().find(c.from), std::string::npos) << c.from;
    text.Replace(c.from, c.to);
    ExpectStopped(Run(text), dir_, c.code, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoutingElementNumber,
    ::testing::Values(
        ElementCase{
            "ReservoirWithAFraction", "SP 1 file = reservoir_12.out", "SP 1.5 file = reservoir_12.out", 35,
            "the reservoir number after SP in the routing description: 1.5 is the real number 1.5, not "
            "an integer"},
        ElementCase{"AbstractionRunningOn", "AL 1 = extern supply_11.out", "AL 1x = extern supply_11.out", 44,
                    "the abstraction number after AL in the routing description: 1x is not an integer: the "
                    "number 1 runs on into \"x\""}),
    [](const ::testing::TestParamInfo<ElementCase>& info) { return std::string(info.param.name); });
}  // namespace
