// ModellApplication of torvi-topmodel: the driver of one model run with the
// TOPMODEL soil model, one control file.
//
// The entry point creates one application per control file and calls, in this
// order, init (set-up), run (time loop; its result becomes the exit status) and
// ClearMemory (teardown), then deletes it. Errors travel as ModelError codes.
//
// init builds the grid store (entries 0 .. 1000, entry 0 unused) and the table
// of 200 statistics records, the configuration (model kind 1) through its
// set-up stages, one meteorological interpolator per input, and then the
// modules of the TOPMODEL chain in a fixed order: the tracer table (whose
// count is then forced to 0: no module of this program carries solutes),
// regional superposition, precipitation and radiation correction,
// evapotranspiration, snow, interception, the infiltration model with the
// TOPMODEL soil model it builds first, discharge routing and special output.
//
// run steps through the meteorological records: Ctrl-C poll, step date,
// interpolation with its corrections, periodic grids and the land-use update
// that moves soil water between the active and inactive storage, radiation
// and potential evapotranspiration, interception and snow (in the order the
// interception method asks for), infiltration and soil, real
// evapotranspiration, routing, output and the advance of the inputs.
//
// ClearMemory flushes every buffer and releases the modules in the order that
// lays out the storage content file: "[routing_model]" (routing, when active,
// creates the file), "[soil_model]", "[snow_model]".
//
// A Ctrl-C is answered with a menu at the start of the next step: the answer
// is one word whose leading decimal number counts. 0 go on, 1 end after this
// step (status 99), 2 end at once without saving (code 98, through the
// ordinary error path), 3 flush every buffer and go on; anything else goes on.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "app/driver.h"
#include "kernel/teilmod.h"

class DiagnosticsLog;
class bodenmodellklasse;

namespace topmodel
{
// The answer of the Ctrl-C menu: one whitespace-delimited word whose leading
// decimal integer counts (the common reader of the driver library).
using ::ReadMenuWord;

// The shared half of the driver (app/driver.h) does the tables, the
// configuration, the inputs, the land surface, routing, special output, the
// menu, flush and teardown; this driver adds the infiltration model with the
// TOPMODEL soil model and its own step.
class ModellApplication : public DriverCore
{
public:
    static constexpr int kModelKind = 1;  // torvi-topmodel

    ModellApplication();
    ~ModellApplication() override;

    void init(DiagnosticsLog* log, int argc, char** argv, int controlFileIndex) override;
    int run() override;

    // ---- read access for tests --------------------------------------------------
    int TracerCount() const { return tracerCount; }

protected:
    void CreateSubmodels();
    void Step();

    // ---- the shared half's hooks ---------------------------------------------------
    std::vector<const teilmodellklasse*> StepOrder() const override;
    std::vector<teilmodellklasse*> OwnModules() const override;
    void FreeOwnTracers() override;
    void ReleaseOwnModules(ReleasePoint point) override;
    void DeleteOwnModules() override;
    std::string StorageFileName() const override;

    std::unique_ptr<bodenmodellklasse> soil;  // the infiltration model, held as the soil model
};

// "Topmodel 10.00.01, ..." with the compile date; no '$' left.
std::string VersionText();

// Runs every control file with a fresh application, installing the SIGINT
// handler after each set-up; returns the last run's result. Throws
// ModelError{2} (after the usage entry) when there is no argument, and passes
// on every error code of a run.
int RunControlFiles(DiagnosticsLog& log, int argc, char** argv);
}  // namespace topmodel

// The whole program torvi-topmodel: options, log, banner, control files,
// "exitcode" and "the end", and the top-level error handling. Returns the exit
// status (the operating system keeps its low 8 bits).
int TopmodelMain(int argc, char** argv, std::ostream& screen, std::ostream& errors);
