// Discharge routing (`abflussmodellklasse`): the runoff of every subbasin is
// routed through the channel network with reservoirs, lakes, abstractions
// and inflows to the outlets, and compared with observed discharge; section
// "[routing_model]".
//
// This build contains the module's interface only: switched off (flow
// control parameter 0) it does nothing and hands out no arrays; switched on
// it stops the run (code kModuleNotBuiltCode, kernel/unbuilt.h).
#pragma once

#include <string>

#include "kernel/teilmod.h"

struct riverflow_table;  // per-zone river record (unsaturated zone)

class abflussmodellklasse : public teilmodellklasse
{
public:
    // `setup` carries the soil model's zone set, and the start of the model
    // time in place of its end. Errors are stored in *errorOut (103 for
    // anything that is not an integer code) and thrown.
    abflussmodellklasse(int* errorOut, const CommonSetup& setup, const std::string& section, int tracerCount,
                        const TracerSettings* tracerTable, int storageReadFlag);

    // The per-subbasin runoff to route; null with routing on: code 43.
    virtual void SetQg(double** qg);
    // Reads "[lake_model]" and links the lake grids.
    virtual void InitLakeModel(bool interceptionFirst);
    // Checks the network and routes the initialisation discharges.
    virtual void InitialiseNetwork();
    virtual void SetIrrigationWithdrawals(ZoneRecord* withdrawals);
    virtual void SetRiverflowTable(riverflow_table* table);
    // Reads the "routing_model" section of the storage content file.
    virtual void ReadRoutingStorage(const char* storageFile, int readFlag);
    // Arrays for irrigation; null when inactive.
    virtual double** GetMaxIrrig() const { return nullptr; }
    virtual double** GetMaxIrrigFromReservoirs() const { return nullptr; }
    virtual int** GetRoutingTarget() const { return nullptr; }
    virtual double** GetAbfrel() const { return nullptr; }
    // Routes every subbasin.
    void RunStep(int stepHour, int stepDay, int stepMonth, int stepYear) override;
    // Writes the routing section of the storage content file (creating the
    // file), the goodness-of-fit tables, closes files.
    void Release() override;

    int storageReadFlag = 0;
    double** qg = nullptr;                 // borrowed
    ZoneRecord* withdrawals = nullptr;     // borrowed from irrigation
    riverflow_table* riverflow = nullptr;  // borrowed from the soil model
};
