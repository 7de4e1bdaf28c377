// Construction of the configuration object.
#include "config/defltuzr.h"

#include <exception>

// Only stores the driver's tables and the model kind; the control file is worked through later by
// InitStep. An exception in the body ends up as a code in errorOut, so the caller must test that
// before using the object.
defaultini::defaultini(int& errorOut, DiagnosticsLog* logSink, const std::string& controlPath,
                       StatisticsRecord* records, int recordCount, int kind, GridStoreEntry* store)
    : modelobject(logSink, ControlFileSetup(controlPath))
{
    errorOut = 0;
    try
    {
        statisticsRecords = records;
        statisticsRecordCount = recordCount;
        subStepCount = 1;
        // InitStep runs one stage per call from here, 0 to 22, and reports done from 23 on.
        setupStage = 0;
        setupDone = 0;
        if (log) LogMessage(*log, "file ", "defltuzr", ", compiled at ", __DATE__, ", ", __TIME__);
        moduleName = "defaults";
        modelKind = kind;
        SetGridStore(store);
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
