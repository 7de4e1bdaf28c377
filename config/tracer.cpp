// Tracer table: the solutes transported with the water ("[substance_transport]").
//
// The section holds the number of tracers (at most 9) and one line per
// tracer, for example
//     Chloride non_radioactive non_evaporating min_conc = 0 max_conc = 100 mg/l
//              soilini = 0 gwini = 5 statcode = 0 gridcode = 0 path = ./ statext = .stat gridext = .grd
// (all on one line). The key words may stand in any order.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/defltuzr.h"
#include "kernel/stringformat.h"
#include "kernel/teilmod.h"
#include "kernel/textreaders.h"
#include "kernel/valuerange.h"

namespace
{
using textscan::IsBlank;
using textscan::ScanDouble;
using textscan::ScanWord;

bool Contains(const std::string& text, const char* key) { return text.find(key) != std::string::npos; }

// Position after the first '=' that follows the key word; npos when the key
// is absent or no '=' follows it.
std::size_t AfterEquals(const std::string& text, const char* key)
{
    return textscan::ValueAfterKey(text, key);
}

}  // namespace

tracer_ini_class::tracer_ini_class(int& errorOut, DiagnosticsLog* logSink, const CommonSetup& setup,
                                   int& count, tracer_info*& table)
    : modelobject(logSink, setup)
{
    errorOut = 0;
    count = 0;
    table = nullptr;
    moduleName = "tracer_ini";
    try
    {
        ReadTracerSection();
        count = tracerCount;
        table = tracerCount > 0 ? tracers.data() : nullptr;
    }
    catch (const ModelError& e)
    {
        errorOut = e.code;
    }
    catch (...)
    {
        errorOut = kNonIntegerExceptionCode;
    }
    if (errorOut != 0)
    {
        // A table that failed to read is not handed out.
        CloseControlFile();
        tracerCount = 0;
        tracers.clear();
        count = 0;
        table = nullptr;
    }
}

void tracer_ini_class::Release()
{
    tracers.clear();
    tracers.shrink_to_fit();
    tracerCount = 0;
    modelobject::Release();
}

void tracer_ini_class::ReadTracerSection()
{
    if (!OpenControlFile()) ThrowFatal(*log, 28, "error opening ", Setup().controlFile);

    // [substance_transport] number of tracers, then one line per tracer; required
    SeekSection("[substance_transport]", true);
    int n = 0;
    ReadControlValue(controlFile, "%i", &n, " number of tracers in ", restBuffer);
    if (n > kMaxTracers)
    {
        ThrowFatal(*log, 58,
                   "not more than 9 tracer species are allowed at one time (they need a very lot of "
                   "memory!)");
    }
    tracerCount = n > 0 ? n : 0;

    if (tracerCount > 0)
    {
        tracers.assign(static_cast<std::size_t>(tracerCount) + 1, tracer_info());
        std::string line;
        for (int i = 1; i <= tracerCount; ++i)
        {
            LogMessage(*log, "reading parameters for tracer ", i, " ...");
            if (!textscan::ReadLine(controlFile, line))
            {
                ThrowFatal(*log, 56, "error reading parameters for tracer ", i,
                           ":\nthe control file ends before the line of this tracer\n(may be, the number "
                           "of tracers (",
                           tracerCount, ") is wrong?");
            }
            ReadTracerLine(i, line);
            LogMessage(*log, "done.");
        }
    }

    std::FILE* f = controlFile;
    controlFile = nullptr;
    if (std::fclose(f) != 0) ThrowFatal(*log, 11, "error closing ", Setup().controlFile);
}

namespace
{
// The tracer's name: the first three characters of the first word of its
// line, '_'-padded, lower case.
std::string TracerNameOf(const std::string& line)
{
    std::size_t pos = 0;
    std::string word;
    ScanWord(line, pos, word);
    std::string name = word.substr(0, 3);
    name.resize(3, '_');
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// radioactive / non_radioactive; a radioactive tracer needs "half_time = <days> d".
void ReadDecay(DiagnosticsLog& log, const std::string& line, int i, int tracerCount, tracer_info& t)
{
    if (!Contains(line, "radioactive"))
    {
        ThrowFatal(log, 56, "error reading parameters for tracer ", i, ":\n need a key word \"",
                   "radioactive", "\" or \"", "non_radioactive", "\"\n(may be, the number of tracers (",
                   tracerCount, ") is wrong?\n");
    }
    if (Contains(line, "non_radioactive"))
    {
        t.radioactive = 0;
        t.half_time = -9999.0;
    }
    else
    {
        t.radioactive = 1;
        if (!Contains(line, "half_time"))
        {
            ThrowFatal(log, 56, "error in tracer_info_table tracer ", i, ": need a \"", "half_time",
                       " = xxxx d\" sequence!");
        }
        std::size_t at = AfterEquals(line, "half_time");
        if (at == std::string::npos)
        {
            ThrowFatal(log, 56, "error reading half_time for tracer ", i, ": no \"", "half_time",
                       " =\" found!");
        }
        std::string measure;
        if (!ScanDouble(line, at, t.half_time) || !ScanWord(line, at, measure))
            ThrowFatal(log, 56, "error reading ", "half_time", " for tracer ", i);
        if (measure != "d")
        {
            ThrowFatal(log, 56, "error reading ", "half_time", " for tracer ", i,
                       ": no \"d\" for measure found!");
        }
        if (t.half_time < 0.0)
        {
            ThrowFatal(log, 56, "error in ", "half_time", " for tracer ", i, ": must be greater than 0!");
        }
    }
}

// The concentration limits and the initial concentrations in the soil and
// in groundwater.
void ReadConcentrations(DiagnosticsLog& log, const std::string& line, int i, tracer_info& t)
{
    auto requireKey = [&](const char* key)
    {
        if (!Contains(line, key))
        {
            ThrowFatal(log, 56, "error reading parameters for tracer ", i, ":\nneed a key word \"", key,
                       " = xxxx\"");
        }
    };
    auto requireEquals = [&](const char* key)
    {
        std::size_t at = AfterEquals(line, key);
        if (at == std::string::npos)
            ThrowFatal(log, 56, "error reading ", key, " for tracer ", i, ": no \"", key, " =\" found!");
        return at;
    };

    // min_conc = x: lower concentration limit
    requireKey("min_conc");
    std::size_t at = requireEquals("min_conc");
    if (!ScanDouble(line, at, t.min_conc))
        ThrowFatal(log, 56, "error reading ", "min_conc", " for tracer ", i);

    // max_conc = x [mg/l | g/l | kg/kg]: upper concentration limit; without a measure kg/kg
    requireKey("max_conc");
    at = AfterEquals(line, "max_conc");
    if (at == std::string::npos)
    {
        ThrowFatal(log, 56, "error reading max_conc for tracer ", i, ": no \"", "max_conc", " =\" found!");
    }
    std::string measure;
    if (!ScanDouble(line, at, t.max_conc) || !ScanWord(line, at, measure)) measure = "kg/kg";
    if (measure != "mg/l" && measure != "g/l" && measure != "kg/kg" && measure != "Kg/Kg")
    {
        ThrowFatal(
            log, 56, "error reading max_conc for tracer ", i,
            ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread here: ", measure);
    }
    // the cap on the concentration of the water that leaves a store: below 0
    // the water would carry negative masses out and leave more behind
    if (!(t.max_conc >= 0.0))
        ThrowFatal(log, 56, "error reading max_conc for tracer ", i, ": ", ExactText(t.max_conc),
                   " is not a concentration of 0 or more");

    // soilini = x, gwini = x: initial concentrations in the soil and in groundwater
    for (const char* key : {"soilini", "gwini"})
    {
        requireKey(key);
        at = requireEquals(key);
        double& target = std::strcmp(key, "soilini") == 0 ? t.soilini : t.gwini;
        if (!ScanDouble(line, at, target)) ThrowFatal(log, 56, "error reading ", key, " for tracer ", i, "!");
        // a concentration the stores of the soil and groundwater can hold
        constexpr ValueRange kConcentrations{0.0, kMaxTracerConcentration};
        if (!kConcentrations.Holds(target))
            ThrowFatal(log, 56, "error reading ", key, " for tracer ", i, ": ", target, " is outside ",
                       kConcentrations.Text());
    }
}

// The statistics and write codes and the names of the tracer's output.
void ReadOutputNames(DiagnosticsLog& log, const std::string& line, int i, tracer_info& t)
{
    // Position after "key =" (written just so) in the line.
    auto requireKeyEquals = [&](const char* key)
    {
        const std::string pattern = std::string(key) + " =";
        const std::size_t keyAt = line.find(pattern);
        if (keyAt == std::string::npos)
        {
            ThrowFatal(log, 56, "error reading ", key, " for tracer ", i, ":\nneed a key word \"", key,
                       " = xxxx\"");
        }
        return keyAt + pattern.size();
    };

    // "statcode = n", "gridcode = n": statistics and write codes of the tracer's output
    for (const char* key : {"statcode", "gridcode"})
    {
        std::size_t valueAt = requireKeyEquals(key);
        int& target = std::strcmp(key, "statcode") == 0 ? t.statcode : t.gridcode;
        // a whole number ("2001.0" is 2001); "0x7D1" or "2001.5" is no code
        const textscan::IntegerScan code = textscan::ScanInteger(line, valueAt, INT_MIN, INT_MAX);
        if (code.result == textscan::IntegerWord::Missing || code.result == textscan::IntegerWord::NotANumber)
            ThrowFatal(log, 56, "error reading ", key, " for tracer ", i, "!");
        if (code.result != textscan::IntegerWord::Read)
            ThrowFatal(log, 56, "error reading ", key, " for tracer ", i, ": ", code.Word(line),
                       " is not a whole number within int");
        target = static_cast<int>(code.value);
    }

    // "path = dir", "statext = ext", "gridext = ext": where and under which names the tracer's output goes
    for (const char* key : {"path", "statext", "gridext"})
    {
        std::size_t valueAt = requireKeyEquals(key);
        std::string& target = std::strcmp(key, "path") == 0      ? t.path
                              : std::strcmp(key, "statext") == 0 ? t.statext
                                                                 : t.gridext;
        if (!ScanWord(line, valueAt, target))
            ThrowFatal(log, 56, "error reading ", key, " for tracer ", i, "!");
    }
}
}  // namespace

void tracer_ini_class::ReadTracerLine(int i, const std::string& line)
{
    tracer_info& t = tracers[i];

    const std::string name = TracerNameOf(line);
    for (int k = 1; k < i; ++k)
    {
        if (tracers[k].name == name)
        {
            ThrowFatal(*log, 59, "\n----------- ERROR in substance_transport ---------\n\nsubstance #", i,
                       " and substance #", k, " have the same\nfirst 3 chars (lowercase) in its name (", name,
                       " <-> ", tracers[k].name, ")\n\n--------------------------------------------------\n");
        }
    }
    t.name = name;

    ReadDecay(*log, line, i, tracerCount, t);

    // evaporating / non_evaporating
    if (!Contains(line, "evaporating"))
    {
        ThrowFatal(*log, 56, "error reading parameters for tracer ", i, ":\n need a key word \"",
                   "evaporating", "\" or \"", "non_evaporating", "\"\n(may be, the number of tracers (",
                   tracerCount, ") is wrong?");
    }
    t.evaporating = Contains(line, "non_evaporating") ? 0 : 1;

    ReadConcentrations(*log, line, i, t);
    ReadOutputNames(*log, line, i, t);
}

void CopyTracerSettings(const tracer_info* table, int count, std::vector<TracerSettings>& out)
{
    out.assign(count > 0 ? static_cast<std::size_t>(count) + 1 : 1, TracerSettings());
    for (int i = 1; table && i <= count; ++i)
    {
        const tracer_info& t = table[i];
        TracerSettings& s = out[static_cast<std::size_t>(i)];
        s.name = t.name;
        s.radioactive = t.radioactive;
        s.evaporating = t.evaporating;
        s.minConcentration = t.min_conc;
        s.maxConcentration = t.max_conc;
        s.halfLife = t.half_time;
        s.groundwaterInitial = t.gwini;
        s.soilInitial = t.soilini;
        s.path = t.path;
        s.statisticsExtension = t.statext;
        s.gridExtension = t.gridext;
        s.statisticsCode = t.statcode;
        s.gridCode = t.gridcode;
    }
}
