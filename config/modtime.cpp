// General sections of the control file: output interval and output list,
// site coordinates, meteorological inputs, and the simulated period.
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/defltuzr.h"
#include "kernel/modelobj.h"
#include "kernel/solar.h"
#include "kernel/stringformat.h"
#include "kernel/teilmod.h"
#include "kernel/textreaders.h"
#include "kernel/valuerange.h"

namespace
{
// The site in "[coordinates]": latitude, degrees; longitude and reference
// meridian, degrees, in either convention (-180 .. 180 or 0 .. 360); the
// shift of the data's clock to local time, hours: every zone offset
// (-12 .. +14 h) and the difference of any two zones within a day.
constexpr ValueRange kLatitudeRange{-90.0, 90.0, false, false, "degrees"};
constexpr ValueRange kMeridianRange{-360.0, 360.0, false, false, "degrees"};
constexpr ValueRange kLocalTimeShiftRange{-24.0, 24.0, false, false, "h"};

// Makes a file opened by an operation the object's control file for the
// section search, and closes it on every path.
class ControlFileScope
{
public:
    ControlFileScope(modelobject& owner, std::FILE* file) : owner_(owner), saved_(owner.controlFile)
    {
        owner_.controlFile = file;
    }
    ~ControlFileScope()
    {
        if (owner_.controlFile)
        {
            textscan::ForgetName(owner_.controlFile);
            std::fclose(owner_.controlFile);
        }
        owner_.controlFile = saved_;
    }
    ControlFileScope(const ControlFileScope&) = delete;
    ControlFileScope& operator=(const ControlFileScope&) = delete;
    // Closes the file; false when closing fails.
    bool Close()
    {
        std::FILE* f = owner_.controlFile;
        owner_.controlFile = nullptr;
        textscan::ForgetName(f);
        return std::fclose(f) == 0;
    }

private:
    modelobject& owner_;
    std::FILE* saved_;
};

void SkipRestOfLine(std::FILE* f)
{
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n')
    {
    }
}

// Reads an optional value with a scanf format. On success the rest of its
// line is skipped; otherwise the file stays where it was, so that a key line
// or the next section header is not swallowed.
// An optional integer switch: the next line's first word when it begins
// with a number (the key lines that may follow begin with a name). It is
// taken as every integer setting is, a whole number ("1.0" is 1); one that
// is no whole number ("0.5", "0x1") stops the set-up (17) rather than being
// read as its leading digits. False, with the file where it was, when the
// line begins with no number.
bool ReadOptionalInt(const modelobject& reader, std::FILE* f, int& target, const std::string& description)
{
    int c;
    while ((c = std::fgetc(f)) != EOF && std::isspace(c))
    {
    }
    if (c == EOF) return false;
    std::ungetc(c, f);
    const long start = std::ftell(f);
    std::string line;
    textscan::ReadLine(f, line);
    std::size_t pos = 0;
    if (ScanControlInteger(reader, line, pos, target, description, true)) return true;
    std::clearerr(f);
    std::fseek(f, start, SEEK_SET);
    return false;
}

bool ReadOptionalValue(std::FILE* f, const char* format, void* target)
{
    const long start = std::ftell(f);
    if (std::fscanf(f, format, target) == 1)
    {
        SkipRestOfLine(f);
        return true;
    }
    std::clearerr(f);
    std::fseek(f, start, SEEK_SET);
    return false;
}

// Reads one line without its line end. False at the end of the file and for
// a last line that has no line end.
bool ReadWholeLine(std::FILE* f, std::string& line)
{
    line.clear();
    int c;
    while ((c = std::fgetc(f)) != EOF)
    {
        if (c == '\n') return true;
        line.push_back(static_cast<char>(c));
    }
    return false;
}

// Integer after the first '=' of a key line, read as every integer of the
// control file ("1.0" is 1; "0.9" or "1x" stop the set-up naming the key);
// false when no number follows the '='.
bool NumberAfterEquals(const modelobject& reader, const std::string& line, const char* key, int& value)
{
    const textscan::KeyMatch m = textscan::FindKey(line, std::string(), textscan::KeyRule::KeyedLine);
    std::size_t pos = m.valueStart;
    return m.IsFound() &&
           ScanControlInteger(reader, line, pos, value, std::string("[output_interval] ") + key, true);
}

// First white-space-free word after the first '=' of a key line.
bool WordAfterEquals(const std::string& line, std::string& word)
{
    const textscan::KeyMatch m = textscan::FindKey(line, std::string(), textscan::KeyRule::KeyedLine);
    std::size_t pos = m.valueStart;
    return m.IsFound() && textscan::ScanWord(line, pos, word);
}

// Reads one word for a meteorological input name. A word that opens the next
// section ('[') is not a name: the file stays before it.
bool ReadNameWord(std::FILE* f, std::string& word)
{
    word.clear();
    const long start = std::ftell(f);
    int c;
    do
    {
        c = std::fgetc(f);
    } while (c != EOF && std::isspace(c));
    if (c == EOF) return false;
    if (c == '[')
    {
        std::fseek(f, start, SEEK_SET);
        return false;
    }
    while (c != EOF && !std::isspace(c))
    {
        word.push_back(static_cast<char>(c));
        c = std::fgetc(f);
    }
    if (c != '\n' && c != EOF) SkipRestOfLine(f);
    return true;
}

int DaysInMonth(std::int64_t month, std::int64_t year, const int* monthLengths)
{
    if (month == 2) return IsLeapYear(year) ? 29 : 28;
    return monthLengths[month];
}
}  // namespace

void defaultini::ReadOutputSettings(const std::string& controlPath, OutputSettings& out)
{
    std::FILE* file = textscan::OpenNamed(controlPath, "r");
    if (!file) ThrowFatal(*log, 28, "Error opening ", controlPath, FileAccessReason(controlPath, errno));
    ControlFileScope scope(*this, file);

    // [output_interval]
    SeekSection("[output_interval]", true);
    // [output_interval] 1: progress interval, hours between progress lines; required, at least 1
    {
        const std::string savedName = moduleName;
        moduleName.clear();  // this report names no module
        try
        {
            ReadControlValue(file, "%d", &out.progressInterval, "output control", restBuffer);
        }
        catch (...)
        {
            moduleName = savedName;
            throw;
        }
        moduleName = savedName;
    }
    if (out.progressInterval < 1)
    {
        // The progress test divides the step hour by this interval.
        ThrowFatal(*log, 17, "error in control file, [output_interval]: the progress interval ",
                   out.progressInterval, " is invalid, it must be at least 1 (hour)");
    }
    // [output_interval] 2: search-radius warning switch of the interpolators, 0/1; default 0
    out.searchRadiusWarning = 0;
    ReadOptionalInt(*this, file, out.searchRadiusWarning, "[output_interval] search-radius warning switch");
    if (out.searchRadiusWarning > 1 || out.searchRadiusWarning < 0) out.searchRadiusWarning = 1;
    // [output_interval] 3: third switch, 0/1, handed to the driver; default 0
    out.thirdSwitch = 0;
    ReadOptionalInt(*this, file, out.thirdSwitch, "[output_interval] third switch");
    if (out.thirdSwitch > 1 || out.thirdSwitch < 0) out.thirdSwitch = 0;
    // [output_interval] 4: shift between the data hour stamp and the end of the step, minutes; default 0
    out.shiftMinutes = 0.0;
    ReadOptionalValue(file, "%lf", &out.shiftMinutes);
    if (!std::isfinite(out.shiftMinutes))
        ThrowFatal(*log, 17, "error in control file, [output_interval]: the time shift ", out.shiftMinutes,
                   " is not a finite number of minutes");
    if (out.shiftMinutes < 0.0) out.shiftMinutes = 0.0;
    // every module's time interval is at least the shift and at most the longest one
    if (out.shiftMinutes > kLongestTimeInterval)
        ThrowFatal(*log, 17, "error in control file, [output_interval]: the time shift ", out.shiftMinutes,
                   " minutes is longer than the longest time step of ", kLongestTimeInterval, " minutes");

    // Key lines below the four values, up to the first empty line.
    std::string line;
    while (ReadWholeLine(file, line))
    {
        std::size_t start = line.find_first_not_of(" \t");
        line.erase(0, start == std::string::npos ? line.size() : start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        int flag = 0;
        std::string word;
        if (line.find("WriteAsciiGrids") != std::string::npos)
        {
            // [output_interval] WriteAsciiGrids = 0/1: write grids as text; default 0 (binary)
            if (NumberAfterEquals(*this, line, "WriteAsciiGrids", flag)) SetAsciiGridOutput(flag != 0);
        }
        else if (line.find("WriteDoubleGrids") != std::string::npos)
        {
            // [output_interval] WriteDoubleGrids = 0/1: binary grids as double, else float; default 0
            if (NumberAfterEquals(*this, line, "WriteDoubleGrids", flag)) SetDoubleGridOutput(flag != 0);
        }
        else if (line.find("InitialStateDirectory") != std::string::npos)
        {
            // [output_interval] InitialStateDirectory = dir: prefix of relative input names; default none
            if (WordAfterEquals(line, word)) SetInputDirectory(word);
        }
        else if (line.find("DefaultOutputDirectory") != std::string::npos)
        {
            // [output_interval] DefaultOutputDirectory = dir: prefix of relative output names; default none
            if (WordAfterEquals(line, word)) SetOutputDirectory(word);
        }
    }

    // [output_list] count, then that many zone codes in ascending order; required
    SeekSection("[output_list]", true);
    ReadControlValue(file, "%d", &out.outputListCount, "number of subbasins in output list", restBuffer);
    if (out.outputListCount < 0) out.outputListCount = 0;
    CheckEntryCount(*log, 17, "[output_list]", out.outputListCount);
    out.outputListCodes.assign(static_cast<std::size_t>(out.outputListCount) + 1, 0);
    for (int i = 1; i <= out.outputListCount; ++i)
        ReadControlValue(file, "%d", &out.outputListCodes[i], "codes in output-list", restBuffer);
    for (int i = 2; i <= out.outputListCount; ++i)
    {
        if (out.outputListCodes[i] <= out.outputListCodes[i - 1])
        {
            ThrowFatal(*log, 97,
                       "\nError in control file: order of subbasin codes in output_list!\nif output "
                       "should be written for a specified set of subbasins,\n(specified by a statcode of 5 "
                       "for averaging in time or 6 for summing in time)\nthan the codes has to be arranged "
                       "in ascendend order\n.look in [output_list]\n");
        }
    }

    // [coordinates] site of the catchment; required
    SeekSection("[coordinates]", true);
    // [coordinates] 1: geographic latitude, degrees
    ReadControlValue(file, "%lf", &out.latitude, "geographic latitude", restBuffer);
    // [coordinates] 2: geographic longitude, degrees
    ReadControlValue(file, "%lf", &out.longitude, "geographic longitude", restBuffer);
    // [coordinates] 3: reference meridian of the local time, degrees
    ReadControlValue(file, "%lf", &out.referenceMeridian, "reference meridian", restBuffer);
    // [coordinates] 4: time shift of the data time to local time, hours
    ReadControlValue(file, "%lf", &out.localTimeShift, "time shift of data time to lokal time", restBuffer);
    // the site's place on the globe: the solar geometry of every cell follows it
    CheckControlValue(log, moduleName, "[coordinates] geographic latitude", out.latitude, kLatitudeRange);
    // a longitude or meridian east of 180 degrees (the 0 .. 360 convention of
    // gridded data, the zones of UTC+13 and UTC+14) is the angle 360 degrees
    // less: the same sun
    CheckControlValue(log, moduleName, "[coordinates] geographic longitude", out.longitude, kMeridianRange);
    CheckControlValue(log, moduleName, "[coordinates] reference meridian", out.referenceMeridian,
                      kMeridianRange);
    out.longitude = solar::WrappedAngle(out.longitude);
    out.referenceMeridian = solar::WrappedAngle(out.referenceMeridian);
    // the shift of the data's clock to local time: a time zone's offset, or
    // the difference of two zones, lies within a day
    CheckControlValue(log, moduleName, "[coordinates] time shift of data time to lokal time",
                      out.localTimeShift, kLocalTimeShiftRange);

    // [meteo_data_count] number of meteorological inputs; required
    SeekSection("[meteo_data_count]", true);
    ReadControlValue(file, "%d", &out.meteoCount, "number of meteorological variables", restBuffer);
    if (out.meteoCount < 0) out.meteoCount = 0;
    CheckEntryCount(*log, 17, "[meteo_names]", out.meteoCount);

    // [meteo_names] one section name per input, one per line; a missing name stays empty
    SeekSection("[meteo_names]", true);
    out.meteoNames.assign(static_cast<std::size_t>(out.meteoCount) + 1, std::string());
    for (int i = 1; i <= out.meteoCount; ++i)
    {
        if (!ReadNameWord(file, out.meteoNames[i])) break;
    }

    if (!scope.Close()) ThrowFatal(*log, 11, "error closing ", controlPath);
}

void defaultini::ReadModelTime()
{
    SeekSection("[model_time]", true);
    const char* const format = "%" SCNd64;
    // [model_time] start hour, day, month, year of the simulated period
    ReadControlValue(controlFile, format, &startHour, "starting hour in ", restBuffer);
    ReadControlValue(controlFile, format, &startDay, "starting day in ", restBuffer);
    ReadControlValue(controlFile, format, &startMonth, "starting month in ", restBuffer);
    ReadControlValue(controlFile, format, &startYear, "starting year in ", restBuffer);
    // [model_time] end hour, day, month, year of the simulated period
    std::int64_t endHour = 0, endDay = 0, endMonth = 0, endYear = 0;
    ReadControlValue(controlFile, format, &endHour, "end hour in ", restBuffer);
    ReadControlValue(controlFile, format, &endDay, "and day in ", restBuffer);
    ReadControlValue(controlFile, format, &endMonth, "end month in ", restBuffer);
    ReadControlValue(controlFile, format, &endYear, "end year in ", restBuffer);

    // A year beyond four digits would overflow the date keys of the run.
    // Hours are taken as they are (no adjustment to the day), but one far
    // outside any day would overflow the time key of the period's end.
    constexpr ValueRange kYears{0.0, 9999.0};
    constexpr ValueRange kHours{-100000.0, 100000.0};
    for (const auto& [value, what, range] :
         {std::tuple<std::int64_t, const char*, ValueRange>{startYear, "start year", kYears},
          std::tuple<std::int64_t, const char*, ValueRange>{endYear, "end year", kYears},
          std::tuple<std::int64_t, const char*, ValueRange>{startHour, "starting hour", kHours},
          std::tuple<std::int64_t, const char*, ValueRange>{endHour, "end hour", kHours}})
    {
        // the word as read: an integer beyond 2^53 is not a double
        if (!range.Holds(static_cast<double>(value)))
            ControlValueOutOfRange(log, moduleName, std::string("[model_time] ") + what,
                                   std::to_string(value), range);
    }

    // Two- and three-digit years count from 1900.
    if (startYear <= 999) startYear += 1900;
    if (endYear <= 999) endYear += 1900;

    if (startMonth < 1) startMonth = 1;
    if (startMonth > 12) startMonth = 12;
    if (endMonth < 1) endMonth = 1;
    if (endMonth > 12) endMonth = 12;

    // February follows the Gregorian rule of each date's own year; the
    // configuration's month table keeps the end year's February.
    monthLengths[2] = IsLeapYear(endYear) ? 29 : 28;

    const int endLength = DaysInMonth(endMonth, endYear, monthLengths);
    if (endDay < 1) endDay = 1;
    if (endDay > endLength) endDay = endLength;
    const int startLength = DaysInMonth(startMonth, startYear, monthLengths);
    if (startDay < 1) startDay = 1;
    if (startDay > startLength) startDay = startLength;
    // A period that ends before it starts would still run its first step and
    // report success.
    if (TimeKey(BoundedDate(startHour, startDay, startMonth, startYear)) >
        TimeKey(BoundedDate(endHour, endDay, endMonth, endYear)))
        ThrowFatal(*log, 17, "error in control file, [model_time]: the start ", startDay, ".", startMonth,
                   ".", startYear, " ", startHour, " h is after the end ", endDay, ".", endMonth, ".",
                   endYear, " ", endHour, " h");
    SetEndDate(BoundedDate(endHour, endDay, endMonth, endYear));
}
