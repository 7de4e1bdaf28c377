// The soil model's cells and its grids in the grid store.
#include "soil/unsatregistry.h"

#include "kernel/cellloop.h"
#include "kernel/errors.h"
#include "kernel/gridstore.h"
#include "kernel/memoryhandling.h"
#include "kernel/nodata.h"
#include "soil/unsatcfg.h"
#include "tables/soiltab.h"

// Decides which cells the soil model computes, and keeps track of the grids it allocates, puts
// into the shared grid store and finds there by label. A cell counts when its zone value is
// present and, with a region grid, its region is that of this process. One map from label to store
// index serves the look-ups, while a separate list holds the entries the model registered itself,
// so that grids of other modules are not detached. Free leaves the store's pointers as they are,
// so DetachFromStore has to run first, while the store still exists.
double RelativeCellArea(double** relCellArea, double nodata, int r, int c)
{
    if (!relCellArea) return 1.0;
    const double a = relCellArea[r][c];
    // With a nodata of -9999, a cell holding -9999 counts as 1.0 and a cell holding 0.25 keeps
    // 0.25.
    return a > nodata ? a : 1.0;
}

bool SoilCells::IsActive(int r, int c) const
{
    if (IsMissing(zoneGrid_[r][c], setup_->nodata)) return false;
    return !regions_ || regions_[r][c] == process_;
}

const soil_entry& SoilCells::SoilOf(int r, int c) const
{
    // The soil type is cut to an integer and used as table index without a range check, so the
    // cell must hold a valid type.
    return setup_->soilTable[static_cast<int>(soilTypes_[r][c])];
}

void SoilCells::Fill(double** grid, double value) const
{
    const CommonSetup& s = *setup_;
    for (int r = 1; r <= s.nrows; ++r)
    {
        const ColumnSpan span = RowColumns(s.activeColumns, r, s.ncols);
        for (int c = span.first; c <= span.last; ++c) grid[r][c] = IsActive(r, c) ? value : s.nodata;
    }
}

int SoilGridRegistry::IndexOf(const std::string& label) const
{
    const auto it = index_.find(label);
    // Index 0 means "no grid"; Grid and Stack therefore accept only indices above 0.
    const int index = it == index_.end() ? 0 : it->second;
    // a look-up by label like the store's own: the wiring checks see it
    context_.NoteLookUp(label, index);
    return index;
}

double** SoilGridRegistry::Grid(const std::string& label) const
{
    const int i = IndexOf(label);
    return i > 0 && context_.Setup().gridStore ? context_.Setup().gridStore[i].data : nullptr;
}

double*** SoilGridRegistry::Stack(const std::string& label) const
{
    const int i = IndexOf(label);
    return i > 0 && context_.Setup().gridStore ? context_.Setup().gridStore[i].levelData : nullptr;
}

double** SoilGridRegistry::Find(const std::string& label)
{
    const int i = context_.FindGrid(label);
    if (i <= 0) return nullptr;
    // Only a label that was found is noted, so an absent one still gives index 0 in later
    // look-ups.
    index_[label] = i;
    return context_.Setup().gridStore[i].data;
}

double** SoilGridRegistry::Require(const std::string& label)
{
    const int i = context_.RequireGrid(label);
    index_[label] = i;
    return context_.Setup().gridStore[i].data;
}

BoundGrid SoilGridRegistry::Bind(const char* label, bool required)
{
    return context_.BindOwnEntry(IndexOf(label), label, required);
}

double** SoilGridRegistry::NewGrid()
{
    double** g = context_.Memory().matrix(1, context_.Setup().nrows, 1, context_.Setup().ncols, 0);
    // Kept in the list so that Free can release it; the grid stays owned here even after it is
    // registered in the store.
    grids_.push_back(g);
    return g;
}

double*** SoilGridRegistry::NewStack(long levels)
{
    double*** s = context_.Memory().matrix3d(1, context_.Setup().nrows, 1, context_.Setup().ncols, levels, 0);
    stacks_.push_back(s);
    return s;
}

double*** SoilGridRegistry::ReadStack(const std::string& fileName, long& levels)
{
    double*** stack = nullptr;
    levels = context_.ReadStack(fileName, &stack, false);
    stacks_.push_back(stack);
    return stack;
}

int SoilGridRegistry::Register(const std::string& fileName, double** data, double*** levels, long levelCount,
                               const std::string& label, int writeCode)
{
    const int index = context_.FindFreeGridEntry();
    if (index == 0) ThrowFatal(context_.Log(), 12, "no more free grids in memeory, (max. ", 1000, ")!");
    RegisterAt(index, fileName, data, levels, levelCount, label, writeCode);
    return index;
}

void SoilGridRegistry::RegisterAt(int index, const std::string& fileName, double** data, double*** levels,
                                  long levelCount, const std::string& label, int writeCode)
{
    context_.RegisterGrid(index, fileName, data, levels, levelCount, label, writeCode, 1,
                          context_.Setup().nrows);
    // A second registration under the same label takes over the look-up, while the list of
    // registered entries keeps both indices for detaching.
    index_[label] = index;
    registered_.push_back(index);
}

double** SoilGridRegistry::NewRegistered(const std::string& fileName, const char* label, int writeCode)
{
    double** grid = NewGrid();
    Register(fileName, grid, nullptr, 1, label, writeCode);
    return grid;
}

double** SoilGridRegistry::ReadRegistered(const GridFileLine& line, const char* label)
{
    double** grid = NewGrid();
    context_.ReadGrid(line.name, &grid, 1, false, true, 0.0, false, false);
    Register(line.name, grid, nullptr, 1, label, line.writeCode);
    return grid;
}

double** SoilGridRegistry::ZeroRegistered(const GridFileLine& line, const char* label, const SoilCells& cells)
{
    double** grid = NewRegistered(line.name, label, line.writeCode);
    cells.Fill(grid, 0.0);
    return grid;
}

void SoilGridRegistry::DetachFromStore()
{
    GridStoreEntry* store = context_.Setup().gridStore;
    if (store)
        for (int index : registered_)
        {
            // The label map is kept, so Grid and Stack return null for these entries afterwards
            // instead of a pointer to released memory.
            store[index].data = nullptr;
            store[index].levelData = nullptr;
        }
    registered_.clear();
}

void SoilGridRegistry::Free()
{
    for (double** g : grids_)
        context_.Memory().FreeMatrix(g, 1, context_.Setup().nrows, 1, context_.Setup().ncols);
    for (double*** s : stacks_) context_.Memory().Free3DMatrix(s, 1, context_.Setup().nrows);
    // With the lists emptied, the later call from the destructor releases nothing twice.
    grids_.clear();
    stacks_.clear();
}
