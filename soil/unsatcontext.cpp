// The soil model's parts' view of the module.
#include "soil/unsatcontext.h"

#include "kernel/teilmod.h"

// Gives the soil model's parts a narrow view of the module by forwarding each call through the one
// stored pointer. Nothing is cached here, so copies of the context read and change the same
// module, which must outlive them. The methods are const because they leave the pointer alone; the
// module behind it can still be changed through them, for example by registering grids or through
// the references handed out.
const CommonSetup& SoilModelContext::Setup() const { return module_->Setup(); }
// The log is held by pointer and dereferenced without a test, so it must exist before a part asks
// for it.
DiagnosticsLog& SoilModelContext::Log() const { return *module_->log; }
const std::string& SoilModelContext::ModuleName() const { return module_->moduleName; }
bool SoilModelContext::IsActive() const { return module_->IsActive() != 0; }
double SoilModelContext::TimeInterval() const { return module_->timeInterval; }
int SoilModelContext::SubSteps() const { return module_->subSteps; }
double SoilModelContext::TimeShiftHours() const { return module_->TimeShiftHours(); }
bool SoilModelContext::InThisProcess(int r, int c) const
{
    // The null test has to come first, as it keeps the grid from being indexed in a run without
    // regions, where each cell counts as this process's own. With regions, a cell marked 3 belongs
    // to the process numbered 3 alone.
    return !module_->mpiRegionsData || module_->mpiRegionsData[r][c] == module_->processNumber;
}
int SoilModelContext::ProcessNumber() const { return module_->processNumber; }
double** SoilModelContext::ZoneGrid() const { return module_->zoneGrid; }
double** SoilModelContext::ElevationGrid() const { return module_->elevationGrid; }
CellDomain SoilModelContext::Domain() const { return CellDomainOf(*module_); }
ZoneTableSource SoilModelContext::ZoneTables() const { return ZoneTableSource::Of(*module_); }

int SoilModelContext::FindGrid(const std::string& label) const { return module_->FindGrid(label); }
int SoilModelContext::RequireGrid(const std::string& label) const { return module_->RequireGrid(label); }
int SoilModelContext::RequireOneOf4Grids(const std::string& n1, const std::string& n2, const std::string& n3,
                                         const std::string& n4) const
{
    return module_->RequireOneOf4Grids(n1, n2, n3, n4);
}
int SoilModelContext::FindFreeGridEntry() const { return module_->FindFreeGridEntry(); }
void SoilModelContext::RegisterGrid(int index, const std::string& fileName, double** data,
                                    double*** levelData, long levels, const std::string& shortName,
                                    int writeCode, long firstRow, long lastRow) const
{
    module_->RegisterGrid(index, fileName, data, levelData, levels, shortName, writeCode, firstRow, lastRow);
}
void SoilModelContext::ReleaseGrid(int index) const { module_->ReleaseGrid(index); }
void SoilModelContext::WriteRegisteredGrid(int index) const { module_->WriteRegisteredGrid(index); }
void SoilModelContext::UpdateStatisticGrids(int index) const
{
    // Both flags are fixed here, so the parts get a single form of the update and cannot choose
    // another.
    module_->UpdateStatisticGrids(index, true, false);
}
BoundGrid SoilModelContext::BindOptionalGrid(const std::string& label) const
{
    // The leading colons are needed: inside the class the plain name finds this method, which
    // hides the free function of the same name.
    return ::BindOptionalGrid(*module_, label);
}
BoundGrid SoilModelContext::BindOwnEntry(int index, const std::string& label, bool required) const
{
    return ::BindOwnEntry(*module_, index, label, required);
}
void SoilModelContext::NoteLookUp(const std::string& label, int index) const
{
    // Differs from FindGrid in that the caller already has the index and only reports it; the last
    // argument is fixed for the parts.
    NoteGridLookUp(*module_, label, index, false);
}
// The caller changes the cells first and calls this afterwards, with the index and the grid
// belonging to the same store entry.
void SoilModelContext::SyncGridAfterWrite(int index, double** grid) const
{
    ::SyncGridAfterWrite(module_, index, grid);
}

long SoilModelContext::ReadStack(const std::string& fileName, double**** stack, bool wholeGrid) const
{
    return module_->ReadStack(fileName, stack, wholeGrid);
}
void SoilModelContext::ReadGrid(const std::string& fileName, double*** grid, int holeMode, bool allocate,
                                bool verbose, double fillValue, bool strict, bool wholeGrid) const
{
    module_->ReadGrid(fileName, grid, holeMode, allocate, verbose, fillValue, strict, wholeGrid);
}
void SoilModelContext::WriteGrid(const std::string& fileName, double** grid, bool text, bool dbl) const
{
    module_->WriteGrid(fileName, grid, text, dbl);
}
void SoilModelContext::WriteStack(const std::string& fileName, double*** stack, long levels, bool text,
                                  bool dbl) const
{
    module_->WriteStack(fileName, stack, levels, text, dbl);
}
// The module itself is handed out as the allocator, so memory obtained through this reference is
// managed by the same object that serves the module's own grids.
memory_handling& SoilModelContext::Memory() const { return *module_; }

int SoilModelContext::TracerCount() const { return module_->tracerCount; }
int SoilModelContext::TracerReadFlag() const { return module_->tracerReadFlag; }
TracerSettings& SoilModelContext::Tracer(int t) const
{
    // The number is used as the position without an offset: tracer 1 is element 1. There is no
    // range test, so callers keep t within 1 .. TracerCount().
    return module_->tracerTable[static_cast<std::size_t>(t)];
}
TracerStore& SoilModelContext::TracerStoreOf(int t) const
{
    // The entry is dereferenced directly, so a caller must know that tracer t has a store; code
    // that may meet null entries goes through TracerStores() and tests each one.
    return *module_->tracers[static_cast<std::size_t>(t)];
}
const std::vector<std::unique_ptr<TracerStore>>& SoilModelContext::TracerStores() const
{
    // Returned by reference because the unique pointers cannot be copied; the module stays the
    // owner.
    return module_->tracers;
}

LakeModelSettings SoilModelContext::ReadLakeSection(const std::string& section, LakeValues upTo,
                                                    bool switchedOff) const
{
    return ReadLakeModelSection(*module_, section, upTo, switchedOff);
}
