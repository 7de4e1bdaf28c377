// The states a warm start reads -- the storage content file and every grid
// and stack written for the end of the run -- kept as one set, so that a
// folder never holds a mix of two runs' states and a failed run never
// destroys the states it started from (an in-place chain whose input and
// output folder are one).
//
// The driver owns the set of its run (one StateSet) and hands it down with
// the common set-up record (CommonSetup::stateSet), through which every
// writer of a state reaches it: the grid and stack writers of the model
// objects, and every section of the storage content file
// (storagefile::WriteSection). While the set is open, each member is
// written under a temporary name beside its final name (the final name with
// kTemporarySuffix appended): the sections of the storage content file, and
// the grid and stack writes made inside an EndOfRunWrite scope (the write
// codes that write at the run's end). A temporary is made afresh: whatever
// held its name before (a file or link left behind) is removed and the file
// is created without following a link. A final name that is a symbolic link
// stays one: its member is written beside the file the link points to and
// moved over that file. A final name that leads to something other than a
// plain file or a folder (a device such as a null device, a FIFO, a socket)
// is never renamed over: it is written through, outside the set.
//
// Commit puts the set in place once every member is whole: each temporary
// and its folder are flushed to the disk, a commit record listing the
// members (each by its name in the record's folder, with the size and a
// checksum of its temporary) and the date of the states is written beside
// them (kCommitRecordName in the output folder) and flushed, the temporaries
// are moved over their final names (the grids and stacks first, the storage
// content file last), the folders are flushed, and the record is removed. A
// run killed during the moves (a time limit, the out-of-memory killer, a
// power cut) leaves the record; the next run that meets it in its input or
// output folder finishes the moves before it reads a state
// (FinishInterruptedCommit), so that a warm start from that folder
// continues from the whole set that was being put in place, or is refused
// when the moves cannot be finished. The record of a finished move may stay
// with the states (every member then checks as moved), keeping their date
// for the driver's decision on which run may take them over, until the next
// commit of states into its folder replaces it. So does the record of states
// put in place before the end of their run's period (a run cancelled with
// the next interval, or ended by a failure after a whole step): it stays
// after the moves, with the period's end, so that only the run that starts
// with the step after them takes them over. Discard removes the
// temporaries and leaves every file the folder held as it was. Without a set
// (module tests, tools) every write goes straight to its final name.
//
// The control thread alone writes files and calls these functions.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace stateset
{
constexpr const char* kTemporarySuffix = ".partial";
// The record of a commit under way, in the output folder.
constexpr const char* kCommitRecordName = "state_set.commit";

// The date of the step at whose end the states were taken.
struct StatesDate
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    bool known = false;
};
// "D.M.Y, H h", as the messages give a step's date.
std::string DateText(const StatesDate& date);
// Hours from a fixed day on, so that hour 24 of a day is hour 0 of the next.
long long HoursOf(const StatesDate& date);

// A member as its commit record lists it.
struct RecordedMember
{
    std::string name;  // the final name, relative to the record's folder
    unsigned long long size = 0;
    unsigned long long checksum = 0;  // of the temporary as it was written
};
// The contents of a commit record.
struct CommitRecord
{
    std::string what;
    StatesDate states;
    // known: the states were put in place before the end of their run's
    // period (this date), the run ended early (the Ctrl-C answer "cancel with
    // next interval", an output that failed at a step); the record then stays
    // with them, and only a run whose first step is the step after them may
    // take them over
    StatesDate periodEnd;
    int stepHours = 0;  // the length of that run's steps (0: not known)
    std::vector<RecordedMember> members;
};

// What a Commit did.
struct CommitResult
{
    bool whole = false;  // every state is in place and on the disk
    // when not whole: the member, record or folder that failed, and the
    // system's error number
    std::string failed;
    int reason = 0;
    // not whole, nothing moved: a state or its folder could not be flushed to
    // the disk before the record was written (`failed` naming it), or the
    // record itself could not be written and flushed (`recordFailed`)
    bool flushFailed = false;
    bool recordFailed = false;
    // some member was moved before a move was refused, or every member was
    // moved but a folder could not be flushed afterwards (`allMovedUnflushed`):
    // the record stays for the next run to finish or check the moves
    bool movedSome = false;
    bool allMovedUnflushed = false;
    // whole, but the record could not be removed (its path, and the system's
    // error number): it stays, keeping the states' date
    std::string recordLeft;
    int recordLeftReason = 0;
    // whole, with the record kept on purpose: states put in place before
    // their period's end (StateSet::SetEarlyEnd)
    bool recordKept = false;
};

// A section of the storage content file that did not reach its file whole.
struct UnsavedSection
{
    std::string path;
    std::string section;
    int reason = 0;  // the system's error number (0: none known)
};

class StateSet
{
public:
    StateSet() = default;
    ~StateSet();  // an open set's temporaries are removed
    StateSet(const StateSet&) = delete;
    StateSet& operator=(const StateSet&) = delete;

    // Starts an empty set (the temporaries of one still open are removed
    // first), with no unsaved section.
    void Open();
    bool IsOpen() const { return open_; }
    // Removes the temporaries of the open set and closes it (nothing is
    // moved); the unsaved sections stay noted for the teardown's message.
    void Discard() noexcept;

    // The file a grid or stack writer opens for `finalPath`: its temporary,
    // made afresh, inside an EndOfRunWrite scope with the set open (the
    // member then counts as not whole until GridWritten), otherwise
    // `finalPath` itself (also when it leads to a device, FIFO or socket).
    std::string GridTarget(const std::string& finalPath);
    // The writer's close of the member `finalPath` succeeded: it is whole.
    void GridWritten(const std::string& finalPath);
    // The file a section of the storage content file `finalPath` is written
    // to: its temporary while the set is open (made afresh and empty when
    // the set first meets it, so that the first section may append as well
    // as create), otherwise `finalPath` (also when it leads to a device, FIFO
    // or socket).
    std::string StorageTarget(const std::string& finalPath);
    // True when the state `finalPath` is written straight through its name
    // (a device, a FIFO, a socket, or a link that leads into a loop of links)
    // since the set was opened.
    bool WritesThrough(const std::string& finalPath) const;
    // The date of the states that Commit puts in place (for its record).
    void SetStatesDate(const StatesDate& date) { statesDate_ = date; }
    // The states that Commit puts in place are those of a step before the
    // end of the run's period `periodEnd` (steps of `stepHours`, 0 when not
    // known): the record stays with them after the moves, saying so (see
    // CommitRecord). An unknown `periodEnd` (the default) makes the commit
    // an ordinary one again.
    void SetEarlyEnd(const StatesDate& periodEnd, int stepHours)
    {
        periodEnd_ = periodEnd;
        stepHours_ = stepHours;
    }

    // The sections of the storage content file that were not saved whole
    // (noted by their writers through storagefile::ReportUnsaved).
    void RecordUnsaved(const UnsavedSection& section) { unsaved_.push_back(section); }
    const std::vector<UnsavedSection>& Unsaved() const { return unsaved_; }
    std::vector<std::string> UnsavedSections() const;
    void ClearUnsaved() { unsaved_.clear(); }

    // Final names of the members in the order they joined the set.
    std::vector<std::string> Members() const;
    // Final names of the grids and stacks whose last write did not finish.
    std::vector<std::string> UnfinishedGrids() const;
    // The file the member `finalPath` is being written to (its temporary),
    // "" when it is no member.
    std::string MemberFile(const std::string& finalPath) const;
    // True when a member of the set is moved over the file `placePath`.
    bool HasPlace(const std::string& placePath) const;

    // Puts the set in place (see above) and closes it; the commit record
    // goes into `recordFolder` ("" the working folder) and carries `what`
    // (what the states are, for the message of a run that finishes the
    // moves). Before any move, every final name is checked: when one is
    // taken by a folder or by something else that is not a plain file,
    // nothing is moved, the temporaries are removed and the result names it.
    // A temporary that cannot be flushed, or a record that cannot be written
    // and flushed, also leaves the folder as it was, its earlier record (that
    // of a killed run, or of states put in place before their period's end)
    // in force as it was. A refused move fails as well; the other moves are
    // still made and the record stays, so that the next run from the folder
    // finishes or refuses the set (`movedSome`). So does a folder that cannot
    // be flushed after the last move (`allMovedUnflushed`, `failed` naming
    // the folder): the states may not be on the disk yet, and the next run
    // checks them against the record. A set without members writes no record
    // and leaves the folder's record (that of an earlier move) as it is.
    CommitResult Commit(const std::string& recordFolder, const std::string& what);

    // For tests: called before each move with the number of moves made and
    // the number of members, and once more after the last move (before the
    // record is removed). The programs' option -stopcommit:k sets one that
    // ends the process by SIGKILL there, as a time limit would (the kill
    // tests of the whole programs).
    void SetMoveHook(std::function<void(int moved, int members)> hook) { moveHook_ = std::move(hook); }

private:
    friend class EndOfRunWrite;
    struct Member
    {
        std::string finalPath;  // the name the writers use
        std::string placePath;  // the file it is moved over (a link's target)
        bool storage = false;
        bool whole = false;

        std::string Temporary() const { return placePath + kTemporarySuffix; }
    };
    Member* Find(const std::string& finalPath);
    Member& Join(const std::string& finalPath, bool storage);
    // True (and noted) when the state `finalPath` is written straight
    // through its name.
    bool GoesThrough(const std::string& finalPath);
    void RemoveTemporaries() noexcept;
    bool WriteRecord(const std::string& record, const std::string& what,
                     const std::vector<RecordedMember>& listed, int& reason) const;
    // Lists `failed` and `reason` in `result`, removes the temporaries and
    // closes the set: nothing moved.
    CommitResult& Fail(CommitResult& result, const std::string& failed, int reason);

    bool open_ = false;
    int endOfRunDepth_ = 0;
    std::vector<Member> members_;
    std::vector<std::string> writtenThrough_;  // states written straight through their names
    std::vector<UnsavedSection> unsaved_;
    std::function<void(int, int)> moveHook_;
    StatesDate statesDate_;
    StatesDate periodEnd_;
    int stepHours_ = 0;
};

// Grid and stack writes inside such a scope are members of `set` (none: a
// scope without effect).
class EndOfRunWrite
{
public:
    explicit EndOfRunWrite(StateSet* set);
    ~EndOfRunWrite();
    EndOfRunWrite(const EndOfRunWrite&) = delete;
    EndOfRunWrite& operator=(const EndOfRunWrite&) = delete;

private:
    StateSet* set_;
};

// The same as the members of `set`, for a writer that may have none.
std::string GridTarget(StateSet* set, const std::string& finalPath);
void GridWritten(StateSet* set, const std::string& finalPath);
std::string StorageTarget(StateSet* set, const std::string& finalPath);

// Opens `target`, the file GridTarget or StorageTarget gave a writer, as
// std::fopen does with `mode` ("w", "wb" or "a"). A state that `set` writes
// straight through its name is opened without waiting: a FIFO that no
// program reads gives nullptr with errno ENXIO (the member fails; a run
// never waits without a word in its last step for a reader that may never
// come), a link into a loop of links ELOOP; once open, it is written as any
// file.
std::FILE* OpenTarget(const StateSet* set, const std::string& target, const char* mode);
// What a message about the state `finalPath` that could not be opened or
// written (the system's error number `error`) adds to the system's reason:
// that its temporary's name is taken by a folder, that it leads to a FIFO
// with no reader or to a unix socket, or that it is a link into a loop of
// links or at the head of a chain longer than the system follows; ""
// otherwise.
std::string WhyNotOpened(const StateSet* set, const std::string& finalPath, int error);

// The file a final name stands for: the target of a symbolic link (followed
// through every link, relative targets taken from the link's folder), else
// the name itself; also the name itself when its links do not end within
// as many as the system follows (a loop of links, or a longer chain: no file
// that can be written).
std::string PlaceOf(const std::string& finalPath);
// True when `path` (links followed) is something that is neither a plain
// file nor a folder: a device, a FIFO or a socket, written through.
bool IsWrittenThrough(const std::string& path);
// True when `path` is a link whose links do not end within as many as the
// system follows (a loop of links, or a chain of more links than that):
// there is no file that can be written.
bool LeadsIntoLoop(const std::string& path);
// True when the links of `path` (its folders' links too), followed one by
// one as the system follows them, never end (a loop); false when they end,
// however many there are.
bool LinksLoop(const std::string& path);
// For a name whose links the system does not follow to their end
// (LeadsIntoLoop): "<path> is a link that leads into a loop of links, so
// there is no file <state>", or that it is the first link of a chain of more
// links than the system follows, with what the user can do.
std::string UnfollowedLinks(const std::string& path, const std::string& state);

// For tests: every flush of a state, record or folder to the disk asks
// `hook` first (its path, and whether it is a folder); a non-zero answer is
// the system's error number that flush then fails with. The programs' option
// -failflush:k sets one that fails the k-th flush of a folder or commit
// record with EIO (the tests of a disk that stops answering). An empty hook
// removes it.
void SetFlushHook(std::function<int(const std::string& path, bool folder)> hook);

// Reads the text of a commit record; false when it is not whole or not of
// this form (see ParseFirstFormRecord for the form of an earlier version).
bool ParseCommitRecord(const std::string& text, CommitRecord& record);
// Reads a whole record of the first form (written by an earlier version: the
// member names without sizes or checksums, no date) into `names`.
bool ParseFirstFormRecord(const std::string& text, std::vector<std::string>& names);
// The size and checksum of the plain file `path` (not followed when it is a
// link); false when it is not a plain file or cannot be read. Anything else
// (a FIFO, a device) is never opened, so that it cannot make the caller wait.
bool FileChecksum(const std::string& path, unsigned long long& size, unsigned long long& checksum);
// "" when a record's member name may be acted on: a name relative to the
// record's folder that stays inside it (no "..", ".", empty part, absolute
// name, the record or a temporary); otherwise why not.
std::string RefusedMemberName(const std::string& name);

// What a run found of a commit that an earlier run left unfinished in
// `folder` (its commit record there).
struct InterruptedCommit
{
    enum class Outcome
    {
        kNone,      // no record: the folder holds whole sets only
        kFinished,  // the moves were finished now
        kRefused,   // the moves could not be finished: `problem` says why
    };
    Outcome outcome = Outcome::kNone;
    std::string record;  // the commit record's path
    std::string what;    // what the states are, as the run that wrote them said
    StatesDate states;   // their date, as the record gives it
    // known: they were put in place before the end of their run's period,
    // whose steps were `stepHours` long (see CommitRecord)
    StatesDate periodEnd;
    int stepHours = 0;
    int members = 0;
    int movedNow = 0;     // the members this call moved
    std::string problem;  // for kRefused
    int reason = 0;       // for kRefused by a move: the system's error number
    // for kRefused: the record is of the first form, written by an earlier
    // build of the program (which finishes its moves when it runs once);
    // `members` then counts the files it lists, `temporariesLeft` those
    // whose temporary is still beside them (none: every move was made)
    bool earlierForm = false;
    int temporariesLeft = 0;
    // for kRefused: every member was in place and whole (checked against
    // the record), but their folder could not be flushed to the disk
    bool unflushed = false;
};
// Finishes the moves of a commit that was interrupted in `folder`: every
// listed member whose temporary is still there, as it was written (size and
// checksum), is moved over its final name, a member without its temporary
// counts as moved when its final file is the one that was written, the
// folders are flushed to the disk and the record removed. Refused (nothing is
// moved) when the record is damaged, names a file that is not of its folder
// (only a member's link in the folder may lead elsewhere), a listed member
// is neither moved nor waiting whole (removed, replaced, changed), its final
// name leads to something that is not a plain file, a move is refused, or
// `inUse` (the open set of the run that asks) has already written over a
// listed temporary. A record of the first form (an earlier version's) is
// refused with `earlierForm` set, unless it names a file that is not of its
// folder. With `keepRecord` the record of a finished move stays (every
// member then checks as moved), so that the states' date stays with the
// states until the next commit into the folder replaces it (or
// RemoveCommitRecord). A member whose final file is the one that was written
// counts as moved whatever stands at its temporary's name (the temporary of
// a later run stopped before its own commit).
InterruptedCommit FinishInterruptedCommit(const std::string& folder, const StateSet* inUse,
                                          bool keepRecord = false);
// Removes the commit record of `folder` (its moves finished) and flushes the
// folder; false, with `problem` saying why, when it cannot be removed.
bool RemoveCommitRecord(const std::string& folder, std::string& problem);
}  // namespace stateset
