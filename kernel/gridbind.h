// Binding a module's grids once at set-up.
//
// A module names the grids it reads or writes of other modules through the
// label catalogue (kernel/gridlabels.h) and binds them in its constructor or
// its wiring call, not per step: a BoundGrid keeps the grid store index and
// the data for the whole run. A required grid that is missing stops the
// set-up with the grid store's message and code 33; an optional one gives an
// empty handle that the module tests once.
//
// The water input of the surface and soil modules (snow, interception, soil
// model, silting-up) is picked by one rule, BindWaterInput: the first of the
// candidate labels that the store holds, in the module's order; none of them
// is an error at set-up (code 33), never a grid of zeros.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

class modelobject;

// A grid (or stack) of the grid store, bound once. Empty when an optional
// label was not registered.
struct BoundGrid
{
    int index = 0;               // grid store entry, 0 when not bound
    double** data = nullptr;     // the grid (borrowed from its module)
    double*** levels = nullptr;  // the stack levels of a stack entry (borrowed)
    long levelCount = 0;
    std::string label;

    explicit operator bool() const { return index > 0 && (data != nullptr || levels != nullptr); }
    double* operator[](int row) const { return data[row]; }
};

// A grid the module cannot run without: FATAL message and code 33 when the
// store has no entry with this label.
BoundGrid BindGrid(modelobject& model, const std::string& label);
// A grid the module uses when present; empty otherwise.
BoundGrid BindOptionalGrid(modelobject& model, const std::string& label);
// The first of the labels that the store holds; empty when none.
BoundGrid BindFirstOf(modelobject& model, std::initializer_list<const char*> labels);
// A grid the module registered itself, at its store index (0: not
// registered). A required grid that the module did not register is looked
// up in the store (FATAL message and code 33 when missing there too); an
// optional one stays empty.
BoundGrid BindOwnEntry(modelobject& model, int index, const std::string& label, bool required);

// The water that reaches a module from above: the first of the candidates
// (in the module's order) that the store holds. None: the grid store's
// message for the missing input(s) and code 33.
BoundGrid BindWaterInput(modelobject& model, std::initializer_list<const char*> candidates);

// One binding, as the wiring check sees it.
struct BindingRecord
{
    std::string module;  // name of the binding module's section
    std::string label;
    int index = 0;  // 0: not found
    bool required = false;
    int storeEntriesUsed = 0;   // entries in use when the binding was made
    bool registration = false;  // a registration of the label, not a look-up
    // A hand-over (NoteHandOver): the module that handed the array; empty for
    // a binding of the grid store. A hand-over is no look-up of the store
    // (index 0, not required): checks of the store's bindings skip it.
    std::string handedBy;
    bool handOverWrite = false;  // the receiving module writes into the handed array
};

// Every look-up of the grid store (FindGrid, RequireGrid, the one-of
// look-ups, and so every binding) and every registration made while a
// journal is set is appended to it: the wiring check of a whole set-up. Set and read on the control thread.
// Null: none.
void SetBindingJournal(std::vector<BindingRecord>* journal);
// The journal set now; null: none.
std::vector<BindingRecord>* CurrentBindingJournal();

// A journal of its own for a stretch of set-up (the driver's whole set-up,
// for the data-flow check of kernel/dataflow.h), on top of a journal set
// outside it: on leaving, the outer journal is set again and gets the
// records as well. Control thread only.
class BindingJournalScope
{
public:
    BindingJournalScope();
    ~BindingJournalScope();
    BindingJournalScope(const BindingJournalScope&) = delete;
    BindingJournalScope& operator=(const BindingJournalScope&) = delete;

    const std::vector<BindingRecord>& Records() const { return records_; }

private:
    std::vector<BindingRecord> records_;
    std::vector<BindingRecord>* outer_ = nullptr;
};
// A borrowed array that the driver hands from one module (`from`) to another
// (`to`) at set-up, outside the grid store: the per-subbasin runoff, the
// recession constants, the river records, routing's irrigation arrays. It is
// journalled like a look-up of `label` (a name of the catalogue, whose kind
// the data-flow check takes) that finds `from`'s entry; with `writes` the
// receiver writes into the array in its step instead of reading it (it
// produces the array for the modules after it).
void NoteHandOver(const modelobject& from, const modelobject& to, const std::string& label,
                  bool writes = false);

// Called by the grid store's look-ups and by its registration.
void NoteGridLookUp(const modelobject& model, const std::string& label, int index, bool required);
void NoteGridRegistration(const modelobject& model, const std::string& label, int index);
