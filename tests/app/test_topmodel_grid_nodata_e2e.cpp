// Runs of torvi-topmodel on the example (its first days) whose topographic
// index grid (fill code 1: a missing catchment cell takes its nearest
// neighbour's value) has catchment cells written below its declared nodata
// value, or next to it within float rounding, in text and in a binary grid
// of doubles: they are missing, and the run equals the one whose cells
// hold -9999. (Before, -10000 and -9999.000001 were read as indices and the
// set-up refused them as outside -100 .. 100.)
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
// The grid `grid` with its first `count` catchment cells (those whose zone
// grid cell is not -9999) written `value`; the header and the other cells
// kept as they are.
std::string WithCatchmentCells(const std::string& grid, const std::string& zones, const std::string& value,
                               int count)
{
    const auto cells = [](const std::string& text)
    {
        std::istringstream in(text);
        std::string line, word;
        for (int i = 0; i < 6; ++i) std::getline(in, line);
        std::vector<std::string> words;
        while (in >> word) words.push_back(word);
        return words;
    };
    const std::vector<std::string> zoneCells = cells(zones);
    std::vector<std::string> gridCells = cells(grid);
    for (std::size_t i = 0; i < zoneCells.size() && i < gridCells.size() && count > 0; ++i)
        if (zoneCells[i] != "-9999")
        {
            gridCells[i] = value;
            --count;
        }
    std::istringstream in(grid);
    std::string out, line;
    for (int i = 0; i < 6 && std::getline(in, line); ++i) out += line + "\n";
    for (std::size_t i = 0; i < gridCells.size(); ++i)
        out += gridCells[i] + (i + 1 < gridCells.size() ? "\t" : "\n");
    return out;
}

TEST(TopmodelGridNodata, TopographicIndexCellsAtOrBelowNodataAreMissingInTextAndBinaryGrids)
{
    ScratchDir dir;
    const ControlText control = torvi_test::CopyExampleOverTwoDays(dir, "example_topmodel.ctl");
    ASSERT_FALSE(control.Text().empty());
    const std::string zones = dir.Read("grids/zones.asc");
    const std::string shipped = dir.Read("grids/topo_index.asc");
    const struct
    {
        const char* cell;
        bool binary;
        const char* out;
    } cases[] = {
        {"-9999", false, "declared"},  // the reference: the grid's declared nodata value
        {"-10000", false, "text_below"},
        {"-9999.000001", false, "text_near"},
        {"-10000", true, "double_below"},
        {"-9999.000001", true, "double_near"},
        {"-9998.9999", true, "double_float_digits"},
    };
    std::string reference;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.out);
        const std::string text = WithCatchmentCells(shipped, zones, c.cell, 40);
        dir.Write("grids/topo_index.asc", c.binary ? torvi_test::BinaryGrid(text, true) : text);
        const RunResult r = torvi_test::RunControlOnOneThread(TORVI_TOPMODEL_EXE, dir, control);
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        const std::string discharge = dir.Read("output/discharge.stat");
        ASSERT_FALSE(discharge.empty());
        if (reference.empty())
            reference = discharge;
        else
            EXPECT_EQ(discharge, reference);
    }
}
}  // namespace
