// tracer_info: one record of the tracer table read from "[substance_transport]".
//
// The table holds count + 1 records; record 0 stays zero-filled and the
// tracers follow at 1 .. count. It is owned by tracer_ini_class and handed to
// every module that carries solutes (the submodel base creates the tracer
// storage and the decay factor from it). This header has no dependencies so
// that the kernel's submodel base can include it without linking the
// configuration library.
#pragma once

#include <string>

struct tracer_info
{
    std::string name;        // first three characters of the tracer's first word, lower case, '_'-padded
    int radioactive = 0;     // 1: "radioactive", 0: "non_radioactive"
    int evaporating = 0;     // 1: "evaporating", 0: "non_evaporating"
    double min_conc = 0.0;   // lower concentration limit
    double max_conc = 0.0;   // upper concentration limit (its measure is checked, not converted)
    double half_time = 0.0;  // half-life in days; -9999 for a non-radioactive tracer
    double gwini = 0.0;      // initial concentration in groundwater
    double soilini = 0.0;    // initial concentration in the soil
    double decay = 0.0;      // decay factor per step, filled by each module's tracer set-up
    std::string path;        // directory or path word of the tracer's files
    std::string statext;     // extension of the tracer's statistics files
    std::string gridext;     // extension of the tracer's grid files
    int statcode = 0;        // statistics code of the tracer's tables
    int gridcode = 0;        // write code of the tracer's grids
};

// At most this many tracers can be transported at one time.
constexpr int kMaxTracers = 9;

// Largest concentration of a tracer the set-up takes: in the soil or
// groundwater at the start (soilini, gwini) or in the precipitation (the
// grids "concflux_tracer_<i>_input"), in the tracer's measure.
constexpr double kMaxTracerConcentration = 1e6;
