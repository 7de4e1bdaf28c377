// Values shared by the lateral flow tests.
#pragma once

namespace lateraltest
{
// The no-data value of the test grids.
inline constexpr double kNodata = -9999.0;
}  // namespace lateraltest
