// ModellApplication: the driver of one model run, one control file.
//
// The entry point creates one application per control file and calls, in this
// order, init (set-up), run (time loop; its result becomes the exit status) and
// ClearMemory (teardown), then deletes it. Errors travel as ModelError codes.
//
// init builds the grid store (entries 0 .. 1000, entry 0 unused) and the table
// of 200 statistics records, the configuration through its set-up stages, one
// meteorological interpolator per input, the tracer table and every submodel
// in a fixed order, and wires the submodels to each other through their
// setters. run steps through the meteorological records: Ctrl-C poll, step
// date, external-coupling wait, meteorological preparation, periodic grids and
// land-use update, the process modules with the sub-step loop of soil, surface
// routing, evapotranspiration and groundwater, discharge routing, output, the
// advance of the inputs, and the SpinUp repetitions (with an optional
// pre-SpinUp of the soil temperatures first). ClearMemory flushes every buffer
// and releases the modules in the order that lays out the storage content
// file: routing, unsaturated zone, surface routing, snow.
//
// A Ctrl-C is answered with a menu at the start of the next step (or while
// waiting for the external synchronisation file): 0 go on, 1 end after this
// step (status 99), 2 end at once without saving (status 98), 3 flush every
// buffer and go on.
//
// The half of the run that torvi-topmodel's driver does alike -- tables,
// configuration, inputs, the land surface, routing, special output, the
// menu, flush and teardown -- is DriverCore's (app/driver.h); this driver adds
// SpinUp, external coupling, dump mode, the sub-steps and its own modules:
// silting-up, the unsaturated zone, surface routing, irrigation and
// groundwater.
//
// Dump options of the command line: "-dumpmode[:<max dump files>]",
// "-closeAfterDump", "-repairAfterDump"; a maximum that is not a number stops
// the set-up with code 1061.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/driver.h"
#include "config/defltuzr.h"
#include "kernel/teilmod.h"

class DiagnosticsLog;
class siltingupclass;
class unsatzonmodellklasse;
class surfaceroutingclass;
class irrigationclass;
class gwflowclass;

// Reads the dump options from the arguments after the program name. An
// argument containing "-dumpmode" switches dump mode on; text after its first
// ':' is the maximum number of dump files (decimal; empty: 0). Otherwise an
// argument containing "-closeAfterDump" or "-repairAfterDump" sets that flag.
// A maximum that does not read as a long: FATAL message and code 1061.
DumpOptions ReadDumpOptions(DiagnosticsLog& log, int argc, char** argv);

namespace richards
{
// The parts of a step that StepPartDone tells apart (the benchmark's module
// clock books the time since the last call on the part named there).
enum StepPart
{
    kPartMeteo,
    kPartLanduse,
    kPartRadiation,
    kPartEvapotranspiration,
    kPartIrrigation,
    kPartInterception,
    kPartSnow,
    kPartSoil,
    kPartOtherModules,
    kPartOutput,
    kPartInputs,
    kPartGroundwater,
    kPartRouting,
    kPartSurfaceRouting,
    kPartCount
};

class ModellApplication : public DriverCore
{
public:
    static constexpr int kModelKind = 2;  // torvi-richards

    ModellApplication();
    ~ModellApplication() override;

    void init(DiagnosticsLog* log, int argc, char** argv, int controlFileIndex) override;
    // The time loop; besides 0 and 99 it returns 1 when a Ctrl-C came during
    // the last step and was not answered any more.
    int run() override;
    void ClearMemory() override;  // the shared teardown, then the SpinUp unit list

    // Returns once `ticks` processor-clock ticks (CLOCKS_PER_SEC per second)
    // of wall time have passed, or earlier when a Ctrl-C is pending. Sleeps
    // in short slices instead of spinning.
    virtual void BusyWait(long ticks);
    // Waits until the file at `path` can be opened for reading, polling every
    // `ticks` and answering a Ctrl-C with the wait menu; returns 1.
    virtual int WaitForFile(const std::string& path, long ticks);

    // The pre-SpinUp loop: drives the soil temperatures with the interpolated
    // air temperature (input 1, named "temperature") over the model period.
    void RunPreSpinUp();
    // Writes `text` (nothing when null) to "Torvi_KLV_temporary_semaphore.file"
    // in the working directory and renames it to `target`. Failures are
    // reported as ERROR messages naming the file.
    void WriteSemaphoreFile(const std::string& target, const char* text);

    // ---- read access for tests and tools ----------------------------------
    int SubStepCount() const { return subStepCount; }
    const DumpOptions& Dump() const { return dumpOptions; }

protected:
    // The menu shown while waiting for `fileName`; answer 2 throws 98.
    void WaitMenu(const std::string& fileName);
    // A copy of the common set-up record with the soil model's zone set.
    CommonSetup MakeSoilZoneSetup() const;
    void CreateSubmodels(int argc, char** argv);
    void CreateSoilSurfaceAndGroundwater(int argc, char** argv);
    void InitialiseTracers();
    void LinkRunoffAndRouting();
    void Step();  // one pass of the time loop (without the SpinUp decision)
    void SoilSurfaceAndGroundwaterStep(const StepDate& date);
    void CouplingBeforeStep();
    void CouplingAfterStep();

    // ---- the shared half's hooks ---------------------------------------------------
    std::vector<const teilmodellklasse*> StepOrder() const override;
    std::vector<teilmodellklasse*> OwnModules() const override;
    std::vector<teilmodellklasse*> OwnModulesInTeardownFlush() const override;
    void FreeOwnTracers() override;
    void ReleaseOwnModules(ReleasePoint point) override;
    void DeleteOwnModules() override;
    std::string StorageFileName() const override;
    void WriteEndOfRunWarnings() noexcept override;

    // ---- run state -----------------------------------------------------------
    StepDate couplingDate{-1, -1, -1, -1};  // hour, day, month, year of the last coupling wait
    char couplingInterval = 'I';

    int subStepCount = 1;
    DumpOptions dumpOptions;

    // ---- SpinUp ---------------------------------------------------------------------------
    int preSpinUp = 0;  // the SpinUp mode and unit list: settings.common
    int spinUpRepetitions = 0;
    std::unique_ptr<SpinUpTable> spinUpUnitList;  // hydrologic response units, owned

    // ---- the program's own modules (owned) ----------------------------------------------------------------
    std::unique_ptr<siltingupclass> siltingUp;
    std::unique_ptr<unsatzonmodellklasse> soil;
    std::unique_ptr<surfaceroutingclass> surfaceRouting;
    std::unique_ptr<irrigationclass> irrigation;
    std::unique_ptr<gwflowclass> groundwater;

    // Hooks of the time loop for a subclass that measures it (the benchmark's
    // module clock); they do nothing here. TimeLoopStarting and
    // TimeLoopFinished enclose the steps of run(), StepStarting opens a step,
    // and StepPartDone ends a part of it.
    virtual void TimeLoopStarting() {}
    virtual void TimeLoopFinished() {}
    virtual void StepStarting() {}
    virtual void StepPartDone(StepPart) {}
    // One call of the step, its time booked on `part`.
    template <class Call>
    void Timed(StepPart part, const Call& call)
    {
        call();
        StepPartDone(part);
    }
};
}  // namespace richards

// The driver of torvi-richards; torvi-topmodel has its own in its own namespace.
using richards::ModellApplication;
