// The one test of a missing value, and the recognition of a binary grid
// header by its nodata value, with literal numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kernel/gridheader.h"
#include "kernel/nodata.h"

namespace
{
const double kInfinite = std::numeric_limits<double>::infinity();
const double kNotANumber = std::numeric_limits<double>::quiet_NaN();

// At or below the model's nodata value, or that value in float precision
// (half a float step at 9999 is 0.00049), is missing; above by more, or not
// a number, is not.
TEST(Nodata, IsMissingAtOrBelowTheModelsNodataValueAndWithinFloatRounding)
{
    struct Case
    {
        double v, modelNodata;
        bool missing;
    } cases[] = {
        {-9999, -9999, true},
        {-10000, -9999, true},
        {-9999.000001, -9999, true},
        {-1e300, -9999, true},
        {-kInfinite, -9999, true},
        {-9998.9999, -9999, true},  // -9999 in the digits of a float
        {-9998.9996, -9999, true},
        {-9998.9990, -9999, false},  // more than half a float step above
        {-9998, -9999, false},
        {0, -9999, false},
        {kNotANumber, -9999, false},
        {kInfinite, -9999, false},
        {-9999, -99999, false},  // data under a lower zone nodata
        {-99999, -99999, true},
        {-99998.999, -99999, true},
        {-99998.99, -99999, false},
        {-3.4028235e+38, -3.4028234663852886e+38, true},  // the float nodata of GIS programs
        {-3.4028234e+38, -3.4028234663852886e+38, true},
        {-3.40282e+38, -3.4028234663852886e+38, false},
        {-1.0000000001e39, -1e39, true},  // beyond the float range: at or below only
        {-0.9999999999e39, -1e39, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsMissing(c.v, c.modelNodata), c.missing) << c.v << " under " << c.modelNodata;
}

TEST(Nodata, AcceptedNodataValuesAreThoseOfEveryZoneGridTheModelRuns)
{
    for (const double v :
         {-9999.0, -9998.9999, -99999.0, -3.4028234663852886e+38, -1e300, -kInfinite, kNotANumber})
        EXPECT_TRUE(IsAcceptedNodataValue(v)) << v;
    for (const double v : {-9998.0, -1.0, 0.0, 1e30, kInfinite}) EXPECT_FALSE(IsAcceptedNodataValue(v)) << v;
}

// A header with nodata -9999 is a binary grid whatever its geometry (the
// geometry check names what does not fit); another accepted nodata value
// needs whole counts, finite corners and a positive cell size, so that the
// bytes of a float grid or of a text file are not taken for a double grid.
TEST(Nodata, BinaryHeaderIsRecognisedByItsNodataValueAndASoundGeometry)
{
    struct Case
    {
        double h[6];
        bool binary;
    } cases[] = {
        {{50, 40, 3512500, 5312500, 100, -9999}, true},
        {{0, 0, 0, 0, 0, -9999}, true},
        {{50, 40, 3512500, 5312500, 100, -99999}, true},
        {{50, 40, -3512500, -5312500, 0.5, -3.4028234663852886e+38}, true},
        {{50, 40, 3512500, 5312500, 100, -kInfinite}, true},
        {{50, 40, 3512500, 5312500, 100, -9998}, false},
        {{50, 40, 3512500, 5312500, 100, 0}, false},
        {{50.5, 40, 3512500, 5312500, 100, -99999}, false},
        {{50, 0, 3512500, 5312500, 100, -99999}, false},
        {{5e7, 40, 3512500, 5312500, 100, -99999}, false},
        {{50, 40, kNotANumber, 5312500, 100, -99999}, false},
        {{50, 40, 3512500, 5312500, 0, -99999}, false},
        {{50, 40, 3512500, 5312500, -100, -99999}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsBinaryGridHeader(c.h), c.binary) << c.h[0] << " " << c.h[5];
}
}  // namespace
