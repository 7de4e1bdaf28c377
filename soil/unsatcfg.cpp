/*
 * Turns the text of the soil model's control sections into parameter records and fills the gaps of
 * the soil table from the heat settings. The subbasin block is read row by row from the current
 * file position, and each value passes through a small function that checks or converts it before
 * it is stored under its zone number. Tuning lines follow another path: they are split off one at
 * a time, matched against two keys, and change a setting only if a number can be read. The soil
 * table functions work in place on records 1..N, with N taken from record 0. The text tables at
 * the top are parallel arrays indexed by the enums of the header.
 */
#include "soil/unsatcfg.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "kernel/errors.h"
#include "kernel/gridlabels.h"
#include "kernel/modelobj.h"
#include "kernel/stringformat.h"
#include "kernel/textreaders.h"
#include "kernel/valuerange.h"
#include "tables/soiltab.h"

// Indexed by UnsatStatistics, so the order must follow that enum. A text left out would still
// compile: the later ones would shift up by one and the last pointer would be null.
const char* const kUnsatStatisticsDescriptions[kStatCount] = {
    "name of the QDRAINstatfiles in ", "name of the GWSTANDstatfiles in ", "name of the GWNstatfiles in ",
    "name of the SB_1_statfiles in ",  "name of the SB_2_statfiles in ",   "name of the ROOTstatfiles in ",
    "name of the INFEXstatfiles in ",  "name of the PONDstatfiles in ",    "name of the QDstatfiles in ",
    "name of the QIstatfiles in ",     "name of the QBstatfiles in ",      "name of the Qgstatfiles in ",
    "name of the GWINstatfiles in ",   "name of the GWEXstatfiles in ",    "name of the MACROstatfiles in ",
    "name of the INFILTstatfiles in "};

// This table, the write-code texts and the labels share the index UnsatGridFiles, so a new grid
// needs an entry at the same place in all three. Index 3 (kGridTheta), for example, gives "name of
// the Theta_stacks in ", "Writecode Theta in " and label::kTheta.
const char* const kUnsatGridNameDescriptions[kGridCount] = {"name of the SB05-Grids in ",
                                                            "name of the SB1_-Grids in ",
                                                            "name of the WURZ-Grids in ",
                                                            "name of the Theta_stacks in ",
                                                            "name of the hh-stacks in ",
                                                            "name of the hgeo-stacks in ",
                                                            "name of the q_unten-stacks in ",
                                                            "name of the GWSTAND-Grids in ",
                                                            "name of the GWtheta-Grids in ",
                                                            "name of the GWN-Grids in ",
                                                            "name of the GWLEVEL-Grids in ",
                                                            "name of the QDRAIN-Grids in ",
                                                            "name of the saturation grid in ",
                                                            "name of the infiltration excess grid in ",
                                                            "name of the QD-Grids in ",
                                                            "name of the QI-Grids in ",
                                                            "name of the DELTAGW-Grids in ",
                                                            "name of the GWIN-Grids in ",
                                                            "name of the GWEX-Grids in ",
                                                            "name of the POND-Grids in ",
                                                            "name of the GWN-Uprise-Grids in ",
                                                            "name of the GWN-PERCOL-Grids in ",
                                                            "name of MACROPORE-Infiltration-Grids for ",
                                                            "name of the IRRIG-Grids in "};

const char* const kUnsatGridCodeDescriptions[kGridCount] = {"Writegrid SB05-Grid in   ",
                                                            "Writegrid SB1_-Grid in   ",
                                                            "Writegrid WURZ-Grid in   ",
                                                            "Writecode Theta in ",
                                                            "Writecode hh in ",
                                                            "Writecode hgeo  in ",
                                                            "Writecode qunten in ",
                                                            "Writegrid GWSTAND-Grid in   ",
                                                            "Writegrid GWtheta-Grid in   ",
                                                            "Writegrid GWN-Grid in   ",
                                                            "Writegrid GWLEVEL-Grid in   ",
                                                            "Writegrid QDRAIN-Grid in   ",
                                                            "Writegrid Satt-Merker in ",
                                                            "Writegrid INFEX in ",
                                                            "Writegrid QD-Grid in   ",
                                                            "Writegrid QI-Grid in   ",
                                                            "Writegrid DELTAGW-Grid in   ",
                                                            "Writegrid GWIN-Grid in   ",
                                                            "Writegrid GWEX-Grid in   ",
                                                            "Writegrid POND-Grid in   ",
                                                            "Writegrid GWN-Uprise-Grid in   ",
                                                            "Writegrid GWN-PERCOL-Grid in   ",
                                                            "Writegrid MACROPORE-Infiltration-Grid in   ",
                                                            "Writegrid IRRIG-Grid in   "};

const char* const kUnsatGridLabels[kGridCount] = {label::kRootZoneTheta,
                                                  label::kProfileWater,
                                                  label::kRootDepthMm,
                                                  label::kTheta,
                                                  label::kHydraulicHeads,
                                                  label::kGeodeticHeads,
                                                  label::kQDown,
                                                  label::kGroundwaterDistance,
                                                  label::kThetaInGroundwaterLevel,
                                                  label::kGroundwaterRecharge,
                                                  label::kGroundwaterLevel,
                                                  label::kDrainageFlow,
                                                  label::kInfiltrationSaturation,
                                                  label::kInfiltrationExcess,
                                                  label::kDirectflow,
                                                  label::kInterflow,
                                                  label::kBaseflow,
                                                  label::kRiverInfiltration,
                                                  label::kRiverExfiltration,
                                                  label::kPondingStorage,
                                                  label::kCapillaryUprise,
                                                  label::kPercolation,
                                                  label::kMacroporeInfiltration,
                                                  label::kIrrigationAmounts};

// Every vector is overwritten, not extended, so this has to run before any row is read into the
// record. The argument must not be negative.
void SubbasinParameters::Resize(int zones)
{
    // One element more than there are zones, because zone numbers start at 1: three zones give
    // four elements, and Count() returns 3 again.
    const std::size_t n = static_cast<std::size_t>(zones) + 1;
    code.assign(n, 0);
    // Count() looks at the code vector alone, so all the others must have its length. A new
    // per-subbasin vector has to join this list, or it stays empty while callers index it by zone
    // number.
    for (std::vector<double>* v :
         {&kelsqd, &kelsqi, &channelDensity, &inverseKelsqlat, &qbReduction, &snowRunoffFraction})
        v->assign(n, 0.0);
}

// The floor joins the linear part without a jump, as 0.001 h times 60 is 0.06 min; 2 h gives 120
// min. Zero, negative values and NaN fail the comparison and also give 0.06, so the result is
// always positive.
double RecessionMinutes(double hours) { return hours >= 0.001 ? hours * 60.0 : 0.06; }

double InverseBaseflowRecession(double kelsqlat)
{
    // a length without a finite reciprocal (0, -0 or below about 5.6e-309 m)
    // is kept as a negative one is
    const double inverse = kelsqlat >= 0.0 ? 1.0 / kelsqlat : 0.0;
    // A length of 50 m gives 0.02. Minus zero passes the >= 0 test and gives minus infinity, which
    // is caught here; NaN fails that test and has already become 0.
    return std::isfinite(inverse) ? inverse : 0.0;
}

SubbasinParameters ReadSubbasinBlock(std::FILE* file, const SubbasinZones& zones,
                                     const std::string& moduleName, const std::string& controlPath,
                                     DiagnosticsLog& log)
{
    // The reader works on the open file, so the calls below must stay in the order of the lines in
    // the block.
    SubbasinBlockReader block(file, zones, moduleName, controlPath, log);
    block.ReadCodeRow(FirstCodeRule::SmallestReadToo);
    SubbasinParameters p;
    // Sized by the number of zones and not by the length of the code row, since the vectors are
    // indexed by zone number.
    p.Resize(zones.count);
    const auto minutes = [&log, &moduleName](const char* key)
    {
        // The key is captured by value because the outer parameter is gone when the inner function
        // runs. The log and the module name may be references, as both outlive the whole reading.
        return [&log, &moduleName, key](double hours, int code)
        {
            // The check comes before the conversion because the range is given in hours. Applied
            // to minutes it would refuse 2000 h, which is 120000 min against a limit of 87600.
            // Small and negative hours are left to the floor in RecessionMinutes.
            CheckControlValue(
                &log, moduleName,
                std::string(key) + " of [" + moduleName + "] for subbasin " + std::to_string(code), hours,
                kRecessionHoursRange);
            return RecessionMinutes(hours);
        };
    };
    block.ReadRow(p.kelsqd, "kelsqd", minutes("kelsqd"));
    block.ReadRow(p.kelsqi, "kelsqi", minutes("kelsqi"));
    // a subbasin's value held to [lo, hi], else refused naming key, subbasin and range
    const auto within = [&](const char* key, double lo, double hi)
    {
        // The value is returned as read; this function only checks it. Key and limits are copied
        // for the same reason as in the recession function above.
        return [&log, &moduleName, key, lo, hi](double value, int code)
        {
            CheckControlValue(
                &log, moduleName,
                std::string(key) + " of [" + moduleName + "] for subbasin " + std::to_string(code), value,
                ValueRange{lo, hi});
            return value;
        };
    };
    // channel network density: scales the interflow of the soil layers, never below 0
    block.ReadRow(p.channelDensity, "channel network density",
                  within("channel network density", 0.0, kLargestChannelDensity));
    // No range is needed here, since every input ends as a finite reciprocal or 0.
    block.ReadRow(p.inverseKelsqlat, "kelsqlat",
                  [](double kelsqlat, int) { return InverseBaseflowRecession(kelsqlat); });
    // the baseflow with the water table at the surface (mm per step) and the
    // share of the snow melt that runs off directly: below 0 they take water
    // the soil and the snow do not have
    block.ReadRow(p.qbReduction, "QB-Red.Faktor", within("QB reduction factor", 0.0, kLargestQbReduction), "",
                  "\n");
    block.ReadRow(p.snowRunoffFraction, "SnowRunoff_fraction", within("snow runoff fraction", 0.0, 1.0));
    // The codes come from the zone table and not from the code row, so each zone gets its code
    // even if the row does not list it. Element 0 keeps the 0 set by Resize; codeOfZone must reach
    // index zones.count.
    for (int z = 1; z <= zones.count; ++z)
        p.code[static_cast<std::size_t>(z)] = zones.codeOfZone[static_cast<std::size_t>(z)];
    return p;
}

bool ApplyTuningLine(const std::string& line, SoilTuning& tuning)
{
    // a line naming the key anywhere; its value follows the first '=' of the line
    double* target = &tuning.maxError;
    textscan::KeyMatch m = textscan::FindKey(line, "max_error", textscan::KeyRule::KeyedLine);
    // The second key is tried only if the first is absent, so a line that names both sets
    // max_error.
    if (m.result == textscan::KeyMatch::Absent)
    {
        target = &tuning.maxIterations;
        m = textscan::FindKey(line, "max_iterations", textscan::KeyRule::KeyedLine);
    }
    // A line without either key is no error; returning true keeps ReadTuningLines from warning
    // about it.
    if (m.result == textscan::KeyMatch::Absent) return true;
    if (!m.IsFound()) return false;
    const char* begin = line.c_str() + m.valueStart;
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so an old ERANGE would make a good
    // number look bad.
    errno = 0;
    const double value = std::strtod(begin, &end);
    // Refuses text without a number, values out of range such as 1e999, and the words "inf" and
    // "nan", which strtod accepts. Text after the number is ignored. The target is written only
    // after this test, so a refused line leaves the setting untouched.
    if (end == begin || errno == ERANGE || !std::isfinite(value)) return false;
    *target = value;
    return true;
}

void ReadTuningLines(std::FILE* file, SoilTuning& tuning, DiagnosticsLog* log)
{
    if (!file) return;
    while (true)
    {
        std::string line;
        bool lineFeed = false;
        int ch;
        // The character is held in an int so that EOF stays distinct from a byte of value 255.
        while ((ch = std::fgetc(file)) != EOF)
        {
            if (ch == '\n')
            {
                lineFeed = true;
                break;
            }
            line.push_back(static_cast<char>(ch));
        }
        // At the end of the file lineFeed is still false and the collected text is dropped: a
        // closing "max_iterations=250" without a line break has no effect. An ending blank line is
        // consumed, so the next read starts after it.
        const std::size_t start = line.find_first_not_of(" \t");
        // An empty or blank line ends the section, and so does a last line
        // without its line feed (it is left unread).
        if (!lineFeed || start == std::string::npos) return;
        line.erase(0, start);
        // The line must be applied before the log is tested; in the other order a null log would
        // skip the settings altogether. The warning picks its value with the same precedence of
        // max_error, so it shows the setting that was kept.
        if (!ApplyTuningLine(line, tuning) && log)
            LogMessage(*log, "WARNING: [unsatzon_tuning]: no number in \"", line, "\"; the value stays ",
                       line.find("max_error") != std::string::npos ? tuning.maxError : tuning.maxIterations);
    }
}

int LargestLayerCount(const soil_entry* table)
{
    if (!table) return 0;
    int largest = 0;
    // The search starts from 0, so an empty table gives 0 like a null one.
    for (int i = 1; i <= table[0].code; ++i) largest = std::max(largest, table[i].layer_count);
    return largest;
}

// Filled values are no longer negative, so a second call with other heat settings keeps them and
// only rebuilds the tables with the new factor. The heat transfer switch is not consulted here.
void CompleteThermalValues(soil_entry* table, const HeatTransferSettings& heat)
{
    if (!table) return;
    for (int i = 1; i <= table[0].code; ++i)
    {
        soil_entry& s = table[i];
        for (std::vector<double>* values : {&s.DryDensity, &s.DryHeatCapacity, &s.DryThermalConduct})
        {
            // The address of the vector tells which default belongs to it, so a further vector in
            // the loop needs its own case here; otherwise it would get the conductivity.
            const double fill = values == &s.DryDensity        ? heat.rhoDrySoil
                                : values == &s.DryHeatCapacity ? heat.cDrySoil
                                                               : heat.lamDrySoil;
            // Layers count from 1, hence the extra element. Short vectors grow with the missing
            // mark, which the next loop replaces: with three layers and a default of 1500, {-1,
            // 1400} becomes {-1, 1400, -1, -1} and then {1500, 1400, 1500, 1500}. A given 0 is
            // kept, as only negative values count as missing.
            if (values->size() < static_cast<std::size_t>(s.layer_count) + 1)
                values->resize(static_cast<std::size_t>(s.layer_count) + 1, -1.0);
            for (double& v : *values)
                if (v < 0.0) v = fill;
        }
        // The logarithm is set together with the value so that the two agree. A kMin of 0 is
        // within its permitted range but has no finite logarithm, so the log field then keeps what
        // it held.
        if (s.KMinFrozenSoil < 0.0)
        {
            s.KMinFrozenSoil = heat.kMin;
            if (heat.kMin > 0.0) s.log_KMinFrozenSoil = std::log(heat.kMin);
        }
        // Comes last, when the negative marks of the entry have been replaced by the defaults.
        for (int layer = 1; layer <= s.layer_count; ++layer) s.BuildFreezingTables(layer, heat.factor);
    }
}
