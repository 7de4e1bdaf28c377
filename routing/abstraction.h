// Abstractions of a routing subbasin ("AL" elements).
//
// An abstraction takes water from what its subbasin makes available each
// step (depths in mm per step over the subbasin's area A = area / area
// factor), or, in mode 8, from the subbasin's reservoir within the
// reservoir's sub-steps. The water leaves the network (written to an output
// table) or feeds the internal inflow "ZL" of the same number.
//
//   3 intern                          a = min(Amax, max(0, B)) with
//   4 extern                          B = (q - Qmin) f when q - p >= Qmin, and
//                                     at most q - p - Qmin
//   5 from_file                       a column of a dated table [m3/s]
//   6 intern_with_rule                rule table on the available discharge
//   7 extern_with_rule                rule table on the available discharge
//   8 intern_with_rule_from_reservoir rule table on the reservoir volume
//
// Element texts:
//     AL 1 = intern 0.5 0.3 4.0 m3/s            Qmin, f, Amax and their unit
//     AL 2 = extern abstr2.out 0.5 0.3 4.0 m3/s
//     AL 3 = from_file input_file = abstraction.txt column = 2 output = abstr3.out
//     AL 4 = extern_with_rule abstr4.out
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kernel/commonsetup.h"
#include "routing/rules.h"

class DiagnosticsLog;
class TimeSeriesFile;

namespace routing
{

struct RoutingArrays;

// Appends the first `count` records of an element's output buffer (records of
// `width` doubles: year, month, day, hour, then values) to `path` ("a+"): the
// date with "%2.0lf", the values of columns 4 .. columns - 1 with "\t%lg".
// SIGINT is ignored while writing. A file that cannot be opened ends the run
// with code 65, "FATAL: error opening reservoir file " and its name; records
// that do not reach the file whole (a failed write or close, e.g. a full
// device) end it with code 65, "FATAL: error writing reservoir file " and its
// name, each with the system's reason.
void AppendElementRecords(DiagnosticsLog& log, const std::string& path, long bufferBytes,
                          const std::vector<double>& buffer, long count, std::size_t width,
                          std::size_t columns);

class Abstraction
{
public:
    enum Mode
    {
        kIntern = 3,
        kExtern = 4,
        kFromFile = 5,
        kInternWithRule = 6,
        kExternWithRule = 7,
        kInternFromReservoir = 8
    };

    Abstraction();
    ~Abstraction();
    Abstraction(Abstraction&&) noexcept;
    Abstraction& operator=(Abstraction&&) noexcept;

    // Log, tracer names [1..T], the subbasin's area [km2] and area factor,
    // the step length [min] and the output directory.
    void AttachToSubbasin(DiagnosticsLog* log, const std::vector<std::string>& tracerNames,
                          double subbasinArea, double areaFactor, double dt,
                          const std::string& outputDirectory);
    // Reads the element text after its number (from `text`, starting at
    // `pos`, which moves on); the start date positions a dated table.
    // Codes 44 (mode), 37 (files), 38 (start date), 38 (value column).
    void ReadAbstractionParams(int number, const std::string& text, std::size_t& pos, const StepDate& start);
    // A SpinUp repetition runs the period again: a dated table goes back to
    // the start date (the codes of ReadAbstractionParams).
    void RewindInput();
    // Modes 6 to 8: the rule section "[abstraction_rule_abstraction_<n>]" (34).
    void ReadAbstractionRules(std::FILE* controlFile);

    // Depth [mm] taken this step; `taken` (in/out) is what the subbasin's
    // abstractions took before, `available` what the subbasin offers.
    double AbstractStep(const RoutingArrays& arrays, double& taken, double available, const StepDate& date);
    // Rule abstraction on the available discharge Q [m3/s], as depth [mm].
    double RuleAbstraction(const RoutingArrays& arrays, const StepDate& date, double Q);
    // Rule rate [m3/s] on the reservoir's working volume V [m3].
    double EvaluateRule(const RoutingArrays& arrays, const StepDate& date, double V);

    // Receiver of an internal abstraction: link flag, slot in the routing
    // arrays and the receiver's area [km2].
    void SetReceiver(int linkFlag, double, double, int slot, double receiverArea);
    // Replaces the subbasin area (the area check): Qmin and Amax keep their volume.
    void RescaleArea(double newArea);

    void BufferRecord(const StepDate& date, const std::vector<double>& values);
    // Appends the buffered records to the output file (a > 0). Code 65.
    void FlushBuffer(int a);

    int Number() const { return number_; }
    int GetMode() const { return mode_; }
    bool HasOutput() const { return mode_ == kExtern || mode_ == kFromFile || mode_ == kExternWithRule; }
    long BufferCapacity() const { return capacity_; }
    long BufferedRecords() const { return count_; }
    const std::string& OutputFile() const { return outputFile_; }
    // The dated table of mode 5 (empty in the other modes).
    const std::string& InputFile() const { return inputFile_; }
    double Area() const { return subbasinArea_ / areaFactor_; }
    double qmin = 0.0;  // mm per step over A
    double fraction = 0.0;
    double amax = 0.0;          // mm per step over A
    std::vector<double> state;  // [0]: rate of a mode-8 abstraction [m3/s]; [1..T] concentrations
    const RuleTable& Rules() const { return rules_; }

private:
    double LinkCap(const RoutingArrays& arrays, double rate, int J, double depth) const;
    [[noreturn]] void Fail(int code, const std::string& message) const;
    // The dated table opened and moved to the start date.
    void OpenTable(const StepDate& start);

    DiagnosticsLog* log_ = nullptr;  // borrowed
    std::vector<std::string> tracerNames_;
    int tracers_ = 0;
    double subbasinArea_ = 1.0, areaFactor_ = 1.0, dt_ = 60.0;
    std::string outputDirectory_;
    int number_ = 0;
    int mode_ = 0;
    std::string outputFile_, inputFile_;
    int column_ = 0;
    std::unique_ptr<TimeSeriesFile> table_;
    StepDate start_;  // date of the table's first row read
    int linkFlag_ = -1, receiverSlot_ = 0;
    double receiverArea_ = 0.0;
    RuleTable rules_;
    long capacity_ = 0, count_ = 0;
    std::vector<double> buffer_;  // capacity records of T + 5 doubles
};

}  // namespace routing
