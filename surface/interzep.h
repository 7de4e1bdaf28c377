// Interception (`interzeptionsmodellklasse`): storage of the water input on
// the leaves of every vegetation layer and the throughfall that reaches the
// layer below and finally the ground; section "[interception_model]".
//
// Each step and cell, layer k (1 = top) receives the throughfall of the layer
// above (the top layer the water input): (1 - V) of it falls through, V of it
// fills the storage up to the capacity Smax = IntercepCap LAI (or LAI hmax
// without IntercepCap), the excess falls through as well, and the storage
// evaporates within the layer's potential transpiration (methods 1, 11) or
// potential interception evaporation (methods 2, 12), lowering the potential
// transpiration of evapotranspiration in place (surface/interphys.h).
// Methods above 10 run before the snow model.
//
// Grids registered per layer k = 0 .. L (layer 0: the cell totals;
// "throughfall0" is the water that reaches the ground), mm per step:
// "interception_storage<k>", "interception_evaporation<k>", "throughfall<k>".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel/teilmod.h"
#include "surface/surfcommon.h"

// Largest storage per unit of leaf area index, mm: leaves hold a few tenths
// of a millimetre; beyond this no canopy holds water.
constexpr double kLargestHmax = 10.0;

class interzeptionsmodellklasse : public teilmodellklasse
{
public:
    // Errors are stored in *errorOut (103 for anything that is not an
    // integer code) and thrown.
    interzeptionsmodellklasse(int* errorOut, const CommonSetup& setup,
                              const std::string& section = "interception_model");
    ~interzeptionsmodellklasse() override;

    // The method (1, 2, 11, 12); 0 when the flow control parameter is not above 0.
    virtual int GetInterceptionMethod() const { return IsOn() ? method : 0; }
    void InitTracers(int* error, int count, const TracerSettings* table, StatisticsRecord* records,
                     int recordCount) override;
    void RunStep(const StepDate& date) override;
    void FlushStatistics() override;
    void Release() override;

    // Storage per unit of leaf area index, mm (used without IntercepCap).
    double StoragePerLeafArea() const { return hmax; }
    // 1: the storages start from their grids
    int ReadGridFlag() const { return readGrids; }
    // The interception storage of layer k = 0 .. L.
    double** StorageGrid(int k) const { return storage[static_cast<std::size_t>(k)]; }

private:
    // ---- section ----------------------------------------------------------
    int method = 0;
    std::string throughfallName, evaporationName, storageName;  // layer-0 grid names
    int throughfallCode = 0, evaporationCode = 0, storageCode = 0;
    std::string throughfallStat, evaporationStat, storageStat;  // layer-0 statistics names
    int throughfallStatCode = 0, evaporationStatCode = 0, storageStatCode = 0;
    double hmax = 0;  // storage per unit of leaf area index, mm (0 .. kLargestHmax)
    int readGrids = 0;

    int layerCount = 1;  // L

    // ---- registered grids (owned), k = 0 .. L ------------------------------
    std::vector<double**> storage, evaporation, throughfall;
    std::vector<int> storageIndex, evaporationIndex, throughfallIndex;

    // ---- input grids (borrowed) -----------------------------------------------
    std::vector<double**> landuseLayer, lai, cover;           // k = 1 .. L
    std::vector<double**> potTranspiration, potInterception;  // k = 0 .. L
    std::vector<double**> realTranspiration;                  // k = 0 .. L
    double** waterInput = nullptr;
    double** glacier = nullptr;

    // ---- statistics, k = 0 .. L -------------------------------------------------
    std::vector<surface::ZoneTable> evaporationStatistics, storageStatistics, throughfallStatistics;
    // row sums of the tracer tables, tracers 1 .. T (entry 0 unused)
    std::vector<std::unique_ptr<ZoneRowSums>> tracerRowSums;

    void ReadSection(const std::string& bracketed);
    void RegisterGrids();
    void FindInputGrids();
    double Capacity(int k, int r, int c) const;
    void FreeGridMemory();
    // The cells of one row of the step (a worker of the cell loop).
    void RowStep(const CellDomain& domain, int r, ColumnSpan span);
    void OneLayerCell(int r, int c, double g, int zone);
    void LayersCell(int r, int c, double g, int zone);
    void TracerStatistics(int r, int c, int zone, double g);
    bool released_ = false;
};
