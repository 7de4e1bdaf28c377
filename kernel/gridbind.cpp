/*
 * Resolves grid labels to handles that modules can keep, and records look-ups, registrations and
 * hand-overs. The Bind functions obtain a store index and let HandleOf copy the entry's pointers
 * into a BoundGrid. The Note functions append a BindingRecord to the current journal, one pointer
 * shared by all callers, and do nothing while it is null.
 */
#include "kernel/gridbind.h"

#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/modelobj.h"

namespace
{
std::vector<BindingRecord>* g_journal = nullptr;

// Counting starts at 1 because index 0 means not bound.
int EntriesInUse(const GridStoreEntry* store)
{
    int n = 0;
    if (!store) return 0;
    for (int i = 1; i < kGridStoreLimit; ++i)
        if (store[i].InUse()) ++n;
    return n;
}

// The pointers are copied at this moment, so the handle does not follow a later change of the
// entry. The label is kept even when nothing was found.
BoundGrid HandleOf(const modelobject& model, int index, const std::string& label)
{
    BoundGrid g;
    g.label = label;
    if (index <= 0 || !model.Setup().gridStore) return g;
    const GridStoreEntry& e = model.Setup().gridStore[index];
    g.index = index;
    g.data = e.data;
    g.levels = e.levelData;
    g.levelCount = e.levels;
    return g;
}

BindingRecord RecordOf(const modelobject& model, const std::string& label, int index, bool required,
                       bool registration)
{
    BindingRecord r;
    r.module = model.moduleName;
    r.label = label;
    r.index = index;
    r.required = required;
    r.storeEntriesUsed = EntriesInUse(model.Setup().gridStore);
    r.registration = registration;
    return r;
}
}  // namespace

void SetBindingJournal(std::vector<BindingRecord>* journal) { g_journal = journal; }

std::vector<BindingRecord>* CurrentBindingJournal() { return g_journal; }

// outer_ takes the old pointer before the body replaces it, which lets scopes nest; they must end
// in reverse order of creation.
BindingJournalScope::BindingJournalScope() : outer_(g_journal) { g_journal = &records_; }

BindingJournalScope::~BindingJournalScope()
{
    // The outer journal receives the records only now, in one block behind those it already holds.
    g_journal = outer_;
    if (outer_) outer_->insert(outer_->end(), records_.begin(), records_.end());
}

void NoteGridLookUp(const modelobject& model, const std::string& label, int index, bool required)
{
    // Tested first because building a record scans the whole store.
    if (!g_journal) return;
    g_journal->push_back(RecordOf(model, label, index, required, false));
}

void NoteGridRegistration(const modelobject& model, const std::string& label, int index)
{
    if (!g_journal) return;
    g_journal->push_back(RecordOf(model, label, index, false, true));
}

void NoteHandOver(const modelobject& from, const modelobject& to, const std::string& label, bool writes)
{
    if (!g_journal) return;
    BindingRecord record = RecordOf(to, label, 0, false, false);
    record.handedBy = from.moduleName;
    record.handOverWrite = writes;
    g_journal->push_back(record);
}

BoundGrid BindGrid(modelobject& model, const std::string& label)
{
    return HandleOf(model, model.RequireGrid(label), label);
}

BoundGrid BindOptionalGrid(modelobject& model, const std::string& label)
{
    return HandleOf(model, model.FindGrid(label), label);
}

BoundGrid BindOwnEntry(modelobject& model, int index, const std::string& label, bool required)
{
    if (index <= 0) return required ? BindGrid(model, label) : BoundGrid{};
    // This path does no search by label, so the look-up is journalled explicitly.
    NoteGridLookUp(model, label, index, required);
    return HandleOf(model, index, label);
}

BoundGrid BindFirstOf(modelobject& model, std::initializer_list<const char*> labels)
{
    for (const char* label : labels)
    {
        const int index = model.FindGrid(label);
        if (index > 0) return HandleOf(model, index, label);
    }
    return BoundGrid{};
}

BoundGrid BindWaterInput(modelobject& model, std::initializer_list<const char*> candidates)
{
    std::vector<std::string> names(candidates.begin(), candidates.end());
    // The grid store's own messages: one candidate as a required grid,
    // several as the first present of them (two with a third place that
    // no grid holds).
    if (names.size() == 2) names.push_back(label::kNoWaterInput);
    const int index = names.size() == 1 ? model.RequireGrid(names[0]) : model.RequireFirstGrid(names);
    // The look-up returns only an index, so the name of the chosen grid is read back from its
    // entry.
    const std::string label = index > 0 ? model.Setup().gridStore[index].shortName : std::string();
    return HandleOf(model, index, label);
}
