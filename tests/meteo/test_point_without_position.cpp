// A point known by its elevation alone (the samples of the precipitation
// correction of a regression) has no position: the positional methods answer
// with the mean of the valid stations, the lapse-rate method with the mean of
// every valid station moved to the elevation, and none of them measures a
// distance to (-9999, -9999) m.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "meteo/idw.h"
#include "meteo/meteoint.h"
#include "module_fixture.h"
#include "testutil.h"

namespace pointwithoutposition
{
namespace
{
class ElevationOnlyPoint : public torvi_test::ModuleTest
{
protected:
    ElevationOnlyPoint()
    {
        AddGrid("elevation", 500.0);
        AddGrid("RelCellArea", 1.0);
        AddGrid("CoordX", 1200.0);
        AddGrid("CoordY", 2200.0);
        setup_.start = StepDate{24, 1, 1, 2001};
        setup_.end = StepDate{24, 2, 1, 2001};
    }
    // Three stations, the third without a value on 1 January: -5 at 400 m
    // near the grid's lower-left corner, 5 at 800 m 580 m north-east.
    std::string TemperatureSection(int method, const std::string& methodLine)
    {
        const std::string path = scratch_.Write("t.dat",
                                                "title\nYY MM DD HH 400 800 600\nYY MM DD HH 1000 1500 1200\n"
                                                "YY MM DD HH 2000 2300 2100\nnames\n2001 1 1 24 -5 5 -9999\n"
                                                "2001 1 2 24 1 2 3\n");
        return std::to_string(method) + "\n" + path + " AdditionalColumns=0\n" + methodLine +
               "\nres.asc\n0\n1.0\nnone 0\n999\n2.0\n0.5\n50000\n0\n1\n-1e6\n-1e6\n1e6\n1e6\n0\n";
    }
    int error_ = 0;
};
}  // namespace

TEST_F(ElevationOnlyPoint, PositionalMethodsAnswerWithTheMeanOfTheValidStations)
{
    const struct
    {
        int method;
        const char* line;
        double at1000m;  // the answer at 1000 m
    } cases[] = {
        {1, "none", 0.0},  // (-5 + 5) / 2, the station without a value left out
        {4, "none", 0.0},
        // (-5 - 0.01 * 600) and (5 - 0.01 * 200): both moved to 1000 m
        {12, "-0.01", -4.0},
        // below an inversion at 700 m -0.01, above it +0.002:
        // -5 - 3 + 0.6 = -7.4 and 5 + 0.4 = 5.4
        {12, "-0.01 700 0.002", -1.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.method) + " " + c.line);
        control_.clear();
        Section("temperature", TemperatureSection(c.method, c.line));
        std::unique_ptr<meteointerpol> input;
        ASSERT_EQ(torvi_test::CodeOf(
                      [&] { input = std::make_unique<meteointerpol>(&error_, setup_, "temperature", 20); }),
                  0)
            << Screen();
        std::vector<double> work(8, 0.0);
        EXPECT_NEAR(input->InterpolateAtElevation(work.data(), 1000.0), c.at1000m, 1e-12);
        // a point at (-9999, -9999) m is a position like any other: the
        // nearest station there is the first
        if (c.method == 4)
        {
            EXPECT_EQ(input->InterpolateAtPoint(work.data(), -9999.0, -9999.0, 1000.0), -5.0);
        }
        input->Release();
    }
}

TEST(StationMeans, NoValidStationGivesNoValue)
{
    const double x[] = {0, 1, 2}, y[] = {0, 1, 2}, z[] = {0, 100, 200}, v[] = {0, -2000, -1500};
    const StationView s{2, x, y, z, v};
    EXPECT_EQ(MeanOfValidStations(s, 999.0), -1000.0);
    EXPECT_EQ(MeanLapseValue(s, 50.0, -0.01, -9999.0, -9999.0, false, 999.0), -1000.0);
    const double rain[] = {0, 0.0, 4.0};
    const StationView p{2, x, y, z, rain};
    // P-type: no rain stays no rain at every elevation
    EXPECT_DOUBLE_EQ(MeanLapseValue(p, 300.0, 0.01, -9999.0, -9999.0, true, 999.0), (0.0 + 5.0) / 2.0);
}
}  // namespace pointwithoutposition
