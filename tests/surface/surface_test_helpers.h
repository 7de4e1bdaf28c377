// Small helpers shared by the land-surface tests that need no module fixture.
#pragma once

namespace surfacetest
{
// The nodata value of the grids and layer stacks the surface parts read.
inline constexpr double ND = -9999.0;
}  // namespace surfacetest
