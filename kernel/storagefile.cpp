/*
 * Finds, checks and writes header-marked sections of a text file of model state. FindSection
 * leaves the file just behind a header; ReadMatching, ReadInt and ReadLabelledRow then take values
 * in the order they stand there, and return false rather than throw. WriteSection asks the state
 * set which file to open, and ThrowIfUnsaved turns the failures recorded in that set into one
 * fatal error.
 */
#include "kernel/storagefile.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "kernel/errors.h"
#include "kernel/modelobj.h"
#include "kernel/stateset.h"
#include "kernel/textreaders.h"

namespace storagefile
{
bool IsSectionLine(const std::string& line, const std::string& header)
{
    // Only the end is trimmed: a header with blanks before it does not match.
    std::size_t end = line.size();
    while (end > 0 &&
           (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r' || line[end - 1] == '\n'))
        --end;
    return end == header.size() && line.compare(0, end, header) == 0;
}

// The search starts at the file's present position, so a section that stands earlier is missed
// unless the caller rewinds first.
bool FindSection(std::FILE* file, const std::string& header)
{
    std::string line;
    while (textscan::ReadLine(file, line))
        if (IsSectionLine(line, header)) return true;
    return false;
}

bool SameValue(double fileValue, double controlValue)
{
    // A zero is settled here because it would be the divisor below. The difference is measured
    // against the file's value: a stored 200 matches 200.001 (5e-6) but not 200.004 (2e-5).
    if (fileValue == 0.0) return controlValue == 0.0;
    // the slack of a few units in the last place lets a value written with
    // six digits match its control value exactly at the limit
    // (a value that is not a number matches nothing)
    return std::fabs((fileValue - controlValue) / fileValue) <= kRelativeTolerance * (1.0 + 1e-9);
}

bool ReadMatching(std::FILE* file, double controlValue, double& fileValue)
{
    fileValue = 0.0;
    if (!file || std::fscanf(file, "%lf", &fileValue) != 1) return false;
    return SameValue(fileValue, controlValue);
}

std::string WhereInFile(std::FILE* file, const std::string& path)
{
    std::string where = "\nin storage content file " + path;
    if (file && std::feof(file)) where += ", which ends before this value";
    return where;
}

bool ReadInt(std::FILE* file, int& value)
{
    if (!file) return false;
    int c;
    do
    {
        c = std::fgetc(file);
    } while (c != EOF && std::isspace(c));
    std::string word;
    // the characters a number's word may hold (its digits, sign, point and
    // exponent, and letters it runs on into)
    while (c != EOF && (std::isalnum(c) || c == '.' || c == '_' || c == '+' || c == '-') &&
           word.size() < 1000)
    {
        word.push_back(static_cast<char>(c));
        c = std::fgetc(file);
    }
    // The character that ended the word goes back, so the next read meets the label, or the rest
    // of a word cut at 1000 characters.
    if (c != EOF) std::ungetc(c, file);
    const textscan::IntegerScan s = textscan::WholeWordInteger(word, INT_MIN, INT_MAX);
    if (s.result != textscan::IntegerWord::Read) return false;
    value = static_cast<int>(s.value);
    return true;
}

bool ReadLabelledRow(std::FILE* file, int count, std::vector<double>& values)
{
    // A negative count is taken as 0. When a number is missing, those read before it stay in place
    // and the others remain 0.
    values.assign(static_cast<std::size_t>(count > 0 ? count : 0) + 1, 0.0);
    for (int i = 1; i <= count; ++i)
        if (std::fscanf(file, "%lf", &values[static_cast<std::size_t>(i)]) != 1) return false;
    textscan::SkipRestOfLine(file);
    return true;
}

void TracerCountMismatch(DiagnosticsLog& log, int code, const std::string& path, const std::string& section,
                         int runCount, const std::string& stored)
{
    ThrowFatal(log, code, "error in storage file content reading number of tracers in file ", path,
               ", section ", section, ":\nvalue in actual control is:   ", runCount,
               "\nbut value in storage file is: ", stored,
               "\n(the section continues a run with another number of tracers in [substance_transport]; "
               "start without reading the storage file, or with the tracers of that run)\nTorvi throws...");
}

bool WriteSection(stateset::StateSet* set, const std::string& path, bool append, const std::string& header,
                  const std::function<void(std::FILE*)>& body, bool* opened)
{
    FilePtr file(stateset::OpenTarget(set, stateset::StorageTarget(set, path), append ? "a" : "w"));
    if (opened) *opened = file != nullptr;
    if (!file) return false;
    std::fprintf(file.get(), "%s\n", header.c_str());
    if (body) body(file.get());
    // release() gives up ownership so that FilePtr does not close the file a second time; buffered
    // rows may fail to reach the disk only at closing, so that result decides.
    return CloseWrittenFile(file.release());
}

void ThrowIfUnsaved(stateset::StateSet& set, DiagnosticsLog& log, const std::string& closing)
{
    if (set.Unsaved().empty()) return;
    std::string list;
    for (const stateset::UnsavedSection& u : set.Unsaved())
    {
        list += "\n" + u.path + ": section " + u.section;
        if (u.reason != 0) list += std::string(" (") + std::strerror(u.reason) + ")";
    }
    // The record is cleared before the throw, since nothing after it runs; the list already holds
    // its text.
    set.ClearUnsaved();
    ThrowFatal(log, kUnsavedStateCode,
               "the storage content file is not complete, a warm start from it is not possible; "
               "not saved:",
               list, closing);
}
}  // namespace storagefile
