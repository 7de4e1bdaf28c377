// What a run leaves of the states a warm start reads (the storage content
// file and the state grids and stacks of the run's end): at the teardown,
// and after a failure the states of the last whole step, they are written as
// one set and put in place only when every one of them is whole; otherwise
// the output folder keeps the states it held. When the states are half-way
// through a step, none is written and an earlier run's storage content file
// is moved aside, so that it cannot be taken for this run's.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/driver.h"
#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "kernel/finitecheck.h"
#include "kernel/gridstore.h"
#include "kernel/modelobj.h"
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

// The name under which an earlier run's file `path` is moved aside: the
// suffix appended, or, when an earlier failure has taken that name, the
// suffix with the first free number from 2 on, so that no earlier copy is
// lost.
std::string FreeAsideName(const std::string& path)
{
    std::string aside = path + DriverCore::kEarlierRunSuffix;
    for (int n = 2; Exists(aside); ++n)
        aside = path + DriverCore::kEarlierRunSuffix + "_" + std::to_string(n);
    return aside;
}

// What the output folder holds when this run's states were not put in place.
std::string EarlierStates(const std::string& path, const std::string& input)
{
    std::string text =
        "none of them was put in place: the output folder still holds the earlier states as they were";
    if (path.empty()) return text;
    if (!Exists(path)) return text + " (it holds no storage content file " + path + ")";
    if (SameFile(path, input))
        return text + " (the storage content file " + path + " is the one this run started from)";
    return text + " (the storage content file " + path + " is an earlier run's)";
}

// Puts this run's states in place when every member of the set is whole
// (no section of the storage content file `path` unsaved, every state grid
// and stack written to its end), else removes them. Returns what kept the
// set from its place ("" when it was put in place).
std::string SettleStates(const std::vector<std::string>& unsaved, const std::string& path)
{
    std::vector<std::string> missing;
    if (!unsaved.empty()) missing.push_back("the section(s) " + JoinWords(unsaved) + " of " + path);
    for (const std::string& grid : stateset::UnfinishedGrids()) missing.push_back(grid);
    if (!missing.empty())
    {
        stateset::Discard();
        return JoinWords(missing);
    }
    std::string failed;
    int reason = 0;
    if (stateset::Commit(failed, reason)) return {};
    return failed + " could not be put in place" + FileAccessReason(failed, reason);
}
}  // namespace

void DriverCore::ReportStorageAfterFailure(const std::string& path, const std::string& input, int code,
                                           const std::string& missing)
{
    storagefile::ClearUnsaved();
    if (!log) return;
    if (!missing.empty())
        LogMessage(*log, "ERROR: the run ends with code ", code,
                   "; the states at its end could not be saved whole (", missing, "), so ",
                   EarlierStates(path, input));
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

void DriverCore::ClearMemory()
{
    RunReported(log, kTeardownFailure,
                [this]
                {
                    WriteMessages(options_.teardownStarting);
                    const std::string path = StoragePath(Setup().outputDirectory, StorageFileName());
                    const std::string input = StoragePath(Setup().inputDirectory, StorageFileName());
                    const int failure = Teardown();
                    storagefile::ReportNonFiniteSections(log, path);
                    const std::vector<std::string> unsaved = storagefile::UnsavedSections();
                    const std::string missing = SettleStates(unsaved, path);
                    if (failure != 0)
                    {
                        // an output failed; the states were still tried
                        ReportStorageAfterFailure(path, input, failure, missing);
                        ThrowCode(failure);
                    }
                    // States that are not whole would start the next run of
                    // a chain from a wrong state: the run fails once every
                    // section has been tried and every file closed.
                    if (!unsaved.empty() && log)
                        storagefile::ThrowIfUnsaved(*log,
                                                    "\nthe states at the end of the run could not be saved "
                                                    "whole, so " +
                                                        EarlierStates(path, input));
                    storagefile::ClearUnsaved();
                    if (!missing.empty() && log)
                        ThrowFatal(*log, storagefile::kUnsavedStateCode,
                                   "the states at the end of the run could not be saved whole (", missing,
                                   "), so ", EarlierStates(path, input));
                    WriteMessages(options_.teardownFinished);
                });
}

void DriverCore::ReportCancelledWithoutSaving() noexcept
{
    stateset::Discard();
    if (!log) return;
    try
    {
        LogMessage(
            *log,
            "WARNING: the run is cancelled without saving: no storage content file or state grid of it is "
            "written, and the files of the output folder are left as they were");
    }
    catch (...)
    {
    }
}

void DriverCore::TeardownAfterFailure(int code) noexcept
{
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
        if (path.empty())
        {
            // no storage content file (or its name not yet read): nothing
            // of this run's states goes in place
            stateset::Discard();
            if (!setupComplete && log)
                LogMessage(*log, "ERROR: the run ends with code ", code,
                           " during its set-up, before the name of its storage content file was read: "
                           "the files of the output folder are left as they were");
            return;
        }
        if (!setupComplete || statesMidStep)
        {
            // No states of a whole step: none is written, and a file of an
            // earlier run is moved aside so that it is not taken for this
            // run's (kept under another name: it may be the only copy).
            stateset::Discard();
            if (!log) return;
            const char* when = setupComplete ? " inside a time step" : " during its set-up";
            std::error_code ec;
            if (!Exists(path))
                LogMessage(*log, "ERROR: the run ends with code ", code, when, "; the storage content file ",
                           path, " was not written");
            else if (SameFile(path, input))
                LogMessage(*log, "ERROR: the run ends with code ", code, when, "; the storage content file ",
                           path, " was not written: it still holds the states this run started from");
            else
            {
                const std::string aside = FreeAsideName(path);
                std::filesystem::rename(path, aside, ec);
                if (!ec)
                    LogMessage(*log, "ERROR: the run ends with code ", code, when,
                               "; the storage content file ", path,
                               " was not written; the file of that name from an earlier run was renamed ",
                               aside);
                else
                    LogMessage(*log, "ERROR: the run ends with code ", code, when,
                               "; the storage content file ", path,
                               " was not written; the file of that name is an earlier run's and could not "
                               "be renamed",
                               FileAccessReason(path, ec.value()));
            }
            return;
        }
        // The states of a whole step: the state grids and stacks of the run's
        // end and the teardown's storage content file, as one set. A state
        // grid that fails stays unfinished in the set, which then is not put
        // in place.
        try
        {
            WriteEndOfRunStates(gridStore.data(), static_cast<int>(gridStore.size()));
        }
        catch (const ModelError&)
        {
        }
        Teardown();
        const std::vector<std::string> unsaved = storagefile::UnsavedSections();
        ReportStorageAfterFailure(path, input, code, SettleStates(unsaved, path));
    }
    catch (const ModelError&)
    {
        // its message is written; the run's own code is passed on
        stateset::Discard();
    }
    catch (const std::exception&)
    {
        stateset::Discard();
    }
}
