// Silting-up of the soil surface (`siltingupclass`): under the kinetic energy
// of rain the surface seals, its infiltration capacity decays from I_0 to
// I_inf with the cumulative energy since the last soil tillage, and the water
// input above that capacity leaves as direct runoff ("DirectRunoffSiltingUp",
// QDSU) for the soil model, which runs after this module in the same step.
// The water input grid is reduced in place by QDSU. Relations and symbols:
// lateral/sealing.h. Section "[SiltingUpModel]":
//
//   <flow control>  <time step, min>
//   [<method>]                          1 built-in A-H, 2 A-H read below, 3 expressions (default 1)
//   <SDISP statistics file> <code>
//   <QDSU statistics file> <code>
//   <SDISP grid> <write code>, <RAINPAUSE grid> <code>, <EKIN grid> <code>,
//   <TSBB grid> <code>, <QDSU grid> <code>  (each name and code on its line)
//   <subbasin codes ...>                minimum rain pause, grouped form
//   <minimum rain pause per listed code, days>
//   <read flag>                         1: SDISP, RAINPAUSE, EKIN, TSBB from their files
//   method 2: A .. H, one per line
//   method 3: SiltingUpExpressions { Z = ...; Y = ...; X = ...; W = ...; V = ...; }
//
// Method 3 variables: A-J SU_PAR01-10 of the soil, K grain-size term, L sand,
// M clay, N silt, O TSBB, P intensity (mm/h), Q EKIN, R time step (min);
// results Z C_v, Y I_inf, X I_0, W e (first group, before the first "V=")
// and V the capacity of the step in mm (second group).
//
// Set-up in siltingupsetup.cpp, the step in siltingupstep.cpp.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "kernel/statistic.h"
#include "kernel/teilmod.h"
#include "kernel/zonetable.h"
#include "lateral/sealing.h"

class ExpressionParser;  // kernel/expressionparser.h
class CellLoop;          // kernel/cellloop.h

// The module's grids (owned, registered): the state of the sealed surface
// carried from step to step and the direct runoff of the step, with their
// grid-store entries.
struct SiltingUpGrids
{
    double** disposition = nullptr;  // SDISP, C_v per J/m2
    double** rainPause = nullptr;    // days
    double** energy = nullptr;       // EKIN, J/m2
    double** tillage = nullptr;      // TSBB, days
    double** runoff = nullptr;       // QDSU, mm
    int dispositionIndex = 0, rainPauseIndex = 0, energyIndex = 0, tillageIndex = 0, runoffIndex = 0;
};

class siltingupclass : public teilmodellklasse
{
public:
    // Errors are stored in *errorOut (103 for anything that is not an
    // integer code) and thrown.
    siltingupclass(int* errorOut, const CommonSetup& setup, const std::string& section = "SiltingUpModel");
    ~siltingupclass() override;

    virtual void FlushStatistics() override;
    // Chooses the water input grid (the first present of throughfall0,
    // snowcover_outflow, precipitation; snowcover_outflow first when
    // interception runs before snow).
    virtual void SelectWaterInput(bool interceptionFirst);
    void InitTracers(int* error, int count, const TracerSettings* table, StatisticsRecord* records,
                     int recordCount) override;
    void FreeTracers() override;
    void RunStep(const StepDate& date) override;
    void Release() override;

    // ---- read access (tests) ------------------------------------------------------
    int Method() const { return method; }
    const sealing::Parameters& Parameters() const { return parameters; }
    const std::vector<std::string>& Expressions() const { return expressions; }
    // first expression of the capacity group (method 3)
    std::size_t CapacityGroup() const { return capacityGroup; }
    double** WaterInputGrid() const { return waterInput; }
    const std::vector<double>& MinimumRainPause() const { return minimumRainPause; }
    const SiltingUpGrids& Grids() const { return grids_; }
    bool DispositionStatisticsOpen() const { return dispositionStatistics.IsOpen(); }

private:
    // ---- section ----------------------------------------------------------
    int method = 0;  // 1 built-in, 2 A-H from the section, 3 expressions
    sealing::Parameters parameters;
    std::vector<std::string> expressions;  // method 3, without blanks
    std::size_t capacityGroup = 0;         // first expression of the capacity group
    int readFlag = 0;
    std::vector<double> minimumRainPause;  // days, subbasins 1 .. N (index 0 unused)

    // ---- grids (borrowed) --------------------------------------------------------
    std::vector<double**> landuseLayer, coverLayer;  // layers 1 .. L
    int layerCount = 1;
    double** soilTypes = nullptr;
    double** surfaceStorage = nullptr;  // "SurfStorSiltingUp"
    double** waterInput = nullptr;
    double** hruGrid = nullptr;     // SpinUp
    double** hruMasters = nullptr;  // SpinUp

    // ---- statistics --------------------------------------------------------------
    ZoneStatisticsTable dispositionStatistics, runoffStatistics;

    bool surfaceRoutingPresent = false;
    bool surfaceRoutingTested = false;
    bool interceptionFirst = false;

    SiltingUpGrids grids_;

    void ReadSection();
    void ReadMethodAndDispositionStatistics(std::string& statName, int& statCode);
    void ReadMinimumRainPause();
    void ReadExpressions();
    void WarnSoilsWithoutSand();
    void CreateGrids(const std::string names[5], const int codes[5]);
    void OpenStatistics(const std::string& dispositionName, int dispositionCode,
                        const std::string& runoffName, int runoffCode);
    void FreeGrids();
    // One cell of the step (a worker of the cell loop); `parser` is the
    // row's parser in method 3, else null.
    void CellStep(int r, int c, ExpressionParser* parser, CellLoop& loop);
    double Evaluate(ExpressionParser& parser, std::size_t first, std::size_t last, CellLoop& loop);
    void SerialPass();
    std::atomic<bool> zWarned_{false};
    bool released_ = false;
};
