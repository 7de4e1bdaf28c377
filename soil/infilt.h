// Infiltration model (`infiltrationsmodellklasse`), section
// "[infiltration_model]": splits the water input of every cell, before the
// TOPMODEL soil model sees it, into the part that infiltrates, the part that
// bypasses through macropores and the infiltration excess, which becomes
// direct runoff. Infiltration capacity of the Green-Ampt type with a
// ponding-time correction (topmodel::InfiltrationOf in soil/topcell.h):
//   S = w psi, w the moisture deficit of the cell, psi the suction of its
//   soil type (mm); I the share of the step before ponding starts;
//   f = min(P, Kj/2 + sqrt(Kj^2/4 + (2 S + P I) Kj + (P I)^2)), Kj = K (1 - I).
//
// The class derives from the soil model: one object is both, and the driver
// holds it as the soil model. Its constructor first sets the soil model up
// from "[soil_model]"; with the infiltration section switched off the object
// behaves as the plain soil model. The section's step length replaces the soil
// model's for the step (the soil set-up converted its parameters with its own).
#pragma once

#include <memory>
#include <string>

#include "soil/bodenmod.h"

class infiltrationsmodellklasse : public bodenmodellklasse
{
public:
    infiltrationsmodellklasse(int* errorOut, const CommonSetup& setup, const std::string& section);
    ~infiltrationsmodellklasse() override;

    void Release() override;
    // The infiltration step (flow control exactly 1), then the soil step.
    void RunStep(const StepDate& date) override;
    void FlushStatistics() override;

    int InfiltrationFlowControl() const { return infFlowControl; }
    double MacroporeFraction() const { return macroporeFraction; }
    int InfexIndex() const { return infexIndex; }
    int MarkerIndex() const { return markerIndex; }
    double** Infex() const { return infexGrid.get(); }
    double** Marker() const { return markerGrid.get(); }
    const zonalstatistic* InfexStatistics() const { return infexTable.Table(); }

private:
    void ReadSection(const std::string& section);
    void InfiltrationStep(const StepDate& date);
    double SuctionOf(int row, int col) const;
    void DetachInfiltrationGrids();

    std::string infName;     // "infiltration_model"
    int infFlowControl = 0;  // 0 off; the step works only at exactly 1
    std::string infexFileName;
    int infexWriteCode = 0;
    std::string markerFileName;
    int markerWriteCode = 0;
    std::string infexStatFileName;
    int infexStatCode = 0;
    double macroporeFraction = 0;  // share of the excess that reaches the soil through macropores
    OwnedMatrix infexGrid;         // "infiltration_excess", mm per step
    OwnedMatrix markerGrid;        // "infiltration_saturation", 1 where ponded in the step
    int infexIndex = 0;
    int markerIndex = 0;
    double** fillablePorosity = nullptr;  // "fillable_porosity": overwritten with the moisture deficit used
    ZoneStatisticsTable infexTable;
};
