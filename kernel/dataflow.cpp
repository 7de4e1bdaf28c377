/*
 * Turns a journal of grid bindings into a per-module account of what is registered, read and
 * written, then tests that account against the order of the modules in a step. DataFlowOf builds
 * the account, MergeNotes adds further notes to it, CheckDataFlow collects the flux reads that no
 * producer serves in time, and StopOnDataFlowFaults reports them as one fatal error. Extra notes
 * have to be merged before the check, because they decide which reads count and when they happen.
 * Nothing is kept between calls.
 */
#include "kernel/dataflow.h"

#include <algorithm>
#include <sstream>

#include "kernel/errors.h"

namespace
{
bool Contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// First and last place of a module in the step order; -1 when it has none.
struct Places
{
    int first = -1;
    int last = -1;
};

// For the order A, B, A this gives first 0 and last 2 for A, and 1 for both places of B.
Places PlacesOf(const std::vector<std::string>& stepOrder, const std::string& module)
{
    Places p;
    for (int i = 0; i < static_cast<int>(stepOrder.size()); ++i)
    {
        if (stepOrder[static_cast<std::size_t>(i)] != module) continue;
        if (p.first < 0) p.first = i;
        p.last = i;
    }
    return p;
}
// A read of `label`, once per label (the first producer found).
void AddRead(ModuleDataFlow& flow, const std::string& label, const std::string& producer)
{
    const bool known = std::any_of(flow.reads.begin(), flow.reads.end(),
                                   [&](const GridRead& r) { return r.label == label; });
    if (!known) flow.reads.push_back(GridRead{label, producer});
}
}  // namespace

std::map<std::string, ModuleDataFlow> DataFlowOf(const std::vector<BindingRecord>& journal)
{
    std::map<std::string, ModuleDataFlow> flows;
    // Filled while the journal is walked, so a lookup is credited to the latest registration
    // before it; the journal must stay in its recorded order.
    std::map<int, std::string> registeredBy;  // grid store entry -> the object that registered it last
    for (const BindingRecord& b : journal)
    {
        // The entry is created even if the record is skipped below, so every module named in the
        // journal has a flow.
        ModuleDataFlow& flow = flows[b.module];
        if (!b.handedBy.empty())
        {
            if (b.handedBy == b.module) continue;
            // A grid handed over for writing makes the receiver a writer: CheckDataFlow then
            // counts it as a producer for others and skips its own read of that label.
            if (b.handOverWrite)
                MergeNotes(flow.notes, DataFlowNotes{{b.label}, {}});
            else
                AddRead(flow, b.label, b.handedBy);
            continue;
        }
        if (b.registration)
        {
            registeredBy[b.index] = b.module;
            if (!Contains(flow.registers, b.label)) flow.registers.push_back(b.label);
            continue;
        }
        if (b.index <= 0) continue;  // nothing found: no read
        const auto producer = registeredBy.find(b.index);
        const std::string producerName = producer == registeredBy.end() ? std::string() : producer->second;
        if (producerName == b.module) continue;  // its own grid
        AddRead(flow, b.label, producerName);
    }
    return flows;
}

// Labels already present are skipped, so merging the same notes twice changes nothing.
void MergeNotes(DataFlowNotes& notes, const DataFlowNotes& more)
{
    for (const std::string& w : more.writes)
        if (!Contains(notes.writes, w)) notes.writes.push_back(w);
    for (const std::string& r : more.laterStageReads)
        if (!Contains(notes.laterStageReads, r)) notes.laterStageReads.push_back(r);
}

std::vector<DataFlowFault> CheckDataFlow(const std::map<std::string, ModuleDataFlow>& flows,
                                         const std::vector<std::string>& stepOrder,
                                         const std::set<std::string>& forcing)
{
    std::vector<DataFlowFault> faults;
    std::set<std::string> checked;
    for (const std::string& reader : stepOrder)
    {
        // A module listed several times is checked once; its places already cover the repeats.
        if (!checked.insert(reader).second) continue;
        const auto flow = flows.find(reader);
        if (flow == flows.end()) continue;
        const Places readerPlaces = PlacesOf(stepOrder, reader);
        for (const GridRead& read : flow->second.reads)
        {
            const DataFlowNotes& notes = flow->second.notes;
            if (Contains(notes.writes, read.label)) continue;
            if (forcing.count(read.producer) != 0) continue;
            const label::Kind kind = label::KindOf(read.label);
            if (kind != label::Kind::kFlux) continue;

            // the producers: the module that registered the grid and every module that writes into it
            std::vector<std::string> producers = {read.producer};
            for (const auto& other : flows)
                if (other.first != reader && Contains(other.second.notes.writes, read.label))
                    producers.push_back(other.first);
            // With the order A, B, A, a read by A of B's flux is placed at 0 and B at 1 comes too
            // late. Noted as a later-stage read it is placed at 2, and B serves it.
            const int readAt =
                Contains(notes.laterStageReads, read.label) ? readerPlaces.last : readerPlaces.first;
            bool served = false;
            bool producerRuns = false;
            for (const std::string& producer : producers)
            {
                const Places p = PlacesOf(stepOrder, producer);
                if (p.first < 0) continue;
                producerRuns = true;
                // One producer whose first place lies strictly before the read is enough.
                if (p.first < readAt) served = true;
            }
            if (!served)
                faults.push_back(DataFlowFault{reader, read.label, read.producer, kind, producerRuns});
        }
    }
    return faults;
}

void StopOnDataFlowFaults(DiagnosticsLog& log, const std::vector<DataFlowFault>& faults,
                          const std::vector<std::string>& stepOrder)
{
    // Without faults the run goes on; otherwise all of them go into a single message, followed by
    // the step order they were judged against.
    if (faults.empty()) return;
    std::ostringstream text;
    text << "the order of the modules in the step does not serve their grids: a module reads the "
            "flux of the step before where the current one is meant";
    for (const DataFlowFault& f : faults)
    {
        text << "\n  " << f.reader << " reads \"" << f.label << "\" (" << label::KindName(f.kind) << ") of "
             << (f.producer.empty() ? std::string("an unnamed object") : f.producer)
             << (f.producerRuns ? ", which runs after it in the step" : ", which does not run in the step");
    }
    text << "\nstep order:";
    for (std::size_t i = 0; i < stepOrder.size(); ++i) text << (i == 0 ? " " : ", ") << stepOrder[i];
    ThrowFatal(log, kDataFlowErrorCode, text.str());
}
