// Reservoirs of a routing subbasin ("SP" elements).
//
// A reservoir at the subbasin outlet receives the routed discharge, gives
// water to irrigation and to the subbasin's abstractions, and releases by
// its rule table in sub-steps of dTmin seconds:
//     W = Vw + Qin dTmin,   r = rule(W)  (above the table: the inflow),
//     Vw = W - r dTmin
// The step's release is the mean of the sub-step rates. Tracers mix
// completely with the stored water and decay with their half-life.
// With the lake model on, the reservoir is a lake reservoir (routing/lake.h):
// its volume is the ponding water on its cells, which evaporation,
// precipitation and groundwater change, and its balance error is reported.
//
// Element text:  SP 3 file = res3.out V0 = 2.5e6 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 300
#pragma once

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "routing/abstraction.h"
#include "routing/lake.h"
#include "routing/rules.h"

class DiagnosticsLog;

namespace routing
{
// The most release sub-steps of dTmin seconds a reservoir makes in one time
// step; a shorter dTmin is refused at the set-up.
constexpr double kMostReleaseSubSteps = 1.0e7;
// Largest volume of a reservoir or lake, m3, as its initial volume V0 and as
// the stored volume of a warm start: above the largest lake on earth, the
// Caspian Sea (7.8e13 m3), four times Lake Baikal (2.36e13 m3), which dammed
// lakes run as reservoirs hold (Victoria 2.75e12, Ontario 1.64e12 m3). A
// volume beyond it is no water body's and is refused at the set-up.
constexpr double kLargestReservoirVolume = 1.0e14;
// Highest level of a lake's water, m above the datum of the elevation
// model: the highest land rises 8849 m. A lake's volume whose level (its
// table's top segment extended) lies above it is no lake's and is refused at
// the set-up, as V0 and as a stored volume; the groundwater below a lake
// starts from its level.
constexpr double kHighestLakeLevel = 9000.0;
// A volume lies above what a reservoir can hold when it exceeds it by more
// than this share of it: the full volume written as the user knows it (a
// lake's 224000 m3) is not above the float sum of its table's cells
// (223999.99999999977 m3).
constexpr double kCapacityRounding = 1.0e-9;

struct RoutingArrays;

// What a reservoir needs of a tracer.
struct ReservoirTracer
{
    std::string name;
    int radioactive = 0;
    double halfLife = -9999.0;  // days
};

// Balance terms of a step: volume [m3], depth [mm] over the wet area and
// rate [m3/s], in the column order of the output table.
struct ReservoirTerms
{
    enum
    {
        kInflow,
        kRelease,
        kIrrigation,
        kGroundwater,
        kEvaporation,
        kPrecipitation,
        kVolumeChange,
        kAbstraction,
        kError,
        kCount
    };
    double area = 0.0;  // wet area, m2
    double volume[kCount] = {};
    double depth[kCount] = {};
    double rate[kCount] = {};
};

class Reservoir
{
public:
    Reservoir();
    ~Reservoir();
    Reservoir(Reservoir&&) noexcept;
    Reservoir& operator=(Reservoir&&) noexcept;

    // Log, tracers [1..T], the subbasin's code and zone index (its slot in
    // the routing arrays), the output directory; with a lake, its grids and
    // geometry and the code-to-index table.
    void AttachToSubbasin(DiagnosticsLog* log, const std::vector<ReservoirTracer>& tracers, int subbasinCode,
                          int subbasinIndex, const std::string& outputDirectory);
    void AttachLake(const LakeGrids& grids, const LakeGeometry& geometry,
                    const std::vector<int>& codeToIndex);

    // Reads the keys of the element's own text (after its number). Code 35.
    void ReadReservoirParams(int number, const std::string& text);
    // Lake reservoirs: the level-volume table (213, 224, 225).
    void BuildLakeTable();
    void WriteReservoirHeader();  // code 37
    void InitVolumeFromCells();
    void DistributeLakeWater(double V);
    // "[abstraction_rule_reservoir_<n>]" (34).
    void ReadAbstractionRules(std::FILE* controlFile);
    // The set-up release: rules read, release for no inflow at the start date.
    void Prepare(std::FILE* controlFile, const RoutingArrays& arrays, double dt, const StepDate& start);

    // One step: inflow[0] the routed outlet discharge [m3/s]; the
    // subbasin's abstractions (index 1..count used); irrigation and the
    // other abstractions' volumes [m3]; year 0 in the initialisation pass.
    void ReservoirBalance(const RoutingArrays& arrays, const std::vector<double>& inflow,
                          std::vector<Abstraction>& abstractions, double dt, double irrigation,
                          double abstracted, const StepDate& date);
    // Mean release of a step [m3/s]; sets the rate of every mode-8 abstraction.
    double ReservoirRelease(const RoutingArrays& arrays, std::vector<Abstraction>& abstractions, double Qin,
                            double dt, const StepDate& date);

    void BufferRecord(const StepDate& date);
    void FlushBuffer(int a);  // code 65

    double LevelFromVolume(double V) const { return isLake_ ? lake_.LevelFromVolume(V) : 0.0; }
    double VolumeFromLevel(double L) const { return isLake_ ? lake_.VolumeFromLevel(L) : 0.0; }

    // What the reservoir can hold, m3: a lake the water of its cells at the
    // top of its level-volume table (a lake may start above it), another
    // reservoir the largest volume of its rule table (above it the reservoir
    // passes its inflow), or its initial volume when that is larger.
    double Capacity() const;
    // The largest volume the reservoir starts from, m3 (V0 or stored):
    // kLargestReservoirVolume, for a lake at most its volume at a level of
    // kHighestLakeLevel (never less than its full volume).
    double LargestStartVolume() const;
    // That bound's origin in messages, " (the lake at a level of 9000 m, ...)",
    // or "" where it is kLargestReservoirVolume.
    std::string LargestStartVolumeText() const;
    // Whether `volume` lies above the capacity by more than its rounding.
    bool AboveCapacity(double volume) const;
    // The WARNING of a starting volume above the capacity: `what` names the
    // volume and where it was read ("V0 of reservoir 1 of subbasin 12").
    void WarnAboveCapacity(const std::string& what, double volume) const;

    int Number() const { return number_; }
    // What irrigation and the abstractions asked of the reservoir beyond the
    // water it held in the steps of the run, m3 (it gave what it held), and
    // the first step that fell short.
    double ShortfallVolume() const { return shortfall_; }
    const StepDate& ShortfallFirst() const { return shortfallFirst_; }
    double DtMin() const { return dtMin_; }
    // Sub-steps of dTmin seconds in a time step of dt minutes, floor(60 dt / dTmin).
    double ReleaseSubSteps(double dt) const { return std::floor(60.0 * dt / dtMin_); }
    long BufferCapacity() const { return capacity_; }
    const std::string& OutputFile() const { return outputFile_; }
    const ReservoirTerms& Terms() const { return terms_; }
    const Lake& GetLake() const { return lake_; }
    bool IsLake() const { return isLake_; }

    std::vector<double> state;  // [0] volume m3, [1..T] concentrations
    double outflow = 0.0;       // mean release of the last step, m3/s

private:
    [[noreturn]] void Fail(int code, const std::string& message) const;
    bool ReleaseWindowOpen(int J, const StepDate& date) const;

    DiagnosticsLog* log_ = nullptr;         // borrowed
    std::vector<ReservoirTracer> tracers_;  // [0..T]
    int T_ = 0;
    int subbasinCode_ = 0, subbasinIndex_ = 0;
    std::string outputDirectory_, outputFile_;
    int number_ = 0;
    double dtMin_ = 60.0;
    double initialVolume_ = 0.0;  // V0, m3
    bool isLake_ = false;
    LakeGrids lakeGrids_;
    LakeGeometry lakeGeometry_;
    std::vector<int> codeToIndex_;
    Lake lake_;
    std::vector<double> previous_, work_;
    ReservoirTerms terms_;
    double shortfall_ = 0.0;
    StepDate shortfallFirst_;
    RuleTable rules_;
    long capacity_ = 0, count_ = 0;
    std::vector<double> buffer_;  // capacity records of T + 35 doubles
};

}  // namespace routing
