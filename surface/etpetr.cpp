/*
 * Sets up, links and releases an evapotranspiration model for one run; its formulas come from the
 * evap functions. The constructor drives the set-up in a fixed order: control-file section, input
 * grids, own grids in the grid store, zone statistics, scratch memory. The order matters because
 * the method and layer count decide which grids are needed, and the cell domain bound with the
 * inputs decides which cells of the own grids get a start value. The linking methods then attach
 * grids of the snow, soil, lake and interception side. Input grids are borrowed through plain
 * pointers, where null stands for an absent optional input, while the own grids are freed here.
 */
#include "surface/etpetr.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <string>

#include "kernel/cellloop.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/lakesection.h"
#include "kernel/modelobj.h"
#include "kernel/nodata.h"
#include "kernel/spinuptable.h"
#include "kernel/stringformat.h"
#include "kernel/textreaders.h"
#include "kernel/valuerange.h"
#include "tables/landuse.h"
#include "tables/multilay.h"

#ifndef __DATE__
#define __DATE__ "unknown"
#endif
#ifndef __TIME__
#define __TIME__ "unknown"
#endif

namespace
{
// Serves as the figure in the store-full messages and as the index passed to RegisterGrid when no
// entry is free.
constexpr int kStoreEntries = 1000;
constexpr int kStatisticsPrecision = 5;
constexpr int kRadiationPrecision = 2;
constexpr double kLargestTemperatureAmplitude = 100.0;  // K
const char* const kDashes = "-----------------------------------------------------------------------\n";

// The tag is appended to the title of the potential transpiration statistics, so the table shows
// which method made it. A code outside 1 .. 4 gets its own tag and does not stop the run here.
const char* MethodTag(int method)
{
    switch (method)
    {
        case 1:
            return "(Penman/Monteith)_";
        case 2:
            return "(HAMON)_";
        case 3:
            return "(WENDLING)_";
        case 4:
            return "(HAUDE)_";
        default:
            return "(unknown_method)_";
    }
}

// The monthly table of 12 values at 1 .. 12, December at 0 and January at 13.
void WrapMonths(double table[14])
{
    // Call it once 1 .. 12 are filled. The two extra entries let a reader take month m - 1 or m +
    // 1 for any m from 1 to 12 without wrapping the index: for January, index 0 already holds
    // December's value.
    table[0] = table[12];
    table[13] = table[1];
}
}  // namespace

// ---------------------------------------------------------------------------
// construction

verdunstungsmodellklasse::verdunstungsmodellklasse(int* errorOutput, const CommonSetup& setup,
                                                   const std::string& section)
    : teilmodellklasse(setup, section, errorOutput, 1, true)
{
    // The whole set-up runs inside this guarded call, which also gets the caller's error variable.
    // Each step below relies on the ones before it, so a new step has to go after the data it
    // reads.
    ConstructGuarded(errorOutput,
                     [&]
                     {
                         // A switched-off model leaves here with no grid bound or registered. The
                         // later calls test IsActive() for the same reason, since their pointers
                         // were never set.
                         if (!IsActive()) return;
                         LogMessage(*log, "file etpetr, compiled at ", __DATE__, ", ", __TIME__);
                         // One layer is the default. With a multilayer table whose entry 0 has a
                         // code of at least 1, the count comes from entry 1: 3 there gives 3
                         // layers, and 0 is raised to 1. It must be known before the section is
                         // read, because ReadMethod checks the method against it.
                         layerCount = 1;
                         if (Setup().multilayerTable && Setup().multilayerTable[0].code >= 1)
                             layerCount = std::max(1, Setup().multilayerTable[1].layerCount);
                         ReadSection("[" + section + "]");
                         CloseControlFileChecked();
                         // Has to come before RegisterGrids: it builds cells_, which
                         // RegisterOwnGrid asks for the cells that receive the start value.
                         FindInputGrids();
                         RegisterGrids();
                         OpenStatistics();
                         sunDay_.cosZenith.assign(2, 0.0);
                         EnsureScratch();
                     });
}

// After Release() the pointers are null and the lists empty, so nothing is freed twice. Without it
// the matrices are still returned here.
verdunstungsmodellklasse::~verdunstungsmodellklasse() { FreeGridMemory(); }

// Frees the matrices alone and leaves the store entries as they are; FreeOwnGrid does both. Every
// pointer is set to null after its matrix is freed, so a second call finds nothing to do.
void verdunstungsmodellklasse::FreeGridMemory()
{
    const auto free = [&](double**& grid)
    {
        // The bounds must match those of the allocation in RegisterOwnGrid, rows 1 .. nrows and
        // columns 1 .. ncols.
        if (grid) FreeMatrix(grid, 1, Setup().nrows, 1, Setup().ncols);
        grid = nullptr;
    };
    for (auto* list : {&potTranspiration, &realTranspiration, &potInterception})
        for (double**& g : *list) free(g);
    // The list holds addresses of the members, not copies of them, so that the lambda can set the
    // members themselves to null.
    for (double*** g : {&potEvaporation, &realEvaporation, &snowEvaporation, &correctedRadiation, &cloudiness,
                        &sunshineDayMean})
        free(*g);
}

// The calls follow the order of the entries in the control file, which is read from front to back;
// swapping two of them would assign values to the wrong settings. The check comes last because it
// compares radiation values with each other.
void verdunstungsmodellklasse::ReadSection(const std::string& bracketed)
{
    ReadMethod(bracketed);
    ReadMonthlyFactors(bracketed);
    ReadOutputNames(bracketed);
    ReadRadiationModel(bracketed);
    CheckRadiationModel();
}

void verdunstungsmodellklasse::ReadMethod(const std::string& bracketed)
{
    Settings& s = settings;

    // [evapotranspiration]: method 1 Penman-Monteith, 2 Hamon, 3 Wendling, 4 Haude
    s.method = ReadInt("Methode fuer " + bracketed);
    // Only method 1 works with several vegetation layers. Method 2 with 3 layers stops the run
    // with code 44, while method 2 with 1 layer passes.
    if (s.method > 1 && layerCount > 1)
        ThrowFatal(*log, 44,
                   "\n---------------------- error in evapotranspiration model ------------------- \n\n"
                   "Modelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\n"
                   "for unlayered Vegetation. Actual parameters: method: ",
                   s.method, ", number of layers: ", layerCount, "\n\n", kDashes);
    // A warning, not a stop: 1440 minutes are one day, so method 4 with a 60-minute step is logged
    // and the run goes on. Method 1 is exempt at any time step.
    if (s.method > 1 && timeInterval < 1440.0)
        LogMessage(
            *log,
            "WARNING: \n---------------------- error in evapotranspiration model ------------------- \n\n"
            "Modelling evapotranspiration after HAMON, WENDLING or HAUDE should only be used\n"
            "for daily time steps or larger. The actual time step is less than 1440 min.\n"
            "actual parameters: method: ",
            s.method, ", timestep: ", timeInterval, " minutes\n\n", kDashes);
}

// The factors are read whatever method is chosen, because the entries stand in the file in any
// case and the reads after them depend on the file position. A section for method 1 therefore
// needs both sets of 12 values too.
void verdunstungsmodellklasse::ReadMonthlyFactors(const std::string& bracketed)
{
    Settings& s = settings;
    std::FILE* f = controlFile;

    // twelve monthly values in one read (line ends between them are skipped)
    const auto readMonths = [&](double* table)
    {
        // Index 0 is left for the wrapped December, so January is stored at table[1].
        double* m = table + 1;
        // fscanf returns how many numbers it converted and stops at the first text that is not
        // one. Eleven numbers followed by a word give 11, the lambda returns false and the caller
        // stops the run with code 45. A missing control file counts as 0 numbers and ends the same
        // way.
        const int n = f ? std::fscanf(f, "%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf", m, m + 1, m + 2, m + 3,
                                      m + 4, m + 5, m + 6, m + 7, m + 8, m + 9, m + 10, m + 11)
                        : 0;
        WrapMonths(table);
        return n == 12;
    };
    // Hamon factor, January .. December
    if (!readMonths(s.pec))
        ThrowFatal(
            *log, 45,
            "\n---------------------- error in evapotranspiration model ------------------- \n"
            "there have to be 12 (monthly) values for the PEC-parameter for \nHAMON-evaporation in the "
            "control file.\n\n",
            kDashes);
    // Haude factor, January .. December, mm/(hPa day)
    if (!readMonths(s.fh))
        ThrowFatal(*log, 45,
                   "\n---------------------- error in evapotranspiration model ------------------- \n"
                   "there have to be 12 (monthly) values for the fh-parameter for \nHAUDE-evaporation in the "
                   "control file.\n\n",
                   kDashes);

    // Wendling coast factor
    s.fk = ReadDouble("fk - Coastfactor (WENDLING) for" + bracketed);
}

// Reads the output names and codes in file order. Six quantities have a grid name, a write code
// and a pair of statistics file and code; the corrected radiation has only the pair, since its
// grid is registered under a fixed file name.
void verdunstungsmodellklasse::ReadOutputNames(const std::string& bracketed)
{
    Settings& s = settings;
    std::FILE* f = controlFile;
    std::string& rest = restBuffer;

    // 1200 characters plus the terminating zero, matching the width in the %1200s format below.
    // The two numbers must change together, or a long name would run past the buffer.
    std::vector<char> word(1201, '\0');
    const auto readName = [&](std::string& name, const std::string& description)
    { name = ReadWord(description + bracketed); };
    const auto readCode = [&](int& code, const std::string& description)
    { code = ReadInt(description + bracketed); };
    const auto readNameAndCode = [&](std::string& name, int& code, const std::string& description)
    {
        // The buffer is shared by all the pairs. Clearing it keeps the previous quantity's file
        // name from being taken over when a read stores no word.
        std::fill(word.begin(), word.end(), '\0');
        ReadControlPair(f, "%1200s%d", word.data(), &code, description + bracketed, rest);
        name = word.data();
    };
    // potential transpiration: grid name, write code, statistics file and code
    readName(s.etpName, "Name of the ETP-Grids for ");
    readCode(s.etpCode, "Writegrid ETP for ");
    readNameAndCode(s.etpStat, s.etpStatCode, "Name of ETP-stat.file for ");
    // real transpiration
    readName(s.etrName, "Name of the ETR-Grids for ");
    readCode(s.etrCode, "Writegrid ETR for    ");
    readNameAndCode(s.etrStat, s.etrStatCode, "Name of the ETR-stat.file for ");
    // potential soil evaporation
    readName(s.evapName, "Name of the evaporation_potential-grid for ");
    readCode(s.evapCode, "Writegrid EVAP for    ");
    readNameAndCode(s.evapStat, s.evapStatCode, "Name of the evaporation_potential-stat.files for ");
    // real soil evaporation
    readName(s.evarName, "Name of the evaporation_real grid for ");
    readCode(s.evarCode, "Writegrid evaporation real for    ");
    readNameAndCode(s.evarStat, s.evarStatCode, "Name of the evaporation_real-stat.files for ");
    // snow evaporation
    readName(s.snowName, "Name of the snow evaporation grid for ");
    readCode(s.snowCode, "Writegrid snow evaporation for    ");
    readNameAndCode(s.snowStat, s.snowStatCode, "Name of the evaporation_real-stat.files for ");
    // potential interception evaporation
    readName(s.eipName, "Name of the EIP-Grids for ");
    readCode(s.eipCode, "Writegrid ETP for ");
    readNameAndCode(s.eipStat, s.eipStatCode, "Name of EIP-stat.file for ");
    // corrected global radiation: statistics only
    readNameAndCode(s.radiationStat, s.radiationStatCode, "Name of the RGEX-stat.file for ");
}

// Reads the coefficients in file order and checks the transmissivity at once; the other limits are
// tested afterwards in CheckRadiationModel. The cloudiness line at the end is optional and may be
// absent.
void verdunstungsmodellklasse::ReadRadiationModel(const std::string& bracketed)
{
    Settings& s = settings;
    std::FILE* f = controlFile;

    // Numbers read directly, the rest of each line skipped. A missing or
    // unreadable number, or one that is not finite, stops the run (no
    // coefficient stays undefined).
    const auto readNumbers = [&](double* values, int count, const std::string& description)
    {
        // The count moves on only past a number that was read and is finite. The finite test is
        // needed because %lf also accepts words such as nan and inf: with nan as the third of four
        // values, n stays at 2 and the comparison below fails.
        int n = 0;
        while (n < count && f && std::fscanf(f, "%lf", values + n) == 1 && std::isfinite(values[n])) ++n;
        if (n != count) ControlFileError(description + bracketed, moduleName);
        // Lets a remark follow the numbers on their line, and puts the next read at the start of a
        // new line.
        textscan::SkipRestOfLine(f);
    };
    // global radiation model: c0 (diffuse fraction), c1, c2, c3
    readNumbers(s.c, 4, "coefficients c0 .. c3 of the global radiation model for ");
    // sunshine duration model: CS[0] .. CS[3]
    readNumbers(s.cs, 4, "coefficients CS[0] .. CS[3] of the sunshine duration model for ");
    // atmospheric transmissivity: mean and annual amplitude
    double tau[2] = {0, 0};
    readNumbers(tau, 2, "mean and annual amplitude of the atmospheric transmissivity for ");
    s.tau0 = tau[0];
    s.tau1 = tau[1];
    // a share of the extraterrestrial radiation: the mean, and the mean less
    // and plus the amplitude over the year, lie within 0 .. 1
    CheckControlValue(log, moduleName, "mean of the atmospheric transmissivity for " + bracketed, s.tau0,
                      ValueRange{0.0, 1.0});
    // (to 12 digits: 1 - 0.7 is 0.30000000000000004 in binary)
    const double swing = std::stod(FormatText("%.12g", std::min(s.tau0, 1.0 - s.tau0)));
    // The limit is the smaller distance of the mean to 0 or 1. A mean of 0.6 gives 0.4, so an
    // amplitude of 0.4 takes the share from 0.2 to 1.0 over the year. A mean of 0 or 1 leaves room
    // for an amplitude of 0 only.
    CheckControlValue(log, moduleName, "annual amplitude of the atmospheric transmissivity for " + bracketed,
                      s.tau1, ValueRange{-swing, swing});
    // height scale of the daily temperature amplitude, m
    readNumbers(&s.heightScale, 1, "height scale of the daily temperature amplitude for ");
    // daily temperature amplitude, January .. December, K
    readNumbers(s.amplitude + 1, 12, "daily temperature amplitudes (12 monthly values) for ");
    // The monthly values were read into 1 .. 12, so the two border months can be filled now.
    WrapMonths(s.amplitude);

    // share of the amplitude by day and its annual variability
    double split[2] = {0, 0};
    // Same reading rule as readNumbers, written out because this line reports its failure with
    // code 10 and a message of its own.
    int n = 0;
    while (n < 2 && f && std::fscanf(f, "%lf", split + n) == 1 && std::isfinite(split[n])) ++n;
    if (n != 2)
        ThrowFatal(*log, 10, "error reading fraction for temperature amplitude for day/night\n",
                   "or the annual variability\n");
    textscan::SkipRestOfLine(f);
    s.dayFraction = split[0];
    s.variability = split[1];
    // Derived, not read, so that day and night shares add up to 1: a day share of 0.75 gives 0.25.
    // Whether the day share lies within 0 .. 1 is tested later, in CheckRadiationModel.
    s.nightFraction = 1.0 - s.dayFraction;

    // optional line: cloudiness statistics file and code
    std::string line;
    // A line shorter than three characters counts as no entry, as does the end of the file; the
    // name and code of the cloudiness statistics then keep their defaults.
    if (f && textscan::ReadLine(f, line) && line.size() >= 3)
    {
        std::size_t pos = 0;
        std::string name;
        if (textscan::ScanWord(line, pos, name))
        {
            s.cloudinessStat = name;
            int code = 0;
            // a code written is a whole number; none (or a comment) is 0
            s.cloudinessStatCode =
                ScanControlInteger(*this, line, pos, code,
                                   "code of the cloudiness statistics for " + bracketed, true)
                    ? code
                    : 0;
        }
    }
}

// Tests the values of ReadRadiationModel and ends the run on the first one that does not hold. It
// also has a result: the threshold of the sunshine model is stored in the settings, so it must run
// before anything uses that value.
void verdunstungsmodellklasse::CheckRadiationModel()
{
    Settings& s = settings;  // the threshold of the sunshine duration model is found here
    const std::string bracketed = "[" + moduleName + "]";
    // the share of the daily temperature amplitude that falls on the bright day
    CheckControlValue(log, 10, moduleName,
                      "amplitude_fraction_day, the day share of the temperature amplitude in " + bracketed,
                      s.dayFraction, ValueRange{0.0, 1.0});
    // the day share moves over the year by the annual variability and stays a share (0 .. 1)
    const double swing = std::min(s.dayFraction, 1.0 - s.dayFraction);
    // The bound is the smaller distance of the day share to 0 or 1. A share of 0.75 gives 0.25, so
    // a variability of 0.25 moves it between 0.5 and 1.0 over the year, and 0.3 is refused.
    CheckControlValue(log, 10, moduleName,
                      "annual variability of the day share of the temperature amplitude in " + bracketed +
                          " (the day share " + ExactText(s.dayFraction) +
                          " stays within 0 .. 1 over the year)",
                      s.variability, ValueRange{-swing, swing});
    // the temperature amplitude falls off with height over its scale; a
    // day's amplitude beyond 100 K lies outside any climate
    if (!(s.heightScale > 0.0))
        ThrowFatal(*log, 10, "height scale of the daily temperature amplitude: ", s.heightScale,
                   " m, not above 0");
    // Covers the twelve real months; entries 0 and 13 are copies of two of them. The condition is
    // written as a negated range, so a value that is not a number would fail as well.
    for (int m = 1; m <= 12; ++m)
        if (!(s.amplitude[m] >= 0.0 && s.amplitude[m] <= kLargestTemperatureAmplitude))
            ThrowFatal(*log, 10, "daily temperature amplitude of month ", m, ": ", s.amplitude[m],
                       " K, outside 0 .. ", kLargestTemperatureAmplitude);
    // Both limits belong to the permitted range: 0.05 and 0.5 themselves pass this test and the
    // next.
    if (s.c[0] < 0.05)
        ThrowFatal(*log, 10, "fraction of diffuse radiation is too small: ", s.c[0],
                   " (should be 0.05 ... 0.5)\n");
    if (s.c[0] > 0.5)
        ThrowFatal(*log, 10, "fraction of diffuse radiation is too large: ", s.c[0],
                   " (should be 0.05 ... 0.5)\n");
    // The four coefficients have to add up to 1 within 0.01, which leaves room for rounded input.
    // 0.2 + 0.5 + 0.2 + 0.095 = 0.995 passes, while 0.2 + 0.5 + 0.2 + 0.05 = 0.95 stops the run.
    const double sum = s.c[0] + s.c[1] + s.c[2] + s.c[3];
    if (std::fabs(sum - 1.0) > 0.01)
        ThrowFatal(*log, 10,
                   "die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 "
                   "ergeben\n",
                   " derzeitige Summe: ", s.c[0], " + ", s.c[1], " + ", s.c[2], " + ", s.c[3], " = ", sum);
    // The threshold is a root between 0 and 1 that follows from the coefficients CS. The two
    // failing results stop the run with separate texts, one for coefficients without even a linear
    // relation and one for a relation with no root in that interval.
    switch (evap::SunshineThreshold(s.cs, s.sunshineThreshold))
    {
        case evap::ThresholdResult::Found:
            break;
        case evap::ThresholdResult::NoRelation:
            ThrowFatal(*log, 10,
                       "The coefficients for sunshine duration modelling are wrong!\nThere must be at "
                       "minimum "
                       "a linear relationship\nbetween radiation and sunshine duration\nCS[0]=",
                       s.cs[0], ", CS[1]=", s.cs[1], ", CS[2]=", s.cs[2], ", CS[3]=", s.cs[3], "\n\n");
        case evap::ThresholdResult::NoRoot:
            ThrowFatal(
                *log, 10,
                "\n----------------------------!! Error !! -----------------------\nThe coefficients "
                "for sunshine duration modelling are wrong!\nNo null point (root) was found between 0 and "
                "1!\nCS[0]=",
                s.cs[0], ", CS[1]=", s.cs[1], ", CS[2]=", s.cs[2], ", CS[3]=", s.cs[3],
                "\n\nuse e.g.: CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239\n"
                "----------------------------------------------------------------");
    }
}

// Decides from the method which inputs are needed, looks them up and keeps their pointers. Methods
// 1 and 3 need radiation or sunshine, methods 1 and 4 need humidity or vapour pressure, and method
// 2 needs neither. Optional grids go through FindGrid, mandatory ones through RequireGrid. The
// settings and the layer count must be known before the call.
void verdunstungsmodellklasse::FindInputGrids()
{
    const int m = settings.method;
    const bool radiationMethod = m == 1 || m == 3;
    const bool humidityMethod = m == 1 || m == 4;
    // Index 0 means not found or not asked for. Turning it into null lets later code test the
    // pointer instead of keeping the index.
    const auto data = [&](int index) { return index > 0 ? Setup().gridStore[index].data : nullptr; };

    // which optional inputs exist (decided once, here)
    const int pressureIndex = m == 1 ? FindGrid(label::kAirPressure) : 0;
    // Method 4 looks for the labels ending in 14, here, for the vapour pressure and for the
    // temperature below. A humidity grid under the other label does not satisfy it.
    const int humidityIndex =
        humidityMethod ? FindGrid(m == 4 ? label::kAirHumidity14 : label::kAirHumidity) : 0;
    const int vapourIndex =
        humidityMethod ? FindGrid(m == 4 ? label::kVaporPressure14 : label::kVaporPressure) : 0;
    // Net radiation has priority: the global radiation is looked up only if no net radiation grid
    // exists, so at most one of the two indices is above 0.
    const int netIndex = radiationMethod ? FindGrid(label::kNetRadiation) : 0;
    const int globalIndex = radiationMethod && netIndex == 0 ? FindGrid(label::kGlobalRadiation) : 0;
    const int sunshineIndex = radiationMethod ? FindGrid(label::kSunshineDuration) : 0;

    // One of the three is enough, and sunshine duration alone will do. Code 46 is also used by the
    // humidity check below.
    if (radiationMethod && sunshineIndex == 0 && netIndex == 0 && globalIndex == 0)
        ThrowFatal(*log, 46, "--------------------------- ERROR ----------------------------------------\n",
                   "Evapotranspiration requires at least one of the following entities\n",
                   "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\n",
                   "or net radiation (RN, in Wh/m^2) (either RG or RN!)\n",
                   "-------------------------------------------------------------------\n");
    // Either humidity or vapour pressure will do; when both exist, both pointers are set.
    if (humidityMethod && humidityIndex == 0 && vapourIndex == 0)
        ThrowFatal(*log, 46, "---------------------------- ERROR ---------------------------------------\n",
                   "Evapotranspiration requires at least one of the following entities\n",
                   "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n",
                   "-------------------------------------------------------------------\n");

    // The region grid handed over with the set-up is preferred, and the store is asked only
    // without one.
    regions = Setup().mpiRegions ? Setup().mpiRegions : data(RequireGrid(label::kMpiRegions));
    // The domain is completed with the zone grid and the regions before it is used.
    // RegisterOwnGrid relies on it to tell computed cells from the rest.
    cells_ = CellDomainOf(*this);
    cells_.zone = zoneGrid;
    cells_.mpiRegions = regions;
    airPressure = data(pressureIndex);
    humidity = data(humidityIndex);
    vapourPressure = data(vapourIndex);
    // One pointer serves both kinds of radiation, so the flag on the next line has to be read
    // along with it: true means net, false means global radiation or, with a null pointer, none.
    radiation = data(netIndex > 0 ? netIndex : globalIndex);
    netRadiationInput = netIndex > 0;
    sunshine = data(sunshineIndex);
    temperature =
        data(m == 4 ? RequireGrid(label::kTemperature14)
                    : RequireOneOf3Grids(label::kCorrectedTemperature, label::kTemperature, label::kNone));
    elevation = data(RequireGrid(label::kElevation));
    if (layerCount > 1) landuse = data(RequireGrid(label::kLanduse));

    const int n = layerCount;
    // The lists have one entry more than there are layers, so layer k sits at index k. Entry 0
    // stays null and must not be dereferenced.
    landuseLayer.assign(n + 1, nullptr);
    lai.assign(n + 1, nullptr);
    rootDepth.assign(n + 1, nullptr);
    cover.assign(n + 1, nullptr);
    canopyResistance.assign(n + 1, nullptr);
    interceptionResistance.assign(n + 1, nullptr);
    roughness.assign(n + 1, nullptr);
    for (int k = 1; k <= n; ++k) landuseLayer[k] = data(RequireGrid(surface::LayerLabel(label::kLanduse, k)));
    // The wind, the layer properties and the soil resistance are demanded for method 1 alone. With
    // the other methods these pointers stay unset.
    if (m == 1)
    {
        wind = data(RequireGrid(label::kWindSpeed));
        for (int k = 1; k <= n; ++k)
        {
            lai[k] = data(RequireGrid(surface::LayerLabel(label::kLeafAreaIndex, k)));
            rootDepth[k] = data(RequireGrid(surface::LayerLabel(label::kRootDepth, k)));
            cover[k] = data(RequireGrid(surface::LayerLabel(label::kVegetationCover, k)));
            canopyResistance[k] = data(RequireGrid(surface::LayerLabel(label::kCanopyResistance, k)));
            interceptionResistance[k] =
                data(RequireGrid(surface::LayerLabel(label::kInterceptionResistance, k)));
            roughness[k] = data(RequireGrid(surface::LayerLabel(label::kRoughnessLength, k)));
        }
        soilResistance = data(RequireGrid(label::kEvaporationResistance));
    }
    if (radiationMethod) albedo = data(RequireGrid(label::kAlbedo));
    // The night temperature is bound for method 1 with steps longer than kLongStepMinutes; shorter
    // steps do not need the grid to exist.
    if (m == 1 && timeInterval > kLongStepMinutes)
        temperatureNight = data(RequireGrid(label::kTemperatureNight));
}

// Allocates one grid, fills it with nodata, sets the start value in the computed cells and enters
// it in the store. The store index comes back through the reference and is needed again by
// FreeOwnGrid. With allRows the grid is registered for rows 1 .. nrows, otherwise for the rows
// firstRow .. lastRow of the set-up.
double** verdunstungsmodellklasse::RegisterOwnGrid(const std::string& label, const std::string& fileName,
                                                   int writeCode, double initial, int& index, bool allRows)
{
    index = FindFreeGridEntry();
    if (index == 0) index = kStoreEntries;  // RegisterGrid reports the full store
    double** grid = matrix(1, Setup().nrows, 1, Setup().ncols, 0);
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 0; c <= Setup().ncols; ++c) grid[r][c] = Setup().nodata;
    // The start value goes only to computed cells within the active columns of these rows; the
    // other cells keep nodata, even with allRows.
    for (int r = Setup().firstRow; r <= Setup().lastRow; ++r)
    {
        const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
        for (int c = span.first; c <= span.last; ++c)
            if (cells_.IsComputed(r, c)) grid[r][c] = initial;
    }
    try
    {
        RegisterGrid(index, fileName, grid, nullptr, 1, label, writeCode, allRows ? 1 : Setup().firstRow,
                     allRows ? Setup().nrows : Setup().lastRow);
    }
    catch (...)
    {
        // When the registration throws, the caller never receives the pointer, so the matrix is
        // freed here. The index goes back to 0 so that a later release leaves the store entry
        // alone.
        FreeMatrix(grid, 1, Setup().nrows, 1, Setup().ncols);
        index = 0;
        throw;
    }
    return grid;
}

// Registers three grids per layer index and six single ones. Index 0 is used as well: with 3
// layers there are 4 grids of each layered quantity, 12 + 6 = 18 store entries in all. The labels
// are what other modules find the grids by.
void verdunstungsmodellklasse::RegisterGrids()
{
    const Settings& s = settings;
    const int n = layerCount;
    potTranspiration.assign(n + 1, nullptr);
    realTranspiration.assign(n + 1, nullptr);
    potInterception.assign(n + 1, nullptr);
    potIndex.assign(n + 1, 0);
    realIndex.assign(n + 1, 0);
    eipIndex.assign(n + 1, 0);
    for (int k = 0; k <= n; ++k)
    {
        // Tested before each layered grid so that a full store ends with code 12 and no matrix is
        // allocated for it.
        if (FindFreeGridEntry() == 0) ThrowFatal(*log, 12, "no free grid left", kStoreEntries);
        potTranspiration[k] =
            RegisterOwnGrid(surface::LayerLabel(label::kPotTranspiration, k),
                            surface::LayerFileName(s.etpName, k), s.etpCode, 0.0, potIndex[k]);
        if (FindFreeGridEntry() == 0) ThrowFatal(*log, 12, "no free grid left of ", kStoreEntries, "!\n");
        realTranspiration[k] =
            RegisterOwnGrid(surface::LayerLabel(label::kRealTranspiration, k),
                            surface::LayerFileName(s.etrName, k), s.etrCode, 0.0, realIndex[k], true);
        if (FindFreeGridEntry() == 0) ThrowFatal(*log, 12, "no free ghrid left of ", kStoreEntries, "!\n");
        potInterception[k] =
            RegisterOwnGrid(surface::LayerLabel(label::kPotInterceptionEvap, k),
                            surface::LayerFileName(s.eipName, k), s.eipCode, 0.0, eipIndex[k]);
    }
    potEvaporation = RegisterOwnGrid(label::kPotentialEvaporation, s.evapName, s.evapCode, 0.0, evapIndex);
    realEvaporation = RegisterOwnGrid(label::kRealEvaporation, s.evarName, s.evarCode, 0.0, evarIndex);
    snowEvaporation = RegisterOwnGrid(label::kSnowEvaporation, s.snowName, s.snowCode, 0.0, snowIndex);
    // This grid and the next two have fixed file names and write code 0, since the section holds
    // no grid name or write code for them.
    correctedRadiation =
        RegisterOwnGrid(label::kAspectCorrectedGlobalRadiation, "correctedradiation", 0, 0.0, radiationIndex);
    cloudiness = RegisterOwnGrid(label::kCloudiness, "cloudiness", 0, 0.0, cloudinessIndex);
    // Starts from kInitialSunshine and not from 0 like the grids above.
    sunshineDayMean = RegisterOwnGrid("SSDTemp", "SSDTemp", 0, kInitialSunshine, ssdIndex);

    // glacier fraction and SpinUp response units
    const int glacierIndex = FindGrid(label::kGlacierizedCells) > 0 ? FindGrid(label::kGlacierizedCells)
                                                                    : FindGrid(label::kIceFirn);
    // Optional: without either glacier grid the pointer is null and GlacierFraction answers 0.
    glacier = glacierIndex > 0 ? Setup().gridStore[glacierIndex].data : nullptr;
    if (Setup().spinUpMode != 0)
    {
        const int hru = FindGrid(label::kResponseUnits);
        const int master = FindGrid(label::kResponseUnitMasters);
        // The two grids are bound together or not at all. Outside SpinUp, or with one of them
        // absent, hruMaster stays unset and IsRepresented is false for every cell.
        if (hru > 0 && master > 0)
        {
            hruGrid = Setup().gridStore[hru].data;
            hruMaster = Setup().gridStore[master].data;
        }
    }
}

// Opens the zone tables with the same layer indices 0 .. n as the grids, so table k belongs to
// grid k. The lists have equal length, which FlushStatistics and Release rely on when they loop
// over the size of the first.
void verdunstungsmodellklasse::OpenStatistics()
{
    const Settings& s = settings;
    const int n = layerCount;
    // Emptying the lists before resizing makes every table a new one; resize alone would keep old
    // entries.
    potStat.clear();
    eipStat.clear();
    realStat.clear();
    potStat.resize(n + 1);
    eipStat.resize(n + 1);
    realStat.resize(n + 1);
    for (int k = 0; k <= n; ++k)
    {
        potStat[k].Open(*this, surface::LayerFileName(s.etpStat, k), s.etpStatCode, kStatisticsPrecision,
                        surface::LayerLabel(label::kPotTranspiration, k) + MethodTag(s.method), moduleName,
                        Setup().statisticsRecords, Setup().statisticsRecordCount);
        eipStat[k].Open(*this, surface::LayerFileName(s.eipStat, k), s.eipStatCode, kStatisticsPrecision,
                        surface::LayerLabel(label::kPotInterceptionEvap, k), moduleName,
                        Setup().statisticsRecords, Setup().statisticsRecordCount);
        realStat[k].Open(*this, surface::LayerFileName(s.etrStat, k), s.etrStatCode, kStatisticsPrecision,
                         k == 0
                             ? std::string("total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_")
                             : surface::LayerLabel(label::kRealTranspiration, k),
                         moduleName, Setup().statisticsRecords, Setup().statisticsRecordCount);
    }
    evapStat.Open(*this, s.evapStat, s.evapStatCode, kStatisticsPrecision, "potential_evaporation", "",
                  Setup().statisticsRecords, Setup().statisticsRecordCount);
    evarStat.Open(*this, s.evarStat, s.evarStatCode, kStatisticsPrecision, "real_evaporation", "",
                  Setup().statisticsRecords, Setup().statisticsRecordCount);
    snowStat.Open(*this, s.snowStat, s.snowStatCode, kStatisticsPrecision, "snow_evaporation", "",
                  Setup().statisticsRecords, Setup().statisticsRecordCount);
    radiationStat.Open(*this, s.radiationStat, s.radiationStatCode, kRadiationPrecision,
                       "Global_Radiation_corrected_by_Exposition_", moduleName, Setup().statisticsRecords,
                       Setup().statisticsRecordCount);
    cloudinessStat.Open(*this, s.cloudinessStat, s.cloudinessStatCode, kRadiationPrecision, "cloudiness",
                        moduleName, Setup().statisticsRecords, Setup().statisticsRecordCount);
}

void verdunstungsmodellklasse::EnsureScratch()
{
    // Each array ends with a cache line of room, so that the arrays of two
    // threads never share a line (false sharing).
    constexpr std::size_t kLine = 64;
    // Room for indices 0 .. layerCount and one more: 3 layers give 5 entries.
    const std::size_t n = static_cast<std::size_t>(layerCount) + 2;
    scratch_.Reserve(
        [n]
        {
            Scratch s;
            // The empty parentheses set the flags to false; without them the array would start
            // with undefined values.
            s.present.reset(new bool[n + kLine]());
            s.layers.assign(n + kLine / sizeof(double), evap::PenmanLayer{});
            // With 8-byte doubles, 64 / 8 = 8 extra values make up the 64 bytes of spacing.
            s.et.assign(n + kLine / sizeof(double), 0.0);
            s.ei.assign(n + kLine / sizeof(double), 0.0);
            return s;
        });
}

// ---------------------------------------------------------------------------
// setters, links and the lake section

void verdunstungsmodellklasse::SetRadiationCorrection(double** grid)
{
    // The grid is borrowed: Release() drops the pointer and does not free it.
    if (IsActive()) radiationCorrection = grid;
}

void verdunstungsmodellklasse::SetSolidSnowStorage(double** grid)
{
    // Borrowed too. Set it before BindSnowAndInterceptionGrids, which looks for the glaciers' snow
    // grids only if this pointer is there.
    if (IsActive()) solidSnowStorage = grid;
}

void verdunstungsmodellklasse::FindGlacierSnowGrids()
{
    if (glacierSnowLooked) return;
    // Set before the search, so a search without result is not repeated either. The first call
    // therefore has to come after the glacier grids were registered, or they stay unbound for the
    // run.
    glacierSnowLooked = true;
    if (FindGrid(label::kSnowEvaporationOnGlacier) > 0 && FindGrid(label::kTotalSnowOnGlacier) > 0)
    {
        glacierSnowEvaporation = Setup().gridStore[RequireGrid(label::kSnowEvaporationOnGlacier)].data;
        glacierSolidSnow = Setup().gridStore[RequireGrid(label::kSolidSnowOnGlacier)].data;
    }
}

// To be called once snow, glacier and interception grids are in the store. The glacier grids are
// searched only when a snow storage was handed over; the interception grid is searched in any
// case.
void verdunstungsmodellklasse::BindSnowAndInterceptionGrids()
{
    if (!IsActive()) return;
    if (solidSnowStorage) FindGlacierSnowGrids();
    FindInterceptionGrid();
}

// Lists grid labels and reads no state of the model, so the notes are the same for every method.
DataFlowNotes verdunstungsmodellklasse::DataFlow() const
{
    DataFlowNotes notes;
    // snow evaporation on glaciers, taken from the glaciers' snow before the snow model's step
    notes.writes = {label::kSnowEvaporationOnGlacier, label::kSolidSnowOnGlacier};
    // interception evaporation enters the real evapotranspiration, after interception's step
    notes.laterStageReads = {label::LayerLabelOf(label::kInterceptionEvaporation, 0)};
    return notes;
}

// Both grids are demanded from the store, so the call belongs after the soil model has registered
// them.
void verdunstungsmodellklasse::LinkSoilGrids()
{
    if (!IsActive()) return;
    soilStorage = Setup().gridStore[RequireGrid(label::kSoilStorage)].data;
    availableSoilMoisture = Setup().gridStore[RequireGrid(label::kAvailableSoilMoisture)].data;
}

void verdunstungsmodellklasse::ReadLakeModel(const std::string& section)
{
    if (!IsActive()) return;
    const int lakeIndex = FindGrid(label::kLakeCodes);
    // No lake grid is not an error: the lake section is left unread, lakeCodes stays unset and
    // IsLakeCell is false everywhere.
    if (lakeIndex == 0)
    {
        LogMessage(*log, "INFO: no LAKE-grid was found in ", moduleName, "\n",
                   "Lake modelling is switched off for ", moduleName, ".\n");
        return;
    }
    const LakeModelSettings lake =
        ReadLakeModelSection(*this, section, LakeValues::OpenWater, Setup().spinUpMode != 0);
    lakeFlowControl = lake.flowControl;
    // A lake section switched off by its flow control returns before lakeCodes is bound, so the
    // cells are treated as land.
    if (lakeFlowControl == 0) return;
    lakeInitMethod = lake.initMethod;
    albedoOpenWater = lake.albedoOpenWater;
    z0OpenWater = lake.z0OpenWater;
    lakeCodes = Setup().gridStore[lakeIndex].data;
    // The ponding grid may be stored under either of two labels; the second is tried when the
    // first is absent.
    int pond = FindGrid(label::kPondingStorage);
    if (pond == 0) pond = FindGrid(label::kPondingStorageTop);
    if (pond == 0)
    {
        // Taken back before the throw, so that lakes count as switched off should a caller catch
        // the error and continue.
        lakeCodes = nullptr;
        ThrowFatal(*log, 28, "\n=======================================\n", "!!!! ERROR !!!! \n\n",
                   "\nLAKE-grid was found, but no POND-Grid. For using lakes,",
                   "\nboth grids as well as the MAXPOND grid must be present.",
                   "\n\n=======================================\n");
    }
    ponding = Setup().gridStore[pond].data;
    if (lakeInitMethod != 1 && lakeInitMethod != 2)
        ThrowFatal(*log, 211, "\n=======================================\n", "!!!! ERROR !!!! \n\n ",
                   "Error in initialization method for ", section, ".\n",
                   "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n",
                   "In either case, theta_soil will be set to saturated, if the cell is marked as lake and "
                   "POND is > 0.",
                   "\n\n=======================================\n");
}

// The argument order differs from the function it calls: here the roots come first, there p and q
// do. The return value is passed on unchanged.
int verdunstungsmodellklasse::QuadraticRoots(double& x1, double& x2, double p, double q)
{
    return evap::QuadraticRoots(p, q, x1, x2);
}

double verdunstungsmodellklasse::SaturationVapourPressure(double t) const
{
    return evap::SaturationVapourPressure(t);
}

// ---------------------------------------------------------------------------
// cells

bool verdunstungsmodellklasse::IsRepresented(int r, int c) const
{
    // True for a cell whose entry in the master grid is nodata. Such a cell is meant to get its
    // values through CopyFromRepresentative.
    return hruMaster && IsMissing(hruMaster[r][c], Setup().nodata);
}

bool verdunstungsmodellklasse::IsLakeCell(int r, int c) const
{
    // A lake code alone is not enough: a cell with code 5 and no ponded water counts as land until
    // water stands on it again. The answer can thus change from step to step with the ponding
    // grid.
    return lakeCodes && ponding && lakeCodes[r][c] > 0.0 && ponding[r][c] > 0.0;
}

double verdunstungsmodellklasse::GlacierFraction(int r, int c) const
{
    if (!glacier) return 0.0;
    // Keeps the result a share: a negative nodata value such as -9999 becomes 0, and 1.2 becomes
    // 1.
    return std::clamp(glacier[r][c], 0.0, 1.0);
}

// Copies the present values of the unit's representative cell into cell (r, c) for each grid in
// the list; null grids are passed over. The representative has to be computed first, otherwise its
// old values are copied.
void verdunstungsmodellklasse::CopyFromRepresentative(int r, int c, const std::vector<double**>& grids)
{
    if (!hruGrid || !Setup().spinUpTable) return;
    // The unit number is compared as a double before it is cast, since casting a value that is not
    // a number or is too large would be undefined. With a table of 5 entries, units 1 .. 4 are
    // accepted; entry 0 is never used.
    const double unit = hruGrid[r][c];
    // a unit number outside the unit table leaves the cell as it is
    if (!(unit >= 1.0) || unit >= static_cast<double>(Setup().spinUpTable->units.size())) return;
    const HydrologicResponseUnit& u = Setup().spinUpTable->units[static_cast<std::size_t>(unit)];
    // A representative outside the grid would index beyond the matrices, so the cell then keeps
    // its values.
    if (u.row < 1 || u.row > Setup().nrows || u.column < 1 || u.column > Setup().ncols) return;
    for (double** g : grids)
        if (g) g[r][c] = g[u.row][u.column];
}

void verdunstungsmodellklasse::Progress(const char* label, int stepHour)
{
    if (ProgressDue(stepHour))
        *log << std::setw(20) << label << " " << Date().day << "." << Date().month << "." << Date().year
             << " " << stepHour << ". h "
             << "(time of meteo data)"
             << "[end-entry]";
}

// ---------------------------------------------------------------------------
// output and release

void verdunstungsmodellklasse::FlushStatistics()
{
    if (!IsActive()) return;
    for (std::size_t k = 0; k < potStat.size(); ++k)
    {
        potStat[k].Flush();
        eipStat[k].Flush();
        realStat[k].Flush();
    }
    radiationStat.Flush();
    cloudinessStat.Flush();
    evarStat.Flush();
    evapStat.Flush();
    snowStat.Flush();
}

// Frees the matrix and gives its store entry back, then resets both, so a repeated call does
// nothing. An index of 0 means that no entry was taken.
void verdunstungsmodellklasse::FreeOwnGrid(double**& grid, int& index)
{
    if (grid) FreeMatrix(grid, 1, Setup().nrows, 1, Setup().ncols);
    if (index > 0) ReleaseGrid(index);
    grid = nullptr;
    index = 0;
}

// Ends the statistics tables, returns the own grids and drops the borrowed ones, then calls the
// base release. The base part is guarded by a flag of its own because it runs for a switched-off
// model too.
void verdunstungsmodellklasse::Release()
{
    if (IsOn())
    {
        for (std::size_t k = 0; k < potStat.size(); ++k)
        {
            potStat[k].Finish();
            eipStat[k].Finish();
            realStat[k].Finish();
        }
        for (surface::ZoneTable* t : {&evapStat, &evarStat, &snowStat, &radiationStat, &cloudinessStat})
            t->Finish();
        // The loop goes by the grid list and not by the layer count: if the set-up ended before
        // RegisterGrids, the list is empty and nothing is touched. The same holds after the
        // clear() calls below.
        for (std::size_t k = 0; k < potTranspiration.size(); ++k)
        {
            FreeOwnGrid(potTranspiration[k], potIndex[k]);
            FreeOwnGrid(realTranspiration[k], realIndex[k]);
            FreeOwnGrid(potInterception[k], eipIndex[k]);
        }
        FreeOwnGrid(potEvaporation, evapIndex);
        FreeOwnGrid(realEvaporation, evarIndex);
        FreeOwnGrid(snowEvaporation, snowIndex);
        FreeOwnGrid(correctedRadiation, radiationIndex);
        FreeOwnGrid(cloudiness, cloudinessIndex);
        FreeOwnGrid(sunshineDayMean, ssdIndex);
        potTranspiration.clear();
        realTranspiration.clear();
        potInterception.clear();
    }
    // These belong to other modules, so the pointers are dropped without freeing the grids.
    radiationCorrection = nullptr;
    solidSnowStorage = nullptr;
    if (!released_)
    {
        // Set before the base call, so the base release is not entered a second time even if it
        // throws.
        released_ = true;
        teilmodellklasse::Release();
    }
}
