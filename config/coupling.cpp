// "[ExternalCoupling]": exchange of grids and zone statistics with an
// external model through files.
//
// Section layout (one value per line unless told otherwise, the rest of each
// line is free text):
//   coupling mode (0 off, 1 active, other values: read but inactive)
//   name of the synchronisation file written by the external model
//   wait interval in clock ticks between two looks for that file
//   coupling interval: the first character of its line, I, H, D, M or Y
//   the external model's time step in minutes
//   N, then N entries: file name, internal grid, fill code, rename code
//   M, then M entries: file name, internal grid, write code
//   K, then K entries: file name, statistics table (part of its title), write code
//   name of the semaphore file that informs the external model
//   its content (one word)
// The entries are read as words, so they may share or span lines.
#include "config/coupling.h"

#include <climits>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "config/defltuzr.h"
#include "kernel/modelobj.h"
#include "kernel/nodata.h"
#include "kernel/signals.h"
#include "kernel/stringformat.h"
#include "kernel/textreaders.h"

namespace
{
// An integer of an entry: the next word, a whole number ("1.0" is 1). False
// when the file ends or the word is no number; a word that is no whole
// number ("1.5", "0x1") stops with the reader's code 10 naming `what` and
// the word, one beyond int with 17.
bool ReadEntryInt(modelobject& host, std::FILE* file, int& value, const std::string& what)
{
    std::string word;
    if (!textscan::ReadWord(file, word, 1200)) return false;
    const textscan::IntegerScan scan = textscan::WholeWordInteger(word, INT_MIN, INT_MAX);
    switch (scan.result)
    {
        case textscan::IntegerWord::Read:
            value = static_cast<int>(scan.value);
            return true;
        case textscan::IntegerWord::Missing:
        case textscan::IntegerWord::NotANumber:
            return false;
        case textscan::IntegerWord::OutOfRange:
            ControlValueOutOfRange(host.log, host.moduleName, what,
                                   word.substr(scan.start, scan.end - scan.start),
                                   ValueRange{INT_MIN, INT_MAX});
        case textscan::IntegerWord::NotWhole:
        case textscan::IntegerWord::RunsOn:
            break;
    }
    ControlValueNotInteger(host.log, 10, host.moduleName, what, word, scan);
}

constexpr const char* kErrorFrame = "-----------------error------------\n";
constexpr const char* kMissingParameter =
    "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block";

// Reads the external grid with the input directory switched off: the path
// already carries it (ExternalGridPath), so reading, renaming and deleting
// all refer to the same file.
class InputDirectoryOff
{
public:
    explicit InputDirectoryOff(modelobject& object) : object_(object), saved_(object.Setup().inputDirectory)
    {
        object_.SetInputDirectory(std::string());
    }
    ~InputDirectoryOff() { object_.SetInputDirectory(saved_); }
    InputDirectoryOff(const InputDirectoryOff&) = delete;
    InputDirectoryOff& operator=(const InputDirectoryOff&) = delete;

private:
    modelobject& object_;
    std::string saved_;
};
}  // namespace

// ---------------------------------------------------------------------------
// write codes and names

bool IsSumCode(const std::string& code) { return code == "Sum"; }

bool IsMeanCode(const std::string& code) { return code == "Mean"; }

bool IsSumTotalCode(const std::string& code) { return code.compare(0, 8, "SumTotal") == 0; }

bool HasEndOfDayCopy(const std::string& code) { return code.compare(0, 10, "SumTotal_D") == 0; }

bool HasEndOfMonthCopy(const std::string& code)
{
    return code.compare(0, 10, "SumTotal_M") == 0 || code.compare(0, 11, "SumTotal_DM") == 0;
}

bool HasEndOfYearCopy(const std::string& code)
{
    return code == "SumTotal_Y" || code == "SumTotal_MY" || code == "SumTotal_DMY";
}

std::string EndOfPeriodFileName(const std::string& fileName, CouplingPeriod period, const StepDate& date)
{
    const int year = date.year, month = date.month, day = date.day;
    const std::size_t split = fileName.find_last_of("/\\");
    const std::string directory = split == std::string::npos ? std::string() : fileName.substr(0, split + 1);
    const std::string base = split == std::string::npos ? fileName : fileName.substr(split + 1);
    switch (period)
    {
        case CouplingPeriod::Day:
            return FormatText("%sSumTotal_EndOf_Day_%.04d_%.02d_%.02d_%s", directory.c_str(), year, month,
                              day, base.c_str());
        case CouplingPeriod::Month:
            return FormatText("%sSumTotal_EndOf_Month_%.04d_%.02d_%s", directory.c_str(), year, month,
                              base.c_str());
        case CouplingPeriod::Year:
            break;
    }
    return FormatText("%sSumTotal_EndOf_Year_%.04d_%s", directory.c_str(), year, base.c_str());
}

std::string RenamedExternalGridName(const std::string& name, const StepDate& date, long clockTicks)
{
    return FormatText("%s_%.4ld_%.2ld_%.2ld_%.2ld_%ld", name.c_str(), static_cast<long>(date.year),
                      static_cast<long>(date.month), static_cast<long>(date.day),
                      static_cast<long>(date.hour), clockTicks);
}

std::string ExternalStatisticTitle(const std::string& title, int numZones)
{
    std::ostringstream line;
    if (title.size() > 100)
        line << title.substr(0, 100) << "...; " << numZones << " Gebiete";
    else
        line << title << "; " << numZones << " zones";
    return line.str();
}

bool StatisticTitleMatches(const std::string& title, const std::string& entity)
{
    std::string blanksReplaced = title;
    for (char& c : blanksReplaced)
        if (c == ' ') c = '_';
    return blanksReplaced.find(entity) != std::string::npos;
}

// ---------------------------------------------------------------------------
// "[ExternalCoupling]"

void ExternalCoupling::ReadSettings(modelobject& host)
{
    Release(host);
    settings_ = CouplingSettings();
    host.CloseControlFile();
    host.controlFile = textscan::OpenNamed(host.Setup().controlFile, "r");
    if (!host.controlFile) ThrowFatal(*host.log, 14, "error opening ", host.Setup().controlFile);
    // Without the section coupling stays off; the file is left open for the
    // staged set-up, which closes it.
    if (!host.SeekSection("[ExternalCoupling]", false)) return;
    std::FILE* const controlFile = host.controlFile;
    std::string& restBuffer = host.restBuffer;
    DiagnosticsLog* const log = host.log;
    const std::string& moduleName = host.moduleName;
    try
    {
        CouplingSettings& s = settings_;
        // [ExternalCoupling] coupling mode: 0 off, 1 active, other values read but inactive
        host.ReadControlValue(controlFile, "%d", &s.mode, "Coupling mode ", restBuffer);
        if (s.mode == 0) return;
        // [ExternalCoupling] synchronisation file written by the external model (waited for, then deleted)
        host.ReadControlWord(controlFile, s.synchronisationFile, "name of the semaphore file ", restBuffer);
        long wait = 100;
        // [ExternalCoupling] clock ticks between two looks for the synchronisation file; default 100
        host.ReadControlValue(controlFile, "%ld", &wait, "wait interval for scanning for external grids ",
                              restBuffer);
        s.waitInterval = static_cast<int>(wait);
        char interval = 0;
        // [ExternalCoupling] coupling interval, first character of its line: I every step, H, D, M, Y
        // at a new hour, day, month, year; default I
        host.ReadControlValue(controlFile, "%c", &interval,
                              "Coupling mode for external grids (I, H, D, M or Y) ", restBuffer);
        if (interval != 'D' && interval != 'H' && interval != 'I' && interval != 'M' && interval != 'Y')
            ThrowFatal(*log, 10, kErrorFrame,
                       "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid ",
                       moduleName, kMissingParameter);
        s.interval = interval;
        // [ExternalCoupling] the external model's time step, minutes
        host.ReadControlValue(controlFile, "%d", &s.externalTimeStep,
                              "the external model's timestep in minutes ", restBuffer);

        int count = 0;
        // [ExternalCoupling] number of external grids to read, then per grid: file, internal grid,
        // fill code, rename code (1 rename, 0 delete, other keep)
        host.ReadControlValue(controlFile, "%d", &count, "number external grids (to read)", restBuffer);
        for (int i = 1; i <= count; ++i)
        {
            ExternalReadGrid g;
            const std::string entry =
                " of external (read) grid " + std::to_string(i) + " in [ExternalCoupling]";
            if (!textscan::ReadWord(controlFile, g.fileName) || !textscan::ReadWord(controlFile, g.entity) ||
                !ReadEntryInt(host, controlFile, g.fillCode, "fill code" + entry) ||
                !ReadEntryInt(host, controlFile, g.renameCode, "rename code" + entry))
                ThrowFatal(*log, 10, kErrorFrame,
                           "error reading external (read) grid name/entity/fill code/rename code ",
                           moduleName, kMissingParameter);
            s.readGrids.push_back(g);
        }
        if (count > 0) textscan::SkipRestOfLine(controlFile);

        count = 0;
        // [ExternalCoupling] number of grids to write, then per grid: file, internal grid, write code
        host.ReadControlValue(controlFile, "%d", &count, "number external grids (to write)", restBuffer);
        double** zone = host.Setup().gridStore[1].data;
        const int nrows = host.Setup().nrows, ncols = host.Setup().ncols;
        const double nodata = host.Setup().nodata;
        for (int i = 1; i <= count; ++i)
        {
            ExternalWriteGrid g;
            if (!textscan::ReadWord(controlFile, g.fileName) || !textscan::ReadWord(controlFile, g.entity) ||
                !textscan::ReadWord(controlFile, g.writeCode))
                ThrowFatal(*log, 10, kErrorFrame, "error reading external (write) grid name/entity/Writecode",
                           moduleName, kMissingParameter);
            if (IsSumCode(g.writeCode) || IsMeanCode(g.writeCode) || IsSumTotalCode(g.writeCode))
            {
                g.accumulator = host.matrix(1, nrows, 1, ncols, 0);
                for (int r = 1; r <= nrows; ++r)
                    for (int c = 1; c <= ncols; ++c)
                        g.accumulator[r][c] = zone && !IsMissing(zone[r][c], nodata) ? 0.0 : nodata;
            }
            s.writeGrids.push_back(g);
        }
        if (count > 0) textscan::SkipRestOfLine(controlFile);

        count = 0;
        // [ExternalCoupling] number of statistics to write, then per table: file, title part, write code
        host.ReadControlValue(controlFile, "%d", &count, "number external Stats (to write)", restBuffer);
        for (int i = 1; i <= count; ++i)
        {
            ExternalStatistic st;
            if (!textscan::ReadWord(controlFile, st.fileName) ||
                !textscan::ReadWord(controlFile, st.entity) || !textscan::ReadWord(controlFile, st.writeCode))
                ThrowFatal(*log, 10, kErrorFrame,
                           "error reading external (write) Statfile name/entity/writecode", moduleName,
                           kMissingParameter);
            s.statistics.push_back(st);
        }
        if (count > 0) textscan::SkipRestOfLine(controlFile);

        // [ExternalCoupling] semaphore file written to inform the external model
        host.ReadControlWord(controlFile, s.semaphoreFile,
                             "semaphore file name for informing the external model ", restBuffer);
        // [ExternalCoupling] content of that file, one word
        host.ReadControlWord(controlFile, s.semaphoreContent,
                             "semaphore Content for informing the external model ", restBuffer);
    }
    catch (...)
    {
        host.CloseControlFile();
        throw;
    }
}

void ExternalCoupling::Release(modelobject& host)
{
    for (ExternalWriteGrid& g : settings_.writeGrids)
    {
        if (g.accumulator) host.FreeMatrix(g.accumulator, 1, host.Setup().nrows, 1, host.Setup().ncols);
        g.accumulator = nullptr;
    }
    settings_.readGrids.clear();
    settings_.writeGrids.clear();
    settings_.statistics.clear();
}

// ---------------------------------------------------------------------------
// queries

int ExternalCoupling::HasExternalGroundwaterTable() const
{
    for (const ExternalReadGrid& g : settings_.readGrids)
        if (g.entity == "GWTableExtern") return 1;
    return 0;
}

std::string ExternalCoupling::ExternalGridPath(const modelobject& host, const std::string& fileName)
{
    std::string path = fileName;
    PrependDirectory(host.Setup().inputDirectory, path);
    return path;
}

// ---------------------------------------------------------------------------
// binding

void ExternalCoupling::Bind(modelobject& host, StatisticsRecord* records, int count)
{
    // The internal grid of an exchanged grid, found by its label; the error
    // tells the direction of the exchange (code and text around the file name).
    auto bindGrid = [&](auto& g, int code, const char* beforeFile, const char* afterFile)
    {
        const int index = host.FindGrid(g.entity);
        if (index == 0)
            ThrowFatal(*host.log, code, kErrorFrame, beforeFile, g.fileName, afterFile, g.entity,
                       "\"\npossible reason: internal name of the grid is wrong (case sensitive!)");
        g.data = host.Setup().gridStore[index].data;
    };
    for (ExternalReadGrid& g : settings_.readGrids)
        bindGrid(g, 1003, "error looking for internal grid to read from ", ", with internal name \"");
    for (ExternalWriteGrid& g : settings_.writeGrids)
        bindGrid(g, 1004, "error looking for internal grid to write to ", " with internal name \"");
    for (ExternalStatistic& st : settings_.statistics)
    {
        st.bound = false;
        for (int i = 0; records && i < count; ++i)
        {
            const StatisticsRecord& r = records[i];
            if (r.IsFree()) break;
            if (r.name && StatisticTitleMatches(*r.name, st.entity))
            {
                st.record = r;
                st.bound = true;
                break;
            }
        }
        if (!st.bound)
            ThrowFatal(*host.log, 1005, kErrorFrame,
                       "error looking for zonal statistic with internal name \"", st.entity,
                       "\"\npossible reason: name of the statistic entity is wrong (case sensitive!)");
    }
}

// ---------------------------------------------------------------------------
// per-step exchange

void ExternalCoupling::ReadExternalGrids(modelobject& host, const StepDate& date)
{
    DiagnosticsLog* const log = host.log;
    for (ExternalReadGrid& g : settings_.readGrids)
    {
        const std::string path = ExternalGridPath(host, g.fileName);
        try
        {
            InputDirectoryOff plainPath(host);
            host.ReadGrid(path, &g.data, g.fillCode, false, true, 0.0, true, true);
        }
        catch (const ModelError&)
        {
            throw;
        }
        catch (...)
        {
            ThrowFatal(*log, 1001, "error reading external grid ", path);
        }
        InstallCtrlCHandler();

        if (g.renameCode == 1)
        {
            // the processor clock keeps the names of successive readings apart
            const std::string renamed = RenamedExternalGridName(path, date, static_cast<long>(std::clock()));
            if (std::rename(path.c_str(), renamed.c_str()) != 0)
                ThrowFatal(*log, 1002, "error renaming external grid ", path, " nach ", renamed);
        }
        else if (g.renameCode == 0)
        {
            if (std::remove(path.c_str()) != 0) ThrowFatal(*log, 1002, "error deleting external grid ", path);
        }
    }
    if (std::remove(settings_.synchronisationFile.c_str()) != 0)
        ThrowFatal(*log, 1001, "error deleting semaphore file ", settings_.synchronisationFile);
}

void ExternalCoupling::Accumulate(const modelobject& host)
{
    double** zone = host.Setup().gridStore[1].data;
    const int nrows = host.Setup().nrows, ncols = host.Setup().ncols;
    const double nodata = host.Setup().nodata;
    for (ExternalWriteGrid& g : settings_.writeGrids)
    {
        if (!(IsSumCode(g.writeCode) || IsMeanCode(g.writeCode)) || !g.accumulator || !g.data) continue;
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
                g.accumulator[r][c] =
                    !IsMissing(zone[r][c], nodata) ? g.accumulator[r][c] + g.data[r][c] : nodata;
    }
    for (ExternalStatistic& st : settings_.statistics)
    {
        if (!st.bound ||
            !(IsSumCode(st.writeCode) || IsSumTotalCode(st.writeCode) || IsMeanCode(st.writeCode)))
            continue;
        const StatisticsRecord& r = st.record;
        for (std::int64_t z = 1; z < r.count; ++z) r.accumulator[z] += r.values[z];
    }
    ++settings_.stepCount;
}

void ExternalCoupling::Write(modelobject& host, const StepDate& periodDate, bool endOfDay, bool endOfMonth,
                             bool endOfYear)
{
    ++settings_.stepCount;
    const double steps = settings_.stepCount;
    double** zone = host.Setup().gridStore[1].data;
    const int nrows = host.Setup().nrows, ncols = host.Setup().ncols;
    const double nodata = host.Setup().nodata;
    const bool writeAsciiGrids = host.Setup().writeAsciiGrids,
               writeDoubleGrids = host.Setup().writeDoubleGrids;
    DiagnosticsLog* const log = host.log;
    const int numZones = host.Setup().numZones;

    for (ExternalWriteGrid& g : settings_.writeGrids)
    {
        if (!g.data) continue;
        const std::string& code = g.writeCode;
        double** acc = g.accumulator;
        if ((IsSumCode(code) || IsSumTotalCode(code)) && acc)
        {
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c)
                    acc[r][c] = !IsMissing(zone[r][c], nodata) ? acc[r][c] + g.data[r][c] : nodata;
            host.WriteGrid(g.fileName, acc, writeAsciiGrids, writeDoubleGrids);
            if (IsSumTotalCode(code))
            {
                if (endOfDay && HasEndOfDayCopy(code))
                    host.WriteGrid(EndOfPeriodFileName(g.fileName, CouplingPeriod::Day, periodDate), acc,
                                   writeAsciiGrids, writeDoubleGrids);
                if (endOfMonth && HasEndOfMonthCopy(code))
                    host.WriteGrid(EndOfPeriodFileName(g.fileName, CouplingPeriod::Month, periodDate), acc,
                                   writeAsciiGrids, writeDoubleGrids);
                if (endOfYear && HasEndOfYearCopy(code))
                    host.WriteGrid(EndOfPeriodFileName(g.fileName, CouplingPeriod::Year, periodDate), acc,
                                   writeAsciiGrids, writeDoubleGrids);
            }
        }
        else if (IsMeanCode(code) && acc)
        {
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c)
                    acc[r][c] = !IsMissing(zone[r][c], nodata) ? (acc[r][c] + g.data[r][c]) / steps : nodata;
            host.WriteGrid(g.fileName, acc, writeAsciiGrids, writeDoubleGrids);
        }
        else
        {
            host.WriteGrid(g.fileName, g.data, writeAsciiGrids, writeDoubleGrids);
        }
        if ((IsSumCode(code) || IsMeanCode(code)) && acc)
        {
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c) acc[r][c] = !IsMissing(zone[r][c], nodata) ? 0.0 : nodata;
        }
    }

    for (ExternalStatistic& st : settings_.statistics)
    {
        if (!st.bound) continue;
        const StatisticsRecord& r = st.record;
        const std::string& code = st.writeCode;
        SigintIgnoreGuard sigint(SigintIgnoreGuard::After::InstallHandler);
        std::ofstream out(st.fileName, std::ios::out | std::ios::trunc);
        const bool created = out.is_open();
        // the values are formed (and the accumulators carried on) even when
        // the file cannot be written, so the next write stays consistent
        if (!created)
            LogMessage(*log,
                       "ERROR: statistics file for the external model cannot be created: ", st.fileName);
        else
            out << ExternalStatisticTitle(r.name ? *r.name : std::string(), numZones) << "\n";
        for (std::int64_t z = 1; z < r.count; ++z)
        {
            double value = r.values[z];
            if (IsSumCode(code))
            {
                value = r.accumulator[z] + r.values[z];
                r.accumulator[z] = 0.0;
            }
            else if (IsSumTotalCode(code))
            {
                value = r.accumulator[z] + r.values[z];
                r.accumulator[z] = value;
            }
            else if (IsMeanCode(code))
            {
                value = (r.accumulator[z] + r.values[z]) / steps;
                r.accumulator[z] = 0.0;
            }
            if (created) out << static_cast<unsigned>(r.codes[z]) << "\t" << value << "\n";
        }
        if (created)
        {
            out.close();
            if (out.fail())
                LogMessage(*log,
                           "ERROR: statistics file for the external model cannot be written: ", st.fileName);
        }
    }
    settings_.stepCount = 0;
}

// ---------------------------------------------------------------------------
// the configuration's coupling, as the driver asks for it

void defaultini::ReadCouplingSettings() { coupling.ReadSettings(*this); }

void defaultini::ReleaseCouplingTables() { coupling.Release(*this); }

bool defaultini::IsCouplingActive() const { return coupling.IsActive(); }

std::string defaultini::GetSemaphoreFileName() const { return coupling.Settings().synchronisationFile; }

std::string defaultini::GetInformFileName() const { return coupling.Settings().semaphoreFile; }

std::string defaultini::GetInformFileContent() const { return coupling.Settings().semaphoreContent; }

long defaultini::GetCouplingWaitInterval() const { return coupling.Settings().waitInterval; }

char defaultini::GetCouplingInterval() const { return coupling.Settings().interval; }

int defaultini::HasExternalGWTable() const { return coupling.HasExternalGroundwaterTable(); }

int defaultini::GetExternalTimeStep() const { return coupling.Settings().externalTimeStep; }

void defaultini::BindExternalGrids(StatisticsRecord* records, int count)
{
    statisticsRecords = records;
    statisticsRecordCount = count;
    coupling.Bind(*this, records, count);
}

void defaultini::ReadExternalGrids(const StepDate& date) { coupling.ReadExternalGrids(*this, date); }

void defaultini::AccumulateExternalStats() { coupling.Accumulate(*this); }

void defaultini::WriteExternalData(const StepDate& periodDate, bool endOfDay, bool endOfMonth, bool endOfYear)
{
    coupling.Write(*this, periodDate, endOfDay, endOfMonth, endOfYear);
}
