// The per-subbasin runoff array, typed.
//
// The soil model (or surface routing, when it is active) fills it every step
// before routing; snow writes the runoff of its glacier subbasins into the
// water row; routing reads it. Layout: rows 0 .. T (row 0 water in mm per
// step over the subbasin's area, rows 1 .. T the concentrations of the
// tracers in that runoff), columns 0 .. Z, the zone index of the zone table
// the array is built on (column 0 unused). The array is borrowed: its owner
// keeps it for the whole run.
#pragma once

#include "kernel/modelobj.h"

// The recession constants of the per-subbasin runoff, minutes, zones 1 .. Z
// (index 0 unused): of direct runoff and of interflow. The soil model owns
// them for the whole run; surface routing, which takes over the runoff's
// flow-time translation, reads them (borrowed).
struct RecessionConstantsView
{
    const double* directRunoff = nullptr;
    const double* interflow = nullptr;
    bool Empty() const { return directRunoff == nullptr || interflow == nullptr; }
};

class SubbasinRunoffView
{
public:
    SubbasinRunoffView() = default;
    // rows: the array's row pointers (borrowed); tracers T; zones Z; zoneTable
    // the records 0 .. Z the columns are indexed by (borrowed, may be null).
    SubbasinRunoffView(double** rows, int tracers, int zones, const ZoneRecord* zoneTable)
        : rows_(rows), tracers_(tracers), zones_(zones), zoneTable_(zoneTable)
    {
    }

    bool Empty() const { return rows_ == nullptr || rows_[0] == nullptr; }
    int Tracers() const { return tracers_; }
    int Zones() const { return zones_; }
    const ZoneRecord* ZoneTable() const { return zoneTable_; }
    // The zone code of column `zone` (field 3 of its record); -1 without a table.
    int ZoneCode(int zone) const { return zoneTable_ ? static_cast<int>(zoneTable_[zone].f(3)) : -1; }

    // Water of zone 1 .. Z, mm per step.
    double& Water(int zone) const { return rows_[0][zone]; }
    // Concentration of tracer 1 .. T in the runoff of zone 1 .. Z.
    double& Tracer(int tracer, int zone) const { return rows_[tracer][zone]; }
    // The row pointers, for code that takes the plain array.
    double** Rows() const { return rows_; }

private:
    double** rows_ = nullptr;
    int tracers_ = 0;
    int zones_ = 0;
    const ZoneRecord* zoneTable_ = nullptr;
};
