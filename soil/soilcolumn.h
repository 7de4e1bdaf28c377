// The soil column of one cell: water moves through the soil layers (and,
// with the layered snow pack, the snow levels above them) by the mass-
// conservative flux form of the Richards equation,
//
//     d(theta_k)/dt * d_k = q_k - q_(k-1) - I_k - B_k + A_k,
//     q_k = -K_(k,k+1) * (h_k - h_(k+1)) / ((d_k + d_(k+1)) / 2),   h = z - psi(theta),
//
// with theta the volumetric water content [m3/m3], d the layer thickness [m],
// q the flux across the lower boundary of a layer [m/s, positive upward], I
// the interflow and drainage sink, A and B the river source and sink [m/s],
// h the hydraulic head, z the elevation and psi the suction [m], and K the
// inter-layer conductivity (Mualem-van Genuchten through the soil table). One
// step of a driver sub-step is split into n sub-steps; each sub-step is
// solved by a Picard iteration on the water contents of the layers, with the
// heads taken from the mean suction of the sub-step start and the iterate.
//
// Everything here is per cell. `SoilColumn` is the per-thread scratch: it is
// allocated once per worker thread for the largest column and reused for
// every cell the thread handles. `SoilColumnStep` takes a column, the plain
// input records of the cell and the module-wide settings, and returns the
// cell's fluxes of the step; it never throws and never allocates.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "kernel/commonsetup.h"
#include "tables/soiltab.h"

struct GroundwaterCell;
struct ColumnDumpControl;
struct ColumnDumpCell;
struct SnowCellStep;
struct HeatCellInput;
struct SoluteCellStep;

// One quantity over the column's index range: snow levels at indices <= 0
// (the bottom level at 0), soil layers at 1..NL. A view into the storage of
// its column (SoilColumn keeps all quantities in one block); element access
// by index through the element of index 0.
class ColumnArray
{
public:
    // Views `count` elements at `storage`, the first of index `lowest`.
    void Attach(double* storage, int lowest, int count)
    {
        origin_ = storage - lowest;
        for (int i = 0; i < count; ++i) storage[i] = 0.0;
    }
    double& operator[](int k) { return origin_[k]; }
    double operator[](int k) const { return origin_[k]; }
    // View of the soil layers with layer i at element i (element 0 = index 0).
    const double* OneBased() const { return origin_; }
    double* OneBased() { return origin_; }
    void Fill(int from, int to, double v)
    {
        for (int k = from; k <= to; ++k) origin_[k] = v;
    }

private:
    double* origin_ = nullptr;  // element of index 0 (inside the block: the lowest index is <= 0)
};

// Per-thread working column (sized once for the largest column).
class SoilColumn
{
public:
    // maxSnowLevels: NS, the most snow levels a cell can carry (0 without the
    // layered snow pack); maxLayers: NL, the most soil layers of any soil type.
    SoilColumn(int maxSnowLevels, int maxLayers);
    // the quantities are views into the column's own block
    SoilColumn(const SoilColumn&) = delete;
    SoilColumn& operator=(const SoilColumn&) = delete;

    int MaxSnowLevels() const { return maxSnow_; }
    int MaxLayers() const { return maxLayers_; }

    // per index (top..NL)
    ColumnArray d;                // thickness, m
    ColumnArray thetaSat;         // saturated water content
    ColumnArray thetaRes;         // residual water content
    ColumnArray theta;            // current water content (result of the flux evaluation)
    ColumnArray theta0;           // water content at the start of the sub-step
    ColumnArray thetaIt;          // Picard iterate (relaxed)
    ColumnArray thetaF;           // water content after the flux correction
    ColumnArray thetaFc;          // water content at 3.45 m suction (field capacity)
    ColumnArray psi0;             // suction at the start of the sub-step, m
    ColumnArray h;                // hydraulic head, m
    ColumnArray z;                // elevation of the layer's lower boundary, m (z[0] = soil surface)
    ColumnArray q;                // flux across the lower boundary, m/s, positive upward
    ColumnArray interflow;        // interflow and drainage sink I, m/s
    ColumnArray riverSource;      // river infiltration into the layer A, m/s
    ColumnArray riverSink;        // exfiltration of the layer into the river B, m/s
    ColumnArray transpiration;    // root-water uptake T, m/s
    ColumnArray evaporation;      // soil evaporation Ev, m/s
    ColumnArray frozenFactor;     // conductivity factor r = 1 - (1 - L) * e of frozen soil (1 unfrozen)
    ColumnArray liquidFraction;   // liquid-water fraction L (1 without the heat model)
    ColumnArray ks;               // saturated conductivity of the cell, m/s
    ColumnArray maxRatio;         // largest ratio of the relative conductivities of k and k + 1
    ColumnArray krMean;           // relative conductivity at the mean water content of the sub-step
    ColumnArray macroporeInflow;  // inflow through macropores, m/s
    ColumnArray rootWeight;       // share of the root uptake per layer
    // a sub-step repeated in halves: its start, the start of the current
    // piece and the time-weighted fluxes of the accepted pieces
    ColumnArray thetaStep, thetaPiece, qSum, interflowSum, riverSourceSum, riverSinkSum;
    // heat model (soil/soilheat.h)
    ColumnArray temperature;        // T, degC
    ColumnArray temperatureWork;    // T', working copy of T
    ColumnArray liquidSlope;        // dL/dT, then the latent heat term, J/m3/K
    ColumnArray heatCapacity;       // C, J/m3/K
    ColumnArray conductivity;       // thermal conductivity, W/m/K
    ColumnArray heatFlux;           // conductive flux across the lower boundary, W/m2, positive upward
    ColumnArray temperatureChange;  // dT of the explicit scheme, K
    ColumnArray heatLower, heatDiagonal, heatUpper, heatRhs;  // tridiagonal system of the implicit scheme
    // the thermal conductivity of each level remembered with the properties it
    // was computed from (porosity, dry conductivity, water content, liquid
    // fraction): a level whose properties did not change since the last heat
    // sub-step keeps it (NaN: nothing remembered)
    ColumnArray conductivityMemo, memoPorosity, memoDry, memoTheta, memoLiquid;
    double memoWaterConductivity = 0.0, memoIceConductivity = 0.0;  // the values the memo was made with

    // Hydraulic tables of index k: soil layers (k >= 1) use the layer of the
    // cell's soil type, snow levels (k <= 0) the level NS + k of the snow
    // property entry. Filled when the column is loaded.
    void UseSoilTables(const soil_entry& soil, int soilLayers);
    void UseSnowTables(const soil_entry& snow, int snowLevels);
    const soil_entry& TableEntry(int k) const { return *tables_[Slot(k)].entry; }
    int TableLayer(int k) const { return tables_[Slot(k)].layer; }
    const LayerSuction& SuctionRow(int k) const { return tables_[Slot(k)].suction; }
    double SuctionFromTheta(int k, double content) const { return tables_[Slot(k)].Suction(content); }
    double RelativeConductivity(int k, double cap, double content) const
    {
        const LayerTables& t = tables_[Slot(k)];
        return t.conductivity.thetas ? t.conductivity(cap, content)
                                     : t.entry->RelativeConductivity(t.layer, cap, content);
    }
    double ThetaFromSuction(int k, double suction) const
    {
        return TableEntry(k).ThetaFromSuction(TableLayer(k), suction);
    }

    // per vegetation layer k = 1..N (element N + 1 stays empty)
    std::vector<char> vegetationPresent;   // land use above nodata
    std::vector<double> vegetationReal;    // real transpiration of the step, mm
    std::vector<double> vegetationDemand;  // remaining potential transpiration of the sub-step, mm
    std::vector<double> vegetationServed;  // demand served by the surface stores in the sub-step, mm
    // Makes room for N vegetation layers (grows once per thread, never shrinks).
    void EnsureVegetationLayers(int vegetationLayers);

    // scalars of the cell being computed
    int top = 0;                       // top index: 0 without snow levels
    int layers = 0;                    // NL of the cell's soil type
    int groundwaterLayer = 0;          // g
    int lowestLayer = 1;               // lowest layer given to the iteration (raised by soil evaporation)
    int clayLayer = -9999;             // clay layer index, -9999 = none
    int suctionStartThrough = 0;       // deepest layer whose psi0 belongs to the current sub-step
    double drainageRate = 0;           // drainage of the last flux evaluation, m/s
    double riverInfiltrationRate = 0;  // RI, m/s
    double riverExfiltrationRate = 0;  // RE, m/s
    // rate at which water from below entered each layer in the sub-step, m/s
    // (element 0: the part that left at the surface); grows once per thread
    std::vector<double> groundwaterInflow;

private:
    // The conductivity look-up of one layer with its table rows taken once:
    // the same arithmetic as soil_entry::RelativeConductivity.
    //
    // In a row that does not rise anywhere (BracketIndex::ordered) the bracket
    // x[i] > v >= x[i + 1] of a value is the one index with that property, so
    // the bracket of the layer's last look-up, when it holds the new value,
    // is the one the bucket index would find: the iterations move a layer's
    // water content by little, and most look-ups keep their bracket.
    static int RememberedBracket(const double* x, const BracketIndex* index, int& last, double v)
    {
        const int i = last;
        if (x[i] > v && v >= x[i + 1]) return i;
        last = index->Bracket(x, v);
        return last;
    }
    struct LayerConductivity
    {
        const double* thetas = nullptr;       // water contents at the suction points, decreasing (null: none)
        const double* relative = nullptr;     // relative conductivity at the points
        const BracketIndex* index = nullptr;  // bucket index of thetas (null: the bisection)
        bool remember = false;                // the row is ordered: the last bracket is tried first
        mutable int last = 1;                 // bracket of the last look-up, 1..29
        double operator()(double cap, double content) const
        {
            constexpr int K = soil_entry::kTableSize;
            const double w = std::min(content, cap);
            if (w < thetas[K]) return relative[K];
            if (w >= thetas[1]) return 1.0;
            const int i = remember ? RememberedBracket(thetas, index, last, w)
                                   : (index ? index->Bracket(thetas, w) : DecreasingBracket(thetas, w));
            const double f = (w - thetas[i + 1]) / (thetas[i] - thetas[i + 1]);
            return relative[i] * f + relative[i + 1] * (1.0 - f);
        }
    };
    struct LayerTables
    {
        const soil_entry* entry = nullptr;  // the soil type or the snow property entry
        int layer = 0;                      // its layer (soil) or level (snow)
        LayerSuction suction;               // its suction rows, taken once per cell
        LayerConductivity conductivity;     // its conductivity rows, taken once per cell
        bool rememberSuction = false;       // the suction row is ordered: the last bracket is tried first
        mutable int lastSuction = 1;        // bracket of the last suction look-up, 1..29
        // the arithmetic of LayerSuction
        double Suction(double content) const
        {
            if (!rememberSuction) return suction(content);
            constexpr int K = soil_entry::kTableSize;
            const double* const x = suction.thetas;
            const double* const p = suction.points;
            if (content <= x[K]) return p[K];
            if (content >= x[1]) return 0.0;
            const int i = RememberedBracket(x, suction.index, lastSuction, content);
            const double w = (content - x[i + 1]) / (x[i] - x[i + 1]);
            return p[i] * w + p[i + 1] * (1.0 - w);
        }
    };
    static LayerTables TablesOf(const soil_entry& entry, int layer);
    std::size_t Slot(int k) const { return static_cast<std::size_t>(k + maxSnow_ + 1); }
    std::vector<LayerTables> tables_;
    std::vector<double> storage_;  // the block of all per-index quantities, one cache line per quantity start
    int maxSnow_ = 0;
    int maxLayers_ = 0;
};

// The working columns of the threads of a parallel cell loop: one per
// thread, made by that thread on its first cell and kept for the run.
class SoilColumnPool
{
public:
    SoilColumnPool(int maxSnowLevels, int maxLayers) : maxSnow_(maxSnowLevels), maxLayers_(maxLayers) {}
    // Control thread, before each parallel loop: room for the loop's threads
    // (omp_get_max_threads()); the columns made so far are kept.
    void Reserve();
    // Worker: the column of the calling thread.
    SoilColumn& ForThisThread();

private:
    int maxSnow_;
    int maxLayers_;
    std::vector<std::unique_ptr<SoilColumn>> columns_;
};

// Module-wide values the column takes ("[unsatzon_model]", "[unsatzon_tuning]",
// "[permafrost]", "[LayeredSnowModel]", "[lake_model]"). The soil model sets
// every field in one place (ColumnSettingsFrom, soil/unsatloop.h); a field
// added here must be set there and checked by its test.
struct ColumnSettings
{
    int method = 2;                 // 2 fixed sub-step, 3 dynamic sub-steps
    double minDynamicStep = 60.0;   // method 3: shortest soil sub-step, s
    double intervalMinutes = 60.0;  // time interval of the module, min
    int driverSubSteps = 1;         // sub-steps of "[soil_surface_groundwater_substeps]"
    double maxError = 1e-5;         // tolerance of the Picard iteration (m3/m3)
    int maxIterations = 100;        // iteration limit of one sub-step
    // An unconverged sub-step is repeated as two halves, each half again
    // when it does not converge, down to 2^maxHalvings pieces; the deepest
    // pieces keep their last iterate.
    int maxHalvings = 6;
    double clayKsat = 0.0;                 // saturated conductivity of the clay layer, m/s
    bool groundwaterModel = false;         // groundwater flow is switched on
    int surfaceWaterInteraction = 0;       // 0 none, 1 exfiltration only, >= 2 both directions
    double cellSize = 1000.0;              // m
    bool permafrostGrid = false;           // the set-up holds "PermafrostThawDepth"
    double permafrostKsat = 1e-9;          // "reduced k_sat (in m/s)" of [permafrost]
    double frozenEffectivenessSoil = 0.0;  // effectiveness of ice on soil layers (heat model)
    double frozenEffectivenessSnow = 0.0;  // effectiveness of ice on snow levels (dSEeffectiveness)
    double snowDrainageDensity = 0.0;      // interflow density of the snow levels (dDrainageDensitiySnow)
    int lakeMode = 0;                      // lake control of "[lake_model]" (0: lakes off)
    // Iteration log: the file "modell_<process>.log" and the date of the step.
    std::string iterationLogPath = "modell_0.log";
    StepDate stepDate{0, 1, 1, 2000};
    ColumnDumpControl* dump = nullptr;  // dump mode of the column (null: off)
};

// Root-shape and stress values of a vegetation layer's land use.
struct RootParameters
{
    double rootDist = 0.0;      // RootDist, root-shape parameter
    double hReduDry = 3.45;     // HReduDry, suction at which dry stress starts, m
    double tReduWet = 0.95;     // TReduWet, fraction of theta_s at which wet stress starts
    double limitReduWet = 0.0;  // LimitReduWet, uptake factor at saturation
};

// One vegetation layer of a cell (layer 1 on top).
struct VegetationLayer
{
    bool present = false;                 // the layer's land-use value is above nodata
    double potentialTranspiration = 0.0;  // "pot_transpiration<k>", mm per step
    double cover = 1.0;                   // "vegetation_coverage_degree<k>"
    double rootDepth = 0.0;               // "root_depth<k>", m
    RootParameters roots;                 // of the layer's land use
};

// How the silting-up module keeps its surface water.
enum class SiltingMode
{
    None,           // no silting-up grid
    DirectRunoff,   // "DirectRunoffSiltingUp": the term joins the direct runoff
    SurfaceStorage  // only "SurfStorSiltingUp": the term serves transpiration, the rest is water input
};

// Values of the last soil sub-step for the control-point files (mm per
// sub-step; arrays sized NL + 1 by the caller, index = layer).
struct ColumnPointDetail
{
    std::vector<double> withdrawal;  // transpiration of layer k, soil evaporation at 0
    std::vector<double> interflow;   // interflow of layer k
    double infiltration = 0.0;       // infiltration across the surface
};

// One cell's inputs of the step (grid values and soil-zone values).
struct ColumnCellInput
{
    const soil_entry* soil = nullptr;  // borrowed: the cell's soil type
    int row = 0, col = 0;
    double glacierFraction = 0.0;          // "GlacierizedCells", clamped to [0, 1]
    double waterInput = 0.0;               // mm per driver sub-step (water input grid)
    double channelDensity = 0.0;           // channel network density of the zone, 1/m
    double tanBeta = 0.0;                  // "tangens_beta"
    double groundwaterDistance = -1e9;     // "groundwater_distance", m (negative below the surface)
    bool drainage = false;                 // "drainage_depth" exists
    int drainageLevel = 0;                 // "drainage_level"
    double drainageDistance = 0.0;         // "drainage_distance", m
    double clayDepth = -1.0;               // "clay_depth", m (<= 0: no clay layer)
    double permafrostThawDepth = -9999.0;  // "PermafrostThawDepth", m (nodata: none)
    int heatSubSteps = 1;                  // H asked for by the heat preparation (1 without heat)
    const HeatCellInput* heat = nullptr;   // borrowed: heat model inputs (null: heat model off)
    // vegetation and evaporation
    const VegetationLayer* vegetation = nullptr;  // borrowed: layers 1..vegetationLayers at [k - 1]
    int vegetationLayers = 0;
    double potentialEvaporation = 0.0;  // "potential_evaporation", mm per step
    // surface stores
    double snowStorageSolid = 0.0;    // "snowstorage_solid", mm (0 without the grid)
    double snowRunoffFraction = 0.0;  // SnowRunoff_fraction of the zone
    double maxPonding = 0.0;          // "max_ponding_storage", mm (<= 0: no pond)
    SiltingMode silting = SiltingMode::None;
    double siltingTerm = 0.0;  // the silting-up grid value, mm per driver sub-step
    bool lakeCell = false;     // "lake_codes" holds a lake here (value >= 0)
    // irrigation: "ETR2ETP" when the storage high mark "SBHIGH_grid" lies above "SB_1_grid"
    bool irrigation = false;
    double storageHigh = 0.0;
    // exchange with groundwater and rivers (borrowed, changed in place;
    // null: the column has a closed bottom)
    GroundwaterCell* groundwater = nullptr;
    ColumnPointDetail* pointDetail = nullptr;  // borrowed: filled for the control point only
    const ColumnDumpCell* dumpCell = nullptr;  // what a dump file needs of the cell (dump mode only)
    SoluteCellStep* solute = nullptr;          // borrowed: the cell's tracers (null: none)
};

// One cell's state: borrowed views of its stack levels 0..NL and grids.
struct ColumnCellState
{
    double* theta = nullptr;        // "theta"
    double* head = nullptr;         // "hydraulic_heads"
    double* elevation = nullptr;    // "geodetic_heads" (level 0: the soil surface)
    double* flux = nullptr;         // "q_down"
    double* temperature = nullptr;  // "Soil_Temperature_Stack" (heat model)
    double groundwaterLevel = 0.0;  // "groundwater_level" (index of the groundwater layer)
    double pondingStorage = 0.0;    // "ponding_storage", mm (pond cells)
    // "real_transpiration<k>", k = 0..vegetation layers: the step's real
    // transpiration is added (layer 0: all layers plus soil evaporation);
    // null: not kept
    double* realTranspiration = nullptr;
    // the layered snow pack on the cell (null without it); its surplus is
    // added to the direct runoff and the infiltration excess
    SnowCellStep* snow = nullptr;
};

// One cell's results of the step (mm per driver sub-step unless noted).
struct ColumnCellOutput
{
    double directflow = 0, interflow = 0, drainage = 0, riverInfiltration = 0, riverExfiltration = 0;
    double groundwaterRecharge = 0, percolation = 0, capillaryRise = 0, macroporeInfiltration = 0;
    double infiltrationExcess = 0, totalInfiltration = 0, realEvaporation = 0, realTranspiration = 0;
    double rootZoneTheta = 0;           // "SB_1_grid"
    double profileWater = 0;            // "SB_2_grid", mm
    double rootDepthMm = 0;             // "ROOTgrid"
    double rootZoneSuction = 0;         // "MeanThetaInRootZone", m
    double etr2etp = 1;                 // "ETR2ETP" (with irrigation)
    double potentialTranspiration = 0;  // the step's demand of the vegetation layers, mm
    int subSteps = 0;                   // n ("number_of_substeps")
    int heatSubSteps = 0;               // H after the reconciliation
    int halvedSubSteps = 0;             // sub-steps repeated as two halves (unconverged iteration)
    int unconvergedSubSteps = 0;        // pieces that kept an unconverged iterate at the deepest halving
    double thawDepth = 0;               // "ThawDepthTMod", m (heat model)
    double frozenInGroundwater = 0;     // "frozenSoilInGroundwater", m (heat model)
    bool computed = false;              // false for a fully glacierized cell
    // iteration statistics (benchmark and log)
    int maxIterationsUsed = 0;
    long iterations = 0;       // Picard iterations over the sub-steps
    long layerIterations = 0;  // layers x iterations over the sub-steps
};

// Sub-step counts of one cell.
struct SubStepCounts
{
    int soil = 1;         // n
    int heat = 1;         // H
    int heatPerSoil = 1;  // heat sub-steps run in each soil sub-step
};

// Reconciles the heat sub-steps H with the soil sub-steps n: H > 2n makes H
// the next multiple of n above H (H/n heat steps per soil step); n < H <= 2n
// makes n = H; otherwise H = n (one heat step per soil step each).
SubStepCounts ReconcileSubSteps(int soilSteps, int heatSteps);

// Method-3 soil sub-step count: the stable step is the smallest d/(Ks kr) of
// the first layer below the top and the following ones above the groundwater
// layer, kr = 1 with water input, else the relative conductivity at theta
// (layers with kr <= 0 skipped); n = ceil(dts / max(minStep, stable step)).
// The tables are the column's (snow levels from the snow property entry).
// The layers below the first count while their index is below the cell's
// "groundwater_level" value as stored (a real number, not truncated).
int DynamicSubStepCount(const SoilColumn& c, double externalStep, double minStep, bool hasWaterInput,
                        double groundwaterLevel);

// Water between the depths z1 and z2 below the surface (m, positive down) of
// a profile of nl layers (arrays 1-based): mode 1 the water column in m,
// mode 0 the mean relative saturation theta/theta_s. -9999 unless z2 > 0 and
// z1 >= -1e-4; the lower depth is cut to the profile depth (also for 9999);
// an interval of 1e-8 m or shorter gives 1.
double SoilMoistureBetweenDepths(double z1, double z2, int nl, const double* d, const double* theta,
                                 const double* thetaSat, int mode);

// Appends the line of a sub-step that needed more than 100 iterations to the
// model log (day, month, hour of the step, row, column, iterations, last
// change), opened in append mode and closed after the line; the workers share
// the file through one named critical section. Returns 0, or 5 when the file
// cannot be opened.
int AppendIterationLog(const ColumnSettings& s, int row, int col, int iterations, double err);

// One driver sub-step of one cell. Returns 0, or the error code of a failure
// (5: the iteration log cannot be opened; the caller reports "FATAL: error
// opening log-file " + the file name through its cell loop's Fail and the run
// stops after the loop). Never throws.
int SoilColumnStep(SoilColumn& c, const ColumnSettings& s, const ColumnCellInput& in, ColumnCellState& st,
                   ColumnCellOutput& out);
