// The record of a routing subbasin in the section "[routing_model]" of the
// storage content file, and its release.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "kernel/errors.h"
#include "kernel/riverlinks.h"
#include "kernel/statecheck.h"
#include "kernel/stringformat.h"
#include "kernel/textreaders.h"
#include "kernel/timeseriesfile.h"
#include "kernel/valuerange.h"
#include "routing/subbasin.h"

namespace routing
{

namespace
{
// The largest rounding residue, m3, that the release leaves in a reservoir it
// empties (V - 60 dt (V / 60 / dt) for volumes up to some 1e9 m3).
constexpr double kVolumeResidue = 1e-6;

// The largest rounding residue below 0 of a tracer concentration: a mix of
// concentrations of 0 or more.
constexpr double kConcentrationResidue = 1e-9;

// The largest concentration of a tracer in `volume` m3 of water: its mass
// there, and in as much water as a storage value may hold, stays finite.
double LargestConcentration(double volume)
{
    return std::numeric_limits<double>::max() / std::max(volume, kStorageValueLimit);
}

void WriteRegister(std::FILE* f, const std::vector<double>& r, int count)
{
    for (int p = 1; p <= count; ++p)
    {
        std::fprintf(f, "%.17g ", p < static_cast<int>(r.size()) ? r[p] : 0.0);
        if (p % 10 == 0) std::fprintf(f, "\n");
    }
}

// Per sub-channel: the storages' total outflow per slot, the flood-plain
// share and the flood plain's part of the outflow.
void WritePairs(std::FILE* f, const Channel& ch, int label, int S)
{
    for (int s = 1; s <= ch.SubChannelCount(); ++s)
    {
        for (int k = 1; k <= S; ++k) std::fprintf(f, "%.17g ", ch.Qaus(s, k));
        std::fprintf(f, " (wqtab[local tributary %d].Qaus[subchannel %d][1..%d])\n", label, s, S);
        std::fprintf(f, "%.17g (wqtab[local tributary %d].qvzuq[subchannel %d])\n", ch.qvzuq[s], label, s);
        for (int k = 1; k <= S; ++k) std::fprintf(f, "%.17g ", ch.QausFlood(s, k));
        std::fprintf(f, " (wqtab[local tributary %d].Qflood[subchannel %d][1..%d])\n", label, s, S);
    }
}

// Reader of the record, line by line as it is written: a label line holds its
// numbers and then its label; a register holds ten values to a line. A value
// is taken only from the line of its own label, so that a line added, lost or
// moved is refused where it stands instead of shifting what is read. The
// messages name the file, the line where the reading stopped, what was
// expected there and what was found.
class RecordReader
{
public:
    RecordReader(DiagnosticsLog& log, std::FILE* f, const std::string& name) : log_(log), f_(f), name_(name)
    {
    }
    // Label lines read so far in the record.
    int position = 0;
    // The next word, after blanks and line ends, as a whole integer within
    // int; `word` receives what stood there (empty at the end of the file).
    bool Int(int& v, std::string& word)
    {
        MarkNextWord();
        return textscan::ReadIntWord(f_, v, word) == textscan::NumberWord::Read;
    }
    // The next word of the current line as a whole integer within int;
    // `word` is empty where the line ends first.
    bool IntOnLine(int& v, std::string& word)
    {
        if (!WordOnLine(word)) return false;
        return textscan::IntWordValue(word, v) == textscan::NumberWord::Read;
    }
    // The next word of the current line as a number: Read, OutOfRange (not
    // finite; v holds it for the caller's message), Missing (the line ends
    // first) or NotANumber. `word` receives what stood there.
    textscan::NumberWord NumberOnLine(double& v, std::string& word)
    {
        if (!WordOnLine(word)) return textscan::NumberWord::Missing;
        const textscan::NumberWord r = textscan::FiniteWordValue(word, v);
        if (r == textscan::NumberWord::OutOfRange) v = std::strtod(word.c_str(), nullptr);
        return r;
    }
    // Moves to the first word of the next line that is not blank: a label
    // line begins there.
    void NextLine() { MarkNextWord(); }
    // Value i (from 0) of the `count` finite numbers of `what` on the current
    // line, before its label holding `label`. `anyNumber`: a number that is
    // not finite is taken too (inf, nan), for the caller's range check to
    // name it with its meaning.
    void LineValue(double& v, int i, int count, const char* what, const char* label, bool anyNumber = false)
    {
        std::string word;
        switch (NumberOnLine(v, word))
        {
            case textscan::NumberWord::Read:
                return;
            case textscan::NumberWord::OutOfRange:
                if (anyNumber) return;
                NotFinite(what, v);
            case textscan::NumberWord::Missing:
                Expected(what, position,
                         std::to_string(count) + " values before the label \"" + label + "\" on the line",
                         std::to_string(i) + " and the end of the line");
            case textscan::NumberWord::NotANumber:
                break;
        }
        Expected(what, position,
                 "value " + std::to_string(i + 1) + " of the " + std::to_string(count) +
                     " before the label \"" + label + "\"",
                 word[0] == '(' ? std::to_string(i) + " values and the label " + Quoted(word) : Quoted(word));
    }
    // A whole label line: `count` finite numbers, then the label.
    void LabelledValues(double* into, int count, const char* what, const char* label)
    {
        NextLine();
        for (int i = 0; i < count; ++i) LineValue(into[i], i, count, what, label);
        Label(label, what);
    }
    // The rest of the line, passed over, is the label: only blanks between
    // the values and it, and it holds the text.
    void Label(const char* text, const char* what)
    {
        mark_ = std::ftell(f_);
        const std::string rest = RestOfLine();
        const std::size_t start = rest.find_first_not_of(" \t\r");
        if (start != std::string::npos && rest[start] == '(' && rest.find(text, start) != std::string::npos)
            return;
        if (start != std::string::npos) mark_ += static_cast<long>(start);
        Expected(
            what, position + 1, std::string("the label \"") + text + "\" directly after the values",
            start == std::string::npos ? std::string("the end of the line") : Quoted(rest.substr(start)));
    }
    // The values of a line end with it: nothing but blanks follows them.
    void LineEnds(const char* what, const std::string& expected)
    {
        mark_ = std::ftell(f_);
        const std::string rest = RestOfLine();
        const std::size_t start = rest.find_first_not_of(" \t\r");
        if (start == std::string::npos) return;
        mark_ += static_cast<long>(start);
        Expected(what, position, expected, Quoted(rest.substr(start)));
    }
    // A delay register of `count` values within `bound` (in magnitude) from
    // the line after its header, ten to a line. `ends` false: the last line
    // goes on with the next register's header (the registers of an inflow's
    // tracers follow each other). On a line that does not hold what is due,
    // `lengthNote` tells where the register's length comes from when the
    // file's register is of another length.
    void Register(double* into, int count, bool ends, double bound, const char* what,
                  const std::string& lengthNote)
    {
        const long start = std::ftell(f_);
        for (int first = 0; first < count; first += 10)
        {
            const int n = std::min(10, count - first);
            if (first == 0) NextLine();
            for (int i = first; i < first + n; ++i)
            {
                std::string word;
                switch (NumberOnLine(into[i], word))
                {
                    case textscan::NumberWord::Read:
                        if (ValueRange{-bound, bound}.Holds(into[i])) continue;
                        Expected(what, position,
                                 "value " + std::to_string(i + 1) + " of the register within " +
                                     ValueRange{-bound, bound}.Text(),
                                 Quoted(word));
                    case textscan::NumberWord::OutOfRange:
                        NotFinite(what, into[i]);
                    case textscan::NumberWord::Missing:
                    case textscan::NumberWord::NotANumber:
                        break;
                }
                RegisterMismatch(what, start, count, lengthNote,
                                 "values " + std::to_string(first + 1) + " to " + std::to_string(first + n) +
                                     " of the register on this line, ten to a line",
                                 word.empty() ? std::to_string(i - first) + " and the end of the line"
                                              : std::to_string(i - first) + " and " + Quoted(word));
            }
            if (first + n < count || ends || n == 10)
            {
                mark_ = std::ftell(f_);
                const std::string rest = RestOfLine();
                const std::size_t at = rest.find_first_not_of(" \t\r");
                if (at == std::string::npos) continue;
                mark_ += static_cast<long>(at);
                RegisterMismatch(
                    what, start, count, lengthNote,
                    "the end of the line after value " + std::to_string(first + n) + " of the register",
                    Quoted(rest.substr(at)));
            }
        }
    }
    // True when the next line that is not blank holds the text; `mark` then
    // names that line in a message.
    bool NextLineHolds(const char* text)
    {
        const long at = std::ftell(f_);
        int c;
        long start = at;
        while ((c = std::fgetc(f_)) != EOF && (c == '\n' || c == ' ' || c == '\r' || c == '\t'))
            if (c == '\n') start = std::ftell(f_);
        std::string line;
        while (c != EOF && c != '\n')
        {
            line.push_back(static_cast<char>(c));
            c = std::fgetc(f_);
        }
        std::fseek(f_, at, SEEK_SET);
        mark_ = start;
        return line.find(text) != std::string::npos;
    }
    // True when the file ends or a section begins at the next line that is not blank.
    bool AtSectionEnd()
    {
        const long at = std::ftell(f_);
        int c;
        long start = at;
        while ((c = std::fgetc(f_)) != EOF && (c == '\n' || c == ' ' || c == '\r' || c == '\t'))
            if (c == '\n') start = std::ftell(f_);
        std::fseek(f_, at, SEEK_SET);
        mark_ = start;
        return c == EOF || c == '[';
    }
    // "error reading <what> in file <name> (position p), line L: expected
    // <expected>, found <found>".
    [[noreturn]] void Expected(const char* what, int p, const std::string& expected, const std::string& found)
    {
        ThrowFatal(log_, 71, "error reading ", what, " in file ", name_, " (position ", p, "), line ",
                   LineOfMark(), ": expected ", expected, ", found ", found);
    }
    // A record of the other layout than the file's first records: "error
    // reading <what> in file <name> (position p), line L: <why>".
    [[noreturn]] void Mismatch(const char* what, const std::string& why)
    {
        ThrowFatal(log_, 71, "error reading ", what, " in file ", name_, " (position ", position + 1,
                   "), line ", LineOfMark(), ": ", why);
    }
    // A number that is not finite would travel into every later step.
    [[noreturn]] void NotFinite(const char* what, double v)
    {
        ThrowFatal(log_, 71, "error reading ", what, " in file ", name_, " (position ", position, "): ", v,
                   " is not a finite number (line ", LineOfMark(), ")");
    }
    // A value outside lo .. hi: "error reading <what> in file <name> (position
    // p): the <quantity> <v> of <whose> is outside lo .. hi (line L)".
    void InRange(double v, double lo, double hi, const char* what, const char* quantity,
                 const std::string& whose)
    {
        const ValueRange range{lo, hi};
        if (range.Holds(v)) return;
        ThrowFatal(log_, 71, "error reading ", what, " in file ", name_, " (position ", position, "): the ",
                   quantity, " ", ExactText(v), " of ", whose, " is outside ", range.Text(), " (line ",
                   LineOfMark(), ")");
    }
    const std::string& Name() const { return name_; }
    // Line number (from 1) of the place last marked.
    long LineOfMark()
    {
        const long at = std::ftell(f_);
        std::rewind(f_);
        long line = 1;
        for (long i = 0; i < mark_; ++i)
        {
            const int c = std::fgetc(f_);
            if (c == EOF) break;
            if (c == '\n') ++line;
        }
        std::fseek(f_, at, SEEK_SET);
        return line;
    }
    // What a message shows of a text of the file: the text in quotes, cut
    // after 80 characters.
    static std::string Quoted(const std::string& text)
    {
        std::string t = text;
        while (!t.empty() && (t.back() == ' ' || t.back() == '\r' || t.back() == '\t')) t.pop_back();
        if (t.size() > 80) t = t.substr(0, 80) + "...";
        return "\"" + t + "\"";
    }
    // What a message shows of a word read where a number was due.
    static std::string FoundWord(const std::string& word)
    {
        return word.empty() ? std::string("the end of the line or file") : Quoted(word);
    }

private:
    void MarkNextWord()
    {
        int c;
        while ((c = std::fgetc(f_)) != EOF && std::isspace(c))
        {
        }
        if (c != EOF) std::ungetc(c, f_);
        mark_ = std::ftell(f_);
    }
    // The next word of the current line (blanks passed, the line end not);
    // false where the line or the file ends first.
    bool WordOnLine(std::string& word)
    {
        word.clear();
        int c;
        while ((c = std::fgetc(f_)) == ' ' || c == '\t' || c == '\r')
        {
        }
        if (c == EOF) return false;
        if (c == '\n')
        {
            std::ungetc(c, f_);
            return false;
        }
        mark_ = std::ftell(f_) - 1;
        std::size_t length = 0;
        while (c != EOF && !std::isspace(c))
        {
            if (++length > textscan::kMaxLineLength) textscan::RefuseLongLine(f_);
            if (word.size() < 1000) word.push_back(static_cast<char>(c));
            c = std::fgetc(f_);
        }
        if (c != EOF) std::ungetc(c, f_);
        return true;
    }
    // The rest of the current line, its line end passed over.
    std::string RestOfLine()
    {
        std::string line;
        int c;
        while ((c = std::fgetc(f_)) != EOF && c != '\n')
        {
            if (line.size() >= textscan::kMaxLineLength) textscan::RefuseLongLine(f_);
            line.push_back(static_cast<char>(c));
        }
        return line;
    }
    // The number of values the register from `start` holds in the file: the
    // numbers up to the next label line, less the two of a register header
    // that follows the last value on its line; -1 where the register is not
    // laid out as a run writes one (ten values to a line but the last, no
    // word that is neither a number nor a label among them).
    long RegisterLengthInFile(long start)
    {
        std::fseek(f_, start, SEEK_SET);
        long total = 0;
        bool lastLine = false;  // a line of fewer than ten values came
        std::string line;
        while (textscan::ReadLine(f_, line))
        {
            if (line.find_first_not_of(" \t\r") == std::string::npos)
            {
                if (total > 0) lastLine = true;  // a register ends with its line
                continue;
            }
            if (lastLine && line.find('(') == std::string::npos) return -1;
            std::size_t pos = 0;
            std::string word;
            long numbers = 0;
            bool label = false;
            while (textscan::ScanWord(line, pos, word))
            {
                double v = 0.0;
                if (word[0] == '(')
                {
                    label = true;
                    break;
                }
                if (textscan::FiniteWordValue(word, v) == textscan::NumberWord::NotANumber) return -1;
                ++numbers;
            }
            if (!label)
            {
                if (numbers > 10) return -1;
                lastLine = numbers < 10;
                total += numbers;
                continue;
            }
            if (line.find("(tracer/flow index") != std::string::npos && numbers >= 2)
            {
                if (lastLine && numbers > 2) return -1;
                total += numbers - 2;
            }
            break;
        }
        return total;
    }
    // A register line that does not hold what is due: a register of another
    // length than this run's, or a line of it moved, cut or lengthened.
    [[noreturn]] void RegisterMismatch(const char* what, long start, int count, const std::string& lengthNote,
                                       const std::string& expected, const std::string& found)
    {
        const long line = LineOfMark();
        const long at = std::ftell(f_);
        const long length = RegisterLengthInFile(start);
        std::fseek(f_, at, SEEK_SET);
        if (length >= 0 && length != count)
            ThrowFatal(log_, 71, "error reading ", what, " in file ", name_, " (position ", position,
                       "), line ", line, ": expected a register of ", count, " values, found one of ", length,
                       " (", lengthNote, ")");
        ThrowFatal(log_, 71, "error reading ", what, " in file ", name_, " (position ", position, "), line ",
                   line, ": expected ", expected, ", found ", found);
    }
    DiagnosticsLog& log_;
    std::FILE* f_;
    std::string name_;
    long mark_ = 0;
};

// The subbasin code of zone index z (0 for none).
int ZoneCodeOf(const RoutingArrays& a, int z)
{
    for (std::size_t code = 0; code < a.codeToIndex.size(); ++code)
        if (a.codeToIndex[code] == z) return static_cast<int>(code);
    return 0;
}

// A slot of the routing arrays in the file's terms: "tributary index 2
// (subbasin 11)" or "external inflow slot 4 (inflow 1)".
std::string SlotText(const RoutingArrays& a, int slot)
{
    if (slot > a.zones)
        return "external inflow slot " + std::to_string(slot) + " (inflow " + std::to_string(slot - a.zones) +
               ")";
    return "tributary index " + std::to_string(slot) + " (subbasin " + std::to_string(ZoneCodeOf(a, slot)) +
           ")";
}

// Whether a part is written where the file's first records tell; the first
// record that has the part decides for the file.
bool SameLayout(RecordLayout::Part& decided, bool written)
{
    const RecordLayout::Part part = written ? RecordLayout::Part::kWritten : RecordLayout::Part::kAbsent;
    if (decided == RecordLayout::Part::kUnknown) decided = part;
    return decided == part;
}
// The riverflow pairs of zone z after a channel's storages. They are there
// when the file was written with a table (a run with groundwater); a file
// without them leaves the river records as the set-up filled them, and pairs
// this run has no table (null `riverflow`) for are read past.
void ReadRiverflowPairs(RecordReader& in, RecordLayout::Part& layout, riverflow_table* riverflow, int z,
                        int T, StateReadNotes& notes)
{
    constexpr const char* kWhat = "riverflow table values";
    const bool written = in.NextLineHolds("(riverflow_table[");
    if (!SameLayout(layout, written))
        in.Mismatch(kWhat, written ? "riverflow table values in a file whose first channels have none: the "
                                     "record fits neither layout"
                                   : "no riverflow table values in a file whose first channels have "
                                     "them: the record fits neither layout");
    if (!written)
    {
        notes.riverflowMissing |= riverflow != nullptr;
        return;
    }
    notes.riverflowSkipped |= riverflow == nullptr;
    riverflow_table skipped{};
    riverflow_table& rec = riverflow != nullptr ? riverflow[z] : skipped;
    in.LabelledValues(rec.flow_mm, T + 1, kWhat, ".flow_mm[");
    constexpr const char* kPair = ".flowm3s/speed";
    in.NextLine();
    in.LineValue(rec.flowm3s, 0, 2, kWhat, kPair);
    in.LineValue(rec.speed, 1, 2, kWhat, kPair);
    // the velocity of a row of the channel's water-level/discharge table
    if (!(rec.speed >= 0.0))
        in.Expected(kWhat, in.position + 1,
                    "the flow velocity of riverflow_table[" + std::to_string(z) +
                        "], 0 m/s or more as the channel's water-level/discharge table gives it",
                    ExactText(rec.speed) + " m/s");
    in.Label(kPair, kWhat);
    in.position += 2;
}

// The storages of each sub-channel of `ch` over S sub-steps: their outflow,
// the flood-plain share and the flood plain's part of the outflow. A record
// of an earlier version holds only the total outflow of the storages; the
// file's first channel storages tell which, and every later one must be alike.
void ReadChannelPairs(RecordReader& in, RecordLayout& file, Channel& ch, int S)
{
    constexpr const char* kWhat = "channel storages";
    constexpr const char* kOutflows = ".Qaus[subchannel";
    constexpr const char* kFlood = ".Qflood[subchannel";
    for (int s = 1; s <= ch.SubChannelCount(); ++s)
    {
        const std::string whose = "sub-channel " + std::to_string(s);
        // the storages' outflows are water (mm per step), the share a part of it
        in.NextLine();
        for (int k = 1; k <= S; ++k)
        {
            in.LineValue(ch.Qaus(s, k), k - 1, S, kWhat, kOutflows);
            in.InRange(ch.Qaus(s, k), 0.0, kStorageValueLimit, kWhat, "outflow", whose);
        }
        in.Label(kOutflows, kWhat);
        in.NextLine();
        in.LineValue(ch.qvzuq[s], 0, 1, kWhat, ".qvzuq[subchannel");
        in.InRange(ch.qvzuq[s], 0.0, 1.0, kWhat, "flood-plain share", whose);
        in.Label(".qvzuq[subchannel", kWhat);
        in.position += 2;
        const bool flood = in.NextLineHolds(kFlood);
        if (!SameLayout(file.flood, flood))
            in.Mismatch(kWhat, flood ? "a flood-plain part of the storages in a file whose first channel "
                                       "storages have none (earlier format): the record fits neither "
                                       "format"
                                     : "no flood-plain part of the storages of sub-channel " +
                                           std::to_string(s) +
                                           " in a file whose first channel storages have it: the "
                                           "record fits neither format");
        if (flood)
        {
            // the flood plain's part of the outflow of both storages
            in.NextLine();
            for (int k = 1; k <= S; ++k)
            {
                in.LineValue(ch.QausFlood(s, k), k - 1, S, kWhat, kFlood);
                in.InRange(ch.QausFlood(s, k), 0.0, ch.Qaus(s, k), kWhat, "flood-plain outflow", whose);
            }
            in.Label(kFlood, kWhat);
            ++in.position;
        }
        else  // split by the share the outflow last had
            for (int k = 1; k <= S; ++k) ch.QausFlood(s, k) = ch.qvzuq[s] * ch.Qaus(s, k);
    }
}

// The header "tr slot (label)" of a register of routing array `a` and the
// register of `ch` that follows it; S sub-steps of a step of dt min.
void ReadRegister(RecordReader& in, RoutingArrays& a, int S, double dt, int tr, int slot, const Channel& ch,
                  const char* label, bool ends)
{
    const std::string slotText = SlotText(a, slot);
    std::string word;
    int t = 0, z = 0;
    if (!in.Int(t, word) || t != tr)
        in.Expected("tracer code", in.position + 1,
                    "the tracer/flow index " + std::to_string(tr) + " of " + slotText,
                    RecordReader::FoundWord(word));
    if (!in.IntOnLine(z, word) || z != slot)
        in.Expected("tributary index", in.position + 1,
                    std::to_string(slot) + ", the " + slotText + ", after the tracer/flow index " +
                        std::to_string(tr),
                    RecordReader::FoundWord(word));
    in.Label(label, "tributary index");
    ++in.position;
    const int count = ch.table.registerLength + S;
    int largestDelay = 0;
    for (int d : ch.table.delay) largestDelay = std::max(largestDelay, d);
    const std::string note =
        "a register's length follows the time step and the channel's water-level/discharge table: with "
        "the time step of " +
        ExactText(dt) + " min, this run's register of tracer/flow index " + std::to_string(tr) + " of " +
        slotText + " holds (" + std::to_string(S) + " sub-steps + the largest delay of " +
        std::to_string(largestDelay) + ") x " + std::to_string(ch.SubChannelCount()) + " sub-channels + " +
        std::to_string(S) +
        " values; a file written with another time step, sub-step count or channel "
        "table does not fit this run";
    std::vector<double>& r = a.registers[tr][slot];
    if (r.size() < static_cast<std::size_t>(count) + 1) r.assign(count + 1, 0.0);
    // water in mm per step, as much as a storage may hold; below 0 where
    // the river took more than the channel's inflow of the step, or an
    // inflow table gave less than nothing. The concentrations are mixes
    // of those and only finite.
    const double bound = tr == 0 ? kStorageValueLimit : std::numeric_limits<double>::max();
    in.Register(r.data() + 1, count, ends, bound, "register values", note);
}
}  // namespace

void routingclass::WriteSubbasinState(std::FILE* f) const
{
    const RoutingArrays& a = *arrays_;
    const int S = a.subSteps;
    std::fprintf(f, "%d (routing subbasin with tributaries", code_);
    for (int c = 1; c <= counts_.nOL; ++c) std::fprintf(f, " %d", channels_.ChannelZone(c));
    std::fprintf(f, "\n");
    ForEachChannelZone(
        [&](int z, int c)
        {
            const Channel& ch = channels_.GetChannel(c);
            for (int tr = 0; tr <= T_; ++tr)
            {
                std::fprintf(f, "%d %d (tracer/flow index and tributary subbasin)\n", tr, z);
                WriteRegister(f, a.registers[tr][z], ch.table.registerLength + S);
                std::fprintf(f, "\n");
            }
            WritePairs(f, ch, c, S);
            if (riverflow_ != nullptr)
            {
                for (int tr = 0; tr <= T_; ++tr) std::fprintf(f, "%.17g ", riverflow_[z].flow_mm[tr]);
                std::fprintf(f, "(riverflow_table[%d].flow_mm[%d])\n", z, T_ + 1);
                std::fprintf(f, "%.17g %.17g (riverflow_table[%d].flowm3s/speed\n", riverflow_[z].flowm3s,
                             riverflow_[z].speed, z);
            }
        });
    for (int i = 1; i <= counts_.nZL; ++i)
    {
        const int slot = a.zones + inflowNumber_[i];
        const Channel& own = channels_.GetChannel(counts_.nOL + counts_.nSumTrib + i);
        for (int tr = 0; tr <= T_; ++tr)
        {
            std::fprintf(f, "%d %d (tracer/flow index and external inflow)\n", tr, slot);
            WriteRegister(f, a.registers[tr][slot], own.table.registerLength + S);
        }
        std::fprintf(f, "\n");
        WritePairs(f, own, counts_.nOL + counts_.nSumTrib + i, S);
    }
    std::fprintf(f, "%d (number of reservoirs)\n", counts_.nSP);
    for (int p = 1; p <= counts_.nSP; ++p)
    {
        for (int tr = 0; tr <= T_; ++tr) std::fprintf(f, "%.17g ", reservoirs_[p].state[tr]);
        std::fprintf(f, " (reservoir %d)\n", p);
    }
    std::fprintf(f, "\n\n");
}

StateReadNotes routingclass::ReadSubbasinState(std::FILE* f, const std::string& name, RecordLayout* layout)
{
    StateReadNotes notes;
    RoutingArrays& a = *arrays_;
    const int S = a.subSteps;
    RecordReader in(*log_, f, name);
    RecordLayout alone;  // the record decides for itself
    RecordLayout& file = layout != nullptr ? *layout : alone;
    int code = 0;
    std::string word;
    if (!in.Int(code, word) || code != code_)
        in.Expected("subbasin code", 1,
                    "the record of subbasin " + std::to_string(code_) + " (the routing descriptions' order)",
                    RecordReader::FoundWord(word));
    in.position = 0;
    in.Label("(routing subbasin with tributaries", "subbasin code");
    in.position = 1;
    ForEachChannelZone(
        [&](int z, int c)
        {
            Channel& ch = channels_.GetChannel(c);
            for (int tr = 0; tr <= T_; ++tr)
                ReadRegister(in, a, S, dt_, tr, z, ch, "(tracer/flow index and tributary subbasin)", true);
            ReadChannelPairs(in, file, ch, S);
            ReadRiverflowPairs(in, file.riverflow, riverflow_, z, T_, notes);
        });
    for (int i = 1; i <= counts_.nZL; ++i)
    {
        const int slot = a.zones + inflowNumber_[i];
        const Channel& own = channels_.GetChannel(counts_.nOL + counts_.nSumTrib + i);
        // the registers of the tracers follow each other without a line end
        for (int tr = 0; tr <= T_; ++tr)
            ReadRegister(in, a, S, dt_, tr, slot, own, "(tracer/flow index and external inflow)", tr == T_);
        // an earlier record holds here the storages of the subbasin's channel number i, and the
        // inflow's channel keeps its steady start (the two are one channel in a subbasin without
        // OL and SUMTRIB channels, where the format may still be unknown)
        const int c = file.flood == RecordLayout::Part::kAbsent ? i : counts_.nOL + counts_.nSumTrib + i;
        ReadChannelPairs(in, file, channels_.GetChannel(c), S);
    }
    int count = 0;
    if (!in.Int(count, word) || count != counts_.nSP)
        in.Expected("reservoir code", in.position + 1,
                    "the reservoir count " + std::to_string(counts_.nSP) + " of subbasin " +
                        std::to_string(code_) + " before the label \"(number of reservoirs)\"",
                    RecordReader::FoundWord(word));
    in.Label("(number of reservoirs)", "reservoir code");
    for (int p = 1; p <= counts_.nSP; ++p)
    {
        constexpr const char* kWhat = "reservoir code";
        const std::string label = "(reservoir " + std::to_string(p) + ")";
        // a reservoir holds a finite volume of 0 m3 or more (a reservoir
        // emptied by its release keeps a rounding residue of either sign),
        // up to the largest volume of a water body, as V0 is held; above its
        // table a reservoir passes its inflow and a capped release lets it
        // fill, so a volume above the table is taken with a WARNING
        double& volume = reservoirs_[p].state[0];
        in.NextLine();
        const textscan::NumberWord read = in.NumberOnLine(volume, word);
        // a volume that is not finite is refused below with the reservoir named
        if (read == textscan::NumberWord::Missing || read == textscan::NumberWord::NotANumber)
            in.Expected(kWhat, in.position,
                        "the stored volume of reservoir " + std::to_string(p) + " (m3), the first of " +
                            std::to_string(T_ + 1) + " values before the label \"" + label + "\"",
                        RecordReader::FoundWord(word));
        if (!(volume >= -kVolumeResidue && volume <= reservoirs_[p].LargestStartVolume()))
            ThrowFatal(*log_, 71, "error reading the stored volume of reservoir ", p, " of subbasin ", code_,
                       " in file ", in.Name(), ": ", volume, " m3 is not a finite volume of 0 .. ",
                       ExactText(reservoirs_[p].LargestStartVolume()), " m3",
                       reservoirs_[p].LargestStartVolumeText(), " (line ", in.LineOfMark(), ")");
        if (reservoirs_[p].AboveCapacity(volume))
            reservoirs_[p].WarnAboveCapacity("the stored volume of reservoir " + std::to_string(p) +
                                                 " of subbasin " + std::to_string(code_) + " in file " +
                                                 in.Name(),
                                             volume);
        // the concentrations: mixes of what flowed in, never below 0 but for
        // rounding, and with a mass in the reservoir's water that stays a number
        const double largest = LargestConcentration(volume);
        for (int tr = 1; tr <= T_; ++tr)
        {
            double& c = reservoirs_[p].state[tr];
            in.LineValue(c, tr, T_ + 1, kWhat, label.c_str(), true);
            const ValueRange range{-kConcentrationResidue, largest};
            if (!range.Holds(c))
                ThrowFatal(
                    *log_, 71, "error reading the stored concentration of tracer ", tr, " of reservoir ", p,
                    " of subbasin ", code_, " in file ", in.Name(), ": ", ExactText(c),
                    std::isfinite(c) ? "" : " (not a finite number)", " is outside ", range.Text(),
                    " (no run writes a concentration below 0, nor one whose mass in the stored ", volume,
                    " m3, or in ", kStorageValueLimit, " m3, overflows) at line ", in.LineOfMark());
        }
        in.Label(label.c_str(), kWhat);
        // a lake's water stands on its cells: the stored volume and
        // concentrations, not the ponding grid read at set-up, are the lake's
        reservoirs_[p].DistributeLakeWater(reservoirs_[p].state[0]);
    }
    notes.totalOnly = file.flood == RecordLayout::Part::kAbsent;
    return notes;
}

void WriteIrrigationSupply(std::FILE* f, const IrrigationSupply& supply)
{
    const int T = static_cast<int>(supply.channels.size()) - 1;
    const int Z = T >= 0 ? static_cast<int>(supply.channels[0].size()) - 1 : 0;
    std::fprintf(f, "%d %d (irrigation supply of the last step: zones and tracers)\n", Z, T);
    for (int tr = 0; tr <= T; ++tr)
    {
        for (int z = 1; z <= Z; ++z) std::fprintf(f, "%.17g ", supply.channels[tr][z]);
        std::fprintf(f, "(maxirrig[%d][1..%d])\n", tr, Z);
        for (int z = 1; z <= Z; ++z) std::fprintf(f, "%.17g ", supply.reservoirs[tr][z]);
        std::fprintf(f, "(maxirrigFromReservoirs[%d][1..%d])\n", tr, Z);
    }
}

bool ReadIrrigationSupply(DiagnosticsLog& log, std::FILE* f, const std::string& name,
                          IrrigationSupply& supply, const std::vector<double>& reservoirOffer,
                          const std::vector<int>& zoneCodes)
{
    RecordReader in(log, f, name);
    if (!in.NextLineHolds("(irrigation supply")) return false;
    const int T = static_cast<int>(supply.channels.size()) - 1;
    const int Z = T >= 0 ? static_cast<int>(supply.channels[0].size()) - 1 : 0;
    constexpr const char* kWhat = "irrigation supply";
    // the zone of value z in the file's terms: its subbasin code where known
    const auto zoneText = [&](int z)
    {
        const std::string code = z < static_cast<int>(zoneCodes.size()) && zoneCodes[z] > 0
                                     ? "subbasin " + std::to_string(zoneCodes[z])
                                     : "zone " + std::to_string(z);
        return code + " (value " + std::to_string(z) + " of the line)";
    };
    int zones = 0, tracers = 0;
    std::string zoneWord, tracerWord;
    const bool zonesRead = in.Int(zones, zoneWord);
    const bool tracersRead = zonesRead && in.IntOnLine(tracers, tracerWord);
    if (!tracersRead || zones != Z || tracers != T)
        in.Expected(kWhat, 1,
                    "\"" + std::to_string(Z) + " " + std::to_string(T) + "\", this run's " +
                        std::to_string(Z) + " zones (subbasins) and " + std::to_string(T) +
                        " tracers, before the label "
                        "\"(irrigation supply\"",
                    !zonesRead
                        ? RecordReader::FoundWord(zoneWord)
                        : RecordReader::Quoted(zoneWord + (tracerWord.empty() ? "" : " " + tracerWord)));
    in.position = 0;
    in.Label("(irrigation supply", kWhat);
    in.position = 1;
    const double largest = LargestConcentration(0.0);
    for (int tr = 0; tr <= T; ++tr)
        for (std::vector<double>* row : {&supply.channels[tr], &supply.reservoirs[tr]})
        {
            const std::string label =
                (row == &supply.channels[tr] ? "(maxirrig[" : "(maxirrigFromReservoirs[") +
                std::to_string(tr) + "][1.." + std::to_string(Z) + "])";
            // the reservoirs offer at most the whole stored volume of the
            // zone's last reservoir in one step, as the run wrote it from
            // that volume (a volume emptied to a rounding residue below 0
            // offers as little)
            const bool offers = tr == 0 && row == &supply.reservoirs[0] && !reservoirOffer.empty();
            ++in.position;
            in.NextLine();
            for (int z = 1; z <= Z; ++z)
            {
                double& v = (*row)[z];
                in.LineValue(v, z - 1, Z, kWhat, label.c_str());
                // the water is mm over a zone; the tracers are concentrations
                const ValueRange concentrations{-kConcentrationResidue, largest};
                if (tr > 0 && !concentrations.Holds(v))
                    ThrowFatal(log, 71, "error reading ", kWhat, " in file ", name, " (position ",
                               in.position, "), line ", in.LineOfMark(), ": the concentration ", ExactText(v),
                               " of tracer ", tr, " in ", zoneText(z), " is outside ", concentrations.Text());
                if (!offers) continue;
                const double bound = z < static_cast<int>(reservoirOffer.size()) ? reservoirOffer[z] : 0.0;
                const ValueRange offer{std::min(0.0, bound), std::max(0.0, bound), false, false, "mm"};
                if (!offer.Holds(v))
                    ThrowFatal(log, 71, "error reading ", kWhat, " in file ", name, " (position ",
                               in.position, "), line ", in.LineOfMark(), ": the water ", ExactText(v),
                               " mm the reservoirs offer to irrigation in ", zoneText(z), " is outside ",
                               offer.Text(),
                               " (no run offers more than the stored volume of the subbasin's last "
                               "reservoir gives in one step, nor less than 0)");
            }
            in.Label(label.c_str(), kWhat);
        }
    return true;
}

void ExpectSectionEnd(DiagnosticsLog& log, std::FILE* f, const std::string& name)
{
    RecordReader in(log, f, name);
    if (in.AtSectionEnd()) return;
    std::string found;
    in.NextLine();
    textscan::ReadLine(f, found);
    ThrowFatal(log, 71, "error reading the section [routing_model] in file ", name, ": line ",
               in.LineOfMark(),
               " holds neither the irrigation supply nor the end of the section (the records of the "
               "subbasins end before it): expected the irrigation supply, a line \"[...]\" or the end of "
               "the file, found ",
               RecordReader::Quoted(found));
}

void routingclass::Release()
{
    LogMessage(*log_, " free memory TG ", code_);
    for (auto& t : inflowTable_) t.reset();
    abstractions_.clear();
    reservoirs_.clear();
}

}  // namespace routing
