// Meteorological interpolation: set-up, the input's section, station and
// regression files, and the advance from record to record.
#include "meteo/meteoint.h"

#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iomanip>

#include "kernel/cellloop.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/modelobj.h"
#include "kernel/nodata.h"
#include "kernel/responseunits.h"
#include "kernel/signals.h"
#include "kernel/spinuptable.h"
#include "kernel/stringformat.h"
#include "kernel/textreaders.h"
#include "kernel/valuerange.h"
#include "meteo/scenario.h"

namespace
{
constexpr double kDegreesToRadians = 0.017453292519944444;
// Precision of the zone statistics of an input: six significant digits.
constexpr int kStatisticsPrecision = 99;
// A cell of a hydrologic response unit that is not in the unit list.

bool IsStationMethod(int method) { return method == 1 || (method >= 3 && method <= 8) || method >= 10; }
// Method 3 belongs to both groups: it takes station files and a regression file, whose dates must
// agree. Method 2 runs on the regression file alone.
bool UsesRegressionFile(int method) { return method == 2 || method == 3; }
bool IsMeshMethod(int method) { return method >= 5 && method <= 8; }
}  // namespace

// ---------------------------------------------------------------------------
// meteorological interpolator: set-up

meteointerpol::meteointerpol(int* errorOutput, const CommonSetup& setup, const std::string& inputName,
                             int entry)
    : modelobject(setup.log, setup), name(inputName), resultEntry(entry)
{
    // The caller's slot is cleared before anything can fail, and its address is kept for later
    // use.
    if (errorOutput) *errorOutput = 0;
    errorSlot = errorOutput;
    ConstructGuarded(errorOutput,
                     [&]
                     {
                         try
                         {
                             SetUp(setup, inputName);
                         }
                         catch (...)
                         {
                             // A failed set-up leaves no grid behind in the store.
                             ReleaseOwnGrids();
                             // Passed on after the clean-up, so that the guarded construction
                             // still sees the failure.
                             throw;
                         }
                     });
}

// The order matters. The section supplies the names, codes and method that later steps use; the
// coordinate grids must be borrowed before the station files are opened, because mesh look-up and
// rotation read them; the scratch is sized last, when the station counts are known.
void meteointerpol::SetUp(const CommonSetup& setup, const std::string& inputName)
{
    // Build line and announcement.
    LogMessage(*log, "file meteoint, compiled at ", __DATE__, ", ", __TIME__);
    LogMessage(*log, "DEBUG: initializing interpolator for ", inputName);
    // An input named with further words after a blank is known by its first word.
    const std::size_t blank = name.find(' ');
    // The shortened name is used from here on for the section heading, labels and messages.
    if (blank != std::string::npos) name.erase(blank);
    moduleName = name;

    // The driver's settings.
    TakeSetup(setup);
    startDate = setup.start;
    // The unit grids are borrowed only for a spin-up mode above 0; otherwise the two pointers are
    // not set here.
    if (Setup().spinUpMode > 0)
    {
        unitGrid = Setup().gridStore[RequireGrid(label::kResponseUnits)].data;
        masterUnitGrid = Setup().gridStore[RequireGrid(label::kResponseUnitMasters)].data;
    }

    // Borrowed grids.
    const int area = FindGrid(label::kRelCellArea, true);
    // The search is allowed to come back empty, so that this message can be given instead.
    if (area == 0)
    {
        ThrowFatal(
            *log, 74,
            "\n-----------------------------------------------------------\nTorvi-KLV no longer works "
            "without a RelCellArea-Grid.\nIf this message appears, then something is wrong with the "
            "code,\nso please contact the author.\n-----------------------------------------------------"
            "------\n\n");
    }
    relCellArea = Setup().gridStore[area].data;
    coordX = Setup().gridStore[RequireGrid(label::kCoordX)].data;
    coordY = Setup().gridStore[RequireGrid(label::kCoordY)].data;
    // The unrotated grids are the default. MakeRotatedCoordinateGrids redirects both pointers when
    // the input has an anisotropy or a turned mesh, so the estimators read interpX and interpY
    // without asking which case applies.
    interpX = coordX;
    interpY = coordY;
    // Entries 1 and 2 of the store are taken by position, not looked up by label: the zone grid
    // and the elevation.
    zoneGrid = Setup().gridStore[1].data;
    elevation = Setup().gridStore[2].data;

    // The section.
    ReadInterpolationSection(setup);

    // The result grid, nodata everywhere until the first step.
    result = matrix(1, Setup().nrows, 1, Setup().ncols, Setup().nrows);
    // Registered after the section has been read, since the file name and write code come from
    // there.
    RegisterGrid(resultEntry, resultFileName, result, nullptr, 0, name, writeCode, 1, Setup().nrows);
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 1; c <= Setup().ncols; ++c) result[r][c] = Setup().nodata;

    // The scenario grid of the start month.
    if (scenarioUse == 1 && (scenarioMethod == 5 || scenarioMethod == 6))
    {
        // The entry after the result is preferred; if it is already in use, a free one is searched
        // for.
        scenarioEntry = resultEntry + 1;
        if (scenarioEntry < 1000 && Setup().gridStore[scenarioEntry].InUse())
            scenarioEntry = FindFreeGridEntry();
        scenarioMonth = startDate.month;
        ReadScenarioGrid(scenarioMonth);
    }

    // No record yet.
    const auto none = static_cast<int>(std::clamp(-bound - 1.0, -1e9, 1e9));
    // The date fields get a value just below the valid range, -10000 for a bound of 9999. The
    // clamp keeps the conversion to int defined for very large bounds. Opening the input files
    // below replaces this date.
    current = StepDate{none, none, none, none};
    atEnd = 0;

    // The method.
    if (interpolationMethod < 1 || interpolationMethod > 12)
        ThrowFatal(*log, 53,
                   "error! interpolation method has to range from 1..12 (here: ", interpolationMethod, ")\n");

    // The statistics table of the zone means.
    statistics.Open(ZoneTableSource::Of(*this, setup.outputListCount, setup.outputList), statisticsFileName,
                    statisticsCode, kStatisticsPrecision, Description(Setup().gridStore[1].fileName), name,
                    setup.statisticsRecords, setup.statisticsRecordCount);

    // Station data files.
    if (IsStationMethod(interpolationMethod)) OpenStationFiles();

    // The regression file.
    if (UsesRegressionFile(interpolationMethod))
    {
        // The name was read from the section; the search for the start date needs it in the file
        // record.
        regressionFile.fileName = regressionFileName;
        FindRegressionStartDate(*log, regressionFile, name, startDate, regression);
        // Method 3 keeps the date of its station file, set in OpenStationFiles; method 2 has no
        // other source for it.
        if (interpolationMethod == 2) current = regressionFile.date;
    }

    // The grid list: its first column places picture grids.
    if (interpolationMethod == 9) OpenGridList();

    // A scaling grid of this input.
    const int scaling = FindGrid(label::ScalingGridLabelOf(name), true);
    // Optional: without such a grid scalingGrid is left as it was.
    if (scaling > 0) scalingGrid = Setup().gridStore[scaling].data;

    // Starts at 1 so that methods without station files still get a buffer. The extra entry per
    // file is there because station arrays count from 1: 20 stations need 21 places, to which the
    // padding on both sides is added.
    int stations = 1;
    for (const StationDataFile& f : files) stations = std::max(stations, f.n + 1);
    // Each thread's scratch keeps a cache line of room before and after the
    // part it writes, so that threads do not share lines (false sharing).
    scratch.Reserve(
        [stations]
        { return std::vector<double>(static_cast<std::size_t>(stations + 2 * kScratchPad), 0.0); });
}

// Opens the station files and prepares what depends only on station positions. The steps build on
// each other: a mesh method measures its orientation first, the angle is turned into radians,
// cells and stations are rotated by it, and spacing, look-up stations or spline mesh are then
// taken from the rotated coordinates.
void meteointerpol::OpenStationFiles()
{
    for (std::size_t j = 0; j < files.size(); ++j)
    {
        StationDataFile& f = files[j];
        ReadStationDescription(*log, f, name, bound);
        // A second file is compared with the first station by station, because spacing, mesh
        // orientation and look-up stations are derived from the first file alone and then used for
        // both.
        if (j > 0)
        {
            const StationDataFile& first = files[0];
            if (f.n != first.n)
                ThrowFatal(*log, 73,
                           "\n------- Error 73 in Interpolation input data ---------\nmeteorological "
                           "station files ",
                           f.fileName, " \nand ", first.fileName,
                           " contain a different number of stations \n(", f.n, " and ", first.n,
                           ", resp.)\nthese data has to be identical in both files for interpolation method "
                           "6\n------- Program terminated due to input data error ---------\n\n");
            for (int i = 1; i <= f.n; ++i)
            {
                // The comparison is exact, without a tolerance: coordinates that differ in the
                // last digit between the files end the run.
                if (f.altitude[i] == first.altitude[i] && f.x[i] == first.x[i] && f.y[i] == first.y[i])
                    continue;
                ThrowFatal(
                    *log, 73,
                    "\n------- Error 73 in Interpolation input data ---------\nAltitude and/or "
                    "coordinates of station ",
                    i, " are different in\nmeteorological station files ", f.fileName, "\nH: ", f.altitude[i],
                    ",\tX: ", f.x[i], "\tY: ", f.y[i], "\nand\n", first.fileName, "\nH: ", first.altitude[i],
                    ",\tX: ", first.x[i], "\tY: ", first.y[i],
                    "\nThese data has to be identical in both files for interpolation method 6\n------- "
                    "Program terminated due to input data error ---------\n\n");
            }
        }
        // Comes after the description, which supplies the station count and the columns to be
        // read.
        FindStartDate(*log, f, name, startDate, bound);
    }
    // For methods 5 to 8 the measured orientation replaces the slope and ratio read from the
    // section. An aligned mesh gives a ratio of 1, and then nothing is rotated.
    if (IsMeshMethod(interpolationMethod))
    {
        const StationDataFile& first = files[0];
        const MeshOrientation o = DetectMeshOrientation(first.n, first.x.data(), first.y.data());
        anisotropySlope = o.slopeDegrees;
        anisotropyRatio = o.ratio;
    }
    // Both sources give degrees, the rotation takes radians. This must run once per set-up, since
    // the member is converted in place.
    anisotropySlope *= kDegreesToRadians;
    MakeRotatedCoordinateGrids();
    // Must precede the spacing and look-up steps, which read the rotated station coordinates
    // filled here.
    PrepareStationCoordinates();
    // The mean spacing of the stations is reported for every station method.
    AverageMeshSpacing();
    if (interpolationMethod == 5 || interpolationMethod == 6) ChooseMeshLookupStations();
    if (interpolationMethod == 7 || interpolationMethod == 8) BuildSplineMesh();
    // With two files the first one sets the date of the record; ReadNextRecord requires the other
    // to agree.
    current = files[0].date;
}

// Prepares method 9, whose records name grids instead of holding station values. The list has a
// header like that of a station file, so the same reader serves for it.
void meteointerpol::OpenGridList()
{
    ReadStationDescription(*log, gridList.header, name, bound);
    FindListStartDate(*log, gridList, name, startDate);
    // The x, y and altitude places of the first column carry the three numbers of the
    // georeference. A list without columns sets none.
    if (gridList.header.n >= 1)
        SetImageGeoreference(zoneGrid, gridList.header.x[1], gridList.header.y[1],
                             gridList.header.altitude[1]);
    gifF1 = gifMapping[0];
    gifX1 = gifMapping[1];
    // The threshold was read as a whole number and kept among doubles, so the conversion back
    // loses nothing.
    gifThreshold = static_cast<int>(gifMapping[2]);
    gifF2 = gifMapping[3];
    gifX2 = gifMapping[4];
    current = gridList.date;
}

// Frees the arrays but leaves the entries in the grid store; Release takes those out as well.
// After Release the pointers are null and this finds nothing left to free.
meteointerpol::~meteointerpol() { FreeArrays(); }

// Reads the section line by line in a fixed order. Nothing in the file names a value, so a read
// added, dropped or moved here shifts the meaning of the lines after it. The number of lines
// depends on the method and on the scenario switch.
void meteointerpol::ReadInterpolationSection(const CommonSetup& /*setup*/)
{
    if (!OpenControlFile()) ThrowFatal(*log, 28, "error opening ", Setup().controlFile);
    SeekSection("[" + name + "]", true);
    interpolationMethod = ReadInt(
        "1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] 7 [bicubic spline] "
        "8 [SPLINERES] 9 [ReadGrid] 10 [EDR from station data] 11 [IDW + EDR from station data] 12 "
        "[Thiessen combines with elevation gradient] for " +
        name);
    // The lines that follow depend on the method: a method outside 1 .. 12
    // is reported before they are read.
    if (interpolationMethod < 1 || interpolationMethod > 12)
        ThrowFatal(*log, 53,
                   "error! interpolation method has to range from 1..12 (here: ", interpolationMethod, ")\n");

    // The data file line(s): the first word names the file.
    const int lines = (interpolationMethod == 6 || interpolationMethod == 8) ? 2 : 1;
    // Methods 6 and 8 combine two station files, one for gradients and one for residuals, and so
    // have two lines here.
    for (int j = 0; j < lines; ++j)
    {
        std::string line, word;
        std::size_t pos = 0;
        if (!textscan::ReadLine(controlFile, line) || !textscan::ScanWord(line, pos, word))
            ThrowFatal(*log, 49, "error reading station data file name nr. ", j, " for interpolation of ",
                       name);
        if (interpolationMethod == 9)
        {
            gridList.header.fileName = word;
            gridList.header.sectionLine = line;
            ReadAdditionalColumns(*log, name, gridList.header);
        }
        else
        {
            StationDataFile f;
            f.fileName = word;
            f.sectionLine = line;
            // The line has still been consumed, which keeps the following reads in step.
            if (!IsStationMethod(interpolationMethod))
                continue;  // the line of method 2 names no station file
            // Works on the whole line kept in sectionLine, because the additional columns stand
            // behind the file name.
            ReadAdditionalColumns(*log, name, f);
            files.push_back(std::move(f));
        }
    }

    // The method's own line.
    if (interpolationMethod <= 8)
        ReadControlWord(controlFile, regressionFileName, "name of the regression file in " + name,
                        restBuffer);
    else
        ReadMethodLine();

    ReadControlWord(controlFile, resultFileName, "name of the result grid in " + name, restBuffer);
    writeCode = ReadInt("grid write code for result grid in " + name, 0, 9999);
    scalingFactor = ReadDouble("scaling factor for " + name);
    {
        // statistics file name and code on one line
        const std::string label = "name of the statistic result file in " + name;
        ReadControlWord(controlFile, statisticsFileName, label, restBuffer);
        // The code is scanned from what the read of the name left in restBuffer, so no other
        // control word may be read in between.
        std::size_t pos = 0;
        if (!ScanControlInteger(*this, restBuffer, pos, statisticsCode, label, false))
            ControlFileError(label, moduleName);
    }
    bound = ReadDouble("nodata value in " + name);
    // The bound of valid station values: a value below -bound or above bound
    // is missing. At 0 or below every value would be missing (and stored as
    // a missing value that later tests read as valid).
    CheckControlValue(log, moduleName,
                      "nodata value in " + name + " (station values below -bound or above bound are missing)",
                      bound, ValueRange{0.0, kNoUpperBound, true, false});
    // the whole part where an int holds it (a bound beyond it keeps the largest)
    boundInt = bound >= INT_MAX ? INT_MAX : bound <= INT_MIN ? INT_MIN : static_cast<int>(bound);
    // The power also selects how distances are compared, see the idw settings at the end of this
    // method.
    idwPower = ReadDouble("idw-weight in " + name);
    // Must lie between 0 and 1, as it is the share of inverse distance in the weighted sum of
    // method 3.
    idwFraction = ReadDouble("fraction of idw on weighted interpolation (method 3)", 0.0, 1.0);
    maxDistanceRead = ReadDouble("maximum distance in " + name);
    // In degrees here. Methods 5 to 8 read this and the ratio to stay in step with the lines, but
    // replace both by the orientation measured from the stations.
    anisotropySlope = ReadDouble("slope of the main axis of the anisotropy ellipse in " + name);
    anisotropyRatio = ReadDouble("anisotropy b/a in " + name);
    lowerLimit = ReadDouble("lower limit of results in " + name);
    lowerReplacement = ReadDouble("upper limit of results in " + name);
    upperLimit = ReadDouble("lower replacement for limit-exceeding results in " + name);
    upperReplacement = ReadDouble("upper replacement for limit-exceeding results in " + name);
    scenarioUse = ReadInt("SzenUse in " + name);
    // The scenario lines exist only for a switch of 1; with another value no further line of the
    // section is read.
    if (scenarioUse == 1) ReadScenarioSection();
    // Powers beyond these let the weights of every station underflow (or turn
    // them into NaN); a distance that is not positive takes no station.
    CheckControlValue(log, moduleName, "[" + name + "] inverse-distance power", idwPower,
                      ValueRange{0.0, kMaxIdwPower});
    CheckControlValue(log, moduleName, "[" + name + "] maximum distance", maxDistanceRead,
                      ValueRange{0.0, kMaxIdwDistance, true, false});

    // Inverse distance with the power 2 compares squared distances.
    idw.mode = IdwMode(idwPower);
    // The settings are passed to the estimators as one block, so power, mode, bound and distance
    // have to be set together.
    idw.power = idwPower;
    idw.bound = bound;
    // With power 2 the distance is stored squared: 50000 becomes 2.5e9 and is compared with
    // squared distances, which saves the roots. Any output of this value has to undo that, as
    // Description does.
    maxDistance = StoredMaxDistance(maxDistanceRead, idw.mode);
    idw.maxDistance = maxDistance;

    // The member is cleared before closing, because the stream is gone even when fclose reports an
    // error; the throw below then leaves no pointer to a closed file.
    std::FILE* file = controlFile;
    controlFile = nullptr;
    if (std::fclose(file) != 0) ThrowFatal(*log, 11, "error closing ", Setup().controlFile);
}

// Reads the line in which methods 9 to 12 hold their parameters, in place of the regression file
// name of methods 1 to 8. The numbers are scanned one after the other from the same position, and
// count tells how many were found.
void meteointerpol::ReadMethodLine()
{
    std::string line;
    textscan::ReadLine(controlFile, line);
    std::size_t pos = 0;
    // The last place starts at -9999 because the sixth number of methods 10 and 11 is optional.
    double v[6] = {0, 0, 0, 0, 0, -9999.0};
    int count = 0;
    if (interpolationMethod == 9)
    {
        int threshold = 0;
        // The chain stops at the first number that cannot be read, so count holds the length of
        // the readable beginning. Each ++count yields a value above 0 and therefore does not end
        // the chain itself.
        if (textscan::ScanDouble(line, pos, v[0]) && ++count && textscan::ScanDouble(line, pos, v[1]) &&
            ++count &&
            ScanWholeInteger(log, 49, std::string(), line, pos, threshold,
                             "GIF-Mapping threshold for interpolation of [" + name + "]", true) &&
            ++count && textscan::ScanDouble(line, pos, v[3]) && ++count &&
            textscan::ScanDouble(line, pos, v[4]))
            ++count;
        if (count < 5)
            ThrowFatal(
                *log, 49,
                "error reading the required 5 GIF-Mapping parameters f1 (default=8.916787e-5), x1 "
                "(0.0767528404), threshold (127), f2 (default=6.00e-006), x2 (0.098) for interpolation "
                "of ",
                name);
        gifMapping[0] = v[0];
        gifMapping[1] = v[1];
        // The threshold has its own integer variable; v[2] is not filled for this method.
        gifMapping[2] = threshold;
        gifMapping[3] = v[3];
        gifMapping[4] = v[4];
    }
    else if (interpolationMethod == 10 || interpolationMethod == 11)
    {
        int overlap = 0;
        // The same chain for six numbers. The fourth must be whole and goes into overlap, so v[3]
        // stays unused.
        if (textscan::ScanDouble(line, pos, v[0]) && ++count && textscan::ScanDouble(line, pos, v[1]) &&
            ++count && textscan::ScanDouble(line, pos, v[2]) && ++count &&
            ScanWholeInteger(log, 49, std::string(), line, pos, overlap,
                             "regression overlap for interpolation of [" + name + "]", true) &&
            ++count && textscan::ScanDouble(line, pos, v[4]) && ++count &&
            textscan::ScanDouble(line, pos, v[5]))
            ++count;
        // Five numbers are enough; the sixth, the upper lapse rate, may be missing.
        if (count < 5)
            ThrowFatal(*log, 49, "error reading the required 5 or 6 regression parameters ", v[0], " ", v[1],
                       " ", v[2], " ", overlap, " ", v[4], " [", v[5], "] for interpolation of ", name);
        edr.lower = v[0];
        edr.upper = v[1];
        edr.tolerance = v[2];
        edr.overlap = overlap;
        edr.clusterRange = v[4];
        edr.upperLapse = v[5];
    }
    else  // 12
    {
        while (count < 3 && textscan::ScanDouble(line, pos, v[count])) ++count;
        // A word of flags is looked for only behind three numbers, so a line with a lapse rate
        // alone cannot carry flags.
        if (count == 3) textscan::ScanWord(line, pos, method12Flags);
        // One or three numbers are accepted. Two would give an inversion height without the lapse
        // rate that applies above it.
        if (count == 0 || count == 2)
            ThrowFatal(*log, 49,
                       "error reading the required parameter \"lapse rate\" and/or optional parameters "
                       "inversion_hight and fix upper lapse rate for interpolation of ",
                       name);
        lapseRate = v[0];
        // A single number such as -0.0065 leaves height and upper rate at -9999, and the
        // estimators then use the one rate at any elevation. With -0.0065 1200 -0.004 the second
        // rate applies above 1200.
        inversionHeight = count == 3 ? v[1] : -9999.0;
        upperLapseRate = count == 3 ? v[2] : -9999.0;
        // The flag is found anywhere within the word, so it may be joined to other flags without a
        // blank.
        precipitationType = method12Flags.find("P-type") != std::string::npos;
    }
}

// Reads one of two layouts: methods 5 and 6 are followed by twelve grid names, one line per month,
// the other methods by a row count and a table of numbers.
void meteointerpol::ReadScenarioSection()
{
    scenarioMethod = ReadInt("SzenMeth in " + name);
    if (scenarioMethod == 5 || scenarioMethod == 6)
    {
        for (int m = 1; m <= 12; ++m)
        {
            std::string line, word;
            std::size_t pos = 0;
            if (!textscan::ReadLine(controlFile, line) || !textscan::ScanWord(line, pos, word))
                ThrowFatal(
                    *log, 17, "error in control file: scenario grid for month ", m, " in ", name,
                    " not found!\nThere have to be exactly 12 filenames after the sceario application "
                    "mode\nreferring to each of the 12 months if using scenario method 5.\nHowever, if "
                    "methods 0..4 are used, NO FILENAMES are allowed there\n (for backwards compatibility "
                    "reasons)");
            // Stored from 1 to 12, so the month of a date serves directly as the index.
            scenarioGridNames[m] = word;
        }
        // With monthly grids there is neither a count nor a table in the section.
        return;
    }
    // the rows of the scenario table that follow; the count sizes the table
    const std::string rows = "SzenNum in " + name;
    scenarioCount = ReadInt(rows);
    // Checked before the table is sized, so that a mistyped count is reported and not turned into
    // a huge allocation.
    CheckControlValue(log, moduleName, rows, scenarioCount, ValueRange{0.0, double(kMaxTableEntries)});
    scenarioTable.assign(static_cast<std::size_t>(std::max(scenarioCount, 0)), {});
    for (int r = 0; r < scenarioCount; ++r)
    {
        for (int c = 0; c < 14; ++c)
        {
            double v = 0.0;
            // Numbers are read across line ends, so a row may be spread over several lines; 14
            // numbers complete it.
            if (std::fscanf(controlFile, "%lf", &v) != 1)
                ThrowFatal(*log, 48, "error! scenario-data row ", r + 1, ", column ", c + 1, " in ", name,
                           ": read error!");
            // Method 3 gives changes in percent, which are kept as factors: 10 becomes 1.1 and -20
            // becomes 0.8. The first two columns stay as read.
            if (scenarioMethod == 3 && c >= 2) v = v / 100.0 + 1.0;
            scenarioTable[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = v;
        }
        // Drops what follows the 14th number, including the line end, so that the next row or a
        // following line read starts on a fresh line.
        textscan::SkipRestOfLine(controlFile);
    }
}

// Builds the line that describes the statistics table. It is called before the station files are
// opened and therefore relies only on what the section supplied: names, extra columns and
// settings.
std::string meteointerpol::Description(const std::string& zoneFile) const
{
    const char* n = name.c_str();
    const char* z = zoneFile.c_str();
    const char* ctl = Setup().controlFile.c_str();
    // Methods 2 and 9 have no station files, and methods with one file have no second; empty text
    // and 0 take their places.
    const char* f0 = files.empty() ? "" : files[0].fileName.c_str();
    const int k0 = files.empty() ? 0 : files[0].extraColumns;
    const char* f1 = files.size() > 1 ? files[1].fileName.c_str() : "";
    const int k1 = files.size() > 1 ? files[1].extraColumns : 0;
    // The stored distance is squared for mode 2000; the root shows the number as it was entered.
    const double shownDistance = IdwMode(idwPower) == 2000 ? std::sqrt(maxDistance) : maxDistance;
    switch (interpolationMethod)
    {
        case 1:
            return FormatText(
                "%s interpolated with idw from %s, zones from %s, weighting = %4.1f,  maxentf = %8.0f, "
                "control file %s, additional columns: %d",
                n, f0, z, idwPower, shownDistance, ctl, k0);
        case 2:
            return FormatText("%s interpolated with regression from ", n) +
                   FormatText("%s %s,", regressionFileName.c_str(), "") +
                   FormatText("%s zones from %s, control file: %s", "", z, ctl);
        case 3:
            return FormatText(
                "%s interpolated with idw+regression from %s, zones from %s,weighting = %4.1f, "
                "fraction distance: = %4.1f max distance = %8.0f, control file %s, additional "
                "columns: %d",
                n, f0, z, idwPower, idwFraction, shownDistance, ctl, k0);
        case 4:
            return FormatText(
                "%s interpolated with Thiessen from %s, zones from %s, control file %s, additional "
                "columns: %d",
                n, f0, z, ctl, k0);
        case 5:
            return FormatText(
                "%s interpolated with bilinear interpolation from %s, zones from %s, control file %s, "
                "additional columns: %d",
                n, f0, z, ctl, k0);
        case 6:
            return FormatText(
                "%s interpolated with bilinear interpolation of gradients (%s, add. col.: %d) and "
                "residuals (%s, add. col.: %d), linearly combined, zones from %s, control file %s",
                n, f0, k0, f1, k1, z, ctl);
        case 7:
            return FormatText(
                "%s interpolated with bicubic spline interpolation (%s, add. col.: %d), zones from "
                "%s, control file %s",
                n, f0, k0, z, ctl);
        case 8:
            return FormatText(
                "%s interpolated with bicubic spline interpolation of gradients (%s, add. col.: %d) "
                "and residuals (%s, add. col.: %d), linearly combined, zones from %s, control file %s",
                n, f0, k0, f1, k1, z, ctl);
        case 9:
            return FormatText(
                "%s read in from grids containing already interpolated data (%s, add. col.: %d) "
                "zones from %s, control file %s",
                n, gridList.header.fileName.c_str(), gridList.header.extraColumns, z, ctl);
        case 10:
            return FormatText(
                "%s interpolated with elevation dependent regression for values taken from %s, "
                "control file %s",
                n, f0, ctl);
        case 11:
            return FormatText(
                "%s interpolated with elevation dependent regression + idw, all values taken from "
                "%s, control file %s",
                n, f0, ctl);
        case 12:
            return FormatText(
                "%s interpolated with Thiessen plus elevation lapserate, all values taken from %s, "
                "control file %s",
                n, f0, ctl);
        default:
            return name;
    }
}

// Turns the cell coordinates into the system of the anisotropy or mesh axes and keeps them as two
// grids in the store. The stations get the same rotation in PrepareStationCoordinates; both must
// use the same corner and angle, or distances between cells and stations would be wrong.
void meteointerpol::MakeRotatedCoordinateGrids()
{
    // With equal axes the direction has no influence on distances, so the borrowed coordinate
    // grids stay in use.
    if (!(anisotropyRatio < 1.0)) return;
    rotatedXEntry = FindFreeGridEntry();
    // The entry after the first is checked too, as a second grid is still to be placed.
    if (rotatedXEntry == 0 || rotatedXEntry + 1 >= 1000)
        ThrowFatal(*log, 12, "no more free grids in memeory, (max. ", 1000, ")!");
    rotatedX = matrix(1, Setup().nrows, 1, Setup().ncols, Setup().nrows);
    const std::string xLabel = FormatText("CoordXRot_%s", name.c_str());
    // Registered before the next search for a free entry, which could otherwise return the same
    // one again.
    RegisterGrid(rotatedXEntry, xLabel, rotatedX, nullptr, 0, xLabel, 0, 1, Setup().nrows);
    rotatedYEntry = FindFreeGridEntry();
    if (rotatedYEntry == 0) ThrowFatal(*log, 12, "no more free grids in memeory, (max. ", 1000, ")!");
    rotatedY = matrix(1, Setup().nrows, 1, Setup().ncols, Setup().nrows);
    const std::string yLabel = FormatText("CoordYRot_%s", name.c_str());
    RegisterGrid(rotatedYEntry, yLabel, rotatedY, nullptr, 0, yLabel, 0, 1, Setup().nrows);
    for (int r = 1; r <= Setup().nrows; ++r)
    {
        for (int c = 1; c <= Setup().ncols; ++c)
        {
            // Cells outside the zones have no coordinates to turn; a
            // coordinate itself is a position, whatever its size.
            if (IsMissing(zoneGrid[r][c], Setup().nodata))
            {
                rotatedX[r][c] = rotatedY[r][c] = Setup().nodata;
                continue;
            }
            RotatePoint(coordX[r][c], coordY[r][c], Setup().xllcorner, Setup().yllcorner, anisotropySlope,
                        rotatedX[r][c], rotatedY[r][c]);
        }
    }
    // Switched once both grids are filled; from here on the interpolation reads rotated positions.
    interpX = rotatedX;
    interpY = rotatedY;
}

// Checks the anisotropy and fills the rotated coordinates of the stations, which later steps use
// whether or not there is a rotation.
void meteointerpol::PrepareStationCoordinates()
{
    idw.mode = IdwMode(idwPower);
    // The slope is already in radians here, so the limits are plus and minus half pi.
    if (anisotropySlope < -1.570796326795 || anisotropySlope > 1.570796326795)
        ThrowFatal(*log, 54, "anisotropy slope has to range from -90 to +90 degree \n");
    if (anisotropyRatio <= 0.0 || anisotropyRatio > 1.0)
        ThrowFatal(*log, 54, "ratio of anisotropy has to range from +1 to >0 liegen");
    for (StationDataFile& f : files)
    {
        // Copies of the original coordinates, which remain in place for a ratio of 1.
        f.xr = f.x;
        f.yr = f.y;
        for (int i = 1; i <= f.n; ++i)
        {
            const double dx = f.x[i] - Setup().xllcorner, dy = f.y[i] - Setup().yllcorner;
            // Measured from the lower left corner of the grid in unrotated coordinates. That
            // corner is the centre of the rotation, so turning would not change the distance.
            f.cornerDistance[i] = std::sqrt(dx * dx + dy * dy);
            if (anisotropyRatio < 1.0)
                RotatePoint(f.x[i], f.y[i], Setup().xllcorner, Setup().yllcorner, anisotropySlope, f.xr[i],
                            f.yr[i]);
        }
    }
}

void meteointerpol::AverageMeshSpacing()
{
    // The first file is enough, since OpenStationFiles has made sure that a second one has the
    // same stations.
    const StationDataFile& f = files[0];
    *log << "calculating average horizontal and vertical distance to the next station...[end-entry]";
    // Rotated coordinates are needed here: the search sorts neighbours by the axes, so a turned
    // mesh would mix rows and columns.
    meshSpacing = AverageStationSpacing(f.n, f.xr.data(), f.yr.data());
    *log << "avg. horizontal distance: " << meshSpacing.horizontal << " m[end-entry]";
    *log << "avg. vertical   distance: " << meshSpacing.vertical << " m[end-entry]";
}

// Finds the four stations around a cell once, as they depend on positions alone. For a record
// MeshValueAt then has to test only the values at these corners.
void meteointerpol::ChooseMeshLookupStations()
{
    const StationDataFile& f = files[0];
    *log << "choosing look-up-stations...";
    // Both files of method 6 have the same stations, so one set of look-up
    // stations serves both.
    lookupStations.assign(
        static_cast<std::size_t>(Setup().nrows + 1) * static_cast<std::size_t>(Setup().ncols + 1),
        MeshCorners{0, 0, 0, 0});
    // The computed cells; their coordinates are positions, whatever their
    // size (eastings of many map projections lie far below -9999 m).
    const CellDomain cells = CellDomainOfModel();
    for (int r = 1; r <= Setup().nrows; ++r)
    {
        const ColumnSpan span = cells.Columns(r);
        for (int c = span.first; c <= span.last; ++c)
        {
            // Cells left out keep four zeros, which the bilinear step answers with false.
            if (!cells.IsComputed(r, c)) continue;
            lookupStations[LookupIndex(r, c)] = ChooseLookupStations(
                f.n, f.xr.data(), f.yr.data(), interpX[r][c], interpY[r][c], meshSpacing);
        }
        *log << ".";
    }
    *log << "[end-entry]";
}

// The value at the cell's own position, in the same coordinate system as the stations' xr and yr.
double meteointerpol::MeshValue(const StationDataFile& f, double* work, int r, int c) const
{
    return MeshValueAt(f, work, r, c, interpX[r][c], interpY[r][c]);
}

// Bilinear between the look-up stations of cell (r, c), taken at (x, y), which may differ from the
// cell's own position. If the table is empty or a corner has no valid value, inverse distance at
// the same point steps in, so a gap at one station does not by itself leave a hole in the grid.
double meteointerpol::MeshValueAt(const StationDataFile& f, double* work, int r, int c, double x,
                                  double y) const
{
    double value = 0.0;
    if (!lookupStations.empty() && BilinearValue(f.View(), f.xr.data(), f.yr.data(),
                                                 lookupStations[LookupIndex(r, c)], x, y, bound, value))
        return value;
    return InverseDistance(f, work, x, y);
}

// Replaces the scenario grid by that of another month, under the same store entry. The old array
// is freed before the new one is read, so pointers to it taken earlier are no longer valid
// afterwards.
void meteointerpol::ReadScenarioGrid(int monthIndex)
{
    if (scenarioGrid)
    {
        FreeMatrix(scenarioGrid, 1, Setup().nrows, 1, Setup().ncols);
        // Cleared before the next read: should that fail, the clean-up finds null and does not
        // free the array a second time.
        scenarioGrid = nullptr;
        ReleaseGrid(scenarioEntry);
    }
    ReadGrid(scenarioGridNames[monthIndex], &scenarioGrid, 0, true, true, Setup().nodata, false, true);
    RegisterGrid(scenarioEntry, scenarioGridNames[monthIndex], scenarioGrid, nullptr, 0,
                 FormatText("scenariogrid_%s", name.c_str()), 0, 1, Setup().nrows);
}

// ---------------------------------------------------------------------------
// small operations

void meteointerpol::StopAtCurrentDate() { SetEndDate(current); }

void meteointerpol::FlushStatistics() { statistics.Flush(); }

void meteointerpol::WriteStepOutput() { UpdateStatisticGrids(resultEntry, true, false); }

// Frees the arrays owned by this object. Each pointer is tested and then cleared, so repeated
// calls do no harm; Release and the destructor both come here. Borrowed grids such as elevation
// and coordinates are not touched.
void meteointerpol::FreeArrays()
{
    splines.reset();
    meshX.Reset();
    meshY.Reset();
    meshValues.Reset();
    meshCoefficients.Reset();
    secondSplineGrid.Reset();
    if (scenarioGrid)
    {
        FreeMatrix(scenarioGrid, 1, Setup().nrows, 1, Setup().ncols);
        scenarioGrid = nullptr;
    }
    if (result)
    {
        FreeMatrix(result, 1, Setup().nrows, 1, Setup().ncols);
        result = nullptr;
    }
    if (rotatedX)
    {
        FreeMatrix(rotatedX, 1, Setup().nrows, 1, Setup().ncols);
        rotatedX = nullptr;
    }
    if (rotatedY)
    {
        FreeMatrix(rotatedY, 1, Setup().nrows, 1, Setup().ncols);
        rotatedY = nullptr;
    }
}

// Takes the own grids out of the store and then frees them. The order matters: the store must not
// keep entries for freed arrays, and FreeArrays clears the pointers that tell which entries to
// release.
void meteointerpol::ReleaseOwnGrids()
{
    if (scenarioGrid) ReleaseGrid(scenarioEntry);
    if (result) ReleaseGrid(resultEntry);
    if (rotatedX) ReleaseGrid(rotatedXEntry);
    if (rotatedY) ReleaseGrid(rotatedYEntry);
    FreeArrays();
}

// Orderly end of the object: grids, statistics table, input files and scratch go first, the base
// class last, because the steps before it still use the set-up and the log that the base received.
void meteointerpol::Release()
{
    LogMessage(*log, "DEBUG: deleting interpolator for ", name);
    scenarioTable.clear();
    ReleaseOwnGrids();
    statistics.Finish();
    files.clear();
    regressionFile.block.clear();
    gridList.file.reset();
    scratch.Clear();
    modelobject::Release();
}

// ---------------------------------------------------------------------------
// record advance

void meteointerpol::ReadNextRecord()
{
    // Moves the inputs of the method to their next record and sets current to its date. When an
    // input has no further record, atEnd becomes 1, which the caller has to look at before using
    // the values.
    const int method = interpolationMethod;
    if (IsStationMethod(method) && !files.empty())
    {
        // Stops at the first file that has ended; files behind it are not advanced any more. If
        // atEnd was set before the call, no station file moves.
        for (std::size_t j = 0; j < files.size() && !atEnd; ++j)
        {
            if (!AdvanceStationFile(*log, files[j], EndKey(), bound)) atEnd = 1;
            // The first file leads: its date becomes current, and the other file is compared with
            // it below.
            if (j == 0) current = files[0].date;
        }
        // Values of two files are combined cell by cell, so records of different dates must not
        // meet. The dates of the files are logged before the run ends.
        bool same = true;
        for (const StationDataFile& f : files)
            if (!SameDate(f.date, current)) same = false;
        if (!same)
        {
            LogMessage(*log, "FATAL: error reading date from stationfiles:");
            for (const StationDataFile& f : files)
                LogMessage(*log, "file ", f.fileName, ": YYYY=", f.date.year, ", MM=", f.date.month,
                           ", DD=", f.date.day, ", HH=", f.date.hour);
            LogMessage(*log, "");
            ThrowCode(73);
        }
    }
    // With method 3 the station file decides the end; once it has ended, the
    // regression file stays at the record of the last step.
    if (UsesRegressionFile(method) && !(method == 3 && atEnd))
    {
        // For method 2 this file alone decides the end and supplies the date. For method 3 its
        // date has to equal that of the station file.
        if (!AdvanceRegressionFile(*log, regressionFile, EndKey(), method != 3, regression)) atEnd = 1;
        if (method == 2)
        {
            current = regressionFile.date;
        }
        else if (!atEnd && !SameDate(regressionFile.date, current))
        {
            const StepDate& s = current;
            const StepDate& r = regressionFile.date;
            ThrowFatal(
                *log, 52,
                "-----------------------------------------------------------------------------\nerror "
                "in date column of ",
                name, " for IDW*Regress \n\nDate from station/regress file ", files[0].fileName, ":\n", s.day,
                ".", s.month, ".", s.year, " ", s.hour, " h\n\nbut date from regres file ",
                regressionFile.fileName, ":\n", r.day, ".", r.month, ".", r.year, " ", r.hour,
                " h\n\n-----------------------------------------------------------------------------\n");
        }
    }
    // The grid list has its own date; there is no second input to compare it with.
    if (method == 9)
    {
        if (!AdvanceGridList(*log, gridList, EndKey())) atEnd = 1;
        current = gridList.date;
    }
}

// Puts the inputs back to the start position kept for each of them, so that the next
// ReadNextRecord delivers the first record again. The member current is not changed here; it
// follows with that next record.
void meteointerpol::RewindInput()
{
    atEnd = 0;
    for (StationDataFile& f : files)
    {
        f.readPosition = f.startPosition;
        // A count of 0 with the index at 1 leaves no buffered record to take, so reading resumes
        // from the position set above.
        f.count = 0;
        f.index = 1;
        f.date = startDate;
    }
    // The regression file keeps its own block of records and is reset in the same way; for method
    // 3 this keeps its dates in step with the station file.
    if (UsesRegressionFile(interpolationMethod))
    {
        regressionFile.readPosition = regressionFile.startPosition;
        regressionFile.count = 0;
        regressionFile.index = 1;
        regressionFile.date = startDate;
    }
    if (interpolationMethod == 9)
    {
        // The open list is closed here, and its position and date return to the start.
        gridList.file.reset();
        gridList.position = gridList.startPosition;
        gridList.date = startDate;
    }
}
