// What the parts of the soil model share about cells and grids:
//   SoilCells        the cells the model computes (its zones, the process's
//                    region) and the soil type of each;
//   SoilGridRegistry the grids and stacks the model allocated, the grid-store
//                    entries it registered, and every entry it registered or
//                    looked up, by label (the steps read through handles
//                    bound from it at set-up).
// The registry keeps the module's context (soil/unsatcontext.h), whose
// store, log and grid reader it uses; the cells read only the run's set-up and the grids that mark them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kernel/gridbind.h"
#include "soil/unsatcontext.h"

struct CommonSetup;
struct GridStoreEntry;
struct GridFileLine;
class soil_entry;

// The relative area of a cell ("RelCellArea"); 1 without the grid or at nodata.
double RelativeCellArea(double** relCellArea, double nodata, int r, int c);

class SoilCells
{
public:
    // The run's set-up (borrowed, kept by the module for the run), the zone
    // grid of the model's zone set, the process regions ("MPIRegions", null:
    // one process) and the number of this process.
    void Bind(const CommonSetup& setup, double** zoneGrid, double** regions, int process)
    {
        setup_ = &setup;
        zoneGrid_ = zoneGrid;
        regions_ = regions;
        process_ = process;
    }
    // "soil_types" of the grid store, bound by the set-up.
    void SetSoilTypes(double** soilTypes) { soilTypes_ = soilTypes; }
    double** SoilTypes() const { return soilTypes_; }
    // A cell of the soil model's zones and of this process's region.
    bool IsActive(int r, int c) const;
    const soil_entry& SoilOf(int r, int c) const;
    // Every active column of the grid: `value` on the computed cells, nodata elsewhere.
    void Fill(double** grid, double value) const;

private:
    const CommonSetup* setup_ = nullptr;
    double** zoneGrid_ = nullptr;
    double** regions_ = nullptr;
    int process_ = 0;
    double** soilTypes_ = nullptr;
};

class SoilGridRegistry
{
public:
    explicit SoilGridRegistry(const SoilModelContext& context) : context_(context) {}
    SoilGridRegistry(const SoilGridRegistry&) = delete;
    SoilGridRegistry& operator=(const SoilGridRegistry&) = delete;
    ~SoilGridRegistry() { Free(); }

    // Store index of a grid registered or looked up, 0 when none (noted as a
    // look-up by label for the wiring checks).
    int IndexOf(const std::string& label) const;
    double** Grid(const std::string& label) const;
    double*** Stack(const std::string& label) const;
    // Keeps the store index of a grid of another module found by label.
    void Note(const std::string& label, int index) { index_[label] = index; }
    // A grid of the store by label, noted; null when absent.
    double** Find(const std::string& label);
    // A grid the model cannot do without (the store's own error when absent), noted.
    double** Require(const std::string& label);
    // A handle of a registered grid (`required`: a missing one stops the set-up).
    BoundGrid Bind(const char* label, bool required);

    // Grids and stacks owned by the model, freed with it.
    double** NewGrid();
    double*** NewStack(long levels);
    // A stack read by the module's reader, owned from then on; `levels` gets
    // the levels the file holds.
    double*** ReadStack(const std::string& fileName, long& levels);
    // Registers data (and levels) in a free store entry (12 when there is none).
    int Register(const std::string& fileName, double** data, double*** levels, long levelCount,
                 const std::string& label, int writeCode);
    // Registers data in a given entry (the tracers' entries).
    void RegisterAt(int index, const std::string& fileName, double** data, double*** levels, long levelCount,
                    const std::string& label, int writeCode);
    // A new grid registered under `label` with the file name of the line; read
    // from the file; or zero on the computed cells.
    double** NewRegistered(const std::string& fileName, const char* label, int writeCode);
    double** ReadRegistered(const GridFileLine& line, const char* label);
    double** ZeroRegistered(const GridFileLine& line, const char* label, const SoilCells& cells);

    // The store entries registered lose their data pointers (the labels stay),
    // while the store still exists; Free releases the memory.
    void DetachFromStore();
    void Free();

private:
    SoilModelContext context_;
    std::vector<double**> grids_;
    std::vector<double***> stacks_;
    std::vector<int> registered_;
    std::map<std::string, int> index_;  // grids registered or looked up, by label
};
