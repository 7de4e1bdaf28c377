// Test helpers: scratch directories, small file helpers and the end-to-end
// runner that starts a built program in a scratch directory.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/errors.h"

namespace torvi_test
{

// The code of the ModelError the call throws; 0 when it returns. Other
// exceptions pass through.
template <class Fn>
int CodeOf(Fn&& fn)
{
    try
    {
        fn();
    }
    catch (const ModelError& e)
    {
        return e.code;
    }
    return 0;
}

// A fresh, empty directory under the test temp dir; removed with everything in
// it when the object goes away.
class ScratchDir
{
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return path_; }
    // Path of a file inside the directory.
    std::string File(const std::string& name) const;
    // Writes a file inside the directory (subdirectories are created); returns its path.
    std::string Write(const std::string& name, const std::string& content) const;
    // Reads a file inside the directory (empty when missing).
    std::string Read(const std::string& name) const;

private:
    std::string path_;
};

// Changes the working directory for the lifetime of the object.
class WorkingDirectory
{
public:
    explicit WorkingDirectory(const std::string& dir);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::string previous_;
};

// The grid text with every white-space separated word "-9999" replaced by
// `nodata` (the header's nodata value and the nodata cells), the separators
// kept.
std::string WithNodata(const std::string& text, const std::string& nodata);
// The same with only the cells' "-9999" replaced by `cell` (the header's
// nodata value kept): a grid whose nodata cells are written below (or near)
// its declared nodata value.
std::string WithNodataCells(const std::string& text, const std::string& cell);
// Every text grid (*.asc) of `folder` in `dir` written with WithNodata.
void WriteGridsWithNodata(const ScratchDir& dir, const std::string& folder, const std::string& nodata);
// The cells (levels 0 .. n of each cell of a stack) and the declared nodata
// value of a grid or stack the model wrote (`bytes`: text, or binary of
// doubles or floats); false for a file that is no grid or stack.
bool GridFileValues(const std::string& bytes, std::vector<double>& values, double& nodata);
// The cells and levels of a grid or stack the model wrote (`bytes`: text,
// or binary of doubles or floats) that lie at or below -9999 (or its float
// digits) but do not hold the nodata value its header declares: values a GIS
// reading the file by its header would take for data. -1 for a file that is
// no grid or stack; the declared value in *declared.
long OtherNodataValues(const std::string& bytes, double* declared = nullptr);
// The text grid `text` as the bytes of a binary grid of doubles (or floats):
// its six header values, six zeros for the statistics, then its cells row by
// row.
std::string BinaryGrid(const std::string& text, bool asDouble);

std::string ReadTextFile(const std::string& path);
void WriteTextFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
// A stream holding `text` (a temporary file, positioned at its start), for
// the readers that take an open file; and what a stream holds from where it
// stands to its end.
struct StreamCloser
{
    void operator()(std::FILE* f) const
    {
        if (f) std::fclose(f);
    }
};
using StreamPtr = std::unique_ptr<std::FILE, StreamCloser>;
StreamPtr TextStream(const std::string& text);
std::string RestOfStream(std::FILE* file);

// Runs `xmllint --noout` on the file; true when it is well formed. The parser's
// complaints go to *errors. Tests skip when xmllint is missing (HaveXmllint).
bool HaveXmllint();
bool XmlWellFormed(const std::string& path, std::string* errors = nullptr);

// One Ctrl-C of a run: SIGINT is sent once the texts have appeared on the
// program's standard output in this order (after where the previous Ctrl-C's
// texts were found); then the answer is fed to its standard input.
struct Interrupt
{
    std::vector<std::string> afterOutput;
    std::string answer;
};

struct RunOptions
{
    std::string stdinText;  // fed to the program's standard input, then closed
    // When not empty: SIGINT is sent to the program once this text has
    // appeared on its standard output, and only then is stdinText fed (the
    // answer to the Ctrl-C menu).
    std::string sigintAfterOutput;
    // Further Ctrl-Cs, after the one above (if any), in order. Standard input
    // is closed once the last answer is fed.
    std::vector<Interrupt> interrupts;
    // When not empty: each SIGINT is sent again (every 100 ms, at most 120
    // times) until this text appears after it, and the next Ctrl-C's texts are
    // looked for only after it. The program ignores SIGINT while it has a grid
    // or table file open, so one signal may be lost by design.
    std::string sigintRepeatUntil;
    // Extra environment variables ("NAME=value"); a bare "NAME" removes the
    // variable from the environment the program gets.
    std::vector<std::string> environment;
    // Safety net against a hanging program: it is killed after this many
    // seconds and the result says so (timedOut). Not a timing assertion.
    int killAfterSeconds = 600;
    // When set: runs on a thread of its own, given the program's process id,
    // from the program's start until it returns (it must not wait for ever);
    // it is joined before the run's result is taken.
    std::function<void(int)> alongside;
    // When 0 or more: the program runs as this user, with the group of the
    // same number and no other (a test run by root sees what another user's
    // run does); the run ends with status 125 when the switch is refused or
    // that user cannot reach the program or the folder it runs in.
    int userId = -1;
};

struct RunResult
{
    int exitStatus = -1;  // exit status, or -1 when ended by a signal
    int termSignal = 0;   // signal that ended the program, 0 if it exited
    bool timedOut = false;
    bool sigintSent = false;
    int sigintsSent = 0;
    std::string out;  // standard output
    std::string err;  // standard error
    std::string workdir;
    // Files (paths relative to workdir, sorted) that are new or changed after the run.
    std::vector<std::string> filesWritten;

    bool Wrote(const std::string& relativePath) const;
    // Reads a file of the working directory.
    std::string ReadFile(const std::string& relativePath) const;
};

// Runs `whileHeld` while the program `pid` waits in its opening of the FIFO
// `fifo` for writing (a FIFO opens only once a reader comes), so that the
// program is held at that point of its run; then reads everything the
// program writes there and removes the FIFO, so that later writes of that
// name make a plain file. True when the program waited there within
// `timeoutSeconds`.
bool WhileWaitingAtFifo(int pid, const std::string& fifo, int timeoutSeconds,
                        const std::function<void()>& whileHeld);

// Presses Ctrl-C (SIGINT to `pid`) while the program waits in its opening of
// the FIFO `fifo` for writing (a FIFO opens only once a reader comes), so
// that the press falls into the file access; then reads everything the
// program writes there and removes the FIFO, so that later writes of that
// name make a plain file. `afterPress`, when set, runs between the press and
// the reading, while the program still waits. True when the press came while
// the program waited there; false when it did not get there within
// `timeoutSeconds`.
bool CtrlCWhileWritingToFifo(int pid, const std::string& fifo, int timeoutSeconds,
                             const std::function<void()>& afterPress = {});

// Makes `path` a private full device: a character device node of the
// kernel's full device, every write to it failing with "No space left on
// device", made with mknod where the test asks (in its scratch folder), so
// that no test links a file to the machine's own /dev/full or writes through
// it. "" when the node is made and refuses a write as it should; otherwise
// why not (mknod not permitted, device nodes not opened on that file
// system), for the test's skip message (TORVI_FULL_DEVICE_OR_SKIP).
std::string MakeFullDevice(const std::string& path);

// Makes the private full device `path` (MakeFullDevice) or skips the test,
// saying why.
#define TORVI_FULL_DEVICE_OR_SKIP(path)                                   \
    do                                                                    \
    {                                                                     \
        const std::string whyNoDevice = torvi_test::MakeFullDevice(path); \
        if (!whyNoDevice.empty()) GTEST_SKIP() << whyNoDevice;            \
    } while (false)

// A run that ended by its code `code`, not by a signal or the time limit,
// with `messages` in this order on its standard output ("{folder}" standing
// for `folder`, the folder it ran in) and a closed diagnostics file there.
void ExpectEndedWith(const RunResult& r, int code, std::vector<std::string> messages,
                     const std::string& folder);

// A run whose output `fullFile` (a path in the catchment `dir`, made a link
// to a private full device there) fails, with the storage content file `storageFile` of an
// earlier run (the text "EARLIER RUN") in the output folder. The run ends
// with `code` and `messages` (ExpectEndedWith); its storage content file is
// then either this run's, whole (`written`: it starts with the routing
// section and the earlier text is gone), or the earlier file kept in place
// as it was (no state of the run went in place).
struct FailedOutputCase
{
    const char* name;
    const char* fullFile;
    int code;
    std::vector<std::string> messages;
    bool written;
};
void ExpectStorageAfterFailedOutput(const std::string& exe, const ScratchDir& dir, const std::string& control,
                                    const std::string& storageFile, const FailedOutputCase& c);

// Runs `exe` with `args` in `workdir` with a Ctrl-C pressed while it writes
// the file `fifoFile` (a path in workdir, made a FIFO first; see
// CtrlCWhileWritingToFifo), and checks that the press was answered with the
// menu after the write: the answer "2" (cancel now) ends the run with 98.
void ExpectCtrlCDuringAWriteAnswered(const std::string& exe, const std::vector<std::string>& args,
                                     const std::string& workdir, const std::string& fifoFile);

// The dynamic loader that starts the test program (its PT_INTERP), or "" for
// a program without one.
std::string DynamicLoader();

// The programs' bounded spin of waiting threads is set for GNU OpenMP's
// runtime (OMP_WAIT_POLICY with GOMP_SPINCOUNT, which it reports when it is
// loaded under OMP_DISPLAY_ENV). A build by clang runs LLVM's runtime (the
// sanitizer preset), which reads no GOMP_SPINCOUNT and reports its settings
// only at the first parallel region: the checks of those settings are skipped.
#if defined(__clang__)
#define TORVI_SKIP_WITHOUT_GNU_OPENMP() \
    GTEST_SKIP() << "built by clang with LLVM's OpenMP runtime, which has no GOMP_SPINCOUNT"
#else
#define TORVI_SKIP_WITHOUT_GNU_OPENMP() static_cast<void>(0)
#endif

// Runs `exe` with `args` in `workdir` (fork/exec), feeding standard input and
// capturing standard output and standard error.
RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args, const std::string& workdir,
                     const RunOptions& options = RunOptions());
RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::string& stdinText, const std::string& workdir);

// ---- text checks of program output -------------------------------------------------

// The value of the setting `name` in the last of the OpenMP runtime's reports
// on standard error (a program run with OMP_DISPLAY_ENV=verbose reports once
// per start, each report begins with "OPENMP DISPLAY ENVIRONMENT BEGIN");
// "" when none.
std::string LastReportedRuntimeSetting(const std::string& err, const std::string& name);

std::vector<std::string> SplitLines(const std::string& text);
// The values of a text grid (after its six header lines), row by row.
std::vector<std::vector<double>> GridValues(const std::string& text);
// The lines of a table that begin with `prefix` (such as a year), as numbers.
std::vector<std::vector<double>> NumberRows(const std::string& text, const std::string& prefix);
// The step rows of a statistics table (after its three header lines): per row
// the values after the four date columns (one per zone, then the catchment).
std::vector<std::vector<double>> StatisticsRows(const std::string& text);
// Number of (possibly overlapping) occurrences of pattern in text.
std::size_t CountOf(const std::string& text, const std::string& pattern);

// Each part must occur in `text` after the end of the previous one (a test failure names the first that
// does not).
void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts);

// One message line of the XML diagnostics file as the log writes it.
std::string DiagLine(int level, const std::string& description);

// The diagnostics file ends with "</Diag>" and, when xmllint is present, is well formed.
void ExpectClosedDiagFile(const std::string& path);

// ---- the bundled example catchment -----------------------------------------------------

// A control file's text with whole sections replaced: from the line after the
// bracketed name up to the next line that starts a section (or the end of the
// file). A section that is not there is appended.
class ControlText
{
public:
    explicit ControlText(std::string text) : text_(std::move(text)) {}

    ControlText& Section(const std::string& name, const std::string& body);
    // Replaces every occurrence of `from`.
    ControlText& Replace(const std::string& from, const std::string& to);
    // Puts grid lines (each ending in '\n') at the head of "[standard_grids]"
    // and raises its count by their number, whatever the count was.
    ControlText& AddStandardGrids(const std::string& lines);
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// Copies the example's grids to <dir>/grids and its station data files to
// <dir>/meteo, creates the empty output
// directory <dir>/output and returns the text of the example's control file
// (empty when it cannot be read).
std::string CopyExampleCatchment(const ScratchDir& dir);

// The same catchment for the TOPMODEL program: copies it as above and
// returns the text of the TOPMODEL example's control file with its output
// directory set to output/ (empty when it cannot be read).
std::string CopyTopmodelExampleCatchment(const ScratchDir& dir);

// The catchment copied as above (with the lake variant's output folder
// output_lake/ as well) and the control text of the shipped example
// `example` shortened to its first two days: "example.ctl",
// "example_lake.ctl" or "example_topmodel.ctl" (its output directory set to
// output/). Empty when the file cannot be read.
ControlText CopyExampleOverTwoDays(const ScratchDir& dir, const std::string& example);

// Runs `exe` on `control` written to <dir>/run.ctl, on one thread, killed
// after `killAfterSeconds`.
RunResult RunControlOnOneThread(const std::string& exe, const ScratchDir& dir, const ControlText& control,
                                int killAfterSeconds = 300);

// A run stopped by its code `code` with `message` on its standard output
// (ExpectEndedWith in `dir`) and a fatal entry (level 0) in its diagnostics
// file.
void ExpectStopped(const RunResult& r, const ScratchDir& dir, int code, const std::string& message);

// The text of a grid (six header lines) or stack (twelve header lines,
// levels 0 .. n of every cell) of the example with the value of its cell in
// row 1, column 12 (a computed cell; column 1 lies outside the catchment) at
// the level replaced.
std::string WithCell(const std::string& text, bool stack, int level, const std::string& value,
                     int column = 12);

// The example without meteorological input, with every process module, the
// meteorological corrections, irrigation, special output and the soil
// model's heat transfer and layered snow switched off: a
// valid control file whose run sets up the catchment, writes its derived and
// standard grids and makes one step.
ControlText QuietExample(const std::string& exampleText);

}  // namespace torvi_test
