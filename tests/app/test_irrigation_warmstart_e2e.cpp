// Warm starts of the example after a change of its irrigation between the
// runs of a chain. The states come from a dry spring (no rain from 1 May on)
// in which the vegetables get their dated amounts and the nursery, watered
// from the stream here, fills its drying root zone: at the end of the first
// run cells of both rules have irrigation in progress. The next run takes
// fields out of the irrigation grid, changes the nursery's rule to a date or
// stops irrigating it: each goes on with a WARNING, and the catchment's water
// balance over the warm start, added up from the written outputs, closes.
// A damaged irrigation section stops the set-up naming the file and the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "example_catchment_run.h"

namespace
{
using apptest::CatchmentColumn;
using apptest::ControlText;
using apptest::RunResult;

// The nursery as the example ships it, and watered from the stream.
const char* const kNursery = "2 nursery_wells 3 1 1.0 0.33";
const char* const kNurseryFromTheStream = "2 nursery_wells 3 2 1.0 0.33";
// The vegetables' dates as the example ships them.
const char* const kVegetables =
    "1 vegetables 1 2 6 3.45 10\n  4 10 12   4 20 12   4 30 15   5 15 20   6 1 25\n"
    "  6 15 25   7 1 30    7 15 30   8 1 25    8 15 20\n";

class IrrigationChangeBetweenRuns : public apptest::ExampleWarmStart
{
protected:
    // The dry spring from `startDay` May to `endDay` May: the stations'
    // precipitation scaled to 0, the nursery watered from the stream, every
    // state and the stores of the balance written at the end, and the
    // precipitation summed over the run.
    ControlText DrySpring(int startDay, int endDay, bool warm, const std::string& nursery,
                          int startMonth = 5) const
    {
        subSteps_ = 32;  // the driver sub-steps of the example as shipped
        std::string t = WarmText(startDay, startMonth, endDay, 5, warm).Text();
        const std::size_t section = t.find("[precipitation]\n");
        const std::size_t scaling = t.find("1.0                                scaling factor", section);
        EXPECT_NE(scaling, std::string::npos);
        if (scaling != std::string::npos) t.replace(scaling, 3, "0.0");
        ControlText text(t);
        text.Replace("precipitation.asc                  result grid\n0 ",
                     "precipitation.asc                  result grid\n10 ")
            .Replace("sb1.asc       SB_2_grid\n0", "sb1.asc       SB_2_grid\n3")
            .Replace(kNursery, nursery);
        return text;
    }

    // Precipitation, melt, irrigation water and groundwater inflow less
    // evapotranspiration, runoff and the change of the stored water from the
    // end of the run in `before` to the end of the run in `after`, mm over
    // the catchment: the balance guide of the README for a warm start, every
    // step of the second run counted.
    double WarmStartResidual(const std::string& before, const std::string& after, double& input,
                             double& surfaceWater) const
    {
        const auto sum = [&](const char* table)
        {
            double s = 0.0;
            for (double v : CatchmentColumn(dir_.Read(after + "/" + table))) s += v;
            return s;
        };
        const double p = CatchmentMean(apptest::ReadGrid(dir_.Read(after + "/precipitation.sum")));
        const double melt = sum("qice.stat") + sum("qfirn.stat");
        const double wells = sum("irr_gw.stat");
        surfaceWater = sum("irr_sw.stat");
        const double boundary = sum("gw_boundary_inflow.stat");
        const double etr = sum("etr.stat"), runoff = sum("qg.stat");
        const double change = StoredWater(after).Total() - StoredWater(before).Total();
        input = p + melt + wells + surfaceWater;
        std::cout << after << ": precipitation " << p << " melt " << melt << " wells " << wells
                  << " surface water " << surfaceWater << " boundary " << boundary << " ETR " << etr
                  << " runoff " << runoff << " change " << change << " mm\n";
        return p + melt + wells + surfaceWater + boundary - etr - runoff - change;
    }

    // The dry spring to 15 May (the vegetables' date, 20 mm), its states put
    // in grids/ for the warm starts.
    void FirstRun()
    {
        const RunResult r = Run(DrySpring(8, 15, false, kNurseryFromTheStream), "before");
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        ASSERT_NO_FATAL_FAILURE(TakeStatesFrom("before"));
        // irrigation in progress on cells of both rules
        const std::string storage = dir_.Read("grids/storage.txt_0");
        int vegetables = 0, nursery = 0;
        double most = 0.0;
        for (const std::string& line : torvi_test::SplitLines(storage))
        {
            if (line.find("(row, column, irrigation in progress") == std::string::npos) continue;
            int row = 0, column = 0;
            double amount = 0.0;
            if (std::sscanf(line.c_str(), "%d %d %lf", &row, &column, &amount) != 3) continue;
            if (amount == 20.0) ++vegetables;
            if (amount > 0.0 && amount != 20.0) ++nursery;
            most = std::max(most, amount);
        }
        std::cout << vegetables << " cells of the dated rule and " << nursery
                  << " of the soil-moisture rule with irrigation in progress, at most " << most << " mm\n";
        ASSERT_GT(vegetables, 10);
        ASSERT_GT(nursery, 10);
        ASSERT_GT(most, 5.0);
    }
};
}  // namespace

// Fields taken out of the irrigation grid, the nursery's rule changed from
// its soil moisture to a date (5 mm on 20 May, less than a step of the old
// rule brought), and the nursery no longer irrigated: each warm start ends
// 0, says in one WARNING how much water in progress it dropped, and the
// balance of the two days closes. Before, each stopped the set-up with 71
// ("the cell has no irrigation type", "... mm, above the 5 mm a step of its
// rule can bring").
TEST_F(IrrigationChangeBetweenRuns, BalanceOfTheWarmStartAfterAChangeOfIrrigationCloses)
{
    ASSERT_NO_FATAL_FAILURE(FirstRun());
    const std::string grid = dir_.Read("grids/irrigation.asc");
    // the grid without the irrigated fields of its first 25 rows (after the header's six lines)
    std::string fewerFields;
    {
        const std::vector<std::string> lines = torvi_test::SplitLines(grid);
        for (std::size_t i = 0; i < lines.size(); ++i)
        {
            std::string line = lines[i];
            if (i >= 6 && i < 6 + 25)
                for (char& ch : line)
                    if (ch == '1' || ch == '2') ch = '0';
            fewerFields += line + "\n";
        }
    }
    const struct
    {
        const char* name;
        const char* nursery;  // its line of the irrigation table
        bool fewerFields;
        const char* warning;           // null: none
        const char* vegetables = "";   // their rule in place of the dates (empty: the dates)
        bool lessSurfaceWater = true;  // with the warning: less water taken off the streams
    } cases[] = {
        // the chain unchanged: no WARNING, and what the balance guide leaves
        // untraced on these days (the continuous run leaves the same)
        {"same", kNurseryFromTheStream, false, nullptr},
        {"fields", kNurseryFromTheStream, true,
         " cells without an irrigation type or with a rule that does not irrigate: "},
        {"dated", "2 nursery_wells 1 2 1.0 0.33 1 5 20 5", false,
         " cells of a dated rule with more in progress than a step of their schedule brings: "},
        {"off", "2 nursery_wells 0 2 1.0 0.33", false,
         " cells without an irrigation type or with a rule that does not irrigate: "},
        // the vegetables' 20 mm of 15 May is no irrigation in progress of a
        // root-zone moisture rule: dropped, the rule decides anew (before: it
        // went on as the new rule's amount, without WARNING)
        {"moisture", kNurseryFromTheStream, false,
         " cells of a soil-moisture or transpiration rule that was a dated rule (its amount of the last "
         "date): ",
         "1 vegetables 3 2 6 3.45\n", false},
    };
    const std::string warning =
        "irrigation: storage content file grids/storage.txt_0 holds irrigation in progress that the "
        "irrigation "
        "grid and table of this run do not continue as it was: ";
    double unchanged = 0.0, unchangedSurfaceWater = 0.0;
    for (const auto& c : cases)
    {
        dir_.Write("grids/irrigation.asc", c.fewerFields ? fewerFields : grid);
        ControlText text = DrySpring(16, 17, true, c.nursery);
        if (*c.vegetables) text.Replace(kVegetables, c.vegetables);
        const RunResult r = Run(text, c.name);
        ASSERT_EQ(r.exitStatus, 0) << c.name << "\n" << r.out;
        if (c.warning == nullptr)
            EXPECT_EQ(r.out.find(warning), std::string::npos) << c.name << "\n" << r.out;
        else
        {
            EXPECT_NE(r.out.find(warning), std::string::npos) << c.name << "\n" << r.out;
            EXPECT_NE(r.out.find(c.warning), std::string::npos) << c.name << "\n" << r.out;
            EXPECT_NE(r.out.find("The dropped water is not applied and not taken from its source (wells, "
                                 "reservoirs or streams): it enters neither the precipitation nor the tables "
                                 "irr_gw.stat and irr_sw.stat, so the water balance still closes"),
                      std::string::npos)
                << c.name << "\n"
                << r.out;
        }
        double input = 0.0, surfaceWater = 0.0;
        const double residual = WarmStartResidual("before", c.name, input, surfaceWater);
        EXPECT_GT(input, 0.5) << c.name;
        // the guide leaves 1.4e-4 mm of these two days untraced (the
        // aquifer's solver stops at head changes below 1 mm); a change of
        // irrigation adds nothing to it, while it takes 0.5 to 1.4 mm of
        // surface water off the fields
        EXPECT_NEAR(residual, 0.0, 3e-4) << c.name;
        if (c.warning == nullptr)
        {
            unchanged = residual;
            unchangedSurfaceWater = surfaceWater;
        }
        else if (c.lessSurfaceWater)
        {
            EXPECT_LT(surfaceWater, unchangedSurfaceWater - 0.4) << c.name;
        }
        EXPECT_NEAR(residual, unchanged, 2e-5) << c.name;
    }
    dir_.Write("grids/irrigation.asc", grid);
}

// An irrigation section that no run writes stops the warm start with 71,
// naming the file, the line and what it holds where something else was due.
TEST_F(IrrigationChangeBetweenRuns, DamagedIrrigationSectionStopsNamingTheLine)
{
    ASSERT_NO_FATAL_FAILURE(FirstRun());
    const std::string text = dir_.Read("grids/storage.txt_0");
    const std::vector<std::string> lines = torvi_test::SplitLines(text);
    std::size_t countLine = 0, firstCell = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        if (lines[i].find("(number of irrigated cells)") != std::string::npos) countLine = i;
        if (firstCell == 0 && lines[i].find("(row, column, irrigation in progress") != std::string::npos)
            firstCell = i;
    }
    ASSERT_GT(countLine, 0u);
    ASSERT_EQ(firstCell, countLine + 1);
    const long cells = std::stol(lines[countLine]);
    std::size_t end = firstCell;
    while (end < lines.size() && lines[end].find("(row, column, irrigation") != std::string::npos) ++end;
    ASSERT_EQ(static_cast<long>(end - firstCell), cells);
    const std::string cellLine = lines[firstCell];
    const std::string rest =
        cellLine.substr(cellLine.find('\t', cellLine.find('\t') + 1));  // after row, column
    const std::string at = "in grids/storage.txt_0, line ";
    const auto number = [](std::size_t i) { return std::to_string(i + 1); };
    // what follows the cells: the next section, or the end of the file
    std::size_t next = end;
    while (next < lines.size() && lines[next].find_first_not_of(" \t\r") == std::string::npos) ++next;
    const std::string after = next < lines.size()
                                  ? "the next section \"" + lines[next] + "\" on line " + number(next)
                                  : std::string("the end of the file");
    // the text after the first cell's row and column: amount, water, ratio and label
    const std::string label = rest.substr(rest.find('('));
    const struct
    {
        const char* name;
        std::size_t line;  // replaced by `with`
        std::string with;
        std::string message;
    } cases[] = {
        {"count one too high", countLine, std::to_string(cells + 1) + " (number of irrigated cells)",
         "number of irrigated cells: " + std::to_string(cells + 1) + " cells counted, but " +
             std::to_string(cells) + " cell lines follow before " + after + " " + at + number(countLine)},
        {"outside the catchment", firstCell, "1\t1" + rest,
         "irrigated cell 1: row 1, column 1 is no cell of the catchment " + at + number(firstCell)},
        {"listed twice", firstCell + 1, cellLine,
         "irrigated cell 2 of row " + cellLine.substr(0, cellLine.find('\t')) + ", column " +
             cellLine.substr(cellLine.find('\t') + 1,
                             cellLine.size() - rest.size() - cellLine.find('\t') - 1) +
             ": listed twice " + at + number(firstCell + 1)},
        {"negative", firstCell, cellLine.substr(0, cellLine.size() - rest.size()) + "\t-1\t0.3\t1" + label,
         ": -1, a negative amount " + at + number(firstCell)},
        {"not a number", firstCell,
         cellLine.substr(0, cellLine.size() - rest.size()) + "\tnan\t0.3\t1" + label,
         ": nan " + at + number(firstCell) + " is outside"},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> damaged = lines;
        damaged[c.line] = c.with;
        std::string file;
        for (const std::string& line : damaged) file += line + "\n";
        dir_.Write("grids/storage.txt_0", file);
        const RunResult r = Run(DrySpring(16, 16, true, kNurseryFromTheStream), "refused");
        EXPECT_EQ(r.exitStatus, 71) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find("(irrigation) error in storage file content reading "), std::string::npos)
            << c.name << "\n"
            << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << ": " << c.message << "\n" << r.out;
    }
}

// Irrigation switched off for a warm start while a stream still owes the
// fields water. The dry spring from 1 April to 26 May, both crops watered
// from the streams by their root-zone moisture, leaves subbasin 12's stream
// owing 0.048 mm (the earlier days leave none: the stream must fall dry in
// the last step). Then 27 and 28 May with only "[irrigation]" 1 -> 0: the
// owed water is taken from the stream as with irrigation on and no crop
// irrigated (reservoir 12 and the routed discharge the same), the water in
// progress is dropped with the WARNING, and the balance of the two days
// closes. Before, the section was not read with irrigation off: reservoir 12
// got 246.9 m3 more, water the first run had already put on the fields.
TEST_F(IrrigationChangeBetweenRuns, BalanceOfTheWarmStartWithIrrigationSwitchedOffWhileTheStreamsOweWater)
{
    const auto spring = [&](int startDay, int startMonth, int endDay, bool warm, const char* rules)
    {
        ControlText t = DrySpring(startDay, endDay, warm,
                                  std::string("2 nursery_wells ") + rules + " 1.0 0.33", startMonth);
        t.Replace(kVegetables, std::string("1 vegetables ") + rules + " 1.0 0.33\n");
        return t;
    };
    const RunResult first = Run(spring(1, 4, 26, false, "3 2"), "owing");
    ASSERT_EQ(first.exitStatus, 0) << first.out;
    ASSERT_NO_FATAL_FAILURE(TakeStatesFrom("owing"));
    double owed = 0.0;
    for (const std::string& line : torvi_test::SplitLines(dir_.Read("grids/storage.txt_0")))
        if (line.find("(subbasin and channel water owed") != std::string::npos)
            owed = std::max(owed, std::stod(line.substr(line.find('\t') + 1)));
    ASSERT_GT(owed, 0.01);  // mm

    // the reference: irrigation on, no crop irrigated (the owed water taken)
    const RunResult none = Run(spring(27, 5, 28, true, "0 2"), "none");
    ASSERT_EQ(none.exitStatus, 0) << none.out;
    ControlText off = spring(27, 5, 28, true, "3 2");
    off.Replace("1          irrigation on:", "0          irrigation on:");
    const RunResult r = Run(off, "off");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_NE(r.out.find(" cells while irrigation is switched off in this run: "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("it enters neither the precipitation nor any irrigation table, so the water balance "
                         "still closes; the channel water the streams owe is still taken from them"),
              std::string::npos)
        << r.out;
    for (const char* table : {"reservoir_12.out", "discharge.stat"})
    {
        const std::string a = dir_.Read(std::string("none/") + table),
                          b = dir_.Read(std::string("off/") + table);
        ASSERT_FALSE(b.empty()) << table;
        ExpectSameDatedRows(std::string("switched off: ") + table, a, b);
    }
    double input = 0.0, surfaceWater = 0.0;
    EXPECT_NEAR(WarmStartResidual("owing", "off", input, surfaceWater), 0.0, 3e-4);
    EXPECT_EQ(surfaceWater, 0.0);
}
