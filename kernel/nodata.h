// The nodata value of grids and time series, and the test of a missing value.
//
// `IsMissing` is the test for a value that is data (a cell of an input or
// state grid, a stack level, a station value): a nan is data to it, a fault
// the module's checks report. The ordered comparison `code > nodata` is kept
// where a code or table index the model fills itself (exactly the nodata
// value where a cell has none) is about to pick its entry, and for a cell's
// own geometry with a neutral fallback: both tests answer alike for every
// number such a grid holds, and the comparison also takes a nan as no value,
// which must never become an index (docs/writing-a-module.md, "Missing
// values").
//
// The model's nodata value is the zone grid's (-9999 unless the zone grid
// declares a lower one). A value is missing when it lies at or below the
// model's nodata value, or within the rounding of a 32-bit float above it
// (-9998.9999 is -9999 printed with the digits of a float): GIS programs keep
// rasters as floats, and a difference that small never tells data from a
// nodata sentinel. Every grid read from a file holds exactly the model's
// nodata value in its missing cells (the grid reader applies this test), so
// a module's test gives the same answer for a grid read and a grid computed.
#pragma once

namespace nodata
{
// Largest magnitude that rounds to a finite float: the largest float and
// half its last step. Values beyond it compare exactly only.
constexpr double kFloatRoundingLimit = 0x1.ffffffp+127;

// `v` and `w` are the same value in the precision of a 32-bit float.
inline bool SameInFloat(double v, double w)
{
    const double av = v < 0 ? -v : v;
    const double aw = w < 0 ? -w : w;
    return av < kFloatRoundingLimit && aw < kFloatRoundingLimit &&
           static_cast<float>(v) == static_cast<float>(w);
}
}  // namespace nodata

// The nodata value of the model's grids and time series when the zone grid
// declares -9999 (or a value that runs as -9999).
constexpr double kNodata = -9999.0;

// The one test of a missing value: at or below the model's nodata value
// `modelNodata`, or the same value in float precision. Not a number is not
// missing here (a grid reader maps a declared nan before; anywhere else a nan
// is an error to be reported, not a gap to be skipped).
inline bool IsMissing(double v, double modelNodata)
{
    if (v <= modelNodata) return true;
    // A value above it by more than twice a float's rounding (2^-22 of its
    // size) is data: the common case, decided without the float conversions.
    const double size = modelNodata < 0 ? -modelNodata : modelNodata;
    if (size > 0 && v - modelNodata > size * 0x1p-22) return false;
    return nodata::SameInFloat(v, modelNodata);
}

// A nodata value that some zone grid the model accepts declares, and so the
// nodata value a grid or stack the model writes carries: -9999 or below
// (-99999, the float nodata of GIS programs, -inf; -9999 in the digits of a
// float too), or not a number.
inline bool IsAcceptedNodataValue(double v) { return IsMissing(v, ::kNodata) || v != v; }
