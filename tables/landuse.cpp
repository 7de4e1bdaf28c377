// Land-use record: accessors, day of year, the fix points shifted by altitude
// and start day, and the interpolation of the seasonal parameters in time.
#include "tables/landuse.h"

#include <algorithm>
#include <cmath>

#include "kernel/cellloop.h"
#include "kernel/modelobj.h"
#include "kernel/stringformat.h"
#include "kernel/valuerange.h"

namespace
{
// Error codes of the interpolation in time.
constexpr int kDayOfYearError = 150;
constexpr int kFixPointRangeError = 151;
constexpr int kAltitudeShiftError = 152;
// The days a shifted fix point may take: a day of the year, or the day
// before the year (0 and -1, the last fix point of the year before).
constexpr ValueRange kShiftedDayRange{-1.0, 366.0};
// Codes 153 and 154 belong to the monthly interpolation. Like 150 they are thrown without a log
// message, while 151 and 152 go through FatalFromAnyThread and follow a logged one.
constexpr int kMonthlyDayError = 153;
constexpr int kMonthlyMonthError = 154;

// Reference altitude of the altitude shift of the fix points (m).
constexpr double kReferenceAltitude = 400.0;

// Messages written from the interpolation operations may come from worker
// threads of a parallel cell loop: the whole chain is written inside the one
// unnamed critical section, the code is thrown afterwards.
template <class... Items>
[[noreturn]] void FatalFromAnyThread(DiagnosticsLog& log, int code, const Items&... items)
{
    LogFromAnyThread(log, items...);
    throw ModelError{code};
}

// Fixed-size working buffer for the shifted fix-point days of one call.
class DayBuffer
{
public:
    // Up to 32 values live inside the object, so a record with at most 31 fix points (N_ + 1
    // elements) needs no heap allocation on a call made per cell. The inline values start
    // uninitialised: ShiftInto must fill the buffer before anything reads it.
    explicit DayBuffer(int size)
    {
        if (size <= kInline)
        {
            p_ = inline_;
        }
        else
        {
            heap_.resize(static_cast<std::size_t>(size));
            p_ = heap_.data();
        }
    }
    // p_ may point into the object's own inline_ array. A copied pointer would still refer to the
    // source's array, so copying is ruled out.
    DayBuffer(const DayBuffer&) = delete;
    DayBuffer& operator=(const DayBuffer&) = delete;
    int* data() { return p_; }

private:
    static constexpr int kInline = 32;
    int inline_[kInline];
    std::vector<int> heap_;
    int* p_ = nullptr;
};
}  // namespace

// ---------------------------------------------------------------------------
// record

landuse_entry::landuse_entry() = default;

landuse_entry::landuse_entry(int code) : code_(code) {}

// Valid indices are 0 .. N_, limited further by the length actually stored. An index outside gives
// -1 here and 0.0 in GetAltDep instead of an error.
int landuse_entry::GetJulDay(int i) const
{
    if (i < 0 || i > N_ || static_cast<std::size_t>(i) >= JulDays_.size()) return -1;
    return JulDays_[static_cast<std::size_t>(i)];
}

double landuse_entry::GetAltDep(int i) const
{
    if (i < 0 || i > N_ || static_cast<std::size_t>(i) >= AltDep_.size()) return 0.0;
    return AltDep_[static_cast<std::size_t>(i)];
}

// Thresholds exist for kLanduseMethodDynPhen3 only. With another method, or an index outside the
// table, the result is -1.0, which the test F > 0 in FixPointValue would read as "not controlled
// by forcing".
double landuse_entry::GetForcingThreshold(int i) const
{
    if (method_ != kLanduseMethodDynPhen3 || i < 0 || i > N_ ||
        static_cast<std::size_t>(i) >= ForcingThreshold_.size())
        return -1.0;
    return ForcingThreshold_[static_cast<std::size_t>(i)];
}

// The first character is the highest bit: "10100000" gives 128 + 32 = 160. Characters other than
// '1' count as 0, a shorter text leaves the low bits at 0, and characters after the eighth are
// ignored.
int landuse_entry::MaskFromText(const std::string& text)
{
    int mask = 0;
    for (std::size_t p = 0; p < text.size() && p < 8; ++p)
        if (text[p] == '1') mask += 128 >> p;
    return mask;
}

// ---------------------------------------------------------------------------
// day of year and monthly values

int landuse_entry::FebruaryDays(int year) { return IsLeapYear(year) ? 29 : 28; }

// February comes from the year given, not from MonthLengths_. With a January of 31 days, 1 March
// is day 60 in a common year and day 61 in a leap year. The day is not compared with the length of
// its month; only the resulting sum must lie in 0 .. 366, else error 150.
int landuse_entry::DayOfYear(int day, int month, int year) const
{
    if (month < 1 || month > 12) throw ModelError{kDayOfYearError};
    int doy = day;
    for (int m = 1; m < month; ++m) doy += m == 2 ? FebruaryDays(year) : MonthLengths_[m];
    if (doy > 366 || doy < 0) throw ModelError{kDayOfYearError};
    return doy;
}

// Interpolates between two mid-month values. v needs 14 elements: 1 .. 12 are the months, and 0
// and 13 serve as the neighbours before January and after December, so that both ends of the year
// can be interpolated without a special case.
double landuse_entry::MonthlyValueAtDate(const std::vector<double>& v, int day, int month, int februaryDays)
{
    if (month < 1 || month > 12 || v.size() < 14) throw ModelError{kMonthlyMonthError};
    const int lengths[13] = {31, 31, februaryDays, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int lower, upper;
    double x;
    // From the 15th on, the month itself is the lower point and x is simply the day. On the 15th
    // the weights are 1 and 0; on 30 April, with L = 30, they are (30 + 15 - 30) / 30 = 0.5 and
    // (30 - 15) / 30 = 0.5.
    if (day >= 15)
    {
        lower = month;
        upper = month + 1;
        x = day;
    }
    else
    {
        lower = month - 1;
        upper = month;
        x = day + lengths[month - 1] - 1;
    }
    // Each monthly value belongs to the 15th of its month; the weights use the
    // length of the current month.
    const double L = lengths[month];
    // The two weights add up to 1 for any x, so equal neighbouring values are returned unchanged.
    return v[static_cast<std::size_t>(lower)] * (L + 15.0 - x) / L +
           v[static_cast<std::size_t>(upper)] * (x - 15.0) / L;
}

// Turns the day number back into a date by subtracting whole months, then interpolates as for a
// date. Day 60 becomes 1 March with februaryDays 28 (60 - 59) and 29 February with 29 (60 - 31),
// so februaryDays must match the year the day number was made for.
double landuse_entry::MonthlyValueAtDay(const std::vector<double>& v, int dayOfYear, int februaryDays)
{
    const int lengths[13] = {31, 31, februaryDays, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int t = dayOfYear;
    if (t > 365) t %= 365;  // day 366 counts as day 1
    int month = 1, sum = 0;
    while (month <= 12 && t > sum + lengths[month])
    {
        sum += lengths[month];
        ++month;
    }
    int day = t - sum;
    // Day 0 is taken as 1 January. It arises from t = 0 or from a larger multiple of 365 that the
    // remainder above has reduced to 0.
    if (day == 0) day = 1;
    // A negative day number passes the loop untouched and is stopped here with error 153.
    if (month < 1 || month > 12 || day < 0 || day > lengths[month]) throw ModelError{kMonthlyDayError};
    return MonthlyValueAtDate(v, day, month, februaryDays);
}

// ---------------------------------------------------------------------------
// fix points

// The day names the table entry and the values it came from: the fix point's
// day with its altitude shift, or the cell's start day for the start fix
// point of dynamic phenology (k) and the one after it.
void landuse_entry::ShiftedDayOutsideTheYear(DiagnosticsLog& log, int i, int k, double day, double startDay,
                                             double altitude) const
{
    // The branches follow the same order as the assignments in ShiftInto, so the text names the
    // rule that actually set the day. k = 0 means that no fix point depends on the start day.
    const std::size_t ui = static_cast<std::size_t>(i);
    std::string source;
    if (k > 0 && i == k)
        source = "the cell's start day " + ExactText(startDay) + " (start-day grid) for the start fix point";
    else if (k > 0 && i == k + 1)
        source = "the cell's start day " + ExactText(startDay) + " + JulDays " +
                 std::to_string(JulDays_[ui]) + " (days after the start)";
    else
        source = "JulDays " + std::to_string(JulDays_[ui]) + " + AltDep " + ExactText(AltDep_[ui]) +
                 " days per m x (altitude " + ExactText(altitude) + " m - " + ExactText(kReferenceAltitude) +
                 " m)";
    // This call throws, so ShiftInto never goes on to convert a day outside the range to int.
    FatalFromAnyThread(
        log, kAltitudeShiftError, "FATAL: \n---ERROR--\naltitude correction resulted in a Julian day of ",
        day, " for fix point ", i, " (JD should lie within ", kShiftedDayRange.Text(),
        ")\nin [landuse_table], land use ", code_, " (", name_, "), fix point ", i, ": ", source);
}

// Fills shifted[0 .. N_] for one cell, so the caller must supply N_ + 1 elements and have checked
// that N_ is positive and that JulDays_ is long enough. The index searches and interpolations
// below work on these days instead of JulDays_, apart from the n-factor and the cells with fix
// points of their own.
void landuse_entry::ShiftInto(DiagnosticsLog& log, double startDay, double altitude, int* shifted) const
{
    // The start fix point follows the cell's start day; the next one lies
    // its JulDays value in days after that start.
    const bool fromStartDay = method_ == kLanduseMethodDynPhen1 || method_ == kLanduseMethodDynPhen2 ||
                              method_ == kLanduseMethodDynPhen4;
    // The start fix point also governs the one after it, so it must have a successor:
    // StartFixPoint_ has to lie in 1 .. N_ - 1. Otherwise k = 0 and every fix point keeps its
    // altitude-shifted table day.
    const int k = fromStartDay && StartFixPoint_ >= 1 && StartFixPoint_ < N_ ? StartFixPoint_ : 0;
    for (int i = 1; i <= N_; ++i)
    {
        // the day, truncated toward zero, is checked before it becomes one:
        // a shift or a start day of more days than an int holds is none
        const std::size_t ui = static_cast<std::size_t>(i);
        // Example: JulDays 100 with AltDep 0.025 days per m gives 100 + trunc(12.5) = 112 at 900 m
        // and 100 + trunc(-2.5) = 98 at 300 m.
        double day = JulDays_[ui] + std::trunc(AltDep_[ui] * (altitude - kReferenceAltitude));
        if (k > 0 && i == k) day = std::trunc(startDay);
        // These two assignments replace the altitude shift rather than add to it. With a start day
        // of 110 and a JulDays value of 30, fix point k lies on day 110 and k + 1 on day 140.
        if (k > 0 && i == k + 1) day = std::trunc(startDay) + JulDays_[ui];
        if (!kShiftedDayRange.Holds(day)) ShiftedDayOutsideTheYear(log, i, k, day, startDay, altitude);
        shifted[i] = static_cast<int>(day);
    }
    // Element 0 is the lower end of the interval that crosses the turn of the year: the last table
    // day moved back 366 days, for example 350 becomes -16. It is taken from JulDays_, not from
    // shifted[N_].
    shifted[0] = JulDays_[static_cast<std::size_t>(N_)] - 366;
}

void landuse_entry::ShiftFixPointDays(DiagnosticsLog& log, int startDay, double altitude,
                                      std::vector<int>& shifted) const
{
    // The vector has N_ + 1 elements whatever follows. Without fix points, or with too few days in
    // the table, the caller gets zeros and no error.
    shifted.assign(static_cast<std::size_t>(N_) + 1, 0);
    if (N_ <= 0 || JulDays_.size() < shifted.size()) return;
    ShiftInto(log, startDay, altitude, shifted.data());
}

// Finds the fix point that closes the interval containing t; a day equal to a fix point belongs to
// the interval ending there. With days 100, 150 and 300, t = 120 and t = 150 give 2, and t = 310
// gives 4, that is N_ + 1 for "after the last". A negative day ends the search as if it had been
// reached.
int landuse_entry::FixPointIndexShifted(DiagnosticsLog& log, int t, const int* shifted) const
{
    int i;
    if (N_ <= 0 || t <= shifted[1] || shifted[1] < 0)
    {
        i = 1;
    }
    else
    {
        i = N_ + 1;
        for (int k = 2; k <= N_; ++k)
            if (shifted[k] >= t || shifted[k] < 0)
            {
                i = k;
                break;
            }
    }
    if (i < 1 || i > N_ + 1)
        FatalFromAnyThread(log, kFixPointRangeError, "FATAL: Julian-day-fixpoint at ", i,
                           " is outside of the allowed range of ", 1, " to ", N_ + 1);
    return i;
}

// Returns the index without wrapping, so N_ + 1 is a possible result here. Interpolating callers
// use WrappedFixPoint instead, because N_ + 1 has no element in the tables.
int landuse_entry::FixPointIndex(DiagnosticsLog& log, int dayOfYear, int startDay, double altitude) const
{
    if (N_ <= 0 || JulDays_.size() < static_cast<std::size_t>(N_) + 1) return 1;
    DayBuffer shifted(N_ + 1);
    ShiftInto(log, startDay, altitude, shifted.data());
    return FixPointIndexShifted(log, dayOfYear, shifted.data());
}

// The index and the day must be changed together, which is why t is a reference. With shifted[0] =
// -16 and a last fix point at 350, day 360 becomes -6 with i = 1 and so lies between elements 0
// and 1. Callers pass a copy when they still need the original day.
int landuse_entry::WrappedFixPoint(DiagnosticsLog& log, int& t, const int* shifted) const
{
    int i = FixPointIndexShifted(log, t, shifted);
    if (i == N_ + 1)
    {
        // after the last fix point: the interval from the last fix point of the
        // year (element 0, one year back) to the first one
        t -= 366;
        i = 1;
    }
    return i;
}

// Without start-day grids, or with a method that does not use them, the start day is -1. That
// value is inside kShiftedDayRange, so ShiftInto accepts it, and the index search treats a fix
// point at -1 as the end of its search.
double landuse_entry::StartDayOfCell(int layer, int row, int column) const
{
    if ((method_ == kLanduseMethodDynPhen1 || method_ == kLanduseMethodDynPhen2 ||
         method_ == kLanduseMethodDynPhen4) &&
        startDayGrids_)
        return startDayGrids_[layer][row][column];
    return -1.0;
}

// Both the method and an allocated stack are required. kLanduseMethodDynPhen4 without a stack
// falls back to the shifted table days and the start-day grid.
bool landuse_entry::UsesCellFixPoints() const
{
    return (method_ == kLanduseMethodDynPhen3 || method_ == kLanduseMethodDynPhen4) && fixPointStack_;
}

// Unlike FixPointIndexShifted, a day equal to a fix point already belongs to the next interval:
// with days 100, 150 and 300, t = 150 gives 3. The result never exceeds N_ (or 1 when N_ is
// smaller), so there is no wrap, and a day of 0 or less ends the search.
int landuse_entry::CellFixPointIndex(const double* D, int t) const
{
    if (t < D[1] || N_ <= 1 || D[1] <= 0) return 1;
    int i = 2;
    while (!(t < D[i] || i >= N_ || D[i] <= 0)) ++i;
    return i;
}

// Common evaluation of the seasonal parameters. It takes one of three routes: the forcing sum of
// the cell, the cell's own fix-point days, or the table days shifted for altitude and start day. v
// is indexed like the fix points, with element 0 as the lower end of the first interval; a table
// that is too short yields 0.0.
double landuse_entry::FixPointValue(DiagnosticsLog& log, const std::vector<double>& v, int t, int layer,
                                    int row, int column, double altitude) const
{
    if (N_ <= 0 || v.size() < static_cast<std::size_t>(N_) + 1 ||
        JulDays_.size() < static_cast<std::size_t>(N_) + 1)
        return 0.0;
    if (UsesCellFixPoints())
    {
        // The cell's own fix-point days, kept by dynamic phenology; D[0] is the
        // lower bound of the forcing of the current stage.
        const double* D = fixPointStack_[layer][row][column];
        const int i = CellFixPointIndex(D, t);
        const std::size_t ui = static_cast<std::size_t>(i);
        if (method_ == kLanduseMethodDynPhen3 && ForcingThreshold_.size() > ui)
        {
            const double F = ForcingThreshold_[ui];
            if (F > 0)
            {
                // forcing-controlled stage: the value follows the forcing sum
                const double S = forcingSumGrids_ ? forcingSumGrids_[layer][row][column] : 0.0;
                // An interval of zero width would divide by zero below, so the value at its
                // beginning is returned.
                if (F == D[0]) return v[ui - 1];
                // Example: with D[0] = 100, F = 300 and a forcing sum S = 150, the weights are 150
                // / 200 = 0.75 for the previous value and 50 / 200 = 0.25 for the next.
                return v[ui - 1] * (F - S) / (F - D[0]) + v[ui] * (S - D[0]) / (F - D[0]);
            }
        }
        return LinearInterpolate(t, D[i - 1], v[ui - 1], D[i], v[ui]);
    }

    const double startDay = StartDayOfCell(layer, row, column);
    DayBuffer buffer(N_ + 1);
    int* shifted = buffer.data();
    ShiftInto(log, startDay, altitude, shifted);
    int tt = t;
    const int i = WrappedFixPoint(log, tt, shifted);
    const std::size_t ui = static_cast<std::size_t>(i);
    // ShiftInto has put the start fix point on the cell's start day, so this index means that the
    // start has not been passed. Interpolating would let the parameter drift towards its next
    // value before growth begins in this cell.
    if ((method_ == kLanduseMethodDynPhen1 || method_ == kLanduseMethodDynPhen2) && i == StartFixPoint_)
        return v[ui - 1];  // held until the cell's start day
    return LinearInterpolate(tt, shifted[i - 1], v[ui - 1], shifted[i], v[ui]);
}

// With kLanduseMethodOneLine, v holds monthly values and the cell and altitude play no part. With
// the other methods v holds one value per fix point and februaryDays is not used.
double landuse_entry::ResistanceValue(DiagnosticsLog& log, const std::vector<double>& v, int t, int layer,
                                      int row, int column, double altitude, int februaryDays) const
{
    if (method_ == kLanduseMethodOneLine) return MonthlyValueAtDay(v, t, februaryDays);
    return FixPointValue(log, v, t, layer, row, column, altitude);
}

double landuse_entry::ResistanceAtDate(DiagnosticsLog& log, const std::vector<double>& v, int day, int month,
                                       int year, int layer, double altitude, int row, int column) const
{
    // Checked before DayOfYear so that a wrong month is reported with the code of the monthly
    // values, 154, and not with 150.
    if (method_ == kLanduseMethodOneLine && (month < 1 || month > 12)) throw ModelError{kMonthlyMonthError};
    const int t = DayOfYear(day, month, year);
    return ResistanceValue(log, v, t, layer, row, column, altitude, FebruaryDays(year));
}

// ---------------------------------------------------------------------------
// the interpolation family

double landuse_entry::CanopyResistanceAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                             double altitude, int row, int column) const
{
    return ResistanceAtDate(log, rsc_, day, month, year, layer, altitude, row, column);
}

// A day number alone does not tell whether the year is a leap year, so callers of the day variants
// of the resistances supply the February length. The date variants derive it from the year.
double landuse_entry::CanopyResistanceAtDay(DiagnosticsLog& log, int t, int layer, int row, int column,
                                            double altitude, int februaryDays) const
{
    return ResistanceValue(log, rsc_, t, layer, row, column, altitude, februaryDays);
}

double landuse_entry::InterceptionResistanceAtDate(DiagnosticsLog& log, int day, int month, int year,
                                                   int layer, double altitude, int row, int column) const
{
    return ResistanceAtDate(log, rs_interception_, day, month, year, layer, altitude, row, column);
}

double landuse_entry::InterceptionResistanceAtDay(DiagnosticsLog& log, int t, int layer, int row, int column,
                                                  double altitude, int februaryDays) const
{
    return ResistanceValue(log, rs_interception_, t, layer, row, column, altitude, februaryDays);
}

double landuse_entry::EvaporationResistanceAtDate(DiagnosticsLog& log, int day, int month, int year,
                                                  int layer, double altitude, int row, int column) const
{
    return ResistanceAtDate(log, rs_evaporation_, day, month, year, layer, altitude, row, column);
}

double landuse_entry::EvaporationResistanceAtDay(DiagnosticsLog& log, int t, int layer, int row, int column,
                                                 double altitude, int februaryDays) const
{
    return ResistanceValue(log, rs_evaporation_, t, layer, row, column, altitude, februaryDays);
}

double landuse_entry::RoughnessLengthAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                            double altitude, int row, int column) const
{
    return RoughnessLengthAtDay(log, DayOfYear(day, month, year), layer, row, column, altitude);
}

// From here on the parameters are evaluated by fix points with every method, kLanduseMethodOneLine
// included. That is why these day variants take no February length.
double landuse_entry::RoughnessLengthAtDay(DiagnosticsLog& log, int t, int layer, int row, int column,
                                           double altitude) const
{
    return FixPointValue(log, Z0_, t, layer, row, column, altitude);
}

double landuse_entry::LAIAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double altitude,
                                int row, int column) const
{
    return LAIAtDay(log, DayOfYear(day, month, year), layer, row, column, altitude);
}

double landuse_entry::LAIAtDay(DiagnosticsLog& log, int t, int layer, int row, int column,
                               double altitude) const
{
    return FixPointValue(log, LAI_, t, layer, row, column, altitude);
}

double landuse_entry::VegetationCoverAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                            double altitude, int row, int column) const
{
    return VegetationCoverAtDay(log, DayOfYear(day, month, year), layer, row, column, altitude);
}

double landuse_entry::VegetationCoverAtDay(DiagnosticsLog& log, int t, int layer, int row, int column,
                                           double altitude) const
{
    return FixPointValue(log, VCF_, t, layer, row, column, altitude);
}

double landuse_entry::RootDepthAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                      double altitude, int row, int column) const
{
    // The date is converted before the try block of RootDepthAtDay is entered, so an invalid date
    // raises error 150 without the cell's coordinates in the log.
    return RootDepthAtDay(log, DayOfYear(day, month, year), layer, row, column, altitude);
}

double landuse_entry::RootDepthAtDay(DiagnosticsLog& log, int t, int layer, int row, int column,
                                     double altitude) const
{
    try
    {
        return FixPointValue(log, RootDepth_, t, layer, row, column, altitude);
    }
    catch (const ModelError&)
    {
        // name the cell whose root depth could not be evaluated
        LogFromAnyThread(log, "FATAL: Coordinates: i=", row, ", j=", column, "\nLayer=", layer,
                         "\nAltitude=", altitude, "m\nJulday=", t, "\nLanduse Code=", code_,
                         "\nTStart=", TStart_);
        // Rethrows the same exception, so the caller sees the original error code. A detailed
        // message from the fix-point code, if there was one, is already in the log ahead of the
        // coordinates.
        throw;
    }
}

double landuse_entry::AlbedoAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                   double altitude, int row, int column) const
{
    return AlbedoAtDay(log, DayOfYear(day, month, year), layer, row, column, altitude);
}

double landuse_entry::AlbedoAtDay(DiagnosticsLog& log, int t, int layer, int row, int column,
                                  double altitude) const
{
    return FixPointValue(log, Albedo_, t, layer, row, column, altitude);
}

double landuse_entry::SR_StemDiameterAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                            double altitude, int row, int column) const
{
    return SR_StemDiameterAtDay(log, DayOfYear(day, month, year), layer, row, column, altitude);
}

double landuse_entry::SR_StemDiameterAtDay(DiagnosticsLog& log, int t, int layer, int row, int column,
                                           double altitude) const
{
    return FixPointValue(log, SR_StemDiameter_, t, layer, row, column, altitude);
}

double landuse_entry::SR_ResidCovrgAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                          double altitude, int row, int column) const
{
    return SR_ResidCovrgAtDay(log, DayOfYear(day, month, year), layer, row, column, altitude);
}

double landuse_entry::SR_ResidCovrgAtDay(DiagnosticsLog& log, int t, int layer, int row, int column,
                                         double altitude) const
{
    return FixPointValue(log, SR_ResidCovrg_, t, layer, row, column, altitude);
}

double landuse_entry::NFactorAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                    double altitude, int row, int column) const
{
    return NFactorAtDay(log, DayOfYear(day, month, year), layer, row, column, altitude);
}

// The cell arguments are unnamed because they have no influence; they keep the signature in line
// with the other parameters. Without usable fix points the result is element 0 of the n-factors,
// or -9999.9 when there are none.
double landuse_entry::NFactorAtDay(DiagnosticsLog& log, int t, int /*layer*/, int /*row*/, int /*column*/,
                                   double /*altitude*/) const
{
    // The n-factor follows the fix-point days as written: no altitude shift,
    // no start day, no hold.
    if (N_ <= 0 || NFactor_.size() < static_cast<std::size_t>(N_) + 1 ||
        JulDays_.size() < static_cast<std::size_t>(N_) + 1)
        return NFactor_.empty() ? -9999.9 : NFactor_[0];
    const std::vector<int>& jd = JulDays_;
    int i;
    if (t <= jd[1] || jd[1] < 0)
    {
        i = 1;
    }
    else
    {
        i = N_ + 1;
        for (int k = 2; k <= N_; ++k)
            if (jd[static_cast<std::size_t>(k)] >= t || jd[static_cast<std::size_t>(k)] < 0)
            {
                i = k;
                break;
            }
        // Past the last fix point the day moves back one year, as in WrappedFixPoint.
        if (i == N_ + 1)
        {
            t -= 366;
            i = 1;
        }
    }
    if (i < 1 || i > N_ + 1)
        FatalFromAnyThread(log, kFixPointRangeError, "FATAL: Julian-day-fixpoint for n-factor at ", i,
                           " is outside of the allowed range of ", 1, " to ", N_ + 1);
    const std::size_t ui = static_cast<std::size_t>(i);
    // For i = 1 the lower end is element 0 of both tables, used as stored. Nothing here derives it
    // from the last fix point as ShiftInto does, so JulDays_[0] must already hold a day before the
    // first one.
    return LinearInterpolate(t, jd[ui - 1], NFactor_[ui - 1], jd[ui], NFactor_[ui]);
}

double landuse_entry::VegetationStartAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                            double altitude, int row, int column) const
{
    return VegetationStartAtDay(log, DayOfYear(day, month, year), layer, row, column, altitude);
}

// Returns the day itself as a marker when the vegetation period for the balance applies, -1.0 when
// it does not, and 0.0 when no start fix point is set (b = 0).
double landuse_entry::VegetationStartAtDay(DiagnosticsLog& log, int t, int layer, int row, int column,
                                           double altitude) const
{
    const int b = StartVegetationPeriodForBalance_;
    const int e = StopVegetationPeriodForBalance_;
    if (b == 0) return 0.0;
    if (N_ <= 0 || JulDays_.size() < static_cast<std::size_t>(N_) + 1) return -1.0;
    if (UsesCellFixPoints())
    {
        const double* D = fixPointStack_[layer][row][column];
        // The closing fix point minus one is the last one passed; 0 stands for "before the first".
        const int i = (t < D[1] || N_ <= 1 || D[1] <= 0) ? 0 : CellFixPointIndex(D, t) - 1;
        // With b = 2 and e = 4, the day is returned while fix point 2 or 3 is the last one passed.
        // A stop numbered below the start sets no upper limit.
        return (i >= b && (i < e || e < b)) ? t : -1.0;
    }
    DayBuffer buffer(N_ + 1);
    int* shifted = buffer.data();
    ShiftInto(log, StartDayOfCell(layer, row, column), altitude, shifted);
    int tt = t;
    // i closes the interval, so tt normally does not exceed shifted[i] and the test tt >=
    // shifted[i] holds only on equality. A wrapped day is negative and cannot meet a positive
    // fix-point day.
    const int i = WrappedFixPoint(log, tt, shifted);
    // only on the day of a fix point numbered from b onward (before the stop)
    if (i >= b && (i < e || e < b) && shifted[i] > 0 && tt >= shifted[i]) return t;
    return -1.0;
}

double landuse_entry::VegetationStopAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                           double altitude, int row, int column) const
{
    return VegetationStopAtDay(log, DayOfYear(day, month, year), layer, row, column, altitude);
}

// Mirrors VegetationStartAtDay, but reports only the day of the stop fix point itself: t on that
// day, -1.0 on others, and 0.0 when no stop is set (e = 0).
double landuse_entry::VegetationStopAtDay(DiagnosticsLog& log, int t, int layer, int row, int column,
                                          double altitude) const
{
    const int e = StopVegetationPeriodForBalance_;
    if (e == 0) return 0.0;
    if (N_ <= 0 || JulDays_.size() < static_cast<std::size_t>(N_) + 1) return -1.0;
    if (UsesCellFixPoints())
    {
        const double* D = fixPointStack_[layer][row][column];
        if (t < D[1] || N_ <= 1 || D[1] <= 0) return -1.0;
        const int i = CellFixPointIndex(D, t) - 1;
        // On day D[e] itself CellFixPointIndex has already moved on to e + 1, so for e below N_
        // the index minus one is e. D[e] is read only after i == e holds, which keeps a stop
        // number beyond the table from being used as an index.
        return (i == e && t == D[e]) ? t : -1.0;
    }
    DayBuffer buffer(N_ + 1);
    int* shifted = buffer.data();
    ShiftInto(log, StartDayOfCell(layer, row, column), altitude, shifted);
    int tt = t;
    const int i = WrappedFixPoint(log, tt, shifted);
    // The range of e is tested before shifted[e] is read, and the original t is compared, not the
    // wrapped day.
    if (i == e && e >= 1 && e <= N_ && t == shifted[e]) return t;
    return -1.0;
}

// Record 0 carries the number of land uses in its code, so the loop covers records 1 .. N. A null
// table gives 0.0, which is also the lower limit of the result, since the maximum starts there.
double DeepestRootDepth(const landuse_entry* table)
{
    double deepest = 0.0;
    for (int i = 1; table && i <= table[0].GetLanduseCode(); ++i)
        for (double depth : table[i].GetRootDepths()) deepest = std::max(deepest, depth);
    return deepest;
}
