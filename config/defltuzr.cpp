// Construction of the configuration object.
#include "config/defltuzr.h"

#include <exception>

defaultini::defaultini(int& errorOut, DiagnosticsLog* log, const std::string& controlFile,
                       StatisticsRecord* statisticsRecords, int statisticsRecordCount, int modelKind,
                       GridStoreEntry* gridStore)
    : modelobject(log, controlFile, 0, false, false, std::string(), std::string(), nullptr, nullptr, nullptr,
                  0, nullptr)
{
    errorOut = 0;
    try
    {
        this->statisticsRecords = statisticsRecords;
        this->statisticsRecordCount = statisticsRecordCount;
        couplingWaitInterval = 100;
        couplingInterval = 'I';
        subStepCount = 1;
        setupStage = 0;
        setupDone = 0;
        if (log) LogMessage(*log, "file ", "defltuzr", ", compiled at ", __DATE__, ", ", __TIME__);
        moduleName = "defaults";
        this->modelKind = modelKind;
        this->gridStore = gridStore;
        gridTable.assign(kGridStoreSize, GridTableEntry());
    }
    catch (const ModelError& e)
    {
        errorOut = e.code;
    }
    catch (...)
    {
        errorOut = kNonIntegerExceptionCode;
    }
}
