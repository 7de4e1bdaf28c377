// Irrigation (`irrigationclass`): irrigation amounts per cell from the
// irrigation table, taken from groundwater and from the channels and
// reservoirs of discharge routing; section "[irrigation]".
//
// This build contains the module's interface only: switched off (flow
// control parameter 0) it does nothing and hands out no withdrawals;
// switched on it stops the run (code kModuleNotBuiltCode, kernel/unbuilt.h).
// Irrigation needs discharge routing: with irrigation on, a missing routing
// array stops the run with code 60.
#pragma once

#include <string>

#include "kernel/teilmod.h"

struct irrigation_entry;  // irrigation table record (parameter tables)
struct riverflow_table;   // per-zone river record (unsaturated zone)

class irrigationclass : public teilmodellklasse
{
public:
    // `setup` carries the soil model's zone set. Errors are stored in
    // *errorOut (103 for anything that is not an integer code) and thrown.
    irrigationclass(int* errorOut, const CommonSetup& setup, irrigation_entry* irrigationTable,
                    const std::string& section = "irrigation");

    virtual void SetRiverflowTable(riverflow_table* table);
    // Per-subbasin total runoff ([tracer][subbasin], row 0 water).
    virtual void SetQg(double** qg);
    // Looks up the soil model's tracer storage grids.
    virtual void LinkSoilTracerStorage();
    // Routing's water available for irrigation from the channels and from
    // reservoirs; with irrigation on, a null array stops the run (60).
    virtual void SetMaxIrrig(double** fromChannels, double** fromReservoirs);
    // Routing's network arrays; null with irrigation on: 60.
    virtual void SetRoutingTarget(int** targets);
    // Routing's two per-zone arrays; null with irrigation on: 60.
    virtual void SetAbfrel(double** abfrel);
    // Per-subbasin withdrawals from surface water (five doubles per zone);
    // null when inactive.
    virtual ZoneRecord* GetIrrigationWithdrawals() const { return IsActive() ? withdrawals : nullptr; }
    void RunStep(int stepHour, int stepDay, int stepMonth, int stepYear) override;
    void Release() override;

    irrigation_entry* irrigationTable = nullptr;  // borrowed
    riverflow_table* riverflow = nullptr;         // borrowed
    double** qg = nullptr;                        // borrowed
    double** maxIrrig = nullptr;                  // borrowed from routing
    double** maxIrrigFromReservoirs = nullptr;
    int** routingTarget = nullptr;
    double** abfrel = nullptr;
    ZoneRecord* withdrawals = nullptr;

private:
    void RequireRoutingArray(const void* array, const char* detail) const;
};
