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

// Reader of the record: numbers, then the rest of a label line. Its messages
// name the line of the file where the reading stopped.
class RecordReader
{
public:
    RecordReader(DiagnosticsLog& log, std::FILE* f, const std::string& name) : log_(log), f_(f), name_(name)
    {
    }
    int position = 0;
    // The next word as a whole integer within int.
    bool Int(int& v)
    {
        MarkNextWord();
        std::string word;
        return textscan::ReadIntWord(f_, v, word) == textscan::NumberWord::Read;
    }
    // The next word as a whole number; one that is not finite is read as
    // well, for the caller's message.
    bool Real(double& v)
    {
        MarkNextWord();
        std::string word;
        const textscan::NumberWord r = textscan::ReadFiniteWord(f_, v, word);
        if (r == textscan::NumberWord::OutOfRange) v = std::strtod(word.c_str(), nullptr);
        return r == textscan::NumberWord::Read || r == textscan::NumberWord::OutOfRange;
    }
    // Skips the rest of a label line, which must hold the text.
    void Label(const char* text, const char* what)
    {
        mark_ = std::ftell(f_);
        std::string line;
        int c;
        while ((c = std::fgetc(f_)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        if (line.find(text) == std::string::npos) Fail(what, position + 1);
    }
    // The values of a line end with it: nothing but blanks follows them.
    void LineEnds(const char* what)
    {
        mark_ = std::ftell(f_);
        int c;
        while ((c = std::fgetc(f_)) != EOF && c != '\n')
            if (c != ' ' && c != '\t' && c != '\r') Fail(what, position);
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
    [[noreturn]] void Fail(const char* what, int p)
    {
        ThrowFatal(log_, 71, "error reading ", what, " in file ", name_, " (position ", p, "), line ",
                   LineOfMark());
    }
    // A record of the other layout than the file's first records: "error
    // reading <what> in file <name> (position p), line L: <why>".
    [[noreturn]] void Mismatch(const char* what, const std::string& why)
    {
        ThrowFatal(log_, 71, "error reading ", what, " in file ", name_, " (position ", position + 1,
                   "), line ", LineOfMark(), ": ", why);
    }
    // A number that is not finite would travel into every later step.
    void Values(double* into, int count, const char* what)
    {
        for (int i = 0; i < count; ++i)
        {
            if (!Real(into[i])) Fail(what, position);
            if (!std::isfinite(into[i]))
                ThrowFatal(log_, 71, "error reading ", what, " in file ", name_, " (position ", position,
                           "): ", into[i], " is not a finite number (line ", LineOfMark(), ")");
        }
    }
    // A value outside lo .. hi: "error reading <what> in file <name> (position
    // p): the <quantity> <v> of sub-channel <s> is outside lo .. hi".
    void InRange(double v, double lo, double hi, const char* what, const char* quantity, int s)
    {
        if (v >= lo && v <= hi) return;
        ThrowFatal(log_, 71, "error reading ", what, " in file ", name_, " (position ", position, "): the ",
                   quantity, " ", ExactText(v), " of sub-channel ", s, " is outside ", ExactText(lo), " .. ",
                   ExactText(hi), " (line ", LineOfMark(), ")");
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
    DiagnosticsLog& log_;
    std::FILE* f_;
    std::string name_;
    long mark_ = 0;
};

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
    in.Values(rec.flow_mm, T + 1, kWhat);
    in.Label(".flow_mm[", kWhat);
    in.Values(&rec.flowm3s, 1, kWhat);
    in.Values(&rec.speed, 1, kWhat);
    in.Label(".flowm3s/speed", kWhat);
    in.position += 2;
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
    in.position = 1;
    if (!in.Int(code) || code != code_) in.Fail("subbasin code", 1);
    in.position = 0;
    in.Label("(routing subbasin with tributaries", "subbasin code");
    in.position = 1;
    // A record of an earlier version holds only the total outflow of the
    // storages; the file's first channel storages tell which, and every
    // later one must be alike.
    auto readPairs = [&](Channel& ch)
    {
        constexpr const char* kWhat = "channel storages";
        for (int s = 1; s <= ch.SubChannelCount(); ++s)
        {
            // the storages' outflows are water (mm per step), the share a part of it
            for (int k = 1; k <= S; ++k)
            {
                in.Values(&ch.Qaus(s, k), 1, kWhat);
                in.InRange(ch.Qaus(s, k), 0.0, kStorageValueLimit, kWhat, "outflow", s);
            }
            in.Label(".Qaus[subchannel", kWhat);
            in.Values(&ch.qvzuq[s], 1, kWhat);
            in.InRange(ch.qvzuq[s], 0.0, 1.0, kWhat, "flood-plain share", s);
            in.Label(".qvzuq[subchannel", kWhat);
            in.position += 2;
            const bool flood = in.NextLineHolds(".Qflood[subchannel");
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
                for (int k = 1; k <= S; ++k)
                {
                    in.Values(&ch.QausFlood(s, k), 1, kWhat);
                    in.InRange(ch.QausFlood(s, k), 0.0, ch.Qaus(s, k), kWhat, "flood-plain outflow", s);
                }
                in.Label(".Qflood[subchannel", kWhat);
                ++in.position;
            }
            else  // split by the share the outflow last had
                for (int k = 1; k <= S; ++k) ch.QausFlood(s, k) = ch.qvzuq[s] * ch.Qaus(s, k);
        }
    };
    auto readRegister = [&](int tr, int slot, int count, const char* slotWhat, const char* label)
    {
        int t = 0, z = 0;
        if (!in.Int(t) || t != tr) in.Fail("tracer code", in.position + 1);
        if (!in.Int(z) || z != slot) in.Fail(slotWhat, in.position + 1);
        in.Label(label, slotWhat);
        ++in.position;
        std::vector<double>& r = a.registers[tr][slot];
        if (r.size() < static_cast<std::size_t>(count) + 1) r.assign(count + 1, 0.0);
        in.Values(r.data() + 1, count, "register values");
    };
    ForEachChannelZone(
        [&](int z, int c)
        {
            Channel& ch = channels_.GetChannel(c);
            for (int tr = 0; tr <= T_; ++tr)
            {
                readRegister(tr, z, ch.table.registerLength + S, "tributary index",
                             "(tracer/flow index and tributary subbasin)");
                in.LineEnds("register values");
            }
            readPairs(ch);
            ReadRiverflowPairs(in, file.riverflow, riverflow_, z, T_, notes);
        });
    for (int i = 1; i <= counts_.nZL; ++i)
    {
        const int slot = a.zones + inflowNumber_[i];
        const Channel& own = channels_.GetChannel(counts_.nOL + counts_.nSumTrib + i);
        for (int tr = 0; tr <= T_; ++tr)
            readRegister(tr, slot, own.table.registerLength + S, "tributary index",
                         "(tracer/flow index and external inflow)");
        // an earlier record holds here the storages of the subbasin's channel number i, and the
        // inflow's channel keeps its steady start (the two are one channel in a subbasin without
        // OL and SUMTRIB channels, where the format may still be unknown)
        const int c = file.flood == RecordLayout::Part::kAbsent ? i : counts_.nOL + counts_.nSumTrib + i;
        readPairs(channels_.GetChannel(c));
    }
    int count = 0;
    if (!in.Int(count) || count != counts_.nSP) in.Fail("reservoir code", in.position + 1);
    in.Label("(number of reservoirs)", "reservoir code");
    for (int p = 1; p <= counts_.nSP; ++p)
    {
        // a reservoir holds a finite volume of 0 m3 or more (a reservoir
        // emptied by its release keeps a rounding residue of either sign);
        // it has no upper bound: above its table a reservoir passes its
        // inflow and a capped release lets it fill without end
        double& volume = reservoirs_[p].state[0];
        if (!in.Real(volume)) in.Fail("reservoir code", in.position);
        if (!(std::isfinite(volume) && volume >= -kVolumeResidue))
            ThrowFatal(*log_, 71, "error reading the stored volume of reservoir ", p, " of subbasin ", code_,
                       " in file ", in.Name(), ": ", volume, " m3 is not a finite volume of 0 m3 or more");
        if (volume > reservoirs_[p].Capacity())
            // the level word is taken off the screen copy of a message; this
            // one keeps it there, so that the volume is not read as accepted
            LogMessage(*log_, "WARNING: WARNING: the stored volume of reservoir ", p, " of subbasin ", code_,
                       " in file ", in.Name(), ", ", volume, " m3, lies above what the ",
                       reservoirs_[p].IsLake() ? "lake" : "reservoir", " can hold by its table, ",
                       reservoirs_[p].Capacity(), " m3");
        // the concentrations: mixes of what flowed in, never below 0 but for
        // rounding, and with a mass in the reservoir's water that stays a number
        const double largest = LargestConcentration(volume);
        for (int tr = 1; tr <= T_; ++tr)
        {
            double& c = reservoirs_[p].state[tr];
            in.Values(&c, 1, "reservoir code");
            if (!(c >= -kConcentrationResidue && c <= largest))
                ThrowFatal(*log_, 71, "error reading the stored concentration of tracer ", tr,
                           " of reservoir ", p, " of subbasin ", code_, " in file ", in.Name(), ": ",
                           ExactText(c), " is outside ", ExactText(-kConcentrationResidue), " .. ",
                           ExactText(largest),
                           " (no run writes a concentration below 0, nor one whose mass in the stored ",
                           volume, " m3, or in ", kStorageValueLimit, " m3, overflows)");
        }
        in.Label("(reservoir ", "reservoir code");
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
                          IrrigationSupply& supply, const std::vector<double>& reservoirOffer)
{
    RecordReader in(log, f, name);
    if (!in.NextLineHolds("(irrigation supply")) return false;
    const int T = static_cast<int>(supply.channels.size()) - 1;
    const int Z = T >= 0 ? static_cast<int>(supply.channels[0].size()) - 1 : 0;
    constexpr const char* kWhat = "irrigation supply";
    int zones = 0, tracers = 0;
    in.position = 1;
    if (!in.Int(zones) || zones != Z || !in.Int(tracers) || tracers != T) in.Fail(kWhat, in.position);
    in.position = 0;
    in.Label("(irrigation supply", kWhat);
    in.position = 1;
    const double largest = LargestConcentration(0.0);
    for (int tr = 0; tr <= T; ++tr)
        for (std::vector<double>* row : {&supply.channels[tr], &supply.reservoirs[tr]})
        {
            ++in.position;
            in.Values(row->data() + 1, Z, kWhat);
            // the water is mm over a zone; the tracers are concentrations
            for (int z = 1; z <= Z && tr > 0; ++z)
                if (!((*row)[z] >= -kConcentrationResidue && (*row)[z] <= largest))
                    ThrowFatal(log, 71, "error reading ", kWhat, " in file ", name, " (position ",
                               in.position, "): the concentration ", ExactText((*row)[z]), " of tracer ", tr,
                               " in zone ", z, " is outside ", ExactText(-kConcentrationResidue), " .. ",
                               ExactText(largest));
            // the reservoirs offer at most the whole stored volume of the
            // zone's last reservoir in one step, as the run wrote it from
            // that volume (a volume emptied to a rounding residue below 0
            // offers as little)
            const bool offers = tr == 0 && row == &supply.reservoirs[0] && !reservoirOffer.empty();
            for (int z = 1; z <= Z && offers; ++z)
            {
                const double bound = z < static_cast<int>(reservoirOffer.size()) ? reservoirOffer[z] : 0.0;
                const double lo = std::min(0.0, bound), hi = std::max(0.0, bound);
                if (!((*row)[z] >= lo && (*row)[z] <= hi))
                    ThrowFatal(log, 71, "error reading ", kWhat, " in file ", name, " (position ",
                               in.position, "): the water ", ExactText((*row)[z]),
                               " mm the reservoirs offer to ", "irrigation in zone ", z, " is outside ",
                               ExactText(lo), " .. ", ExactText(hi),
                               " mm (no run offers more than the stored volume of the zone's last reservoir "
                               "gives in one step, nor less than 0)");
            }
            in.Label(row == &supply.channels[tr] ? "(maxirrig[" : "(maxirrigFromReservoirs[", kWhat);
        }
    return true;
}

void ExpectSectionEnd(DiagnosticsLog& log, std::FILE* f, const std::string& name)
{
    RecordReader in(log, f, name);
    if (in.AtSectionEnd()) return;
    ThrowFatal(log, 71, "error reading the section [routing_model] in file ", name, ": line ",
               in.LineOfMark(),
               " holds neither the irrigation supply nor the end of the section (the records of the "
               "subbasins end before it)");
}

void routingclass::Release()
{
    LogMessage(*log_, " free memory TG ", code_);
    for (auto& t : inflowTable_) t.reset();
    abstractions_.clear();
    reservoirs_.clear();
}

}  // namespace routing
