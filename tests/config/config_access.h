// The configuration with its set-up state open to a test: a test that runs
// one stage alone fills the tables, grids and counts the earlier stages
// would have left, and reads what the stage made of them.
//
//     torvi_test::ConfigAccess<> config(err, log, "run.ctl", nullptr, 0, 2, store);
//     config.standardGridCount = 5;
//
// Base is defaultini or a test subclass of it.
#pragma once

#include "config/defltuzr.h"
#include "setup_access.h"

namespace torvi_test
{
template <class Base = defaultini>
class ConfigAccess : public SetupAccess<Base>
{
public:
    using SetupAccess<Base>::SetupAccess;

    using defaultini::copyName;
    using defaultini::modelKind;
    using defaultini::outputSettings;
    using defaultini::setupDone;
    using defaultini::setupStage;
    using defaultini::startDay;
    using defaultini::startHour;
    using defaultini::startMonth;
    using defaultini::startYear;

    using defaultini::elevationGrid;
    using defaultini::gridTable;
    using defaultini::irrigationSwitch;
    using defaultini::radiationCorrectionSwitch;
    using defaultini::regionWeighting;
    using defaultini::relCellAreaGiven;
    using defaultini::standardGridCount;
    using defaultini::zoneGrid;
    using defaultini::zoneSet;

    using defaultini::irrigationTable;
    using defaultini::irrigationTableRef;
    using defaultini::landuseLayerCount;
    using defaultini::landuseLayers;
    using defaultini::landuseTable;
    using defaultini::landuseTableRef;
    using defaultini::multilayerTable;
    using defaultini::multilayerTableRef;
    using defaultini::soilTable;
    using defaultini::soilTableRef;
    using defaultini::soilTypesGrid;
    using defaultini::topmodelGrids;

    using defaultini::coupling;
    using defaultini::firstVariableGridEntry;
    using defaultini::gridStatistics;
    using defaultini::soilStorageGrid;
    using defaultini::variableGridCount;
};
}  // namespace torvi_test
