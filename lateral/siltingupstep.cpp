// The step of the silting-up model: per cell the rain energy, the rain
// pause, the days since tillage, the silting disposition, the capacity of the
// sealed surface and the direct runoff above it (rows in parallel), then the
// serial pass with the SpinUp copies and the statistics.
#include <algorithm>
#include <cmath>

#include "kernel/cellloop.h"
#include "kernel/expressionparser.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/nodata.h"
#include "kernel/spinuptable.h"
#include "lateral/siltingup.h"
#include "tables/landuse.h"
#include "tables/soiltab.h"

namespace
{
// The expression variables A .. R of a cell.
struct ExpressionInputs
{
    // Slot 0 of the array is skipped; a null pointer, as for a cell without a valid soil, makes A
    // to J zero.
    const double* suPar = nullptr;  // SU_PAR[1 .. 10]
    double K = 0, sand = 0, clay = 0, silt = 0, tsbb = 0, t = 0, ekin = 0, dt = 0;
};

// Sets A to R for the cell being computed, zeros included, because the cells of a row share one
// list and an old value would otherwise carry over.
void PutVariables(VariableList& list, const ExpressionInputs& in)
{
    static const char* const parNames[10] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"};
    // The index shifts by one: A gets in.suPar[1] and J gets in.suPar[10].
    for (int i = 0; i < 10; ++i) list.SetVariable(parNames[i], in.suPar ? in.suPar[i + 1] : 0.0);
    list.SetVariable("K", in.K);
    list.SetVariable("L", in.sand);
    list.SetVariable("M", in.clay);
    list.SetVariable("N", in.silt);
    list.SetVariable("O", in.tsbb);
    list.SetVariable("P", in.t);
    list.SetVariable("Q", in.ekin);
    list.SetVariable("R", in.dt);
}

// A name that no expression has assigned counts as 0, without a message; CellStep looks up Z
// itself because it warns about that one.
double Result(const VariableList& list, const char* name)
{
    double v = 0.0;
    return list.GetVariable(name, v) ? v : 0.0;
}
}  // namespace

// Runs the expressions from first up to, but not including, last, in their stored order. Their
// values stay in the parser's variable list, where CellStep fetches them; the return value only
// tells success (0) from failure (-1). A failure is recognised by the text "Error" in the answer,
// is reported through the loop and ends the group at once.
double siltingupclass::Evaluate(ExpressionParser& parser, std::size_t first, std::size_t last, CellLoop& loop)
{
    for (std::size_t i = first; i < last; ++i)
    {
        // a name longer than the variable list holds is refused like a parser error
        const std::string overlong = sealing::OverlongNameError(expressions[i]);
        const std::string& answer = overlong.empty() ? parser.Evaluate(expressions[i]) : overlong;
        if (answer.find("Error") != std::string::npos)
        {
            loop.Fail(*log, 403, "FATAL: \n-----------------error------------\nin instance ", moduleName,
                      "\nexpression ", expressions[i],
                      " could not be parsed correctly. Parser message: ", answer);
            return -1.0;
        }
    }
    return 0.0;
}

// Computes one cell from its own grid elements, so rows can run in parallel. The order matters:
// tracers mix with the water before it is split, the rain pause is renewed before the energy that
// depends on it, and the capacity needs the new energy. After a failed expression the function
// returns early and the remaining grids of the cell keep their former values.
void siltingupclass::CellStep(int r, int c, ExpressionParser* parser, CellLoop& loop)
{
    const double dt = timeInterval;
    // without surface routing nothing stays on the surface
    if (!surfaceRoutingPresent) surfaceStorage[r][c] = 0.0;
    // S and P are references into the grids, so assigning to them further down changes the stored
    // water directly.
    double& S = surfaceStorage[r][c];
    double& P = waterInput[r][c];

    // tracers entering with the water
    for (int i = 1; i <= tracerCount; ++i)
    {
        TracerStore& tr = *tracers[static_cast<std::size_t>(i)];
        const TracerSettings& set = tracerTable[static_cast<std::size_t>(i)];
        const double input = tr.inputConcentration ? tr.inputConcentration[r][c] : 0.0;
        // This has to come before the water is split, while S is still the storage left from
        // before and P the whole input of this step.
        tr.storage[r][c] = sealing::TracerEntering(tr.storage[r][c], set.radioactive ? set.decayFactor : 1.0,
                                                   set.evaporating != 0, input, S, P);
    }

    // 3.-5. land use of layer 1 (tillage, residues) and of the top layer (cover)
    const int landuseCount = Setup().landuseTable ? Setup().landuseTable[0].GetLanduseCode() : 0;
    // Gives the table entry for the land use of layer k, or null if the value is missing or
    // outside 1 to landuseCount. Entry 0 holds the count and not a land use, so index 0 is
    // refused.
    const auto landuseAt = [&](int k) -> const landuse_entry*
    {
        const double v = landuseLayer[static_cast<std::size_t>(k)][r][c];
        const int index = static_cast<int>(v);
        return !IsMissing(v, Setup().nodata) && index >= 1 && index <= landuseCount
                   ? &Setup().landuseTable[index]
                   : nullptr;
    };
    const landuse_entry* base = landuseAt(1);
    int top = 1;
    // Searches downwards for the highest layer with a value: with three layers and layer 3
    // missing, layer 2 is taken. If all are missing, top stays 1.
    for (int k = layerCount; k >= 1; --k)
        if (!IsMissing(landuseLayer[static_cast<std::size_t>(k)][r][c], Setup().nodata))
        {
            top = k;
            break;
        }
    // Can still be null, since the search above checks only for missing values and not for a valid
    // code.
    const landuse_entry* topUse = landuseAt(top);
    const double elevation = elevationGrid ? elevationGrid[r][c] : 0.0;
    const double residues =
        base ? base->SR_ResidCovrgAtDate(*log, Date().day, Date().month, Date().year, 1, elevation, r, c)
             : 0.0;
    // Residues and plant cover are added and capped at full cover: 0.4 and 0.8 give 1.0, not 1.2.
    const double cover = std::min(1.0, residues + coverLayer[static_cast<std::size_t>(top)][r][c]);

    // grain-size term of the soil
    const int soilCount = Setup().soilTable ? Setup().soilTable[0].code : 0;
    const int soilIndex = soilTypes ? static_cast<int>(soilTypes[r][c]) : 0;
    const soil_entry* soil =
        soilIndex >= 1 && soilIndex <= soilCount ? &Setup().soilTable[soilIndex] : nullptr;
    // Stands in for the fractions of a cell without a valid soil, so that grains can be read below
    // without a null check.
    static const double kNoGrains[7] = {0, 0, 0, 0, 0, 0, 0};
    const double* grains = soil ? soil->grain_fractions : kNoGrains;
    const double K = sealing::GrainSizeTerm(grains);

    // 7.-8. days since the last tillage
    const bool tilled =
        base && sealing::HasTillageDays(base->GetSoilTillageDays(), base->GetSoilTillageCount());
    double tsbb = 0.0;
    if (tilled)
    {
        // The tillage days come from layer 1, but the day of the year is counted by the top land
        // use. The fallback to base cannot be null here, because tilled requires base.
        const landuse_entry* calendar = topUse ? topUse : base;
        const int d = calendar->DayOfYear(Date().day, Date().month, Date().year);
        tsbb = sealing::DaysSinceTillage(d, base->GetSoilTillageDays(), base->GetSoilTillageCount());
    }
    // Zero is also stored for a cell without tillage days.
    grids_.tillage[r][c] = tsbb;

    // intensity and rain pause
    const double t = sealing::RainIntensity(P, dt);
    grids_.rainPause[r][c] = sealing::RainPauseAfter(t, grids_.rainPause[r][c], dt);

    // I_inf, I_0, e and C_v
    sealing::Capacities cap;
    double e = 0.0;
    ExpressionInputs in;
    // Both branches must fill cap and e, as the energy and capacity steps below use them whichever
    // method is chosen.
    if (method == 3 && parser)
    {
        in.suPar = soil ? soil->SU_PAR : nullptr;
        in.K = K;
        in.sand = grains[0];
        // The soil table has silt before clay, while the variables have clay as M and silt as N;
        // the named fields keep the two orders apart.
        in.silt = grains[1];
        in.clay = grains[2];
        in.tsbb = tsbb;
        in.t = t;
        // For the first group of expressions, Q is the energy before this step; it is replaced
        // before the capacity group runs.
        in.ekin = grids_.energy[r][c];
        in.dt = dt;
        VariableList& list = parser->Variables();
        PutVariables(list, in);
        // Expressions before capacityGroup supply Z, Y, X and W; those from it onwards supply V,
        // which needs the renewed energy.
        if (Evaluate(*parser, 0, capacityGroup, loop) < 0.0) return;
        double z = 0.0;
        // The exchange is reached only if Z is unassigned. It returns the old flag, so of several
        // threads arriving together just one gets false and writes the warning.
        if (!list.GetVariable("Z", z) && !zWarned_.exchange(true))
            LogFromAnyThread(*log, "WARNING: no expression assigns Z (silting disposition) in ", moduleName,
                             ": Z is taken as 0");
        cap.disposition = z;
        cap.finalCapacity = Result(list, "Y");
        cap.initialCapacity = Result(list, "X");
        e = Result(list, "W");
    }
    else
    {
        cap = sealing::BuiltInCapacities(parameters, K, grains[0], tsbb);
        e = sealing::RainEnergyPerMm(t);
    }
    grids_.disposition[r][c] = cap.disposition;

    // cumulative kinetic energy
    const int zone = Setup().zoneIndexByCode ? Setup().zoneIndexByCode[static_cast<int>(zoneGrid[r][c])] : 0;
    // Zones count from 1, so a vector of size 4 serves zones 1 to 3; for other zones the minimum
    // pause is 0.
    const double minimumPause = zone >= 1 && static_cast<std::size_t>(zone) < minimumRainPause.size()
                                    ? minimumRainPause[static_cast<std::size_t>(zone)]
                                    : 0.0;
    grids_.energy[r][c] = sealing::EnergyAfter(grids_.energy[r][c], t, e, cover, dt, grids_.rainPause[r][c],
                                               minimumPause, tsbb);

    // capacity of the step
    double capacity = 0.0;
    if (method == 3 && parser)
    {
        VariableList& list = parser->Variables();
        // The list still holds the cell's inputs and the results of the first group, so only Q has
        // to be renewed.
        list.SetVariable("Q", grids_.energy[r][c]);
        if (Evaluate(*parser, capacityGroup, expressions.size(), loop) < 0.0) return;
        capacity = Result(list, "V");
        // Clears the results before the next cell of the row; a leftover Z would otherwise pass
        // for an assigned one and suppress the warning.
        list.ClearVariables();
    }
    else
    {
        capacity = sealing::StepCapacity(cap.disposition, grids_.energy[r][c], cap.initialCapacity,
                                         cap.finalCapacity, dt);
    }

    // the water: direct runoff above the capacity
    const sealing::Water w = sealing::SplitWater(P, S, capacity, tilled);
    S = w.surface;
    grids_.runoff[r][c] = w.runoff;
    P = w.input;

    // tracers leaving with the direct runoff
    for (int i = 1; i <= tracerCount; ++i)
    {
        TracerStore& tr = *tracers[static_cast<std::size_t>(i)];
        const TracerSettings& set = tracerTable[static_cast<std::size_t>(i)];
        const sealing::TracerOut out =
            sealing::TracerLeaving(tr.storage[r][c], set.evaporating != 0, set.maxConcentration, S, w.runoff);
        tr.storage[r][c] = out.stored;
        // Without runoff the flux grid keeps its earlier value.
        if (w.runoff > 0.0) tr.flux[r][c] = out.flux;
    }
}

// Runs after the parallel rows, when the master cells are finished, so a copy may come before its
// master in the grid order. Values are copied before they enter the statistics, and the single
// thread adds them in a fixed order.
void siltingupclass::SerialPass()
{
    const CellDomain all = CellDomainOf(*this);
    for (int r = all.firstRow; r <= all.lastRow; ++r)
    {
        const ColumnSpan span = all.Columns(r);
        for (int c = span.first; c <= span.last; ++c)
        {
            if (!all.IsComputed(r, c)) continue;
            // In SpinUp mode, a missing value in hruMasters marks a cell that was not computed
            // itself and takes its values from the master of its unit.
            if (Setup().spinUpMode != 0 && hruMasters && hruGrid &&
                IsMissing(hruMasters[r][c], Setup().nodata) && Setup().spinUpTable)
            {
                const long unit = static_cast<long>(hruGrid[r][c]);
                // Slot 0 of the units is not accepted: with a size of 5, units 1 to 4 are valid.
                if (unit < 1 || static_cast<std::size_t>(unit) >= Setup().spinUpTable->units.size())
                    ThrowFatal(*log, 10, "response unit ", unit, " at row ", r, ", column ", c,
                               " has no master cell in ", moduleName);
                const HydrologicResponseUnit& u = Setup().spinUpTable->units[static_cast<std::size_t>(unit)];
                for (double** g : {surfaceStorage, grids_.tillage, grids_.rainPause, grids_.energy,
                                   grids_.disposition, waterInput, grids_.runoff})
                    g[r][c] = g[u.row][u.column];
            }
            const int zone =
                Setup().zoneIndexByCode ? Setup().zoneIndexByCode[static_cast<int>(zoneGrid[r][c])] : 0;
            // A cell outside the zones is left out of the statistics, but has already received its
            // copied values.
            if (zone < 1) continue;
            dispositionStatistics.AddInOrder(r, c, zone, grids_.disposition[r][c], 1.0);
            runoffStatistics.AddInOrder(r, c, zone, grids_.runoff[r][c], 1.0);
            // tracers: the flux concentration weighted by QDSU
            for (int i = 1; i <= tracerCount; ++i)
            {
                TracerStore& tr = *tracers[static_cast<std::size_t>(i)];
                if (tr.statistics)
                    tr.statistics->AddZoneValue(r, c, zone, tr.flux[r][c], grids_.runoff[r][c]);
            }
        }
    }
}

// Resets the statistics, computes the cells in parallel, then lets SerialPass fill the copies and
// add up the zones. Closing the statistics and updating the grids come last because they need the
// complete grids.
void siltingupclass::RunStep(const StepDate& date)
{
    teilmodellklasse::RunStep(date);
    if (!IsActive()) return;
    // The search for the routing weights is done once, in the first active step, and its answer is
    // kept for later steps.
    if (!surfaceRoutingTested)
    {
        surfaceRoutingPresent = FindGrid(label::kSurfaceRoutingWeights) > 0;
        surfaceRoutingTested = true;
    }
    dispositionStatistics.Reset();
    runoffStatistics.Reset();
    for (int i = 1; i <= tracerCount; ++i)
        if (tracers[static_cast<std::size_t>(i)]->statistics)
            tracers[static_cast<std::size_t>(i)]->statistics->ResetZoneSums();

    CellDomainOptions options;
    // Limits the parallel loop to master cells; SerialPass fills the others.
    options.hruMastersOnly = true;
    CellLoop loop(CellDomainOf(*this, options));
    const CellDomain& domain = loop.Domain();
    loop.ForEachRow(
        [&](int r, ColumnSpan span)
        {
            // method 3: one variable list and one parser per row
            std::unique_ptr<VariableList> list;
            // Declared after the list, so it is destroyed first and its pointer to the list stays
            // valid. Having a pair per row keeps threads from overwriting each other's variables.
            std::unique_ptr<ExpressionParser> parser;
            if (method == 3)
            {
                list = std::make_unique<VariableList>();
                parser = std::make_unique<ExpressionParser>(list.get());
            }
            for (int c = span.first; c <= span.last; ++c)
            {
                // Leaves only this row; other rows stop at their own next check.
                if (loop.Failed()) return;
                if (domain.IsComputed(r, c)) CellStep(r, c, parser.get(), loop);
            }
        });
    SerialPass();

    dispositionStatistics.End(Date());
    runoffStatistics.End(Date());
    for (int index : {grids_.dispositionIndex, grids_.rainPauseIndex, grids_.energyIndex, grids_.tillageIndex,
                      grids_.runoffIndex})
        UpdateStatisticGrids(index, true, false);
    for (int i = 1; i <= tracerCount; ++i)
    {
        TracerStore& tr = *tracers[static_cast<std::size_t>(i)];
        if (tr.statistics) tr.statistics->EndStatStep(Date(), 1);
        UpdateStatisticGrids(tr.fluxIndex, true, false);
    }
}
