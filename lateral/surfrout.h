// Surface routing (`surfaceroutingclass`): surface water flow between cells
// with adaptive sub-steps; when active it takes over the flow-time
// translation of direct runoff and interflow from the soil model, and
// discharge routing routes its per-subbasin runoff Qg; section
// "[SurfaceRoutingModel]". Not run in a SpinUp run.
//
// Per subbasin s and step (kernel/flowzones.h): the direct runoff and the
// interflow reaching flow-time zone 1 pass one single linear storage each
// (recession constants kelsqd and kelsqi of the soil model, minutes),
//     QDd = QDin (1 - vd) + vd QDd',  QIi = QIin (1 - vi) + vi QIi',
//     v = exp(-dt / k),  Qg = QDd + QIi + QBb   (mm per step),
// QBb the soil model's baseflow. Tracer rows carry concentrations.
//
// Files of the module:
//   surfrout.*      this shell: the class, the soil model's tables, the step
//                   hooks and the runoff table for routing;
//   surfsetup.cpp   construction: the section, the sub-time-step limits, the
//                   grids registered and looked up, the Manning coefficient
//                   and the plan curvature; the tracers and flow-time zones;
//   surfstorage.cpp the cells' runoff into the zones, subbasin runoff of a
//                   step, the storage section of the storage content file,
//                   statistics flush and release;
//   kernel/flowzones.* flow-time zones and linear storages (shared with the
//                   soil model);
//   surfdirs.*    flow directions of one cell (kind, slope and aspect, outflow
//                 shares, stability count) and the plan-curvature grid;
//   surfflux.*    velocities and fluxes of one cell toward its neighbours
//                 (methods 1 to 5), the flow resistance of the land use and
//                 the floating-point report of the velocity pass.
//   surfstep.*    the sub-step: sub-time steps of a length fixed by the
//                 current velocities, the velocity, apply and end-of-call
//                 passes (RunStep);
//   surfhead.*    the level scheme of method 6 through the cell faces and the
//                 dump of non-finite levels.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/flowzones.h"
#include "kernel/modelobj.h"
#include "kernel/runoffview.h"
#include "kernel/teilmod.h"
#include "kernel/zonetable.h"
#include "lateral/surfhead.h"

class CellLoop;
struct CellDomain;
namespace surfflow
{
class FpeReporter;
struct SurfaceFlowSettings;
}  // namespace surfflow

namespace surfflow
{
// A sub-time-step limit made an integer fraction of the sub-step T (s):
// T / trunc(T / limit), or T when that count is 0. Both must be positive.
double IntegerFractionOf(double T, double limit);
}  // namespace surfflow

// One of the module's per-subbasin statistics tables.
struct SurfaceStatistics
{
    std::string fileName;
    int code = 0;
    ZoneStatisticsTable table;  // zones 0 .. N: the subbasins
};

// A grid of the module in the store: data, store index, and whether the
// module made it (a grid found in the store belongs to its maker).
struct SurfaceGrid
{
    double** data = nullptr;
    double*** levels = nullptr;  // stacks: levels 0 .. 9 (10 allocated)
    int index = 0;               // store entry; negative when found in the store
    bool owned = false;
};

// Everything the module keeps; tests read it through View().
struct SurfaceRoutingState
{
    // [SurfaceRoutingModel]
    int flowpathMethod = 0;  // 1 .. 6
    double maxErrorANL = 0;  // m
    int maxIterANL = 0;
    double maxErrorVelocity = 0;  // m/s
    int maxIterVelocity = 0;
    double minSubTimeStep = 0;     // s, integer fraction of the sub-step
    double maxSubTimeStep = 0;     // s, integer fraction of the sub-step
    double minFlowDepthCrops = 0;  // m
    double concentrationFactor = 1.0;
    int readFlag = 0;  // read control parameter for storage grids
    std::string velocityStackName, fluxesStackName;
    int velocityStackCode = 0, fluxesStackCode = 0;
    // QDSR, QISR, QBSR, QGSR, surface storage
    SurfaceStatistics stat[5];

    // grids made or found at set-up
    SurfaceGrid velocity, fluxes, weights, head, headOld, roughnessX, roughnessY, manning;
    SurfaceGrid plancurvature, qIn, qOut, criticalShearStress;
    int landuseLayers = 1;
    std::vector<double**> landuse, vegetationCover;  // layers 1 .. n (index 0 unused)
    double** soilTypes = nullptr;
    double** surfaceStorage = nullptr;  // SurfStorSiltingUp
    double** directflow = nullptr;
    double** interflow = nullptr;
    double** riverDepth = nullptr;
    double** riverWidth = nullptr;
    double** riverLinks = nullptr;
    double** flowTimes = nullptr;  // optional
    double** cellSizeX = nullptr;  // with RelCellArea only
    double** cellSizeY = nullptr;
    std::string flowTimesFile;

    // flow scheme's per-subbasin sums (0 .. N)
    std::vector<ZoneRecord> storageSumBefore, storageSumAfter, riverInflowSum;
    // method 6: per subbasin, the water that left its surface (kept at 0:
    // each cell's water follows the flow through its faces)
    std::vector<double> surfaceLoss;

    // flow-time zones and linear storages
    std::vector<double> maxzeit;  // 1 .. N
    FlowZoneTable zoneFZT_QD, zoneFZT_QI;
    RunoffArray Qg, QDin, QDd, QIin, QIi;
    double** QBb = nullptr;          // borrowed from the soil model [t][s]
    const double* kelsqd = nullptr;  // minutes, borrowed
    const double* kelsqi = nullptr;

    // tracers (1 .. T)
    std::vector<double**> concQD, concQI, siltingUpStorage;
    std::vector<int> siltingUpStorageIndex;  // store entry when made here, -1 when found
    std::vector<std::unique_ptr<OwnedMatrix>> ownTracerStorage;
    bool siltingUpStoragesFound = false;

    std::string storageFileName;  // set by ReadSurfaceRoutingStorage

    // the last call of RunStep
    double subTimeStep = 0;  // s
    int subTimeStepCount = 0;
    // wall time of each pass over the run, s (control thread; for benchmarks)
    enum Pass
    {
        kPreparePass,
        kVelocityPass,   // directions and fluxes (methods 1 to 5)
        kStablePass,     // the critical sub-time step
        kLevelPass,      // conductances, sweeps and face velocities (method 6)
        kLevelSumPass,   // the cells' water from the flow through their faces (method 6)
        kApplyPass,      // the outflow shares and the storage update
        kEndOfCallPass,  // statistics and flow-time zones
        kPassCount
    };
    double passSeconds[kPassCount] = {};
    long levelSweeps = 0;  // run total of the level sweeps (method 6; for benchmarks)
    // run totals of the water the scheme does not conserve, mm summed over
    // cells: created where a cell's storage would fall below 0 (rounding
    // only, since every method limits a cell's outflow to its water; method
    // 6 also where the limited outflows did not settle); dropped: none (kept
    // for the closing account)
    double createdWater = 0;
    double droppedWater = 0;
    // run total, mm summed over cells, of the computed outflow that cells
    // could not send because it exceeded their water (methods 1 to 5: at the
    // start of the sub-time step; method 6: with what flows in)
    double heldBackOutflow = 0;
};

class surfaceroutingclass : public teilmodellklasse
{
public:
    // Errors are stored in *errorOut (103 for anything that is not an
    // integer code) and thrown.
    surfaceroutingclass(int* errorOut, const CommonSetup& setup, const std::string& section,
                        int subStepCount);
    ~surfaceroutingclass() override;

    // Zones, tables and tracer grids (after the base's tracer storage).
    void InitTracers(int* error, int count, const TracerSettings* table, StatisticsRecord* records,
                     int recordCount) override;
    void FreeTracers() override;
    // One sub-step of the surface flow.
    void RunStep(const StepDate& date) override;

    // The critical sub-time step (s) of the current velocities: the shortest
    // L / v over the directions that carry water (methods 1 to 5: share above
    // 1e-4 and velocity above 1e-5; method 6: any velocity); 1e36 when none.
    double StableSubTimeStep();
    // The same inside a running team (every thread calls it): the minimum
    // into `least`, which every thread may read after the call.
    void StableStepInTeam(CellLoop& loop, std::atomic<double>& least);
    // Inflow and outflow volumes (m^3) of the cell in dt (s) from the
    // neighbours' and its own fluxes, into SurfaceRoutingQIn and
    // SurfaceRoutingQOut, and the tracers' inflow into the tracer flux grids
    // (methods 1 to 5); each flux scaled by the outflow share of the cell it
    // leaves, as the apply pass has set it (1 before any apply pass).
    void CellInOutflow(int row, int col, double dt);
    // Non-finite water levels met so far (method 6).
    std::int64_t DumpCount() const { return dump_.Count(); }

    virtual void FlowTravelTimeZones();
    // Adds the runoff of every valid cell at the end of a sub-step to the
    // flow-time zone of its subbasin: "directflow" of river cells (times the
    // sub-step count) and "interflow" (likewise) with their weights, and the
    // tracers.
    // Called by the flow scheme at the end of each sub-step.
    void AccumulateFlowTimeZones();
    virtual void BeginStep(const StepDate& date);
    virtual void SubbasinRunoff(const StepDate& date);
    // Writes its storage section (creates the storage content file when
    // `storageFileExists` is false, appends otherwise), closes statistics,
    // frees tracers and grids, then the base release.
    virtual void FinishRun(bool storageFileExists);
    void FlushStatistics() override;
    // Per-subbasin total runoff ([tracer][subbasin]); null when inactive.
    virtual double** GetQg();

    // The soil model's per-subbasin baseflow and recession constants, and
    // the input tables of the translation (borrowed; kept when active).
    virtual void SetQBb(const SubbasinRunoffView& baseflow);
    virtual void SetQIin(double** qiin);
    virtual void SetQDin(double** qdin);
    virtual void SetRecessionConstants(const RecessionConstantsView& constants);

    // The "[SurfaceRoutingModel]" section of the storage content file.
    virtual void ReadSurfaceRoutingStorage(const char* storageFile, int readFlag);
    virtual void WriteSurfaceRoutingStorage(bool append);
    // Reads one value of the open storage file and checks it against
    // `value` (relative 1e-5); returns the count read. Not called.
    virtual int CompareStorageValue(std::FILE* file, double value, const std::string& label);
    // "FATAL: error in storage file content reading ..." and code 71.
    [[noreturn]] virtual void StorageValueMismatch(const std::string& label, double controlValue,
                                                   double storedValue);

    const SurfaceRoutingState& View() const { return st_; }

private:
    void ReadSection();
    void RegisterOwnGrids();
    // At a warm start (storage grids read): the velocities of the velocity
    // stack a run wrote, which the next velocity iteration starts from.
    void ReadStoredVelocities();
    SurfaceGrid RegisterNew(const std::string& label, bool stack, const std::string& fileName, int code);
    void OpenStatistics();
    bool IsValidCell(int r, int c) const;
    bool IsRiverCell(int r, int c) const { return st_.riverDepth[r][c] > 0.0 && st_.riverWidth[r][c] > 0.0; }
    int SubbasinOf(int r, int c) const;
    void ReleaseOwnGrids();
    // the passes of a sub-step (surfstep.cpp)
    surfflow::SurfaceFlowSettings FlowSettings() const;
    surfflow::HeadGrids HeadView() const;
    void PreparePass(CellLoop& loop);
    void VelocityPass(CellLoop& loop, const surfflow::SurfaceFlowSettings& settings, int n, int checkpoint,
                      const StepDate& date);
    // Method 6. Before the team of a call: the budgets, shares and accounts
    // sized, and with closed subbasin borders each cell's subbasin for the
    // sweeps' stopping tests.
    void PrepareLevelPasses(surfflow::HeadGrids& heads, surfflow::TeamSweeps& sweeps);
    // A cell's water over a sub-time step, mm: what it holds (its water at
    // the start and what flows in) and what it would send.
    struct CellBudget
    {
        double start = 0.0;  // its water at the start
        double held = 0.0;   // that and what flows in
        double sent = 0.0;   // what it would send
    };
    // The cell's budget over dt; each inflow times its source's share of
    // `limit` (per cell; null: all 1).
    CellBudget FaceBudget(const surfflow::HeadGrids& g, int r, int c, double dt, const double* limit) const;
    // The share of its outflow a cell with budget b can send.
    static double SendableShare(const CellBudget& b, bool river);
    // After the face velocities, by every thread of the team: every cell's
    // budget with all inflows and whether its row has a cell that would send
    // more than it holds.
    void FaceBudgetPass(CellLoop& loop, double dt);
    bool AnyRowFlagged() const;
    struct RowAccount;
    // A cell's water, level and (river cell) "directflow" from its budget
    // and the share of its outflow it sends; settled: the shares settled.
    void CommitLevelBudget(int r, int c, const CellBudget& b, double share, bool settled,
                           RowAccount& account);
    // The shares of the cells that send more than they hold, and the
    // budgets with them (every thread of the team).
    void LimitOutflows(CellLoop& loop, double dt);
    // Directions that do not depend on the water depth are found on the
    // first sub-time step (n = 0) of a step and kept, with the cell's kind,
    // after it.
    static bool KeepsDirections(const surfflow::SurfaceFlowSettings& settings, int n)
    {
        return !settings.UsesDepth() && n >= 1;
    }
    // Before each velocity pass, on one thread: the floating-point flags
    // taken, the cells' kinds sized when the directions are found anew, the
    // outflow accounts emptied from the second sub-time step on.
    void PrepareVelocityPass(const surfflow::SurfaceFlowSettings& settings, int n);
    // The apply pass's copies and accounts sized (and, on the first sub-time
    // step, emptied) by one thread of the team.
    void PrepareApplyPass(bool sharesFound);
    // The velocity and apply passes of methods 1 to 5 are called by every
    // thread of the team that runs the sub-time steps (RunStep) and share
    // their cells among it. sharesFound: the outflow shares of the sub-time
    // step were found in the velocity pass (from the second sub-time step on)
    void ApplyPass(CellLoop& loop, bool sharesFound);
    // The apply pass's row accounts added to the run totals (on one thread,
    // after the pass's barrier and before the accounts are emptied).
    void SumRowAccounts();
    // the share of its outflow the cell can send in the sub-time step, and
    // the outflow held back, from its storage and fluxes (methods 1 to 5)
    void ShareOutflow(int r, int c);
    // methods 1 and 2 between checkpoints: true when the cell keeps its
    // velocities and fluxes, whose remaining updates it then makes
    bool KeptCellSettled(int r, int c);
    // m^3/s: the sum of the cell's own positive fluxes (methods 1 to 5)
    double OutflowRate(int row, int col) const;
    // CellInOutflow with the cell's outflow rate as ShareOutflow found it
    void CellInOutflow(int row, int col, double dt, double outflowRate);
    // method 6: each cell's water changed by the flow through its faces over
    // dt (the sub-time step the levels were solved with), the river cells'
    // inflow to "directflow"; called by every thread of the team
    void ApplyPassLevels(CellLoop& loop, double dt);
    void EndOfCall();

    SurfaceRoutingState st_;
    std::vector<std::unique_ptr<OwnedMatrix>> ownedGrids_;
    std::vector<std::unique_ptr<OwnedStack>> ownedStacks_;
    std::vector<int> registered_;  // store entries to release
    surfflow::HeadDump dump_;
    surfflow::RiverFaceRows riverFaces_;
    // method 6, per cell (rows x (ncols + 2)): its water at the start of the
    // sub-time step, the share of its outflow it can send (and the next estimate
    // while the shares are found), and with closed subbasin borders its
    // subbasin; per row, whether a cell's share changed
    std::vector<double> levelStart_;
    std::vector<double> levelLimit_, levelLimitNext_;
    // the flow through each cell's east and south faces (FaceVelocities)
    std::vector<double> levelFaceE_, levelFaceS_;
    std::vector<int> sweepZone_;
    std::vector<unsigned char> rowFlag_;
    // whether a cell sends more than it holds in the sub-time step, and
    // whether the shares then settled (set on one thread of the team)
    bool levelLimited_ = false;
    bool levelLimitSettled_ = true;
    std::unique_ptr<surfflow::FpeReporter> fpe_;
    // the tracers' storage concentrations before an apply pass (1 .. T)
    std::vector<std::vector<double>> concentrationCopy_;
    // per row, the outflow deficits and the outflow held back of an apply pass
    // (each row on a cache line of its own: the rows of one line are often
    // another thread's)
    struct alignas(64) RowAccount
    {
        double deficit = 0.0;
        double heldBack = 0.0;
    };
    std::vector<RowAccount> rowAccount_;
    // per cell (rows x (ncols + 2)), the share of its outflow that a cell can
    // send in the current sub-time step (1 outside the valid cells)
    std::vector<double> outflowFactor_;
    // per cell (as outflowFactor_), its outflow rate (m^3/s) of the sub-time
    // step, found with its share and used by the apply pass
    std::vector<double> outflowRate_;
    std::vector<signed char> cellKind_;  // per cell (rows x (ncols + 2)), its kind in the velocity pass
};
