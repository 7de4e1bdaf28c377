// Dynamic phenology of one cell: forcing and chilling units, the start day,
// the per-cell fix-point list and leaf fall.
#include "tables/phenology.h"

#include <cmath>

#include "kernel/modelobj.h"

namespace
{
// A list value at or below this marks a fix point beyond the land use's own.
constexpr double kEmptyMark = -9998.0;

// Scheme 1 also runs for entries of other methods while their phenology is active, so this test
// decides whether a start found there may move list stages too.
bool HasCellList(const landuse_entry& e)
{
    return e.GetMethod() == kLanduseMethodDynPhen3 || e.GetMethod() == kLanduseMethodDynPhen4;
}

// Fix-point days of the entry as written (reset of the cell's list).
void ResetList(const landuse_entry& e, double* p, int t, bool forcingControlled)
{
    // p[0] is left as it is; only the stage days 1..n are rewritten.
    const int n = e.GetFixPointCount();
    for (int m = 1; m <= n; ++m)
    {
        const int jd = e.GetJulDay(m);
        // a stage controlled by forcing waits for its threshold until its day
        if (forcingControlled && e.GetForcingThreshold(m) >= 0 && t < jd)
            p[m] = -1;
        else
            p[m] = jd;
    }
}
}  // namespace

double ForcingUnit(double tm, double b)
{
    if (tm <= b) return 0.0;
    // Half the maximum, 14.2, is reached at tm = b + 18.4. Just above b the unit is already about
    // 0.9, so it jumps there instead of rising from 0.
    return 28.4 / (1.0 + std::exp(-0.185 * (tm - b - 18.4)));
}

double ChillingUnit(double tm, double tbc, double offset1, double offset2)
{
    if (tm <= offset1) return 0.0;
    // The tests also keep both divisors from being zero: this line is reached only with offset1 <
    // tm <= tbc, the next needs tbc < tm < offset2. With 0, 5 and 10 for offset1, tbc and offset2,
    // tm = 2 and tm = 8 both give 0.4.
    if (tm <= tbc && tm < offset2) return (tm - offset1) / (tbc - offset1);
    if (tbc < tm && tm < offset2) return (tm - offset2) / (tbc - offset2);
    return 0.0;
}

double ForcingMultiplier(bool haveSuction, double suction, double hReduDry, double stressFactor)
{
    if (stressFactor <= 0.0) return 1.0;
    double g = 0.0;
    // The comparison with 150 prevents a division by zero. For hReduDry = 50, suction 100 and
    // stress factor 0.4, g is 0.5 and the multiplier 1.2.
    if (haveSuction && suction >= hReduDry && 150.0 != hReduDry)
        g = (suction - hReduDry) / (150.0 - hReduDry);
    return g * stressFactor + 1.0;
}

int DayOfYearByTable(const int monthLengths[13], int day, int month)
{
    int t = day;
    for (int m = 1; m < month && m <= 12; ++m) t += monthLengths[m];
    return t;
}

int GregorianDayOfYear(int day, int month, std::int64_t year)
{
    static const int kLengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int t = day;
    // 3 March gives 3 + 31 + 29 = 63 in a leap year and 62 otherwise.
    for (int m = 1; m < month && m <= 12; ++m) t += m == 2 && IsLeapYear(year) ? 29 : kLengths[m];
    return t;
}

int PositionInList(const double* p, int n, int t)
{
    for (int m = 1; m <= n; ++m)
    {
        // A stage still waiting at -1 stops the search and is itself the position. For t = 120,
        // the list 100, -1 gives 2, while 100, -9999 gives 1. An empty mark at p[1] gives 0, so
        // callers must cope with position 0.
        if (t <= p[m] || p[m] <= 0) return p[m] <= kEmptyMark ? m - 1 : m;
    }
    return n;
}

void SetStartInList(double* p, int n, int m, int t, const std::vector<int>& julDays)
{
    if (m < 1 || m > n) return;
    p[m] = t;
    // The entry's value for the next stage serves here as a number of days after the start: t =
    // 110 and a value of 30 give 140.
    if (m + 1 <= n && m + 1 < static_cast<int>(julDays.size()))
        p[m + 1] = t + julDays[static_cast<std::size_t>(m + 1)];
}

void ShiftListForLeafFall(double* p, int n, int s, int t)
{
    if (s < 1 || s > n - 1) return;
    // This must come before p[s] is overwritten, since the shift needs its old day. With p[s] =
    // 280, p[s + 1] = 300 and t = 270, the next stage moves to 290.
    p[s + 1] += t - p[s];
    p[s] = t;
    // Going upwards lets a repaired day affect its successors: for t = 270 the days 100, -1, 200
    // become 100, 269, 269.
    for (int m = 1; m <= s - 1; ++m)
    {
        if (p[m] > t || p[m] < 0 || p[m] < p[m - 1]) p[m] = t - 1;
    }
}

void PhenologyScheme1(const landuse_entry& e, PhenologyCell& cell, int t, double tm, double m)
{
    double& S = *cell.forcingSum;
    double& P = *cell.startDay;
    const int n = e.GetFixPointCount();
    if (P < 0 && t >= e.GetDP1_t1_dorm())
    {
        S += m * ForcingUnit(tm, e.GetDP1_T_Bf());
        if (S > e.GetFStar())
        {
            P = t;
            if (HasCellList(e) && cell.list)
                SetStartInList(cell.list, n, PositionInList(cell.list, n, t), t, e.GetJulDays());
        }
    }
    // The reset follows the summing, so a start found on this same day is discarded again.
    if (t == e.GetJDReset_TStart())
    {
        S = 0.0;
        P = -1.0;
        if (cell.leafFallDay) *cell.leafFallDay = 0.0;
        if (cell.list) ResetList(e, cell.list, t, e.GetMethod() == kLanduseMethodDynPhen3);
    }
}

void PhenologyScheme2(const landuse_entry& e, PhenologyCell& cell, int t, double tm, double m)
{
    double& S = *cell.forcingSum;
    double& P = *cell.startDay;
    double& Ch = *cell.chillingSum;
    double& F = *cell.threshold;
    const int t0 = e.GetDP2_t0_dorm();
    const int t1 = e.GetDP2_t1_dorm();
    if (P < 0 && t >= t1)
    {
        S += m * ForcingUnit(tm, e.GetDP2_T_Bf());
        if (S > F) P = t;
    }
    // dormancy runs across the turn of the year: from t0 to t1 of the next
    if (t >= t0 || t < t1) Ch += ChillingUnit(tm, e.GetDP2_T_Bc(), e.GetDP2_Offset_1(), e.GetDP2_Offset_2());
    if (t == e.GetJDReset_TStart())
    {
        S = 0.0;
        P = -1.0;
    }
    if (t == t0 - 1) Ch = 0.0;
    // F is fixed on the eve of t1, after that day's chilling has been added, and is what S is
    // compared with from t1 on.
    if (t == t1 - 1) F = e.GetDP2_Par_a() * std::exp(e.GetDP2_Par_b() * Ch);
}

void PhenologyScheme3(const landuse_entry& e, PhenologyCell& cell, int t, double tm, double m)
{
    if (!cell.list) return;
    double* p = cell.list;
    double& S = *cell.forcingSum;
    const int n = e.GetFixPointCount();
    // The position is taken once, before the list changes, so at most one stage is settled per
    // day.
    const int pos = PositionInList(p, n, t);
    // the fixed day is the latest day of a forcing-controlled stage
    if (pos >= 1 && pos <= n && t >= e.GetJulDay(pos) && e.GetForcingThreshold(pos) > 0)
    {
        p[pos] = e.GetJulDay(pos);
        p[0] = e.GetForcingThreshold(pos);
    }
    if (tm > e.GetDP1_T_Bf()) S += m * (tm - e.GetDP1_T_Bf());
    // Still negative means the fixed day above has not already settled this stage. p[0] then keeps
    // the threshold of the stage reached last.
    if (pos >= 1 && p[pos] < 0)
    {
        const double h = pos <= n ? e.GetForcingThreshold(pos) : -1.0;
        if (S >= h)
        {
            p[pos] = t;
            p[0] = h;
        }
    }
    // The yearly restart comes last, so the warmth of day 1 is not carried on. Stages without a
    // threshold, or due by day 1, get their fixed day at once; the others wait at -1.
    if (t == 1)
    {
        S = 0.0;
        p[0] = 0.0;
        for (int i = 1; i <= n; ++i)
            p[i] = (e.GetForcingThreshold(i) < 0 || e.GetJulDay(i) <= 1) ? e.GetJulDay(i) : -1.0;
    }
}

void PhenologyScheme4(const landuse_entry& e, PhenologyCell& cell, int t, double tm, double m)
{
    double& S = *cell.forcingSum;
    double& P = *cell.startDay;
    double& Ch = *cell.chillingSum;
    double& F = *cell.threshold;
    const int n = e.GetFixPointCount();
    const int t0 = e.GetDP4_t0_dorm();
    const int t1 = e.GetDP4_t1_dorm();
    if (P < 0 && t >= t1)
    {
        // The position is looked up before the start is written, because SetStartInList changes
        // the days the search relies on.
        const int pos = cell.list ? PositionInList(cell.list, n, t) : 0;
        if (tm >= e.GetDP4_T1()) S += m * (tm - e.GetDP4_T1());
        if (S > F)
        {
            P = t;
            if (cell.list) SetStartInList(cell.list, n, pos, t, e.GetJulDays());
        }
    }
    // cold days of the dormancy
    if ((t >= t0 || P < 0) && tm <= e.GetDP4_T0()) Ch += 1.0;
    if (t == e.GetJDReset_TStart())
    {
        S = 0.0;
        P = -1.0;
        if (cell.leafFallDay) *cell.leafFallDay = 0.0;
        if (cell.list) ResetList(e, cell.list, t, false);
    }
    if (t == t0 - 1) Ch = 0.0;
    // The threshold follows the chilling count daily until the start is found. It is set after the
    // comparison with S, so each day is judged by the value left from the day before. A count of 0
    // has no logarithm and leaves Par_a alone.
    if (t >= t1 - 1 && P < 0)
        F = Ch > 0 ? e.GetDP4_Par_b() * std::log(Ch) + e.GetDP4_Par_a() : e.GetDP4_Par_a();

    // Leaf fall: five cold days in a row of the seven-day mean, or the latest
    // day of the leaf-fall fix point.
    if (t >= e.GetDP4_t_xs1() && cell.leafFallDay && *cell.leafFallDay <= 0 && P > 0 && cell.coldDayCounter)
    {
        // One day at or above the limit temperature sets the count back to 0, so only an unbroken
        // run reaches 5.
        double& counter = *cell.coldDayCounter;
        if (cell.movingAverage7 < e.GetDP4_T_xylstop())
            counter += 1.0;
        else
            counter = 0.0;
        const int s = e.GetDP4_SPSLF();
        // An s that is negative or above n gives -1, which every day meets: leaf fall is then
        // dated at once and ShiftListForLeafFall leaves the list alone.
        const int limit = (s < 0 || s > n) ? -1 : e.GetJulDay(s);
        if (counter >= 5.0 || t >= limit)
        {
            if (cell.list) ShiftListForLeafFall(cell.list, n, s, t);
            *cell.leafFallDay = t;
        }
    }
}

void PhenologyDay(const landuse_entry& e, PhenologyCell& cell, int t, double tm, double m)
{
    const int method = e.GetMethod();
    // Other methods leave the cell untouched, so the last branch below can only be method 4 of the
    // dynamic ones.
    if (method < kLanduseMethodDynPhen1 || method > kLanduseMethodDynPhen4) return;
    if (method == kLanduseMethodDynPhen1 || e.IsPhenologyActive())
        PhenologyScheme1(e, cell, t, tm, m);
    else if (method == kLanduseMethodDynPhen2)
        PhenologyScheme2(e, cell, t, tm, m);
    else if (method == kLanduseMethodDynPhen3)
        PhenologyScheme3(e, cell, t, tm, m);
    else
        PhenologyScheme4(e, cell, t, tm, m);
}

void InitialFixPointList(const landuse_entry& e, double* p, int levels, int d0, double z)
{
    const int n = e.GetFixPointCount();
    const bool forcingControlled = e.GetMethod() == kLanduseMethodDynPhen3;
    p[0] = 0.0;
    for (int m = 1; m <= levels; ++m)
    {
        // The list may have more levels than this entry has fix points; the mark makes
        // PositionInList step back to the last real one.
        if (m > n)
        {
            p[m] = -9999.0;
            continue;
        }
        // The written day decides whether a stage is still waiting; altitude only shifts the day
        // stored. At z = 650 and a dependence of 0.03 the shift is 7.5, cut to 7 days; at 400 it
        // is 0.
        const int jd = e.GetJulDay(m);
        const double threshold = e.GetForcingThreshold(m);
        if (forcingControlled && threshold >= 0 && d0 < jd)
            p[m] = -1.0;
        else
            p[m] = jd + std::trunc((z - 400.0) * e.GetAltDep(m));
        // Later stages overwrite earlier ones, so p[0] ends with the threshold of the last stage
        // already passed.
        if (forcingControlled && d0 >= jd && threshold > 0) p[0] = threshold;
    }
}
