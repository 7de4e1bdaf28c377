/*
 * Keeps one record per glacier code and turns a year's mass balance into a changed glacier outline
 * on the grids. Build makes the records from the cells. AreaUpdate recounts them, adds the mass
 * balance to the volume, converts volume to area and has AllocateAreaChange place the difference
 * on the cells, with GrowGlacier and RebuildGeometry reached through its rebuild callback.
 * RedistributeMassBalance compares the old grids with the updated ones, so it belongs after
 * AreaUpdate. The methods share the record list and its index by code, and they change the
 * fraction, code and firn grids in place.
 */
#include "surface/glacierlist.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

#include "kernel/nodata.h"

namespace glacierdyn
{
namespace
{
// Empty bounds are inverted, lowest above highest. The first counted cell overwrites both, so a
// lowest bound still equal to this value after a count means that the glacier has no cell.
constexpr double kNoElevationLow = 10000.0;
constexpr double kNoElevationHigh = -10000.0;
constexpr double kFirnFreeBound = 1e-4;

// Visits the cells row by row with rising column. Callers depend on that order: the first cell met
// fixes a glacier's subbasin and its place in the list. A span whose first column lies above its
// last gives no calls.
template <class Fn>
void ForEachCell(const GlacierField& f, Fn fn)
{
    for (int r = 1; r <= f.nrows; ++r)
    {
        const ColumnRange span = f.activeColumns ? f.activeColumns[r] : ColumnRange{1, f.ncols};
        for (int c = std::max(1, span.first); c <= std::min(f.ncols, span.last); ++c) fn(r, c);
    }
}

bool HasSubbasin(const GlacierField& f, int r, int c) { return !IsMissing(f.subbasin[r][c], f.nodata); }

double FirnTotal(const GlacierField& f, int r, int c) { return f.firnTotal ? f.firnTotal[r][c] : 0.0; }

// Without an elevation model every cell lies at 0 m (one band takes them all).
double Elevation(const GlacierField& f, int r, int c) { return f.elevation ? f.elevation[r][c] : 0.0; }

// Codes are held as doubles in the grid and rounded to the nearest integer, so 6.9999 is glacier 7
// where a plain cast would give 6.
int CodeOf(double v) { return static_cast<int>(std::lround(v)); }

// A 4-neighbour inside the grid has another code than o.
bool IsBorderCell(const GlacierField& f, int r, int c, double o)
{
    return (r > 1 && f.code[r - 1][c] != o) || (c > 1 && f.code[r][c - 1] != o) ||
           (r < f.nrows && f.code[r + 1][c] != o) || (c < f.ncols && f.code[r][c + 1] != o);
}

void WidenBounds(BandSet& b, double z)
{
    b.highest = std::max(b.highest, z);
    b.lowest = std::min(b.lowest, z);
}
}  // namespace

int GlacierList::Find(int code) const
{
    const auto it = index_.find(code);
    return it == index_.end() ? -1 : static_cast<int>(it->second);
}

void GlacierList::ResetCount(GlacierRecord& r) const
{
    // Volume and the reference pair are left alone, because they must outlive a recount. With
    // count at 0 the next counted cell starts the bounds anew.
    r.count = 0;
    r.area = 0.0;
    r.bands.lowest = kNoElevationLow;
    r.bands.highest = kNoElevationHigh;
}

GlacierRecord& GlacierList::Append(int code, double subbasin, double cellsize)
{
    GlacierRecord r;
    r.code = code;
    r.cellsize = cellsize;
    r.c = settings_.VAscaling;
    r.gamma = settings_.VAexponent;
    r.subbasin = subbasin;
    r.bands.extraWeightBand0 = settings_.extraWeightFactorBand0;
    ResetCount(r);
    // The size before push_back is the new record's position. Single records are not removed, so
    // positions hold until Build clears both containers.
    index_[code] = list_.size();
    list_.push_back(r);
    return list_.back();
}

void GlacierList::AddCellVolume(GlacierRecord& r, double cellArea) const
{
    // A record just appended has volume 0 and is passed over; AreaUpdate derives its volume from
    // the counted area if it is still 0 there.
    if (!(r.volume > 0.0)) return;
    const double A = r.referenceArea + cellArea;
    const double V = VolumeFromArea(A, r.c, r.gamma);
    // Adds only the growth implied by the larger area, so a deviation from the reference survives.
    // If the reference volume is 40 and the enlarged area stands for 43, a volume of 41 becomes
    // 44.
    r.volume += V - r.referenceVolume;
    r.referenceVolume = V;
    r.referenceArea = A;
}

int GlacierList::Build(const GlacierField& f, const GlacierSettings& s, std::string& message)
{
    settings_ = s;
    list_.clear();
    index_.clear();
    int error = 0;
    ForEachCell(f,
                [&](int r, int c)
                {
                    // The scan cannot be left early, so once an error is set the remaining cells
                    // are passed over and the first conflict is the one reported. The negated
                    // comparisons also reject values that are not numbers.
                    if (error || !HasSubbasin(f, r, c) || !(f.fraction[r][c] > 0.0) || !(f.code[r][c] > 0.0))
                        return;
                    const int code = CodeOf(f.code[r][c]);
                    const int i = Find(code);
                    GlacierRecord& g =
                        i < 0 ? Append(code, f.subbasin[r][c], f.cellsize) : list_[static_cast<size_t>(i)];
                    if (f.subbasin[r][c] != g.subbasin)
                    {
                        std::ostringstream m;
                        m << "\n\n=======================================\n"
                          << "!!!! ERROR !!!! \n\n"
                          << "glacier " << code << " is located in more than one subbasin:\n"
                          << "First cell was found in subbasin " << g.subbasin << ",\n"
                          << "whereas the cell in row " << r << " and col " << c << " belongs to subbasin "
                          << f.subbasin[r][c]
                          << ".\nPlease make sure that each single glacier belongs to one specific subbasin "
                             "only.";
                        message = m.str();
                        error = kGlacierInTwoSubbasinsCode;
                        return;
                    }
                    ++g.count;
                    g.area += CellArea(f.cellsize, f.fraction[r][c]);
                    const double z = Elevation(f, r, c);
                    // The first cell sets both bounds whatever its firn, so a glacier covered by
                    // firn everywhere still gets an elevation. Later cells widen the range only
                    // when free of firn.
                    if (g.count == 1)
                        g.bands.lowest = g.bands.highest = z;
                    else if (FirnTotal(f, r, c) == 0.0)
                        WidenBounds(g.bands, z);
                });
    if (error) return error;
    for (GlacierRecord& g : list_)
    {
        // The scaling needs the area of the whole glacier, so volumes wait until the scan has
        // summed it. The bands must exist before CollectChangeableCells puts cells into them.
        const GlacierReference ref = InitialReference(g.area, g.c, g.gamma);
        g.area = ref.area;
        g.volume = ref.volume;
        g.referenceArea = ref.referenceArea;
        g.referenceVolume = ref.referenceVolume;
        BuildElevationBands(g.bands, settings_.numElevBands);
    }
    CollectChangeableCells(f, -1);
    return 0;
}

// Adds cells to count, area and bounds without clearing them, so callers run ResetCount first.
// With code -1 every glacier is counted, otherwise only the one given, but grid cells marked -1
// are settled in either case.
void GlacierList::UpdateGeometry(const GlacierField& f, int code, bool widen)
{
    ForEachCell(f,
                [&](int r, int c)
                {
                    if (!HasSubbasin(f, r, c) || !(f.code[r][c] >= -1.0)) return;
                    int cellCode = CodeOf(f.code[r][c]);
                    const double z = Elevation(f, r, c);
                    int i = Find(cellCode);
                    if (i >= 0)
                    {
                        if (code != -1 && cellCode != code) return;
                        GlacierRecord& g = list_[static_cast<size_t>(i)];
                        // A known glacier code with a missing fraction marks a cell that joins
                        // now. It starts with the configured share, and codeOld gets the same code
                        // so that RedistributeMassBalance does not take it for a cell that changed
                        // glacier.
                        const bool entering = IsMissing(f.fraction[r][c], f.nodata);
                        if (entering)
                        {
                            f.codeOld[r][c] = f.code[r][c];
                            f.fraction[r][c] = settings_.relSizeNewGlacier;
                        }
                        const double a = CellArea(f.cellsize, f.fraction[r][c]);
                        ++g.count;
                        g.area += a;
                        if (g.count == 1)
                            g.bands.lowest = g.bands.highest = z;
                        else if (widen)
                            WidenBounds(g.bands, z);
                        if (entering) AddCellVolume(g, a);
                        return;
                    }
                    // any other code outside the glacier index is no glacier
                    // (-1 marks a cell that joins a neighbouring glacier or starts one)
                    if (cellCode != -1) return;
                    const int largest = index_.empty() ? 0 : index_.rbegin()->first;
                    cellCode = JoiningGlacierCode(f.code, f.subbasin, f.nrows, f.ncols, r, c, largest);
                    // Written at once, so the grid handed to JoiningGlacierCode for later cells of
                    // the same scan already holds this code.
                    f.code[r][c] = cellCode;
                    f.codeOld[r][c] = cellCode;
                    f.fraction[r][c] = settings_.relSizeNewGlacier;
                    i = Find(cellCode);
                    GlacierRecord& g = i < 0 ? Append(cellCode, f.subbasin[r][c], f.cellsize)
                                             : list_[static_cast<size_t>(i)];
                    const double a = CellArea(f.cellsize, f.fraction[r][c]);
                    AddCellVolume(g, a);
                    ++g.count;
                    g.area += a;
                    if (g.count == 1)
                        g.bands.lowest = g.bands.highest = z;
                    else if (FirnTotal(f, r, c) == 0.0)
                        WidenBounds(g.bands, z);
                });
}

// Refills the bands with the cells whose fraction may change. It clears and fills the bands but
// does not build them, so BuildElevationBands has to run first.
void GlacierList::CollectChangeableCells(const GlacierField& f, int code)
{
    for (GlacierRecord& g : list_)
        if (code == -1 || g.code == code) ClearBands(g.bands);
    ForEachCell(
        f,
        [&](int r, int c)
        {
            const double o = f.code[r][c];
            if (!HasSubbasin(f, r, c) || !(f.fraction[r][c] > 0.0) || !(o > 0.0) || FirnTotal(f, r, c) > 0.0)
                return;
            // Full cells in the interior are skipped. A cell with fraction 1.0 is taken only when
            // a neighbour has another code, one with 0.4 anywhere.
            if (!(f.fraction[r][c] < 1.0) && !IsBorderCell(f, r, c, o)) return;
            const int i = Find(CodeOf(o));
            if (i < 0 || (code != -1 && CodeOf(o) != code)) return;
            AddCellToBand(list_[static_cast<size_t>(i)].bands, CellIndex{r, c}, Elevation(f, r, c));
        });
    // a glacier without such cells takes its border and partial cells whatever their firn
    for (GlacierRecord& g : list_)
    {
        if ((code != -1 && g.code != code) || g.bands.cellsInBands != 0) continue;
        ForEachCell(f,
                    [&](int r, int c)
                    {
                        const double o = f.code[r][c];
                        if (!HasSubbasin(f, r, c) || !(o > 0.0) || CodeOf(o) != g.code) return;
                        const double fr = f.fraction[r][c];
                        // A fraction of exactly 0 qualifies here though not in the scan above,
                        // which is how cells freshly claimed by GrowGlacier can get into the
                        // bands.
                        if (IsBorderCell(f, r, c, o) || (fr >= 0.0 && fr < 1.0))
                            AddCellToBand(g.bands, CellIndex{r, c}, Elevation(f, r, c));
                    });
    }
}

// Claims cells next to the glacier's full cells, with strict conditions first, and stops after the
// first pass that puts cells into the bands. Passes 1 and 3 want a firn-free neighbour and a cell
// without glacier code; passes 3 and 4 also admit negative fractions such as -9999.
void GlacierList::GrowGlacier(const GlacierField& f, int code)
{
    const int i = Find(code);
    if (i < 0) return;
    GlacierRecord& g = list_[static_cast<size_t>(i)];
    ClearBands(g.bands);
    static const int kNeighbours[4][2] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};
    long addedInPass2 = 0;
    for (int pass = 1; pass <= 4; ++pass)
    {
        if (g.bands.cellsInBands != 0) break;
        if (pass == 3 && addedInPass2 > 0) continue;
        const bool firnFree = pass == 1 || pass == 3;
        ForEachCell(f,
                    [&](int r, int c)
                    {
                        if (!HasSubbasin(f, r, c)) return;
                        const double fr = f.fraction[r][c];
                        const bool noGlacierCode = f.code[r][c] < 0.0;
                        const bool candidate = pass == 1   ? noGlacierCode && fr == 0.0
                                               : pass == 2 ? fr == 0.0
                                               : pass == 3 ? noGlacierCode && fr <= 0.0
                                                           : fr <= 0.0;
                        if (!candidate) return;
                        for (const auto& d : kNeighbours)
                        {
                            const int rn = r + d[0];
                            const int cn = c + d[1];
                            if (rn < 1 || rn > f.nrows || cn < 1 || cn > f.ncols) continue;
                            // The neighbour must be completely covered. A claimed cell gets
                            // fraction 0 and so cannot serve as such a neighbour itself, which
                            // limits one call to a single ring of new cells.
                            if (f.subbasin[rn][cn] != f.subbasin[r][c] || f.fraction[rn][cn] != 1.0 ||
                                f.code[rn][cn] != code)
                                continue;
                            if (firnFree && !(FirnTotal(f, rn, cn) < kFirnFreeBound)) continue;
                            f.fraction[r][c] = 0.0;
                            f.code[r][c] = code;
                            const long before = g.bands.cellsInBands;
                            AddCellToBand(g.bands, CellIndex{r, c}, Elevation(f, r, c));
                            if (pass == 2) addedInPass2 += g.bands.cellsInBands - before;
                            // A neighbour accepted as firn-free may still hold a trace below the
                            // bound. The new cell then gets exactly 0, since the main scan of
                            // CollectChangeableCells refuses a total above 0.
                            const double total = firnFree ? 0.0 : FirnTotal(f, rn, cn);
                            if (f.firnTotal) f.firnTotal[r][c] = total;
                            if (f.firn)
                            {
                                // Entry 0 is the sum and the levels share it evenly: a total of 90
                                // over 9 levels gives 10 in each.
                                f.firn[r][c][0] = total;
                                for (int k = 1; k <= f.firnLevels; ++k)
                                    f.firn[r][c][k] = total / f.firnLevels;
                            }
                            return;
                        }
                    });
    }
}

// Recounts one glacier from the grids, rebuilds its bands from the new bounds and then fills them,
// each step using the result of the one before. The caller resets the count first.
void GlacierList::RebuildGeometry(const GlacierField& f, GlacierRecord& g)
{
    UpdateGeometry(f, g.code, false);
    if (g.bands.lowest == kNoElevationLow)
    {
        ResetCount(g);
        UpdateGeometry(f, g.code, true);
    }
    BuildElevationBands(g.bands, settings_.numElevBands);
    CollectChangeableCells(f, g.code);
}

void GlacierList::AreaUpdate(const GlacierField& f, const Message& debug, const Message& warning)
{
    for (GlacierRecord& g : list_)
    {
        g.volume = g.referenceVolume;
        ResetCount(g);
    }
    UpdateGeometry(f, -1, false);
    // Indexed because UpdateGeometry may append a glacier, and appending to a deque invalidates
    // its iterators while references such as g stay valid.
    for (size_t l = 0; l < list_.size(); ++l)
    {
        GlacierRecord& g = list_[l];
        if (g.bands.lowest != kNoElevationLow) continue;
        ResetCount(g);
        UpdateGeometry(f, g.code, true);
    }
    for (GlacierRecord& g : list_) BuildElevationBands(g.bands, settings_.numElevBands);
    CollectChangeableCells(f, -1);

    ForEachCell(f,
                [&](int r, int c)
                {
                    if (!HasSubbasin(f, r, c) || !(f.fraction[r][c] >= 0.0) || !(f.code[r][c] >= 0.0)) return;
                    const int i = Find(CodeOf(f.code[r][c]));
                    if (i < 0) return;
                    // Runs after the recount, so freshly joined cells contribute with their
                    // starting fraction, and before the allocation works on the same fraction
                    // grid.
                    list_[static_cast<size_t>(i)].volume += VolumeChange(
                        f.massBalance[r][c], f.oldMassBalance[r][c], f.fraction[r][c], f.cellsize);
                });
    debug("Glacierbalance\n");

    const GlacierGrids grids{f.fraction, f.code};
    for (size_t l = 0; l < list_.size(); ++l)
    {
        GlacierRecord& g = list_[l];
        // Reached for a glacier whose volume is still 0, such as one appended in this update.
        // kMinimumArea replaces an empty count so that the volume does not start from a zero area.
        if (g.volume == 0.0)
        {
            g.volume = g.referenceVolume = VolumeFromArea(g.area > 0.0 ? g.area : kMinimumArea, g.c, g.gamma);
            g.referenceArea = g.area;
        }
        const AreaVolume av = AreaFromVolume(g.volume, g.c, g.gamma);
        g.area = av.area;
        g.volume = av.volume;
        g.cellsToChange = CellsToChange(g.area, g.referenceArea, g.cellsize);
        std::ostringstream m;
        m << "Glacier:\t" << l << "\n"
          << "Old Volume:\t" << g.referenceVolume << "\n"
          << "New Volume:\t" << g.volume << "\n"
          << "Old Area:\t" << g.referenceArea << "\n"
          << "New Area:\t" << g.area << "\n";
        debug(m.str());
        // Handed to AllocateAreaChange. Cells are claimed before the recount so that it sees them;
        // when shrinking, the recount alone picks up the new border. The call refills the same
        // g.bands that the allocation was given.
        const auto rebuild = [&](double F)
        {
            ResetCount(g);
            if (F > 0.0)
            {
                debug("growing the glacier...");
                GrowGlacier(f, g.code);
            }
            else
            {
                debug("shrinking the glacier...");
            }
            RebuildGeometry(f, g);
        };
        const auto report = [&](double F, long changeable, double perCall)
        {
            std::ostringstream p;
            p << "number of cells to add: \t" << F << "\n"
              << "number of changeable cells: \t" << changeable << "\n"
              << "fraction of cells to add per iteration: \t" << perCall;
            debug(p.str());
        };
        const AllocationResult res = AllocateAreaChange(g.bands, grids, g.cellsToChange, rebuild, report);
        for (int k = 0; k < res.exhaustedBands; ++k)
            std::cerr << "error: could not remove or add the required number of cells for the glacier\n";
        // What could not be placed stays in the record until the next update overwrites it with a
        // new request.
        g.cellsToChange = res.remaining;
        if (res.tooManyPasses)
        {
            std::ostringstream w;
            w << "\n----------- WARNING: ----------\nThere were too many iterations when trying to remove or "
                 "add glacier areas for glacier"
              << l << "\n-----------------------------\n";
            warning(w.str());
        }
        debug("---------------------------------\n\n");
        // A rebuild recounts the area from the cells; the reference of the
        // next year is the area the volume stands for, so that an unchanged
        // volume changes no cell.
        const AreaVolume settled = AreaFromVolume(g.volume, g.c, g.gamma);
        g.area = settled.area;
        g.volume = settled.volume;
        g.referenceArea = g.area;
        g.referenceVolume = g.volume;
    }
}

void GlacierList::RedistributeMassBalance(const GlacierField& f, int code)
{
    const auto covered = [&](double v, int& i)
    {
        if (!(v >= 0.0)) return false;
        i = Find(CodeOf(v));
        return i >= 0 && (code == -1 || CodeOf(v) == code);
    };
    for (GlacierRecord& g : list_)
        if (code == -1 || g.code == code) g.lostMass = g.oldFractionSum = g.newFractionSum = 0.0;
    ForEachCell(f,
                [&](int r, int c)
                {
                    int i = -1;
                    if (!HasSubbasin(f, r, c) || !covered(f.codeOld[r][c], i)) return;
                    GlacierRecord& g = list_[static_cast<size_t>(i)];
                    // Where the code changed, the old glacier loses its whole old fraction;
                    // otherwise only the difference counts. With a balance of 50, shrinking from
                    // 1.0 to 0.6 gives 20 lost, and growing from 0.6 to 1.0 gives -20.
                    if (f.code[r][c] != f.codeOld[r][c])
                        g.lostMass += f.massBalance[r][c] * f.fractionOld[r][c];
                    else
                        g.lostMass += (f.fractionOld[r][c] - f.fraction[r][c]) * f.massBalance[r][c];
                    g.oldFractionSum += f.fractionOld[r][c];
                });
    ForEachCell(f,
                [&](int r, int c)
                {
                    int i = -1;
                    if (!HasSubbasin(f, r, c) || !covered(f.code[r][c], i)) return;
                    list_[static_cast<size_t>(i)].newFractionSum += f.fraction[r][c];
                });
    // Sharing by fraction keeps the total: 20 lost over a new fraction sum of 4 adds 5 to each
    // cell, and 5 times 4 is 20 again. With no fraction left the share is 0 and the mass is not
    // placed.
    for (GlacierRecord& g : list_)
        if (code == -1 || g.code == code)
            g.massPerFraction = g.newFractionSum > 0.0 ? g.lostMass / g.newFractionSum : 0.0;
    ForEachCell(f,
                [&](int r, int c)
                {
                    int i = -1;
                    if (!HasSubbasin(f, r, c) || !covered(f.code[r][c], i)) return;
                    f.massBalance[r][c] += list_[static_cast<size_t>(i)].massPerFraction;
                });
}
}  // namespace glacierdyn
