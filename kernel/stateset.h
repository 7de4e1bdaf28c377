// The states a warm start reads -- the storage content file and every grid
// and stack written for the end of the run -- kept as one set, so that a
// folder never holds a mix of two runs' states and a failed run never
// destroys the states it started from (an in-place chain whose input and
// output folder are one).
//
// While a set is open (the driver opens one for each run), each member is
// written under a temporary name beside its final name (the final name with
// kTemporarySuffix appended): the sections of the storage content file, and
// the grid and stack writes made inside an EndOfRunWrite scope (the write
// codes that write at the run's end). Commit moves every temporary over its
// final name once all are whole, the grids and stacks first and the storage
// content file last; Discard removes the temporaries and leaves every file
// the folder held as it was. Without an open set (module tests, tools) every
// write goes straight to its final name.
//
// The control thread alone writes files and calls these functions.
#pragma once

#include <string>
#include <vector>

namespace stateset
{
constexpr const char* kTemporarySuffix = ".partial";

// Starts an empty set (the temporaries of one still open are removed first).
void Open();
bool IsOpen();
// Removes the temporaries of the open set and closes it (nothing is moved).
void Discard() noexcept;

// Grid and stack writes inside such a scope are members of the open set.
class EndOfRunWrite
{
public:
    EndOfRunWrite();
    ~EndOfRunWrite();
    EndOfRunWrite(const EndOfRunWrite&) = delete;
    EndOfRunWrite& operator=(const EndOfRunWrite&) = delete;
};

// The file a grid or stack writer opens for `finalPath`: its temporary
// inside an EndOfRunWrite scope with a set open (the member then counts as
// not whole until GridWritten), otherwise `finalPath` itself.
std::string GridTarget(const std::string& finalPath);
// The writer's close of the member `finalPath` succeeded: it is whole.
void GridWritten(const std::string& finalPath);

// The file a section of the storage content file `finalPath` is written to:
// its temporary while a set is open (emptied when the set first meets it, so
// that the first section may append as well as create), otherwise
// `finalPath`. Whether its sections are whole the teardown tells
// (storagefile's record of unsaved sections).
std::string StorageTarget(const std::string& finalPath);

// Final names of the members in the order they joined the set.
std::vector<std::string> Members();
// Final names of the grids and stacks whose last write did not finish.
std::vector<std::string> UnfinishedGrids();

// Moves every temporary over its final name (grids and stacks first, the
// storage content file last) and closes the set. Before any move, every
// final name is checked: when one is taken by a folder, nothing is moved,
// the temporaries are removed and false is returned with `failed` naming it
// (a refused move also gives false; the moves before it stay done).
// `reason` holds the system's error number.
bool Commit(std::string& failed, int& reason);
}  // namespace stateset
