/*
 * Solves the groundwater heads of one aquifer layer row by row, either by repeated over-relaxation
 * sweeps or by one direct tridiagonal solve per run of connected cells. Both row solvers work in
 * place on the borrowed grids of a LayerView and return the row's largest head change and its
 * first unsolvable cell. The over-relaxation path gathers a cell's surroundings, computes its new
 * head and then relaxes it; its boundary inflow is summed afterwards from the solved heads, while
 * the line solver sums its own during the pass. The remaining functions measure how far the line
 * solver's explicit flow across rows exceeds its stability bound, keep the worst over-relaxation
 * solve, and word the settings that would help.
 */
#include "lateral/gwsolver.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "kernel/nodata.h"
#include "kernel/stringformat.h"
#include "lateral/gwtransmissivity.h"

namespace gwsolve
{
// With the lower layer's top at 10 m and its head at 8 m, an upper head of 9.5 m gives 0, 10.3 m
// gives about -0.3 and 15 m gives -1. With a lower head of 12 m and an upper head of 11.6 m the
// second return applies and gives about 0.4.
double LeakageDirection(double upper, double lower, double lowerTop)
{
    // Here the lower head lies below its own top, so the result depends on the upper head and that
    // top alone; how deep the lower head has sunk makes no difference.
    if (upper >= lower && lowerTop > lower)
        return lowerTop - upper > 0.0 ? 0.0 : std::max(-1.0, lowerTop - upper);
    return std::clamp(lower - upper, -1.0, 1.0);
}

double SorValue(const SorCell& c, bool* singular)
{
    const double beta = 1.0 - c.alpha;
    const double sumC = c.cNorth + c.cEast + c.cSouth + c.cWest;
    // The implicit share of the couplings plus the storage term. dt must be positive, as it
    // divides here. With alpha 1, four conductances of 0.01, area 100, storage 0.1 and dt 100 this
    // is 0.04 + 0.1 = 0.14; an old head of 9 and neighbours at 10 then give (0.9 + 0.4) / 0.14,
    // about 9.29.
    const double denominator = c.alpha * sumC + c.area * c.storage / c.dt;
    if (singular) *singular = denominator == 0.0;
    if (denominator == 0.0) return c.head;
    // The beta term takes out the cell's own old head, which drives the explicit share of the
    // flow; at alpha 1 it vanishes.
    const double numerator = c.source * c.area + c.cNorth * c.north + c.cEast * c.east + c.cSouth * c.south +
                             c.cWest * c.west - beta * c.oldHead * sumC;
    return numerator / denominator;
}

double RelaxationFactor(double head, double iterationHead, double delta)
{
    // Equal heads would make the divisor below 0.
    if (iterationHead == head) return 1.0;
    // If the last relaxation moved the head from 10 to 10.4 and this sweep asks for another 0.2, r
    // is 1.5. A change of -0.1 gives 0.75, and one of -0.5 gives -0.25, which falls back to 1
    // because a factor of 0 or less would freeze the cell or push it the wrong way.
    const double r = 1.0 + delta / (head - iterationHead);
    return r <= 0.0 ? 1.0 : std::min(2.0, r);
}

bool SolveTridiagonal(int n, const double* a, double* b, const double* e, double* d, double* x)
{
    // An empty system counts as solved; going on would index x at n - 1, before its start.
    if (n < 1) return true;
    // b keeps the inverse pivots: one division per unknown
    for (int i = 0; i < n; ++i)
    {
        if (i > 0)
        {
            // Since b[i - 1] already holds an inverse, this product is a[i] divided by the
            // previous pivot. For b = {2, 2}, a[1] = e[0] = 1 and d = {3, 3}, m is 0.5, the second
            // pivot 1.5 and d[1] 1.5, so back substitution gives x = {1, 1}.
            const double m = a[i] * b[i - 1];
            b[i] -= m * e[i - 1];
            d[i] -= m * d[i - 1];
        }
        // Tested before inverting. x is written only after this loop, so a failure leaves it as it
        // was, though b and d are by then partly overwritten.
        if (b[i] == 0.0) return false;
        b[i] = 1.0 / b[i];
    }
    x[n - 1] = d[n - 1] * b[n - 1];
    for (int i = n - 2; i >= 0; --i) x[i] = (d[i] - e[i] * x[i + 1]) * b[i];
    return true;
}

double LayerView::GlacierAt(int r, int c) const { return gwtransm::GlacierFraction(glacier, r, c, nodata); }

bool LayerView::Couples(int r, int c, int nr, int nc) const
{
    // Only the neighbour's state is tested here; its indices must lie within the grid, so callers
    // check the border first. The cell's own zone matters only with zone borders.
    const double z = zone[nr][nc];
    if (IsMissing(z, nodata) || Glacier(nr, nc) >= 1.0) return false;
    return !zoneBorders || z == zone[r][c];
}

AcrossRowFigure AcrossRowFigureAt(const LayerView& v, int r, int c)
{
    AcrossRowFigure f;
    const double s = v.storage[r][c];
    // Written as a negation so that a NaN storage is turned away along with zero and negative
    // ones, before it becomes a divisor.
    if (!(s > 0.0)) return f;
    const auto side = [&](double ty, int nr)
    {
        // With T 0.01 m2/s, dt 3600 s, S 0.2 and both cells 10 m high this is 36 / 20 = 1.8, well
        // beyond the bound of 0.5.
        const double figure = Coupling(ty) * v.dt / (s * v.Dy(r, c) * v.Dy(nr, c));
        if (figure > f.figure) f = AcrossRowFigure{figure, ty};
    };
    // Transmissivities are stored for the south side of a cell, so the northern interface is read
    // from the row above.
    if (r > 1 && v.Couples(r, c, r - 1, c)) side(v.ty[r - 1][c], r - 1);
    if (r < v.nrows && v.Couples(r, c, r + 1, c)) side(v.ty[r][c], r + 1);
    return f;
}

AcrossRowSurvey SurveyAcrossRows(const LayerView& v, const CellDomain& domain, int firstRow, int lastRow)
{
    AcrossRowSurvey survey;
    for (int r = firstRow; r <= lastRow; ++r)
    {
        const ColumnSpan span = domain.Columns(r);
        for (int c = span.first; c <= span.last; ++c)
        {
            if (!domain.IsComputed(r, c) || v.Glacier(r, c) >= 1.0 || v.HasFixedHead(r, c)) continue;
            const AcrossRowFigure f = AcrossRowFigureAt(v, r, c);
            // Counted before the test for the largest, or cells beyond the bound that are not the
            // new maximum would be missed.
            if (f.figure > kAcrossRowBound) ++survey.cellsBeyond;
            // Of equal figures the first cell found is kept. If no cell has a positive figure, row
            // and col stay 0.
            if (f.figure <= survey.largest.figure) continue;
            survey.largest = f;
            survey.row = r;
            survey.col = c;
        }
    }
    return survey;
}

int SubStepsWithinBound(double figure, int subSteps)
{
    // The figure falls in proportion to the sub-step count: 1.8 at 4 sub-steps needs ceil(4 * 1.8
    // / 0.5) = 15. The result is capped before the cast because converting a double beyond the
    // range of int is undefined.
    const double needed = std::ceil(std::max(1, subSteps) * figure / kAcrossRowBound);
    return needed < 1.0 ? 1 : needed > 1e9 ? 1000000000 : static_cast<int>(needed);
}

namespace
{
// A positive figure to three significant digits, rounded up or down so that
// a bound named in a message still keeps what it promises.
double ThreeDigits(double x, bool up)
{
    // The logarithm below needs a positive, finite value; others pass through unchanged.
    if (!(x > 0.0) || !std::isfinite(x)) return x;
    // The place value of the third digit: 0.12345 gives a unit of 0.001 and 123.45 units, hence
    // 0.124 rounded up or 0.123 rounded down.
    const double unit = std::pow(10.0, std::floor(std::log10(x)) - 2.0);
    const double units = x / unit;
    // a value a rounding below a whole number of units counts as that number
    return (up ? std::ceil(units - 1e-9) : std::floor(units + 1e-9)) * unit;
}

std::string Figure(double value) { return FormatText("%g", value); }

std::string SubStepsText(int n) { return std::to_string(n) + (n == 1 ? " sub-step" : " sub-steps"); }
}  // namespace

AcrossRowCures CuresOfAcrossRow(const AcrossRowSettings& s)
{
    AcrossRowCures c;
    const int subSteps = std::max(1, s.subSteps);
    // Never below the count as set, so figureAtMost cannot come out larger than the present
    // figure.
    const int most = std::max(subSteps, s.mostSubSteps);
    c.subStepsNeeded = SubStepsWithinBound(s.figure, subSteps);
    c.subStepsSuffice = c.subStepsNeeded <= s.mostSubSteps;
    c.figureAtMost = s.figure * subSteps / most;
    // Within the bound no further cure is needed: the time step and storage fields stay 0 and the
    // conductivity factor 1.
    if (!(s.figure > kAcrossRowBound)) return c;
    // the figure at n sub-steps and a time step t is figure (t / n) / (step / subSteps)
    const double excess = s.figure / kAcrossRowBound;
    c.timeStepSubSteps = c.subStepsSuffice ? subSteps : most;
    // Figure 1.8 is an excess of 3.6. With a 60 min step, 4 sub-steps set and at most 10 accepted,
    // 15 would be needed, so the step is worked out at 10: 60 / 3.6 * 10 / 4 = 41.67, rounded down
    // to 41.6 min. Rounding up could break the bound again.
    const double longest = ThreeDigits(s.stepMinutes / excess * c.timeStepSubSteps / subSteps, false);
    c.longestStepMinutes = longest >= s.shortestStepMinutes ? longest : 0.0;
    const double storage = ThreeDigits(s.storage * excess, true);
    c.storageNeeded = storage <= 1.0 ? storage : 0.0;
    c.conductivityFactor = ThreeDigits(excess, true);
    return c;
}

std::string AcrossRowCureText(const AcrossRowSettings& s, const std::string& subStepSetting,
                              const std::string& storageName, const std::string& conductivityName)
{
    const AcrossRowCures c = CuresOfAcrossRow(s);
    const std::string subSteps = std::to_string(std::max(1, s.subSteps));
    // An empty text stands for "no accepted time step is long enough to name", which both messages
    // below test.
    const std::string timeStep = c.longestStepMinutes > 0.0
                                     ? "a time step of at most " + Figure(c.longestStepMinutes) +
                                           " min (at " + SubStepsText(c.timeStepSubSteps) + " per step)"
                                     : "";
    // over-relaxation solves the aquifer as it is, given the sweeps for each
    // solve to meet its bound; the run's end says how many did not
    const std::string sweeps = " sweeps enough for each solve to meet its bound (maxiter, now " +
                               std::to_string(s.sweeps) + ", against maxerror_allowed, now " +
                               Figure(s.sweepBound) +
                               " m; the run's end reports the solves that stopped short of it)";
    if (c.subStepsSuffice)
        return "choose over-relaxation (method 1) with" + sweeps + ", or at least " +
               std::to_string(c.subStepsNeeded) + " sub-steps per step instead of " + subSteps +
               subStepSetting + (timeStep.empty() ? "" : ", or " + timeStep) +
               ", or a smaller conductivity (" + conductivityName + ")";
    std::string text = "choose over-relaxation (method 1), which solves the aquifer as it is given" + sweeps +
                       ": no sub-step count the set-up accepts is enough: the bound would take " +
                       std::to_string(c.subStepsNeeded) + " sub-steps per step, and the most it accepts, " +
                       std::to_string(s.mostSubSteps) + " instead of " + subSteps + subStepSetting +
                       ", still leave T dt / (S dy^2) at " + Figure(c.figureAtMost);
    text += timeStep.empty() ? ", nor does a time step of " + Figure(s.shortestStepMinutes) + " min or more"
                             : "; " + timeStep + " would keep it";
    text += ". Otherwise only a change of the aquifer keeps the line solver bounded: ";
    if (c.storageNeeded > 0.0)
        text += "a storage coefficient of at least " + Figure(c.storageNeeded) + " (" + storageName +
                ", now " + Figure(s.storage) + ") or ";
    return text + "a conductivity " + Figure(c.conductivityFactor) + " times smaller (" + conductivityName +
           ")";
}

double UnconvergedRatio(double error, double bound)
{
    // Written as negations so that a NaN bound or error also gives 0. Beyond this line the ratio
    // is above 1 in effect, which is what Note tests.
    if (!(bound > 0.0) || !(error > bound)) return 0.0;
    return error / bound;
}

bool UnconvergedSolve::Note(int solvedLayer, double solveError, double bound)
{
    const double r = UnconvergedRatio(solveError, bound);
    if (!(r > 1.0)) return false;
    // Every unconverged solve is counted, including those that do not beat the worst so far.
    // Solves are ranked by ratio rather than by metres: at a bound of 0.001, errors of 0.004 and
    // then 0.003 leave count 2 and ratio 4, and the second call returns false.
    ++count;
    if (r <= ratio) return false;
    ratio = r;
    layer = solvedLayer;
    error = solveError;
    return true;
}

int SweepsToTry(int maxIterations)
{
    // Multiplied as long long because ten times a large int overflows: 300 million sweeps would
    // become 3 billion, above INT_MAX. A count of 0 is taken as 1 and gives 10.
    const long long sweeps = std::max(1, maxIterations);
    return static_cast<int>(std::min<long long>(sweeps * kMoreSweepsFactor, INT_MAX));
}

namespace
{
// The sweeps of a fixed factor f shrink the error by |f - 1| per sweep at
// best in the long run: the spectral radius of the sweep is never below it
// (Kahan), whatever the aquifer. Whether `sweeps` sweeps at `sor` cannot
// shrink it `kShrinkWorthSweeps` fold.
bool FactorTooSlow(double sor, int sweeps)
{
    // At a factor of 1.9, ten sweeps leave 0.9^10, about 0.35, which is above 0.1 and so too slow;
    // thirty leave about 0.04, which is enough.
    return sor != 1.0 && std::pow(std::fabs(sor - 1.0), sweeps) > 1.0 / kShrinkWorthSweeps;
}

// What the factor's rate allows over `sweeps` sweeps.
std::string FactorRateText(double sor, int sweeps)
{
    const double shrink = std::fabs(sor - 1.0);
    return "at " + Figure(sor) + " the sweeps shrink the largest head change by a factor of " +
           Figure(shrink) +
           " per sweep at best in the long run (the distance of the sor-parameter from 1), " +
           FormatText("%.3g", std::pow(shrink, sweeps)) + " over " + std::to_string(sweeps) + " sweeps";
}
}  // namespace

std::string UnconvergedCureText(int maxIterations, double sorParameter, bool adaptive)
{
    const int sweeps = std::max(1, maxIterations);
    const std::string more = "more sweeps (maxiter, now " + std::to_string(maxIterations) + ")";
    const std::string adaptiveText = "adaptive relaxation (a sor-parameter of 0 or below)";
    const std::string nearerOne = "give it a sor-parameter nearer 1: ";
    if (sweeps < kFewSweeps)
    {
        // The first sweeps of a solve carry the heads from the sub-step's
        // start towards its solution: their changes are about as large at any
        // relaxation factor (one sweep's at every factor; adaptive
        // relaxation's first sweep relaxes nothing), so more sweeps come
        // first, unless the factor could not shrink the change even over the
        // sweeps to try. A fixed factor away from 1 overshoots (or, below 1,
        // falls short) in these sweeps, so one nearer 1 may follow.
        const int toTry = SweepsToTry(maxIterations);
        // Judged over the sweeps to be suggested, not those made. With maxiter 5 the trial count
        // is 50: a factor of 1.97 leaves about 0.22 and is slow, whereas 1.9 leaves about 0.005,
        // so more sweeps are advised first.
        const bool slow = !adaptive && FactorTooSlow(sorParameter, toTry);
        if (slow && sweeps > 1)
            return nearerOne + FactorRateText(sorParameter, toTry) + "; or " + adaptiveText + ", or far " +
                   more;
        std::string text =
            "give it more sweeps: a maxiter of " + std::to_string(toTry) + " or more (now " +
            std::to_string(maxIterations) + ")" +
            (slow ? " with a sor-parameter nearer 1 (" + FactorRateText(sorParameter, toTry) + ")" : "") +
            "; the first sweeps of a solve change the heads by about as much at any relaxation factor";
        if (!slow && sweeps > 1 && !adaptive && sorParameter != 1.0)
            text += "; then a sor-parameter nearer 1 (now " + Figure(sorParameter) + ")";
        return text;
    }
    // Adaptive runs leave here, before their sor-parameter could be judged as a fixed factor
    // below.
    if (adaptive)
        return "give it " + more +
               ", or a fixed relaxation factor (a sor-parameter between 1 and 2) in place "
               "of the adaptive one";
    if (FactorTooSlow(sorParameter, sweeps))
        return nearerOne + FactorRateText(sorParameter, sweeps) + "; or " + adaptiveText + ", or far " + more;
    // Gauss-Seidel sweeps (a factor of 1) that many sweeps leave short are
    // sped up by over-relaxation
    if (sorParameter == 1.0)
        return "give it " + more + ", over-relaxation (a sor-parameter above 1 and below 2, now 1) or " +
               adaptiveText;
    return "give it " + more + ", another sor-parameter (now " + Figure(sorParameter) +
           ", between 1 and 2) or " + adaptiveText;
}

namespace
{
void NoteSingular(RowFigures& f, int r, int c)
{
    // Later cells are dropped, so the report names the first one met in the row.
    if (f.singular) return;
    f.singular = true;
    f.firstSingular = SingularCell{r, c};
}

// The update of cell (r, c) as the sweep sees it now: neighbour values
// weighted between the new and the old heads, conductances, storage and
// source.
SorCell SorCellOf(const LayerView& v, int r, int c)
{
    const double alpha = v.alpha;
    const double beta = 1.0 - alpha;
    // Reads the live head grid, so cells already updated in this sweep, such as the one to the
    // west, contribute their new values.
    const auto weighted = [&](int rr, int cc) { return alpha * v.head[rr][cc] + beta * v.oldHead[rr][cc]; };
    const double w = v.head[r][c];
    const double h0 = v.oldHead[r][c];
    const double dx = v.Dx(r, c);
    const double dy = v.Dy(r, c);
    // Without size grids dx equals dy, and both ratios are exactly 1 without a division.
    const bool square = !v.cellSizeX && !v.cellSizeY;
    const double xy = square ? 1.0 : dx / dy;  // dx / dy
    const double yx = square ? 1.0 : dy / dx;  // dy / dx
    SorCell s;
    s.head = w;
    s.oldHead = h0;
    // Rows and columns count from 1. Beyond the border the cell's own head stands in for the
    // neighbour, so no index leaves the grid.
    s.north = r > 1 ? weighted(r - 1, c) : w;
    s.east = c < v.ncols ? weighted(r, c + 1) : w;
    s.south = r < v.nrows ? weighted(r + 1, c) : w;
    s.west = c > 1 ? weighted(r, c - 1) : w;
    s.cNorth = r > 1 ? xy * Coupling(v.ty[r - 1][c]) : 0.0;
    s.cEast = yx * Coupling(v.tx[r][c]);
    s.cSouth = xy * Coupling(v.ty[r][c]);
    s.cWest = c > 1 ? yx * Coupling(v.tx[r][c - 1]) : 0.0;
    s.storage = v.storage[r][c];
    // Leakage is positive upwards: what rises from below enters this layer, and what rises into
    // the layer above leaves it.
    const double exchange = v.leakage[r][c] - (v.leakageAbove ? v.leakageAbove[r][c] : 0.0);
    s.source = s.storage / v.dt * h0 + exchange + v.FixedFlux(r, c);
    s.area = dx * dy;
    s.dt = v.dt;
    s.alpha = alpha;
    return s;
}
}  // namespace

RowFigures SorRow(const LayerView& v, const CellDomain& domain, int r, ColumnSpan span)
{
    RowFigures f;
    for (int c = span.first; c <= span.last; ++c)
    {
        if (!domain.IsComputed(r, c) || v.Glacier(r, c) >= 1.0) continue;
        if (v.HasFixedHead(r, c))
        {
            // All generations are set, so the weighted value a neighbour reads is the fixed head
            // whatever alpha is.
            v.head[r][c] = v.oldHead[r][c] = v.oldOldHead[r][c] = v.fixedHead[r][c];
            continue;
        }
        const SorCell s = SorCellOf(v, r, c);
        const double w = s.head;
        // Judged by the head at the start of the sub-step, so the error scale does not switch as
        // the sweeps move the head across the top.
        const bool atOrAboveTop = s.oldHead >= v.top[r][c];
        bool singular = false;
        const double value = SorValue(s, &singular);
        if (singular)
        {
            NoteSingular(f, r, c);
            continue;
        }
        v.head[r][c] = value;
        const double delta = value - w;
        // The error is taken from the unrelaxed change, so the relaxation factor does not scale
        // it. A change of 0.01 m counts as 0.002 at or above the top.
        f.maxError = std::max(f.maxError, CellError(delta, atOrAboveTop));
        if (v.adaptive)
        {
            // The factor needs the head from before the previous relaxation, so iterationHead may
            // be replaced by w only afterwards.
            const double factor = RelaxationFactor(w, v.iterationHead[r][c], delta);
            v.head[r][c] = w + factor * delta;
            v.iterationHead[r][c] = w;
            f.factorSum += factor;
            f.factorCount += 1.0;
        }
        else if (v.sorParameter != 1.0)
        {
            // From 10 m with a solved value of 10.2 m, a factor of 1.5 stores 10.3 m.
            v.head[r][c] = w + v.sorParameter * delta;
        }
    }
    return f;
}

void SorBoundaryRow(const LayerView& v, const CellDomain& domain, int r, ColumnSpan span, double** boundary)
{
    for (int c = span.first; c <= span.last; ++c)
    {
        if (!domain.IsComputed(r, c) || v.Glacier(r, c) >= 1.0 || v.HasFixedHead(r, c)) continue;
        // Rebuilds the update's inputs from the heads as they now stand, so this must run after
        // the sweeps and before the old heads are replaced.
        const SorCell s = SorCellOf(v, r, c);
        const double sumC = s.cNorth + s.cEast + s.cSouth + s.cWest;
        // The same denominator as in SorValue, so exactly the cells whose update is singular are
        // passed over.
        if (s.alpha * sumC + s.area * s.storage / s.dt == 0.0) continue;  // not solved
        // the cell's own weighted head, against which its neighbours drive
        const double own = s.alpha * s.head + (1.0 - s.alpha) * s.oldHead;
        double rate = v.FixedFlux(r, c) * s.area;
        if (r > 1 && v.HasFixedHead(r - 1, c)) rate += s.cNorth * (s.north - own);
        if (c < v.ncols && v.HasFixedHead(r, c + 1)) rate += s.cEast * (s.east - own);
        if (r < v.nrows && v.HasFixedHead(r + 1, c)) rate += s.cSouth * (s.south - own);
        if (c > 1 && v.HasFixedHead(r, c - 1)) rate += s.cWest * (s.west - own);
        if (v.fixedHeadAbove && !IsMissing(v.fixedHeadAbove[r][c], v.nodata))
            rate -= v.leakageAbove[r][c] * s.area;
        if (v.fixedHeadBelow && !IsMissing(v.fixedHeadBelow[r][c], v.nodata))
            rate += v.leakage[r][c] * s.area;
        // Added, not assigned, so the grid gathers several sub-steps and the caller decides when
        // to clear it. A fixed inflow of 1e-6 m/s on 100 m2 over 600 s adds 0.06 m3.
        boundary[r][c] += rate * s.dt;
    }
}

void LineScratch::Resize(int ncols)
{
    const std::size_t n = static_cast<std::size_t>(std::max(ncols, 0)) + 2;
    for (std::vector<double>* v : {&a, &b, &e, &d, &x, &fixedWest, &fixedEast, &explicitIn})
        v->assign(n, 0.0);
    col.assign(n, 0);
}

RowFigures LineSolverRow(const LayerView& v, const CellDomain& domain, int r, ColumnSpan span,
                         LineScratch& scratch, double** boundary)
{
    RowFigures f;
    // Compares with the same ncols + 2 that Resize allots, so a scratch that is already wide
    // enough is reused without allocating.
    if (static_cast<int>(scratch.a.size()) < v.ncols + 2) scratch.Resize(v.ncols);
    const auto otherProcess = [&](int c)
    { return domain.mpiRegions && domain.mpiRegions[r][c] != domain.processNumber; };
    const double invDt = 1.0 / v.dt;
    const bool square = !v.cellSizeX && !v.cellSizeY;
    const double invCell = 1.0 / v.cellsize;
    const auto inverse = [&](double size) { return square ? invCell : 1.0 / size; };
    // Fixed heads first, so that a segment ending before one takes its value.
    for (int c = span.first; c <= span.last; ++c)
        if (domain.IsComputed(r, c) && v.HasFixedHead(r, c)) v.head[r][c] = v.fixedHead[r][c];

    const auto candidate = [&](int c)
    { return domain.IsComputed(r, c) && v.Glacier(r, c) < 1.0 && !v.HasFixedHead(r, c); };
    const auto anyPositiveSide = [&](int c)
    {
        return v.tx[r][c] > 0.0 || v.ty[r][c] > 0.0 || (c > 1 && v.tx[r][c - 1] > 0.0) ||
               (r > 1 && v.ty[r - 1][c] > 0.0);
    };
    // A neighbour (row nr, column nc) couples with the cell in column c.
    const auto counts = [&](int c, int nr, int nc) { return v.Couples(r, c, nr, nc); };

    int c = span.first;
    // Each turn either steps one column on or jumps past a whole segment, so every cell of the
    // span is handled once.
    while (c <= span.last)
    {
        if (!candidate(c))
        {
            ++c;
            continue;
        }
        if (!anyPositiveSide(c))
        {
            // isolated cell: explicit update by its fixed inflow
            if (!IsMissing(v.fixedFlux[r][c], v.nodata))
            {
                const double s = v.storage[r][c];
                if (s == 0.0)
                    NoteSingular(f, r, c);
                else
                {
                    // An inflow of 1e-6 m/s over 3600 s at storage 0.1 raises the head by 0.036 m.
                    // It is added to the present head, so a second pass within the same sub-step
                    // would add it again.
                    v.head[r][c] += v.fixedFlux[r][c] * v.dt / s;
                    if (boundary) boundary[r][c] += v.fixedFlux[r][c] * v.Dx(r, c) * v.Dy(r, c) * v.dt;
                }
            }
            ++c;
            continue;
        }
        // the segment: c and the following connected cells
        int n = 0;
        scratch.col[n++] = c;
        int j = c + 1;
        // Zones are compared with the segment's first cell. In row 1 the transmissivity test is
        // skipped, which also keeps row 0 from being read; a cell that joins without a coupling
        // gets zero off-diagonals and is solved on its own storage.
        while (
            j <= span.last && candidate(j) && (!v.zoneBorders || v.zone[r][j] == v.zone[r][c]) &&
            (r == 1 || v.tx[r][j] > 0.0 || v.ty[r][j] > 0.0 || v.tx[r][j - 1] > 0.0 || v.ty[r - 1][j] > 0.0))
            scratch.col[n++] = j++;

        for (int i = 0; i < n; ++i)
        {
            const int k = scratch.col[i];
            const double dx = v.Dx(r, k);
            const double invDy = inverse(v.Dy(r, k));
            const double s = v.storage[r][k];
            double a =
                (k > 1 && counts(k, r, k - 1)) ? Coupling(v.tx[r][k - 1]) * inverse(v.Dx(r, k - 1)) : 0.0;
            double e =
                (k < v.ncols && counts(k, r, k + 1)) ? Coupling(v.tx[r][k]) * inverse(v.Dx(r, k + 1)) : 0.0;
            // Flow across the rows uses oldHead, since head in the row above may already hold this
            // pass's result. oldHead must therefore keep the heads from before the pass.
            const double north = (r > 1 && counts(k, r - 1, k))
                                     ? Coupling(v.ty[r - 1][k]) * invDy *
                                           (v.oldHead[r][k] - v.oldHead[r - 1][k]) * inverse(v.Dy(r - 1, k))
                                     : 0.0;
            const double south = (r < v.nrows && counts(k, r + 1, k))
                                     ? Coupling(v.ty[r][k]) * invDy *
                                           (v.oldHead[r + 1][k] - v.oldHead[r][k]) * inverse(v.Dy(r + 1, k))
                                     : 0.0;
            // Here head still holds the value at the start of the sub-step and is overwritten
            // below, so one call is a complete sub-step, not an iteration to repeat.
            double d = dx * (-s * v.head[r][k] * invDt + north - south - v.FixedFlux(r, k));
            // With dx 10, S 0.1, dt 100 and a = e = 0.02 this is -0.05. Positive storage makes it
            // outweigh a + e, which keeps the elimination away from a zero pivot.
            const double b = -dx * s * invDt - a - e;
            const bool fixedWest = k > 1 && v.HasFixedHead(r, k - 1);
            const bool fixedEast = k < v.ncols && v.HasFixedHead(r, k + 1);
            // Saved before a and e are cleared below, because the boundary inflow still needs
            // these couplings.
            scratch.fixedWest[i] = fixedWest ? a : 0.0;
            scratch.fixedEast[i] = fixedEast ? e : 0.0;
            scratch.explicitIn[i] =
                dx * (v.FixedFlux(r, k) - (r > 1 && v.HasFixedHead(r - 1, k) ? north : 0.0) +
                      (r < v.nrows && v.HasFixedHead(r + 1, k) ? south : 0.0));
            // A western head that is fixed or belongs to another process is a known value, so its
            // term moves to the right-hand side: a = 0.02 with a head of 12 lowers d by 0.24. The
            // diagonal keeps its share of a.
            if (fixedWest || (k > 1 && otherProcess(k - 1)))
            {
                d -= a * v.head[r][k - 1];
                a = 0.0;
            }
            if (fixedEast || (k < v.ncols && otherProcess(k + 1)))
            {
                d -= e * v.head[r][k + 1];
                e = 0.0;
            }
            scratch.a[i] = a;
            scratch.b[i] = b;
            scratch.e[i] = e;
            scratch.d[i] = d;
        }
        if (!SolveTridiagonal(n, scratch.a.data(), scratch.b.data(), scratch.e.data(), scratch.d.data(),
                              scratch.x.data()))
        {
            // One zero pivot leaves the whole segment at its former heads and without boundary
            // inflow; the cell noted is the segment's first, not necessarily the one with the zero
            // pivot.
            NoteSingular(f, r, c);
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                const int k = scratch.col[i];
                const double x = scratch.x[i];
                // Must come before the head is overwritten. Unlike in SorRow, the change counts in
                // full above the layer top too.
                f.maxError = std::max(f.maxError, std::fabs(x - v.head[r][k]));
                v.head[r][k] = x;
                if (!boundary) continue;
                double perWidth = scratch.explicitIn[i];
                if (scratch.fixedWest[i] != 0.0) perWidth += scratch.fixedWest[i] * (v.head[r][k - 1] - x);
                if (scratch.fixedEast[i] != 0.0) perWidth += scratch.fixedEast[i] * (v.head[r][k + 1] - x);
                // perWidth is a flow per metre of row height, so the cell height and time turn it
                // into a volume: 1e-5 m2/s over 10 m and 3600 s is 0.36 m3.
                boundary[r][k] += perWidth * v.Dy(r, k) * v.dt;
            }
        }
        // Resumes at the cell that ended the segment, which is then examined afresh and may start
        // one of its own.
        c = j;
    }
    return f;
}
}  // namespace gwsolve
