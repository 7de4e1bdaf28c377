// What a run leaves of its storage content file: the teardown at the run's
// end, and after a failure the states of the last whole step (or, when the
// states are half-way through a step, no file that could be taken for this
// run's).
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/driver.h"
#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "kernel/modelobj.h"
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
}  // namespace

void DriverCore::ReportStorageAfterFailure(const std::string& path, int code)
{
    const std::vector<std::string> unsaved = storagefile::UnsavedSections();
    storagefile::ClearUnsaved();
    if (!log || path.empty()) return;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        LogMessage(*log, "ERROR: the run ends with code ", code, "; the storage content file ", path,
                   " was not written");
    else if (!unsaved.empty())
        LogMessage(*log, "ERROR: the run ends with code ", code, "; the storage content file ", path,
                   " was written, but not whole: it lacks the section(s) ", JoinWords(unsaved),
                   " and must not start another run");
    else
        LogMessage(*log, "WARNING: the run ends with code ", code, "; the storage content file ", path,
                   " was written whole, with the model states at the end of the step of ",
                   static_cast<int>(step.day), ".", static_cast<int>(step.month), ".",
                   static_cast<int>(step.year), ", ", static_cast<int>(step.hour), " h");
}

void DriverCore::ClearMemory()
{
    RunReported(log, kTeardownFailure,
                [this]
                {
                    WriteMessages(options_.teardownStarting);
                    const std::string path = StoragePath(Setup().outputDirectory, StorageFileName());
                    const int failure = Teardown();
                    if (failure != 0)
                    {
                        // an output failed; the storage content file was still tried
                        ReportStorageAfterFailure(path, failure);
                        ThrowCode(failure);
                    }
                    // A storage content file that is not complete would start
                    // the next run of a chain from a wrong state: the run fails
                    // once every section has been tried and every file closed.
                    if (log) storagefile::ThrowIfUnsaved(*log);
                    WriteMessages(options_.teardownFinished);
                });
}

void DriverCore::TeardownAfterFailure(int code) noexcept
{
    // Cancelled without saving buffers: nothing is written.
    if (code == 98) return;
    try
    {
        const std::string path = StoragePath(Setup().outputDirectory, StorageFileName());
        if (path.empty()) return;  // no storage content file (or its name not yet read)
        const std::string input = StoragePath(Setup().inputDirectory, StorageFileName());
        std::error_code ec;
        const bool earlier = std::filesystem::exists(path, ec);
        if (!setupComplete || statesMidStep)
        {
            // No states of a whole step: none is written, and a file of an
            // earlier run is moved aside so that it is not taken for this
            // run's (kept under another name: it may be the only copy).
            if (!log) return;
            const char* when = setupComplete ? " inside a time step" : " during its set-up";
            if (!earlier)
                LogMessage(*log, "ERROR: the run ends with code ", code, when, "; the storage content file ",
                           path, " was not written");
            else if (SameFile(path, input))
                LogMessage(*log, "ERROR: the run ends with code ", code, when, "; the storage content file ",
                           path, " was not written: it still holds the states this run started from");
            else
            {
                const std::string aside = path + kEarlierRunSuffix;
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
        // The states of a whole step: the teardown writes them. A file of an
        // earlier run goes first, so that a file found afterwards is this run's.
        if (earlier) std::filesystem::remove(path, ec);
        Teardown();
        ReportStorageAfterFailure(path, code);
    }
    catch (const ModelError&)
    {
        // its message is written; the run's own code is passed on
    }
    catch (const std::exception&)
    {
    }
}
