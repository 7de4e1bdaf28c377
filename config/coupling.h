// External coupling: the exchange of grids and zone statistics with an
// external model (for example a groundwater model) through files.
//
// At each coupling time the driver waits for the external model's
// synchronisation file; the configuration then reads the external grids into
// grids of the grid store, renames, deletes or keeps each file by its rename
// code, and deletes the synchronisation file. At the end of every step the
// grids and statistics for the external model are either accumulated or, when
// the coupling interval is over, written, after which the driver writes the
// semaphore file that tells the external model to go on.
//
// Write codes of grids and statistics:
//   "Sum"          sum of the steps since the last write; reset after writing
//   "Mean"         that sum divided by the number of steps; reset after writing
//   "SumTotal..."  statistics: running sum since the start; grids: sum of the
//                  values at the write steps since the start (never reset).
//                  Grid codes "SumTotal_D...", "SumTotal_M", "SumTotal_DM...",
//                  "SumTotal_Y", "SumTotal_MY", "SumTotal_DMY" also keep
//                  end-of-day, end-of-month and end-of-year copies.
//   otherwise      the current value
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/statistic.h"

// A grid written by the external model and read into an internal grid.
struct ExternalReadGrid
{
    std::string fileName;     // as written; the input directory applies (ExternalGridPath)
    std::string entity;       // label of the internal grid
    int fillCode = 0;         // hole filling of the grid reader
    int renameCode = 0;       // 1 rename with a date stamp, 0 delete, otherwise keep
    double** data = nullptr;  // the internal grid's data, after binding (borrowed)
};

// An internal grid written for the external model.
struct ExternalWriteGrid
{
    std::string fileName;  // output-directory rule of the grid writer
    std::string entity;    // label of the internal grid
    std::string writeCode;
    double** data = nullptr;         // the internal grid's data, after binding (borrowed)
    double** accumulator = nullptr;  // for "Sum", "Mean" and "SumTotal..." (owned, rows 1 .. nrows)
};

// A zone statistics table written for the external model.
struct ExternalStatistic
{
    std::string fileName;  // written as it stands (no directory applied)
    std::string entity;    // part of the table's title (blanks as '_')
    std::string writeCode;
    StatisticsRecord record;  // copy of the table's published record, after binding
    bool bound = false;
};

// "[ExternalCoupling]" and the state of the exchange.
struct CouplingSettings
{
    int mode = 0;                     // 1 active; 0 off; other values: read but inactive
    std::string synchronisationFile;  // waited for, deleted after the external grids are read
    int externalTimeStep = 0;         // minutes, handed to the soil model with "GWTableExtern"
    std::vector<ExternalReadGrid> readGrids;
    std::vector<ExternalWriteGrid> writeGrids;
    std::vector<ExternalStatistic> statistics;
    std::string semaphoreFile;     // written by the driver to inform the external model
    std::string semaphoreContent;  // one word
    int stepCount = 0;             // steps accumulated since the last write
    long waitInterval = 100;       // clock ticks between two looks for the synchronisation file
    char interval = 'I';           // 'I' every step, 'H', 'D', 'M', 'Y' at a new hour .. year
};

class modelobject;

// The exchange itself. Its state is its own; the model object it is given
// (the configuration) lends it the control file, the grid store, the grid
// files, the catchment geometry and the log.
class ExternalCoupling
{
public:
    ExternalCoupling() = default;
    ExternalCoupling(const ExternalCoupling&) = delete;
    ExternalCoupling& operator=(const ExternalCoupling&) = delete;

    // Reads "[ExternalCoupling]" from host's control file, which it opens
    // (anew) and leaves open for the caller; without the section the
    // coupling stays off. Accumulators of "Sum", "Mean" and "SumTotal..."
    // grids start at 0 inside the zone grid (store entry 1), nodata outside.
    // Throws 14 (control file), 10 (a bad entry) and the reader's codes.
    void ReadSettings(modelobject& host);
    // Frees the accumulators (rows 1 .. nrows x columns 1 .. ncols of host)
    // and forgets the entries.
    void Release(modelobject& host);

    bool IsActive() const { return settings_.mode == 1; }
    const CouplingSettings& Settings() const { return settings_; }
    // 1 when a read grid's entity is "GWTableExtern".
    int HasExternalGroundwaterTable() const;

    // Binds the external grids to the host's grids by label and the external
    // statistics to published statistics records. Throws 1003, 1004, 1005.
    void Bind(modelobject& host, StatisticsRecord* records, int count);
    // Reads the external grids after the synchronisation file was found,
    // renames, deletes or keeps them, then deletes the synchronisation file.
    // Throws 1001, 1002.
    void ReadExternalGrids(modelobject& host, const StepDate& date);
    // End of a step at which nothing goes to the external model.
    void Accumulate(const modelobject& host);
    // End of a step at which the coupling interval is over (or the run ends);
    // the end-of-period copies are named by the day, month and year of
    // `periodDate`.
    void Write(modelobject& host, const StepDate& periodDate, bool endOfDay, bool endOfMonth, bool endOfYear);
    // Path of an external grid for reading, renaming and deleting: the input
    // directory in front of a relative name.
    static std::string ExternalGridPath(const modelobject& host, const std::string& fileName);

private:
    CouplingSettings settings_;
};

// Write-code tests.
bool IsSumCode(const std::string& code);          // exactly "Sum"
bool IsMeanCode(const std::string& code);         // exactly "Mean"
bool IsSumTotalCode(const std::string& code);     // begins with "SumTotal"
bool HasEndOfDayCopy(const std::string& code);    // begins with "SumTotal_D"
bool HasEndOfMonthCopy(const std::string& code);  // begins with "SumTotal_M" or "SumTotal_DM"
bool HasEndOfYearCopy(const std::string& code);   // "SumTotal_Y", "SumTotal_MY" or "SumTotal_DMY"

// End-of-period copy names: the file name split at its last '/' or '\' into
// a directory part d (with the separator, possibly empty) and a base b.
enum class CouplingPeriod
{
    Day,
    Month,
    Year
};
std::string EndOfPeriodFileName(const std::string& fileName, CouplingPeriod period, const StepDate& date);

// New name of an external grid after reading (rename code 1):
// "%s_%.4ld_%.2ld_%.2ld_%.2ld_%ld" with name, year, month, day, hour, clock.
std::string RenamedExternalGridName(const std::string& name, const StepDate& date, long clockTicks);

// Title line of a statistics file for the external model (without line end).
std::string ExternalStatisticTitle(const std::string& title, int numZones);

// True when a published record's title, blanks replaced by '_', contains the entity.
bool StatisticTitleMatches(const std::string& title, const std::string& entity);
