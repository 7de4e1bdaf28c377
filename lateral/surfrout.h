// Surface routing (`surfaceroutingclass`): surface water flow between cells
// with adaptive sub-steps; when active it takes over the flow-time
// translation of direct runoff and interflow from the soil model, and
// discharge routing routes its per-subbasin runoff; section
// "[SurfaceRoutingModel]".
//
// This build contains the module's interface only: switched off (flow
// control parameter 0) it does nothing; switched on it stops the run (code
// kModuleNotBuiltCode, kernel/unbuilt.h).
//
// Files of the module:
//   surfdirs.*  flow directions of one cell (kind, slope and aspect, outflow
//               shares, stability count) and the plan-curvature grid;
//   surfflux.*  velocities and fluxes of one cell toward its neighbours
//               (methods 1 to 5), the flow resistance of the land use and
//               the floating-point report of the velocity pass.
#pragma once

#include <string>

#include "kernel/teilmod.h"

class surfaceroutingclass : public teilmodellklasse
{
public:
    // Errors are stored in *errorOut (103 for anything that is not an
    // integer code) and thrown.
    surfaceroutingclass(int* errorOut, const CommonSetup& setup, const std::string& section,
                        int subStepCount);

    // The soil model's per-subbasin baseflow and recession constants.
    virtual void SetQBb(double** qbb);
    virtual void SetKelsqd(double* kelsqd);
    virtual void SetKelsqi(double* kelsqi);
    // Reads the "[SurfaceRoutingModel]" section of the storage content file.
    virtual void ReadSurfaceRoutingStorage(const char* storageFile, int readFlag);
    // Per-subbasin total runoff ([tracer][subbasin]); null when inactive.
    virtual double** GetQg() const { return nullptr; }
    virtual void BeginStep(int stepHour, int stepDay, int stepMonth, int stepYear);
    // One sub-step of the surface flow.
    void RunStep(int stepHour, int stepDay, int stepMonth, int stepYear) override;
    virtual void SubbasinRunoff(int stepHour, int stepDay, int stepMonth, int stepYear);
    // Writes its storage section (creates the storage content file when
    // `storageFileExists` is false, appends otherwise), closes statistics,
    // frees tracers, then the base release.
    virtual void FinishRun(bool storageFileExists);

    double** qbb = nullptr;  // borrowed from the soil model
    double* kelsqd = nullptr;
    double* kelsqi = nullptr;
};
