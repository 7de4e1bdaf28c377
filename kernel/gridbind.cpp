#include "kernel/gridbind.h"

#include "kernel/gridstore.h"
#include "kernel/modelobj.h"

namespace
{
std::vector<BindingRecord>* g_journal = nullptr;

int EntriesInUse(const GridStoreEntry* store)
{
    int n = 0;
    if (!store) return 0;
    for (int i = 1; i < kGridStoreLimit; ++i)
        if (store[i].InUse()) ++n;
    return n;
}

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

}  // namespace

void SetBindingJournal(std::vector<BindingRecord>* journal) { g_journal = journal; }

std::vector<BindingRecord>* CurrentBindingJournal() { return g_journal; }

BindingJournalScope::BindingJournalScope() : outer_(g_journal) { g_journal = &records_; }

BindingJournalScope::~BindingJournalScope()
{
    g_journal = outer_;
    if (outer_) outer_->insert(outer_->end(), records_.begin(), records_.end());
}

void NoteGridLookUp(const modelobject& model, const std::string& label, int index, bool required)
{
    if (!g_journal) return;
    g_journal->push_back(BindingRecord{model.moduleName, label, index, required,
                                       EntriesInUse(model.Setup().gridStore), false});
}

void NoteGridRegistration(const modelobject& model, const std::string& label, int index)
{
    if (!g_journal) return;
    g_journal->push_back(
        BindingRecord{model.moduleName, label, index, false, EntriesInUse(model.Setup().gridStore), true});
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
    const std::vector<std::string> names(candidates.begin(), candidates.end());
    int index = 0;
    // The grid store's own messages for one, two or three candidates.
    if (names.size() == 1)
        index = model.RequireGrid(names[0]);
    else if (names.size() == 2)
        index = model.RequireOneOf3Grids(names[0], names[1], "ungueltiger_Name");
    else if (names.size() == 3)
        index = model.RequireOneOf3Grids(names[0], names[1], names[2]);
    else if (names.size() == 4)
        index = model.RequireOneOf4Grids(names[0], names[1], names[2], names[3]);
    const std::string label = index > 0 ? model.Setup().gridStore[index].shortName : std::string();
    return HandleOf(model, index, label);
}
