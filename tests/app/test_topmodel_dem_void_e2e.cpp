// Runs of torvi-topmodel on its example whose elevation model has a void in a
// cell that the zone grid computes, in a text grid and a binary grid of
// doubles: the set-up stops before the first step naming the cell and the
// remedy. (Before, the run ended 0 with -9999 m as the cell's elevation in
// the altitude regression and evapotranspiration.)
#include <gtest/gtest.h>

#include <string>

#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
TEST(TopmodelDemVoid, ACatchmentCellWithoutElevationIsRefusedInTextAndBinaryGrids)
{
    for (const bool binary : {false, true})
    {
        SCOPED_TRACE(binary ? "binary" : "text");
        ScratchDir dir;
        const ControlText control = torvi_test::CopyExampleOverTwoDays(dir, "example_topmodel.ctl");
        ASSERT_FALSE(control.Text().empty());
        const std::string text = torvi_test::WithCell(dir.Read("grids/dem.asc"), false, 0, "-9999");
        dir.Write("grids/dem.asc", binary ? torvi_test::BinaryGrid(text, true) : text);
        const RunResult r = torvi_test::RunControlOnOneThread(TORVI_TOPMODEL_EXE, dir, control);
        torvi_test::ExpectStopped(
            r, dir, 22,
            "elevation model dem.asc: the cell in row 1, column 12 has no elevation (nodata), but the "
            "zone grid zones.asc computes it; fill the void of the elevation model there, "
            "or leave the cell out of the zone grid");
    }
}
}  // namespace
