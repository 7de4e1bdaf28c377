// The data flow of a step: which grids each process module reads of the
// other modules, checked once at set-up against the order in which the
// modules run in a step.
//
// What a module reads and registers comes from its set-up bindings (the
// binding journal, kernel/gridbind.h): every look-up of the grid store that
// finds an entry another object registered is a read of that grid, and that
// object is its producer. The arrays the driver hands from one module to
// another at set-up (NoteHandOver) are journalled as reads of the handing
// module, or, where the receiver writes into the array, as its writes. A
// module names by hand only what its bindings
// cannot show (DataFlowNotes, teilmodellklasse::DataFlow): the grids of
// other modules that its step writes into, and the grids it reads only in a
// later stage of its step.
//
// The rule. A module may read a grid of another module when
// - that module runs earlier in the step (its first stage comes before the
//   reader's first stage, or before the reader's last stage for a grid read
//   in a later stage), or a module that writes into the grid does; or
// - the grid is an input or a state (label::KindOf): a static grid, or the
//   value its module left at the end of the last step (from an initial grid
//   or the storage file at the start of the run); or
// - the grid belongs to the forcing of the step: the configuration, the
//   meteorological inputs and their corrections renew their grids at the top
//   of the step, before every module.
// Any other read takes a flux of the last step where the current one is
// meant: the set-up stops with a FATAL message that names each such read and
// code 1062. Only the modules of the step order are checked; the output at
// the end of the step (grids, statistics, special output) reads after all of
// them.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "kernel/gridbind.h"
#include "kernel/gridlabels.h"

class DiagnosticsLog;

// Code of a step order that does not serve the modules' reads.
constexpr int kDataFlowErrorCode = 1062;

// What a module's set-up bindings cannot show of its step.
struct DataFlowNotes
{
    // Grids registered by another module that the step writes into: the
    // module produces them for the modules after it (they are no reads).
    std::vector<std::string> writes;
    // Grids read only in a later stage of the step: held against the
    // module's last place in the step order.
    std::vector<std::string> laterStageReads;
};

// One read of another object's grid: the label looked up and the object
// that registered the entry found.
struct GridRead
{
    std::string label;
    std::string producer;
};

// The lists of one module.
struct ModuleDataFlow
{
    std::vector<GridRead> reads;         // in the order of the bindings, each label once
    std::vector<std::string> registers;  // the labels the module registered
    DataFlowNotes notes;
};

// Each module's reads and registrations, by module name, from the journal of
// a whole set-up. A look-up that found nothing is no read; a look-up of a
// module's own entry neither. A hand-over is a read of the handing module's
// array, or a write (in the receiver's notes) where the receiver writes into it. An entry registered before
// the journal began (or outside the grid store's registration) has the producer "".
std::map<std::string, ModuleDataFlow> DataFlowOf(const std::vector<BindingRecord>& journal);

// Adds the entries of `more` that `notes` lacks.
void MergeNotes(DataFlowNotes& notes, const DataFlowNotes& more);

// A read the step order does not serve.
struct DataFlowFault
{
    std::string reader;
    std::string label;
    std::string producer;
    label::Kind kind = label::Kind::kFlux;
    bool producerRuns = false;  // the producer has a place in the step order (after the reader)
};

// The reads of the modules in `stepOrder` (module names, each at every stage
// where it runs in a step, in that order) that neither an earlier module
// produces nor the forcing of the step (`forcing`: names of the objects
// that renew their grids before the modules run), and that are no input or
// state. `flows` holds the lists of DataFlowOf with each module's notes.
std::vector<DataFlowFault> CheckDataFlow(const std::map<std::string, ModuleDataFlow>& flows,
                                         const std::vector<std::string>& stepOrder,
                                         const std::set<std::string>& forcing);

// Nothing without faults; otherwise one FATAL message that names every
// fault and the step order, and code 1062.
void StopOnDataFlowFaults(DiagnosticsLog& log, const std::vector<DataFlowFault>& faults,
                          const std::vector<std::string>& stepOrder);
