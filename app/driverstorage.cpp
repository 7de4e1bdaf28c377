// What a run leaves of the states a warm start reads (the storage content
// file and the state grids and stacks of the run's end): at the teardown,
// and after a failure the states of the last whole step, they are written as
// one set and put in place only when every one of them is whole. Whenever no
// state of this run goes in place (a member failing, a failure inside a
// step or during the set-up, the answer "cancel now") the output folder
// keeps the set of states it held, as a whole and untouched. At the set-up,
// a move of states that a killed run left unfinished in the input or output
// folder is finished before any state is read, or the run is refused; the
// record of a finished move keeps the states' date until the next commit of
// states into that folder replaces it, so that a killed job run once more is
// refused however often it is tried, until the chain's next period has put
// its states in place. States put in place before the end of the run's
// period (the Ctrl-C answer "cancel with next interval", an output that
// failed at a step, meteorological data that end early: each the whole set
// of the last step's states) keep their record, dated, so that only the run that
// starts with the step after them takes them over (StatesPolicy, the one
// place of these rules).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/driver.h"
#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "kernel/finitecheck.h"
#include "kernel/gridstore.h"
#include "kernel/modelobj.h"
#include "kernel/signals.h"
#include "kernel/stateset.h"
#include "kernel/storagefile.h"
#include "kernel/stringformat.h"

namespace
{
// The path of the storage content file `name` in `folder` (empty name: none).
std::string StoragePath(const std::string& folder, const std::string& name)
{
    if (name.empty()) return {};
    std::string path = name;
    PrependDirectory(folder, path);
    return path;
}

std::string JoinWords(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
    return text;
}

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

bool Exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

// A folder as the messages name it.
std::string FolderName(const std::string& folder) { return folder.empty() ? std::string("./") : folder; }

bool SameFolder(const std::string& a, const std::string& b)
{
    return SameFile(a.empty() ? "." : a, b.empty() ? "." : b) || a == b;
}

bool IsFolder(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(path, ec) && !ec;
}

// The folder `folder` as the user wrote it: `written` (a folder the control
// file names) when it is that folder, else without a trailing "/.".
std::string FolderAsWritten(const std::string& folder, const std::string& written)
{
    if (IsFolder(folder) && SameFolder(folder, written)) return FolderName(written);
    const std::string tail = "/.";
    if (folder.size() > tail.size() && folder.compare(folder.size() - tail.size(), tail.size(), tail) == 0)
        return folder.substr(0, folder.size() - 1);
    return FolderName(folder);
}

std::string RecordIn(const std::string& folder)
{
    return (std::filesystem::path(FolderName(folder)) / stateset::kCommitRecordName).string();
}

// True for the system's reasons why a run may not write in a folder.
bool NotWritable(int reason) { return reason == EACCES || reason == EPERM || reason == EROFS; }

// What a refusal of a record of the first form says after "and ": which
// builds wrote that form, and whether its moves were all made (no file it
// lists has its temporary beside it) or which run finishes them.
std::string EarlierFormAdvice(const stateset::InterruptedCommit& found)
{
    const std::string left = std::to_string(found.temporariesLeft) + " of the " +
                             std::to_string(found.members) + " files it lists";
    const std::string temporary =
        std::string("(the file's name with \"") + stateset::kTemporarySuffix + "\" appended)";
    std::string text =
        "the record of the move is of the first form, told apart by its first line \"torvi state set "
        "commit\" without a form number (this build's records begin with \"torvi state set commit 2\" or "
        "\"torvi state set commit 3\"): it was written by an earlier build, whose records listed the files "
        "only, without their sizes or checksums, so this build cannot tell from it whether the states are "
        "whole and does not finish the move. ";
    if (found.temporariesLeft == 0)
        return text + "None of the " + std::to_string(found.members) +
               " files it lists has its temporary left beside it " + temporary +
               ": every move was made, so the folder holds the whole set of states unless a temporary was "
               "removed by hand since; then remove " +
               found.record + ", and the chain goes on with this build";
    return text + left + (found.temporariesLeft == 1 ? " still has its" : " still have their") +
           " temporary beside it " + temporary +
           ", so the move is unfinished: run the next run of the chain once with an earlier build that "
           "writes records of that form (a build whose records begin with that line alone), which finishes "
           "the move; the chain then goes on with this build as from the whole set of states. Remove " +
           found.record + " only when the folder's states are known to be whole";
}

// Stops the set-up with the code of a refused move of states, with its
// message when there is a log (the refusal never depends on one).
template <class... Items>
[[noreturn]] void RefuseStates(DiagnosticsLog* log, const Items&... items)
{
    if (log) ThrowFatal(*log, DriverCore::kInterruptedCommitCode, items...);
    ThrowCode(DriverCore::kInterruptedCommitCode);
}
}  // namespace

std::string StatesPolicy::FolderHolds(Placed placed, const std::string& path, const std::string& input) const
{
    constexpr const char* kFinishedMove =
        "the output folder holds the states whose move into place, left unfinished by an earlier run, was "
        "finished at this run's set-up";
    switch (placed)
    {
        case Placed::kNoneWritten:
            return outputMoveFinished_ ? kFinishedMove
                                       : "the states of the output folder are left as they were";
        case Placed::kSome:
            return "some of them were put in place and the record " + RecordIn(outputFolder_) +
                   " of the move was kept: the next run that reads states from that folder finishes the "
                   "move, or refuses to start and says why";
        case Placed::kAllUnflushed:
            return "the record " + RecordIn(outputFolder_) +
                   " of the move was kept: the next run that reads states from that folder checks them "
                   "against it";
        case Placed::kNone:
            break;
    }
    std::string text =
        std::string("none of them was put in place: ") +
        (outputMoveFinished_ ? kFinishedMove
                             : "the output folder still holds the earlier states as they were");
    if (path.empty()) return text;
    if (!Exists(path)) return text + " (it holds no storage content file " + path + ")";
    if (SameFile(path, input))
        return text + " (the storage content file " + path + " is the one this run started from)";
    return text + " (the storage content file " + path + " is an earlier run's)";
}

std::string StatesPolicy::RecordLeftWarning(const std::string& record, int reason, const std::string& folder,
                                            const stateset::StatesDate& date)
{
    return "WARNING: the states at the end of the run are in place, but " + record +
           ", the record of their move, could not be removed (" +
           std::error_code(reason, std::generic_category()).message() + ")" + ": it keeps their date, " +
           stateset::DateText(date) + ", so a run that reads its states from " + FolderName(folder) +
           " and does not start after that date (this period once more) is refused (code " +
           std::to_string(DriverCore::kInterruptedCommitCode) + ") until a run puts its states into " +
           FolderName(folder) + "; to compute this period again on purpose, remove " + record + " first";
}

std::string StatesPolicy::SavedStates(Placed placed, const std::string& missing, const std::string& path,
                                      const std::string& input) const
{
    if (placed == Placed::kAllUnflushed)
        return "were all put in place, but their folder " + missing + ", so " +
               FolderHolds(placed, path, input);
    return "could not be saved whole (" + missing + "), so " + FolderHolds(placed, path, input);
}

void StatesPolicy::FinishInterruptedMoves(const CommonSetup& setup, const stateset::StateSet& set,
                                          DiagnosticsLog* log)
{
    outputFolder_ = setup.outputDirectory;
    std::vector<std::string> folders = {setup.outputDirectory};
    if (!SameFolder(setup.inputDirectory, setup.outputDirectory)) folders.push_back(setup.inputDirectory);
    for (const std::string& folder : folders)
    {
        // the record of a finished move stays until the run's start is known
        // (AdmitRun): it keeps the states' date with the states
        const stateset::InterruptedCommit found = stateset::FinishInterruptedCommit(folder, &set, true);
        using Outcome = stateset::InterruptedCommit::Outcome;
        if (found.outcome == Outcome::kNone) continue;
        // a move that this run does not finish: the set-up stops, saying why
        const auto refuse = [&](const auto&... why)
        {
            RefuseStates(log, "a run that was putting its states in place in ", FolderName(folder),
                         " ended before it was done (", found.record, " was left), and ", why...);
        };
        if (found.outcome == Outcome::kRefused && found.earlierForm) refuse(EarlierFormAdvice(found));
        if (found.outcome == Outcome::kRefused && NotWritable(found.reason))
            refuse(
                "this run may not finish the move: ", found.problem,
                ". Every state that run wrote is whole, those not yet moved under their temporary names "
                "(the name with \"",
                stateset::kTemporarySuffix, "\" appended): run once with the right to write in ",
                FolderName(folder),
                " (as its owner, or with its write permission given back), which finishes the move; a warm "
                "start from the folder then continues from those states");
        if (found.outcome == Outcome::kRefused && found.unflushed)
            refuse(
                "the move cannot be checked as finished on the disk: every state the record lists is in "
                "place and whole (each checked against the record), but ",
                found.problem,
                ". Nothing is lost and nothing needs to be put there by hand: run again once the disk "
                "answers, which finishes the check; a warm start from the folder then continues from "
                "those states");
        if (found.outcome == Outcome::kRefused)
            refuse("the move cannot be finished: ", found.problem,
                   ". The folder may hold a mix of the states of two runs, from which no warm start is "
                   "possible: put whole states there (a copy, or the run that wrote them once more); remove ",
                   found.record, " only when the folder's states are known to be whole");
        if (found.states.known && SameFolder(folder, setup.inputDirectory))
        {
            inputStates_ = found.states;
            inputPeriodEnd_ = found.periodEnd;
            inputStepHours_ = found.stepHours;
            inputFolder_ = folder;
        }
        // a record whose states were all in place already (a move finished
        // by an earlier run, or a record that could not be removed) is no
        // news: the refusal of a run over them says what it keeps
        if (found.movedNow == 0) continue;
        // noted before a later folder may stop the set-up: no message says
        // that a folder in which this run moved states was left as it was
        if (folder == setup.outputDirectory) outputMoveFinished_ = true;
        const std::string what = found.what.empty() ? std::string() : " (" + found.what + ")";
        if (log)
            LogMessage(*log, "WARNING: a run that was putting its states in place in ", FolderName(folder),
                       " ended before it was done (", found.record, " was left); the move is finished now (",
                       found.movedNow, " of ", found.members,
                       " files moved): the folder holds the whole set of states that run wrote", what,
                       ", and a warm start from it continues from them");
    }
}

bool StatesPolicy::FollowsEarlyStates(long long hoursAfter, int stepHours)
{
    // the step after them: within one step of the run that left them
    return hoursAfter > 0 && stepHours > 0 && hoursAfter <= stepHours;
}

std::string StatesPolicy::EarlyStatesNote(const std::string& folder, const stateset::StatesDate& date,
                                          const stateset::StatesDate& periodEnd)
{
    const std::string record = RecordIn(folder);
    return "WARNING: the run ended before the end of its period (" + stateset::DateText(periodEnd) +
           "): the states it put in place in " + FolderName(folder) +
           " are those at the end of the step of " + stateset::DateText(date) + ", and " + record +
           ", the record of their move, keeps that date. Run next the period that starts with the step "
           "after " +
           stateset::DateText(date) + " (the rest of this period runs to " + stateset::DateText(periodEnd) +
           "); a run that reads its states from " + FolderName(folder) +
           " and starts with another step is refused (code " +
           std::to_string(DriverCore::kInterruptedCommitCode) +
           ") until a run puts its states there; to "
           "start from these states with another step on purpose, remove " +
           record + " first";
}

void StatesPolicy::AdmitRun(const StepDate& start, DiagnosticsLog* log)
{
    const stateset::StatesDate first{start.year, start.month, start.day, start.hour, true};
    if (inputStates_.known && inputPeriodEnd_.known && inputStepHours_ <= 0)
        RefuseStates(
            log, "the states in ", FolderName(inputFolder_), " are those at the end of the step of ",
            stateset::DateText(inputStates_),
            ", put in place by a run that ended before the end of its period (",
            stateset::DateText(inputPeriodEnd_), "; ", RecordIn(inputFolder_),
            ", the record of their move, keeps their date), but the record does not give the length "
            "of that run's steps (an earlier build wrote it so), so this run, which starts with the "
            "step of ",
            stateset::DateText(first),
            ", cannot tell whether that is the step after them. Nothing is lost: the folder holds the "
            "whole set of those states. When this run's first step is the step after ",
            stateset::DateText(inputStates_), ", remove ", RecordIn(inputFolder_),
            " and run it again; otherwise run that period first");
    if (inputStates_.known && inputPeriodEnd_.known &&
        !FollowsEarlyStates(stateset::HoursOf(first) - stateset::HoursOf(inputStates_), inputStepHours_))
        RefuseStates(log, "the states in ", FolderName(inputFolder_), " are those at the end of the step of ",
                     stateset::DateText(inputStates_),
                     ", put in place by a run that ended before the end of its period (",
                     stateset::DateText(inputPeriodEnd_), "; ", RecordIn(inputFolder_),
                     ", the record of their move, keeps their date), but this run starts with the step of ",
                     stateset::DateText(first),
                     ", which is not the step after them: it would compute a period from states that are "
                     "not those of its start. Nothing is lost: the folder holds the whole set of those "
                     "states. Run next the period that starts with the step after ",
                     stateset::DateText(inputStates_), " (the rest of that period runs to ",
                     stateset::DateText(inputPeriodEnd_),
                     "); to start from those states with another step on purpose (a spin-up that repeats a "
                     "period from them, a period after a gap, or a cold start), remove ",
                     RecordIn(inputFolder_), " first");
    if (inputStates_.known && !inputPeriodEnd_.known &&
        stateset::HoursOf(first) <= stateset::HoursOf(inputStates_))
        RefuseStates(
            log, "the states in ", FolderName(inputFolder_), " are those at the end of the step of ",
            stateset::DateText(inputStates_), " (", RecordIn(inputFolder_),
            ", the record of their move into place, keeps their date: the run that put them there ended "
            "before it was done, or could not remove the record), but this run starts with the step of ",
            stateset::DateText(first),
            ", which does not follow them: it would compute again a period that those states have "
            "passed, as a job that was stopped and is run once more would. Nothing is lost: the folder "
            "holds the whole set of those states. Run next the period that starts with the step after ",
            stateset::DateText(inputStates_),
            "; to compute that period again on purpose (a spin-up that repeats it from those states, "
            "or a cold start), remove ",
            RecordIn(inputFolder_), " first");
    // A run that follows the states takes them over, but their record stays
    // until this run's commit into that folder replaces it: should this run
    // fail or be stopped before then, or write its states elsewhere, the
    // retries of the job that was stopped are still refused. Nothing is
    // written here (a folder the run only reads may be read-only).
}

std::string DriverCore::SettleStates(const std::string& path, StatesPolicy::Placed& placed)
{
    placed = StatesPolicy::Placed::kNone;
    std::vector<std::string> missing;
    const std::vector<std::string> unsaved = stateSet.UnsavedSections();
    if (!unsaved.empty()) missing.push_back("the section(s) " + JoinWords(unsaved) + " of " + path);
    for (const std::string& grid : stateSet.UnfinishedGrids()) missing.push_back(grid);
    if (!missing.empty())
    {
        stateSet.Discard();
        return JoinWords(missing);
    }
    const stateset::StatesDate date{step.year, step.month, step.day, step.hour, true};
    const std::string what = "the states at the end of the step of " + stateset::DateText(date);
    stateSet.SetStatesDate(date);
    // states of a step before the period's end (the run cancelled with the
    // next interval, or ended by a failure after a whole step) keep their
    // record: only the rest of the period may start from them
    const StepDate& end = Setup().end;
    const stateset::StatesDate periodEnd{end.year, end.month, end.day, end.hour, true};
    const bool early =
        step.year >= 1 && end.year >= 1 && stateset::HoursOf(date) < stateset::HoursOf(periodEnd);
    // the length of the steps, in whole hours as the dates count them (a
    // step shorter than an hour: one)
    const int stepHours = stepMinutes > 0 ? (stepMinutes + 59) / 60 : 0;
    stateSet.SetEarlyEnd(early ? periodEnd : stateset::StatesDate(), stepHours);
    const stateset::CommitResult result = stateSet.Commit(Setup().outputDirectory, what);
    stateSet.SetEarlyEnd(stateset::StatesDate(), 0);
    if (result.whole)
    {
        if (!result.recordLeft.empty() && log)
            LogMessage(*log, StatesPolicy::RecordLeftWarning(result.recordLeft, result.recordLeftReason,
                                                             Setup().outputDirectory, date));
        if (result.recordKept)
            earlyStatesNote = StatesPolicy::EarlyStatesNote(Setup().outputDirectory, date, periodEnd);
        return {};
    }
    const std::string folder = FolderAsWritten(result.failed, Setup().outputDirectory);
    if (result.allMovedUnflushed)
    {
        placed = StatesPolicy::Placed::kAllUnflushed;
        return folder + " could not be flushed to the disk" + FileAccessReason(result.failed, result.reason);
    }
    // nothing moved: the folder holds what it held
    if (result.flushFailed)
        return (IsFolder(result.failed) ? "the folder " + folder : result.failed) +
               " could not be flushed to the disk before the record of their move was written" +
               FileAccessReason(result.failed, result.reason);
    if (result.recordFailed)
        return "the record of their move, " + result.failed + ", could not be written to the disk" +
               FileAccessReason(result.failed, result.reason);
    if (result.movedSome) placed = StatesPolicy::Placed::kSome;
    return result.failed + " could not be put in place" + FileAccessReason(result.failed, result.reason);
}

void DriverCore::ReportStorageAfterFailure(const std::string& path, const std::string& input, int code,
                                           const std::string& missing, StatesPolicy::Placed placed)
{
    stateSet.ClearUnsaved();
    if (!log) return;
    if (!missing.empty())
        LogMessage(*log, "ERROR: the run ends with code ", code, "; the states at its end ",
                   states.SavedStates(placed, missing, path, input));
    else if (path.empty())
        return;
    else if (!Exists(path))
        LogMessage(*log, "ERROR: the run ends with code ", code, "; the storage content file ", path,
                   " was not written");
    else
        LogMessage(*log, "WARNING: the run ends with code ", code, "; the storage content file ", path,
                   " was written whole, with the model states at the end of the step of ", step.day, ".",
                   step.month, ".", step.year, ", ", step.hour, " h");
}

int EndOfTeardownStatus(DiagnosticsLog& log, int status)
{
    // 1 or 99: the press waits for no answer (a press too late for the last
    // step was reported; after "cancel with next interval" presses are moot)
    if (status != 0 || TakeCtrlCFlag() != 1) return status;
    LogMessage(log,
               "WARNING: Ctrl-C was pressed while the run was ending (its buffers written, its states put in "
               "place) and could not be answered any more; the run ends normally with status 1");
    return 1;
}

void DriverCore::ClearMemory()
{
    RunReported(log, kTeardownFailure,
                [this]
                {
                    WriteMessages(options_.teardownStarting);
                    const std::string path = StoragePath(Setup().outputDirectory, StorageFileName());
                    const std::string input = StoragePath(Setup().inputDirectory, StorageFileName());
                    // inputs that ended before the period's end: the states
                    // of the last step are those of the run's end
                    const int statesFailure = WriteStatesOfAnEarlyEnd();
                    const int teardownFailure = Teardown();
                    const int failure = statesFailure != 0 ? statesFailure : teardownFailure;
                    storagefile::ReportNonFiniteSections(&stateSet, log, path);
                    StatesPolicy::Placed placed = StatesPolicy::Placed::kNone;
                    const std::string missing = SettleStates(path, placed);
                    if (failure != 0)
                    {
                        // an output failed; the states were still tried
                        ReportStorageAfterFailure(path, input, failure, missing, placed);
                        WriteEarlyStatesNote();
                        ThrowCode(failure);
                    }
                    // States that are not whole would start the next run of
                    // a chain from a wrong state: the run fails once every
                    // section has been tried and every file closed.
                    if (log)
                        storagefile::ThrowIfUnsaved(
                            stateSet, *log,
                            "\nthe states at the end of the run could not be saved whole, so " +
                                states.FolderHolds(StatesPolicy::Placed::kNone, path, input));
                    stateSet.ClearUnsaved();
                    if (!missing.empty() && log)
                        ThrowFatal(*log, storagefile::kUnsavedStateCode, "the states at the end of the run ",
                                   states.SavedStates(placed, missing, path, input));
                    WriteEarlyStatesNote();
                    WriteMessages(options_.teardownFinished);
                });
}

bool DriverCore::InputsEndedEarly() const
{
    // (after "cancel with next interval" the last step wrote them itself)
    if (!setupComplete || stepsRun == 0 || cancelAfterStep || statesMidStep || step.year < 1) return false;
    const StepDate& end = Setup().end;
    return end.year >= 1 && stateset::HoursOf({step.year, step.month, step.day, step.hour, true}) <
                                stateset::HoursOf({end.year, end.month, end.day, end.hour, true});
}

int DriverCore::WriteLastStepStates(bool onlyWrittenInAStep)
{
    try
    {
        WriteEndOfRunStates(gridStore.data(), static_cast<int>(gridStore.size()), onlyWrittenInAStep);
    }
    catch (const ModelError& error)
    {
        // its message is written; the member stays unfinished in the set,
        // which then does not go in place
        return error.code;
    }
    return 0;
}

int DriverCore::WriteStatesOfAnEarlyEnd() { return InputsEndedEarly() ? WriteLastStepStates(true) : 0; }

void DriverCore::ReportCancelledWithoutSaving() noexcept
{
    stateSet.Discard();
    if (!log) return;
    try
    {
        LogMessage(*log,
                   "WARNING: the run is cancelled without saving: no storage content file or state grid of "
                   "it is written, and ",
                   states.FolderHolds(StatesPolicy::Placed::kNoneWritten));
    }
    catch (...)
    {
    }
}

void DriverCore::KeepEarlierStates(int code, const std::string& path, const std::string& input)
{
    // A member of the set that failed inside the step (a state grid or stack
    // written in the last step) is named; either way none goes in place.
    const std::vector<std::string> failedMembers = stateSet.UnfinishedGrids();
    stateSet.Discard();
    if (!failedMembers.empty())
    {
        ReportStorageAfterFailure(path, input, code, JoinWords(failedMembers));
        return;
    }
    stateSet.ClearUnsaved();
    if (!log) return;
    if (path.empty())
    {
        // (a run that writes no storage content file says nothing more)
        if (!setupComplete)
            LogMessage(*log, "ERROR: the run ends with code ", code,
                       " during its set-up, before the name of its storage content file was read: ",
                       states.FolderHolds(StatesPolicy::Placed::kNoneWritten));
    }
    else
        LogMessage(*log, "ERROR: the run ends with code ", code,
                   setupComplete ? " inside a time step" : " during its set-up",
                   ", before its states were those of a whole step, so ",
                   states.FolderHolds(StatesPolicy::Placed::kNone, path, input));
}

void DriverCore::SaveWholeStepStates(int code, const std::string& path, const std::string& input)
{
    // The state grids and stacks of the run's end and the teardown's storage
    // content file, as one set. A state grid that fails stays unfinished in
    // the set, which then is not put in place.
    // (once a step's writes are all done every state that a step writes
    // has been written; a failure among the first step's writes leaves
    // some unwritten, which are written too)
    WriteLastStepStates(stepsRun > 0 || stepWritten);
    Teardown();
    StatesPolicy::Placed placed = StatesPolicy::Placed::kNone;
    const std::string missing = SettleStates(path, placed);
    ReportStorageAfterFailure(path, input, code, missing, placed);
    WriteEarlyStatesNote();
}

void DriverCore::WriteEarlyStatesNote()
{
    if (!earlyStatesNote.empty() && log) LogMessage(*log, earlyStatesNote);
    earlyStatesNote.clear();
}

void DriverCore::TeardownAfterFailure(int code) noexcept
{
    // what the steps computed so far leave to be said at the run's end
    if (setupComplete) WriteEndOfRunWarnings();
    // Cancelled without saving buffers: nothing is written.
    if (code == 98)
    {
        ReportCancelledWithoutSaving();
        return;
    }
    try
    {
        const std::string path = StoragePath(Setup().outputDirectory, StorageFileName());
        const std::string input = StoragePath(Setup().inputDirectory, StorageFileName());
        // Without the states of a whole step (or without a storage content
        // file, or its name not yet read) no state of this run goes in place.
        if (path.empty() || !setupComplete || statesMidStep)
            KeepEarlierStates(code, path, input);
        else
            SaveWholeStepStates(code, path, input);
    }
    catch (const ModelError&)
    {
        // its message is written; the run's own code is passed on
        stateSet.Discard();
    }
    catch (const std::exception&)
    {
        stateSet.Discard();
    }
}

// The kill tests' options: the run ends itself by SIGKILL (-stopcommit:k), or
// sends itself SIGINT (-interruptcommit:k), after k moves of its end states;
// or the k-th flush of a folder or commit record to the disk fails
// (-failflush:k), as on a disk that stops answering.
namespace
{
constexpr const char* kCommitStopOption = "-stopcommit:";
constexpr const char* kCommitInterruptOption = "-interruptcommit:";
constexpr const char* kFlushFailureOption = "-failflush:";
}  // namespace

bool IsCommitStopOption(const char* argument)
{
    return StartsWith(argument, kCommitStopOption) || StartsWith(argument, kCommitInterruptOption) ||
           StartsWith(argument, kFlushFailureOption);
}

bool CommitStopMoves(const char* argument, int& moves)
{
    const char* prefix = StartsWith(argument, kCommitStopOption)        ? kCommitStopOption
                         : StartsWith(argument, kCommitInterruptOption) ? kCommitInterruptOption
                                                                        : kFlushFailureOption;
    const char* digits = argument + std::strlen(prefix);
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(digits, &end, 10);
    if (end == digits || *end != '\0' || errno != 0 || std::isspace(static_cast<unsigned char>(*digits)) ||
        value < INT_MIN || value > INT_MAX)
        return false;
    moves = static_cast<int>(value);
    return true;
}

void DriverCore::OpenStateSet(int argc, char** argv)
{
    stateSet.Open();
    // the kill tests' options (checked before any run): the run ends itself
    // by SIGKILL, or sends itself SIGINT, after k moves
    for (int i = 1; i < argc; ++i)
        if (int k = 0; IsCommitStopOption(argv[i]) && CommitStopMoves(argv[i], k))
        {
            if (StartsWith(argv[i], kFlushFailureOption))
            {
                // the flushes of folders and of the commit record: the points
                // of a commit and of its check (a state's own flush fails
                // alike, once for each state)
                auto flushes = std::make_shared<int>(0);
                stateset::SetFlushHook(
                    [k, flushes](const std::string& path, bool folder)
                    {
                        const bool record =
                            StartsWith(std::filesystem::path(path).filename().string().c_str(),
                                       stateset::kCommitRecordName);
                        return (folder || record) && ++*flushes == k ? EIO : 0;
                    });
                continue;
            }
            const int signal = StartsWith(argv[i], kCommitStopOption) ? SIGKILL : SIGINT;
            stateSet.SetMoveHook(
                [k, signal](int moved, int members)
                {
                    if (moved == (k < 0 ? members + k : std::min(k, members))) std::raise(signal);
                });
        }
}
