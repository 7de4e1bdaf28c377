// Regional superposition of meteorological grids.
//
// The catchment is divided into regions by the configuration's region grid;
// near a region border a cell belongs to up to three regions, each with a
// weight ("regression_regions" with "regression_weights1", and for two or
// three regions "regression_regions2"/"regression_weights2" and
// "regression_regions3"/"regression_weights3"). An entity builds one new
// grid from several input grids (for example precipitation interpolations
// each fitted for one region): every input carries one weight per region,
// and a cell gets
//
//     out = sum over the cell's regions s of  w_s * sum over inputs k of  v_k * weight_k[region s]
//
// with w_s the cell's weight for region s. Section "[RegionalSuperposition]":
// the module header, a line "NumberOfEntities = n;" and n blocks such as
//
//     precipitation {
//        entityinputgrid = precip_north;  regions = 3 7 12;  weights = 1 0 0.5;
//        entityinputgrid = precip_south;  regions = 3 7 12;  weights = 0 1 0.5;
//        outputgrid = precip_sup.asc;  writecode = 1;  outputtable = precip_sup.stat;  statcode = 1001;
//     }
//
// Region lists name every region of the region grid in ascending order, and
// the weights of a region add up to 1 over the inputs. The entity's grid is
// registered under the entity's name (so an entity "precipitation" feeds the
// precipitation correction in grid mode), written by its write code, and its
// zone means go to the statistics table.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/memoryhandling.h"
#include "kernel/statistic.h"
#include "kernel/teilmod.h"
#include "kernel/zonetable.h"

class DiagnosticsLog;
class RegionalSuperposition;

namespace superpos
{
// Code of a section that cannot be read (keyword or value missing, no region grids).
constexpr int kSectionCode = 133;
// Code of a region list that does not match the region grid.
constexpr int kRegionListCode = 134;
// Code of weights that do not match the regions or do not add up to 1.
constexpr int kWeightCode = 135;

// ---- the entity block -----------------------------------------------------------

// One input group of a block, as written.
struct InputGroup
{
    std::string grid;                  // label of the input grid
    std::vector<std::string> regions;  // region codes
    std::vector<std::string> weights;  // one weight per region
};

// One entity block, as written. A key that is not found stays empty and is
// named in missingKey (the first one missing, in block order).
struct EntityText
{
    std::string name;
    std::vector<InputGroup> inputs;
    std::string outputGrid;
    std::string writeCode;
    std::string outputTable;
    std::string statCode;
    std::string missingKey;
};

// Parses one block: the name is the first word before "{", the body the text
// between "{" and "}". Input groups follow each other as "entityinputgrid",
// "regions", "weights"; the output keys are searched after the last group in
// any order. Every value stands between the "=" after its key and the next
// ";"; lists are split at blanks, tabs, line ends, ";" and ",".
EntityText ParseEntityBlock(const std::string& block);

// The entity count of the line "NumberOfEntities = n;"; false when the line
// holds no such keyword or no integer between its "=" and ";".
bool ParseEntityCount(const std::string& line, long& count);

// ---- regions and weights --------------------------------------------------------

// The configuration's regions: `count` regions with codes 1 .. highestCode,
// orderByCode[code] the order number (1 .. count, ascending code order; 0 for a
// code that is no region).
struct RegionSet
{
    int count = 0;
    int highestCode = 0;
    const int* orderByCode = nullptr;

    // Order number of a region code (its integer part); 0 when it is none.
    int OrderOf(double code) const;
    // The p-th smallest region code (p = 1 .. count); 0 when there is none.
    int CodeAt(int order) const;
};

// Checks one input group against the regions and returns its weights by
// order number (index 0 unused). Region count or order wrong: message and
// 134; weight count wrong or a weight that is no number: message and 135.
std::vector<double> CheckInputGroup(DiagnosticsLog& log, const std::string& module, const std::string& entity,
                                    const InputGroup& group, const RegionSet& regions);

// For every region the weights of all inputs must add up to 1 (within 1e-4):
// message and 135 otherwise (an entity without inputs has sum 0).
void CheckWeightSums(DiagnosticsLog& log, const std::string& module, const std::string& entity,
                     const std::vector<std::vector<double>>& weights, int regionCount);

// ---- the cell -------------------------------------------------------------------

// One region of a cell: its order number and the cell's weight for it.
struct RegionShare
{
    int order = 0;
    double weight = 0.0;
};

// The region sets of the catchment: region and weight grid of sets 1 .. sets.
struct RegionGrids
{
    int sets = 0;
    double** region[4] = {nullptr, nullptr, nullptr, nullptr};
    double** weight[4] = {nullptr, nullptr, nullptr, nullptr};
};

// The regions of cell (r, c), at most three, into shares[0 .. n-1]; returns n.
// Set 1 always counts, sets 2 and 3 only with a code above 0. A code that is
// no region is left out and put into `unknown` (may be null).
int RegionSharesOf(const RegionGrids& grids, const RegionSet& regions, int r, int c, RegionShare* shares,
                   std::vector<double>* unknown);

// One input of an entity: its grid and its weights by region order number.
struct WeightedInput
{
    double** grid = nullptr;
    std::vector<double> weights;  // 1 .. regions
};

// The superposed value of cell (r, c): sum over the shares s and the inputs k
// of share weight * input weight for the share's region * input value. An
// input holding `nodata` at the cell with a share of it gives nodata.
double SuperposedValue(const std::vector<WeightedInput>& inputs, const RegionShare* shares, int count, int r,
                       int c, double nodata);
}  // namespace superpos

// One entity: the output grid, its inputs, its statistics.
class cSuperposition
{
public:
    // Reads the block's values (the text parsed already), checks its inputs
    // (grids 33, regions 134, weights 135; missing keys 133), registers the
    // output grid at the first free store entry (none free: 12) and creates
    // the statistics table (its code is thrown).
    cSuperposition(RegionalSuperposition& owner, const superpos::EntityText& text,
                   const superpos::RegionSet& regions, const superpos::RegionGrids& grids);
    virtual ~cSuperposition();
    cSuperposition(const cSuperposition&) = delete;
    cSuperposition& operator=(const cSuperposition&) = delete;

    // The output grid's write code and the zone means of the step.
    virtual void WriteStepOutput(const StepDate& date);
    virtual void FlushStatistics();
    // The output grid of the step (one parallel loop over rows).
    virtual void ComputeEntity(const StepDate& date);
    // Frees the output grid, releases its store entry and finishes the statistics.
    virtual void Release();

    const std::string& Name() const { return name; }
    int OutputEntry() const { return outputEntry; }
    double** OutputGrid() const { return output.get(); }
    const zonalstatistic* Statistics() const { return statistics.Table(); }

private:
    RegionalSuperposition& owner;
    std::string name;
    std::string outputFileName;
    int writeCode = 0;
    std::string statisticsFileName;
    int statisticsCode = 0;
    std::vector<superpos::WeightedInput> inputs;
    std::vector<int> inputEntries;
    superpos::RegionSet regionSet;
    superpos::RegionGrids regionGrids;
    OwnedMatrix output;
    int outputEntry = 0;
    StepDate date;
    ZoneStatisticsTable statistics;
    std::vector<std::vector<double>> unknownByRow;  // region codes that are no region, per row of a step
};

// Weighted regional superposition of input grids; section
// "[RegionalSuperposition]" (required). Needs the configuration's region
// grids; switched on without them it stops with 133.
class RegionalSuperposition : public teilmodellklasse
{
public:
    // Failures are thrown as integer codes (the out-parameter stays 0).
    RegionalSuperposition(int* errorOut, const CommonSetup& setup,
                          const std::string& section = "RegionalSuperposition");
    ~RegionalSuperposition() override;

    // Stores the date; when active computes every entity in block order.
    void RunStep(const StepDate& date) override;
    virtual void WriteStepOutput();
    void FlushStatistics() override;
    void Release() override;

    // Warns once per region code that is no region of the region grid.
    void WarnUnknownRegion(double code, const std::string& entity);

    std::vector<std::unique_ptr<cSuperposition>> entities;

private:
    void ReadEntities();
    superpos::RegionGrids FindRegionGrids();

    std::set<double> warnedCodes;
};
