/*
 * Parses the description of a water abstraction, works out how much it takes in a time step and
 * writes the amounts to a table. AttachToSubbasin has to run first, because parsing needs the
 * area, step length, tracer count and log it stores; ReadAbstractionRules then needs the number
 * and mode that parsing found. In a step, AbstractStep returns a depth and adds it to a running
 * total the caller passes in, while EvaluateRule gives a reservoir abstraction as a discharge and
 * leaves that total alone. Records collect in memory and reach the output file when the buffer is
 * full or FlushBuffer is called.
 */
#include "routing/abstraction.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sstream>

#include "kernel/errors.h"
#include "kernel/modelobj.h"
#include "kernel/signals.h"
#include "kernel/stringformat.h"
#include "kernel/textreaders.h"
#include "kernel/timeseriesfile.h"
#include "routing/channel.h"
#include "routing/routunits.h"

namespace routing
{

namespace
{
constexpr long kBufferBytes = 2097152;

// A closing parenthesis may stick to the last word of an element text: "m3/s)" becomes "m3/s".
std::string CutAtParenthesis(const std::string& word)
{
    const std::size_t p = word.find(')');
    return p == std::string::npos ? word : word.substr(0, p);
}

// Moves pos past the next occurrence of `what`; false when there is none.
bool MovePast(const std::string& text, std::size_t& pos, const std::string& what)
{
    const std::size_t at = text.find(what, pos);
    if (at == std::string::npos) return false;
    pos = at + what.size();
    return true;
}

// The next word or finite number from pos on (pos moves past it); false
// when there is none (a number that is not finite is none).
bool ReadValue(const std::string& text, std::size_t& pos, std::string& value)
{
    return textscan::ScanWord(text, pos, value);
}
bool ReadValue(const std::string& text, std::size_t& pos, double& value)
{
    return textscan::ScanFinite(text, pos, value);
}

// Names start at index 1; the fixed "m^3/s" column stands for value 0, so the columns match the
// records of BufferRecord.
std::string HeaderLine(const std::vector<std::string>& names)
{
    std::string line = "YY\tMM\tDD\tHH\tm^3/s";
    for (std::size_t k = 1; k < names.size(); ++k) line += "\t" + names[k];
    return line + "\n";
}
}  // namespace

// Defaulted here and not in the header, where TimeSeriesFile is only forward declared: destroying
// or moving the unique_ptr to it needs the complete type.
Abstraction::Abstraction() = default;
Abstraction::~Abstraction() = default;
Abstraction::Abstraction(Abstraction&&) noexcept = default;
Abstraction& Abstraction::operator=(Abstraction&&) noexcept = default;

void Abstraction::AttachToSubbasin(DiagnosticsLog* log, const std::vector<std::string>& tracerNames,
                                   double subbasinArea, double areaFactor, double dt,
                                   const std::string& outputDirectory)
{
    log_ = log;
    tracerNames_ = tracerNames;
    // Index 0 is a placeholder, so an empty list must grow to one entry; otherwise the tracer
    // count would be -1 and the array sizes derived from it wrong.
    if (tracerNames_.empty()) tracerNames_.resize(1);
    tracers_ = static_cast<int>(tracerNames_.size()) - 1;
    subbasinArea_ = subbasinArea;
    areaFactor_ = areaFactor;
    dt_ = dt;
    outputDirectory_ = outputDirectory;
    state.assign(tracers_ + 1, 0.0);
}

void Abstraction::Fail(int code, const std::string& message) const { ThrowFatal(*log_, code, message); }

void Abstraction::ReadAbstractionParams(int number, const std::string& text, std::size_t& pos,
                                        const StepDate& start)
{
    number_ = number;
    std::string word;
    if (!MovePast(text, pos, "=") || !ReadValue(text, pos, word))
        Fail(44, "the modus \"\" is not supported for abstraction " + std::to_string(number));
    word = CutAtParenthesis(word);
    outputFile_.clear();
    inputFile_.clear();
    if (word == "intern")
        mode_ = kIntern;
    else if (word == "extern")
        mode_ = kExtern;
    else if (word == "from_file")
        mode_ = kFromFile;
    else if (word == "intern_with_rule")
        mode_ = kInternWithRule;
    else if (word == "extern_with_rule")
        mode_ = kExternWithRule;
    else if (word == "intern_with_rule_from_reservoir")
        mode_ = kInternFromReservoir;
    else
        Fail(44, "the modus \"" + word + "\" is not supported for abstraction " + std::to_string(number));

    const std::string id = " for abstraction " + std::to_string(number);
    if (mode_ == kExtern || mode_ == kExternWithRule) ReadValue(text, pos, outputFile_);
    if (mode_ == kFromFile)
    {
        // Only "input_file" is searched by name; column and output are found by the next "="
        // signs, so the three settings must stand in this order.
        bool ok =
            MovePast(text, pos, "input_file") && MovePast(text, pos, "=") && ReadValue(text, pos, inputFile_);
        // (the column a whole number: "2.0" is 2; "1.5" or "2x" is refused naming it)
        ok = ok && MovePast(text, pos, "=") &&
             ScanWholeInteger(log_, 44, std::string(), text, pos, column_,
                              "the column of input_file" + id + " in the routing description", true);
        ok = ok && MovePast(text, pos, "=") && ReadValue(text, pos, outputFile_);
        if (!ok) Fail(44, "error reading input_file, column and output" + id);
    }
    outputFile_ = CutAtParenthesis(outputFile_);
    inputFile_ = CutAtParenthesis(inputFile_);

    qmin = fraction = amax = 0.0;
    if (mode_ == kIntern || mode_ == kExtern)
    {
        std::string unit;
        if (!ReadValue(text, pos, qmin) || !ReadValue(text, pos, fraction) || !ReadValue(text, pos, amax))
            Fail(44, "error reading Qmin, fraction and Amax" + id);
        // The unit is optional: without a recognised one Qmin and Amax stay as read, in mm per
        // step. The fraction has no unit and is never converted.
        ReadValue(text, pos, unit);
        unit = CutAtParenthesis(unit);
        if (unit.find("m^3/s") != std::string::npos || unit.find("m3/s") != std::string::npos ||
            unit.find("m3s") != std::string::npos)
        {
            // Example: 1 m3/s over 10 km2 in a 60 min step is 3600 m3 on 10 million m2, so 0.36
            // mm.
            qmin = ToDepth(qmin, Area(), dt_);
            amax = ToDepth(amax, Area(), dt_);
        }
    }

    if (mode_ == kFromFile) OpenTable(start);

    // A record holds four date fields and T + 1 values, each 8 bytes. Without tracers that is 40
    // bytes, so 2097152 / 40 gives 52428 records.
    capacity_ = kBufferBytes / (8L * (tracers_ + 1) + 32);
    if (capacity_ == 0) capacity_ = 1;
    count_ = 0;
    if (HasOutput())
    {
        PrependDirectory(outputDirectory_, outputFile_);
        // Mode "w" empties a file left by an earlier run; the flushes afterwards only append, so
        // the header has to be written here.
        std::FILE* f = std::fopen(outputFile_.c_str(), "w");
        if (f == nullptr) Fail(37, "error opening " + outputFile_ + id);
        const std::string header = HeaderLine(tracerNames_);
        std::fprintf(f, "%sabstraction_%d\n%s", header.c_str(), number, header.c_str());
        if (!CloseWrittenFile(f))
            Fail(37, "error writing " + outputFile_ + id + FileAccessReason(outputFile_, errno));
        buffer_.assign(static_cast<std::size_t>(capacity_) * (tracers_ + 5), 0.0);
    }
}

void Abstraction::ReadAbstractionRules(std::FILE* controlFile)
{
    if (mode_ != kInternWithRule && mode_ != kExternWithRule && mode_ != kInternFromReservoir) return;
    rules_ =
        ReadRuleSection(*log_, controlFile, "[abstraction_rule_abstraction_" + std::to_string(number_) + "]");
}

// Abstractions of one subbasin share `taken`, so those called earlier have first claim on the
// water and the call order changes the result. Mode 8 yields 0 here, since its rate comes from
// EvaluateRule.
double Abstraction::AbstractStep(const RoutingArrays& arrays, double& taken, double available,
                                 const StepDate& date)
{
    double a = 0.0;
    switch (mode_)
    {
        case kIntern:
        case kExtern:
        {
            const double R = available - taken;
            // The fraction applies to all water above Qmin, not just to what earlier abstractions
            // left; the next line then protects Qmin. Example: available 10, taken 2, Qmin 3,
            // fraction 0.9 give R = 8 and B = 6.3; as 1.7 would remain, B is cut to 5. With R
            // below Qmin, B turns negative and the result is 0.
            double B = R >= qmin ? (available - qmin) * fraction : 0.0;
            if (R - B < qmin) B = R - qmin;
            a = std::min(amax, std::max(0.0, B));
            break;
        }
        case kFromFile:
        {
            double x = table_->GetValue(column_);
            if (x <= -9998.0) x = 0.0;  // a gap in the table takes nothing
            a = std::min(available - taken, ToDepth(x, Area(), dt_));
            // A date without a month leaves the table where it is, so such a step does not use up
            // a row and the rows stay in line with the dated steps.
            if (date.month > 0) table_->NextRow();
            break;
        }
        case kInternWithRule:
        case kExternWithRule:
            // The rule is looked up with the full available discharge, while the amount is limited
            // to what earlier abstractions left.
            a = std::min(available - taken,
                         RuleAbstraction(arrays, date, ToDischarge(available, Area(), dt_)));
            break;
        default:
            a = 0.0;
    }
    // Also covers a negative table value and a `taken` that already exceeds `available`.
    a = std::max(0.0, a);  // an abstraction never adds water
    taken += a;
    return a;
}

// Limits the rate so that the receiver's own flow N plus the transfer stays within the column's
// cap. With cap 5, N 3 and rate 4 the result is 2; with N 6 it is 0. N must be converted with the
// receiver's area, because its depth refers to that area.
double Abstraction::LinkCap(const RoutingArrays& arrays, double rate, int J, double depth) const
{
    (void)arrays;
    const double N = ToDischarge(depth, receiverArea_, dt_);
    const double cap = rules_.targetCap[J];
    if (cap < rate + N) rate = std::max(0.0, cap - N);
    return rate;
}

double Abstraction::RuleAbstraction(const RoutingArrays& arrays, const StepDate& date, double Q)
{
    const DayColumn dc = FindDayColumn(rules_, date.month, date.day);
    double rate;
    if (rules_.flowIndex)
        rate = RateLookup(rules_, dc, Q);
    else
    {
        bool above = false;
        rate = IndexedLookup(rules_, dc, Q, above);
        if (above) rate = rules_.v[dc.J][rules_.rows];
    }
    // The defaults of the link flag (-1) and slot (0) fail this test, so no cap applies until
    // SetReceiver has been called.
    if (linkFlag_ >= 1 && receiverSlot_ >= 1)
        rate = LinkCap(arrays, rate, dc.J, arrays.qgRouting[0][receiverSlot_]);
    return ToDepth(rate, Area(), dt_);
}

// Unlike RuleAbstraction this returns m3/s, not a depth, and gives 0 for a date without a month or
// outside the rule's time window.
double Abstraction::EvaluateRule(const RoutingArrays& arrays, const StepDate& date, double V)
{
    if (date.month < 1) return 0.0;
    const DayColumn dc = FindDayColumn(rules_, date.month, date.day);
    if (!WindowOpen(rules_, dc.J, date)) return 0.0;
    double rate;
    if (rules_.flowIndex)
        rate = RateLookup(rules_, dc, V);
    else
    {
        bool above = false;
        rate = IndexedLookup(rules_, dc, V, above);
        if (above) rate = rules_.v[dc.J][rules_.rows];
    }
    // The registers may be empty or too short for this slot; the cap is then skipped instead of
    // reading past the end. Element 1 is read, hence the size test above 1.
    if (linkFlag_ >= 1 && receiverSlot_ >= 1 && !arrays.registers.empty() &&
        static_cast<std::size_t>(receiverSlot_) < arrays.registers[0].size() &&
        arrays.registers[0][receiverSlot_].size() > 1)
        rate = LinkCap(arrays, rate, dc.J, arrays.registers[0][receiverSlot_][1]);
    return rate;
}

void Abstraction::SetReceiver(int linkFlag, double, double, int slot, double receiverArea)
{
    linkFlag_ = linkFlag;
    receiverSlot_ = slot;
    receiverArea_ = receiverArea;
}

void Abstraction::RescaleArea(double newArea)
{
    // A depth times its area is a volume, so doubling the area halves the depths: 0.36 mm over 10
    // km2 becomes 0.18 mm over 20 km2. Table and rule rates need no change, as they are converted
    // with the current area at each step.
    const double ratio = subbasinArea_ / newArea;
    qmin *= ratio;
    amax *= ratio;
    subbasinArea_ = newArea;
}

void Abstraction::BufferRecord(const StepDate& date, const std::vector<double>& values)
{
    if (!HasOutput()) return;
    if (count_ < capacity_)
        ++count_;
    else
    {
        // A full buffer is written first, and the new record then takes the first place.
        FlushBuffer(1);
        count_ = 1;
    }
    double* r = buffer_.data() + static_cast<std::size_t>(count_ - 1) * (tracers_ + 5);
    r[0] = static_cast<double>(date.year);
    r[1] = static_cast<double>(date.month);
    r[2] = static_cast<double>(date.day);
    r[3] = static_cast<double>(date.hour);
    // Missing values are set to 0, because the slot may still hold an older record after a flush;
    // surplus values are dropped.
    for (int k = 0; k <= tracers_; ++k) r[4 + k] = k < static_cast<int>(values.size()) ? values[k] : 0.0;
}

// The argument is only a switch. The destructor does not flush, so records still buffered at the
// end need a last call.
void Abstraction::FlushBuffer(int a)
{
    if (a <= 0 || count_ == 0 || !HasOutput()) return;
    const std::size_t width = static_cast<std::size_t>(tracers_) + 5;
    AppendElementRecords(*log_, outputFile_, kBufferBytes, buffer_, count_, width, width);
    count_ = 0;
}

void AppendElementRecords(DiagnosticsLog& log, const std::string& path, long bufferBytes,
                          const std::vector<double>& buffer, long count, std::size_t width,
                          std::size_t columns)
{
    IgnoreSigint();
    LogMessage(log, "flushing to disk: ", path, " (", bufferBytes, " buffersize)");
    FilePtr f(std::fopen(path.c_str(), "a+"));
    if (!f)
    {
        // errno is saved first because restoring the handler may change it. Each way out restores
        // the handler before throwing, or Ctrl+C would stay ignored.
        const int reason = errno;
        InstallCtrlCHandler();
        ThrowFatal(log, 65, "error opening reservoir file ", path, FileAccessReason(path, reason));
    }
    for (long i = 0; i < count; ++i)
    {
        const double* r = buffer.data() + static_cast<std::size_t>(i) * width;
        std::fprintf(f.get(), "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", r[0], r[1], r[2], r[3]);
        for (std::size_t k = 4; k < columns; ++k) std::fprintf(f.get(), "\t%lg", r[k]);
        std::fprintf(f.get(), "\n");
    }
    // a full or failing device shows at the flush or the close
    const bool whole = CloseWrittenFile(f.release());
    const int reason = errno;
    InstallCtrlCHandler();
    if (!whole) ThrowFatal(log, 65, "error writing reservoir file ", path, FileAccessReason(path, reason));
}

void Abstraction::OpenTable(const StepDate& start)
{
    // Kept so that RewindInput can find the same row again.
    start_ = start;
    table_ = std::make_unique<TimeSeriesFile>();
    table_->Open(inputFile_, 1000000);
    if (table_->Status() == TimeSeriesFile::kCannotOpen)
        Fail(37, "error opening " + inputFile_ + " for abstraction " + std::to_string(number_));
    if (table_->Status() == TimeSeriesFile::kReadError)
        Fail(37, "error reading " + inputFile_ + " at " + table_->ErrorPlace() + " for abstraction " +
                     std::to_string(number_));
    // a value column beyond the table would read -9999 every step
    if (column_ < 0 || column_ >= table_->Columns())
        Fail(38, "column " + std::to_string(column_) + " not found in " + inputFile_ + " for abstraction " +
                     std::to_string(number_));
    // Starts before the first row, since the loop advances before it compares.
    table_->SetRow(-1);
    while (true)
    {
        table_->NextRow();
        if (table_->Status() == TimeSeriesFile::kPastEnd || table_->Status() == TimeSeriesFile::kReadError)
        {
            std::ostringstream m;
            m << "starting date " << start.day << "." << start.month << "." << start.year << ", "
              << start.hour << ". h in " << inputFile_ << " not found.";
            Fail(38, m.str());
        }
        int y, mo, d, h;
        table_->GetDate(y, mo, d, h);
        // Short years count from 1900: 95 matches a start in 1995.
        if (y < 1000) y += 1900;
        // Date and hour must match exactly. The matching row stays current, and AbstractStep reads
        // it before advancing.
        if (y == start.year && mo == start.month && d == start.day && h == start.hour) break;
    }
}

void Abstraction::RewindInput()
{
    // Reopens the table only; buffered records and the output file stay, so a repeated period adds
    // its records after the earlier ones.
    if (mode_ == kFromFile) OpenTable(start_);
}

}  // namespace routing
