// The soil model's sections of the control file (soil/unsatsections.cpp),
// read with the module's own reader (its open control file, its messages)
// into the plain records of soil/unsatcfg.h.
#pragma once

#include <string>

#include "soil/unsatcfg.h"

class modelobject;
struct RankedZones;

// A file name and a statistics code on one line.
void ReadSoilStatisticsLine(modelobject& m, StatisticsLine& line, const std::string& description);
// A grid file name and its write code.
void ReadSoilGridLine(modelobject& m, GridFileLine& line, const std::string& nameDescription,
                      const std::string& codeDescription);
// The control file closed (11 when it cannot be), and opened again (28).
void CloseSectionFileOrFail(modelobject& m);
void ReopenSectionFile(modelobject& m);
// "[unsatzon_model]" from its method line on, with the subbasin block of the
// soil model's zones (`soilZones`), the read flag and the storage file name
// (with "_<process>").
void ReadUnsatModelSection(modelobject& m, const RankedZones& soilZones, UnsatModelSettings& s,
                           SubbasinParameters& subbasins);
// "[heat_transfer]", "[unsatzon_tuning]" and, without heat transfer but with
// the snow model's permafrost grids, the reduced conductivity of "[permafrost]".
void ReadSoilCompanionSections(modelobject& m, HeatTransferSettings& heat, SoilTuning& tuning,
                               PermafrostSettings& permafrost);
