// Special output: time series of chosen grid values at chosen points.
//
// The optional section "[special_output]" lists output files; each file lists
// entities, and each entity names a grid of the GridStore by its label and a
// set of points by map coordinates (for stacks, a level per point). Every step
// adds one line with the date and the value at every point of every entity of
// the file. Lines are buffered (2 MiB per file) and appended to the file when
// the buffer is full, on FlushSpecialOutput (Ctrl-C answer 3, start of the
// teardown) and never otherwise. Quantities that the soil, surface-routing
// and groundwater modules produce once per sub-step are summed over the
// sub-steps; all others show their value at the end of the step.
//
// Section layout, after the flow control parameter and the time interval:
//
//   numfiles = 1;
//   {
//     filename = points.txt;
//     header = soil_water_at_the_gauges;
//     entity {
//       ID = groundwater_recharge;  Symbol = GWR;
//       Xcoords = 3450100, 3451100;  Ycoords = 5530200, 5530700;
//     }
//     entity {
//       ID = theta;  Symbol = TH;  Xcoords = 3450100;  Ycoords = 5530200;  Level = 3;
//     }
//   }
//
// Keys are found as plain text anywhere in their block: single values are
// taken from the first occurrence of their key (the first word between "="
// and ";"), lists (items separated by blanks, tabs, commas or semicolons) from
// the last occurrence.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/teilmod.h"

class SpecialOutputClass;

// Values of a special-output block. Integers are read as every integer of
// the control file ("2.0" is 2); with `log`, a number with a fraction or
// running on into letters ("2.5", "2x") stops the set-up with 104 naming the
// key and the word, without it the number is no integer.
int ReadKeyInt(const std::string& text, const std::string& key, bool& found, DiagnosticsLog* log = nullptr);
std::string ReadKeyString(const std::string& text, const std::string& key, bool& found);
std::vector<double> ReadKeyDoubles(const std::string& text, const std::string& key);
std::vector<int> ReadKeyInts(const std::string& text, const std::string& key, DiagnosticsLog* log = nullptr);

// One grid and its points.
class SpecialOutputEntity
{
public:
    // Parses the entity block (the text between its braces) and checks it
    // against the grid geometry. Errors: 1006 (X and Y counts differ), 1007
    // (levels not one per point, or a level outside the stack), 1008 (a
    // point outside the grid).
    SpecialOutputEntity(const std::string& block, SpecialOutputClass& owner);

    std::string id;      // label of the grid in the GridStore
    std::string symbol;  // name in the file header
    std::vector<double> x, y;
    std::vector<int> levels;  // empty, or one per point
    std::vector<int> columns, rows;
    int storeIndex = 0;   // 0: no such grid
    bool summed = false;  // summed over the sub-steps
    int sumMode = 1;      // 1: sum

    std::size_t PointCount() const { return x.size(); }
};

// One output file with its entities and its line buffer.
class SpecialOutputFile
{
public:
    static constexpr long kBufferBytes = 2097152;

    // Parses the file block and creates the file with its three header
    // lines. Error: 1007 when the file cannot be created.
    SpecialOutputFile(const std::string& block, SpecialOutputClass& owner);

    // Adds the values of one call (see SpecialOutputClass::WriteSpecialOutput).
    void Write(const StepDate& date, bool subStep, int subStepNumber);
    // Appends the buffered lines to the file; error 65 when it cannot be opened.
    void WriteBufferedLines();

    struct Line
    {
        StepDate date{0, 0, 0, 0};
        std::vector<double> values;  // one per column
    };

    std::string fileName;
    std::string header;
    std::vector<std::unique_ptr<SpecialOutputEntity>> entities;
    int columns = 0;    // points of all entities
    long capacity = 0;  // lines held before the buffer is written
    std::vector<Line> lines;
    bool newLine = true;  // the next call starts a new line

private:
    double ValueAt(const SpecialOutputEntity& entity, std::size_t point) const;
    SpecialOutputClass& owner_;
};

class SpecialOutputClass : public teilmodellklasse
{
public:
    // Reads "[special_output]" (optional; missing or 0: no output). Errors
    // of the section come back through errorOut (104 for anything that is
    // not an integer code); the base's errors (28, 63) are thrown.
    SpecialOutputClass(const CommonSetup& setup, int* errorOut, int runSubSteps);

    // Called once per sub-step with (.., true, k) and once per step after
    // routing with (.., false, 0).
    virtual void WriteSpecialOutput(const StepDate& date, bool subStep, int subStepNumber);
    // Writes the buffered lines of every file that holds any.
    virtual void FlushSpecialOutput();
    // Forgets the output files; nothing is written.
    void Release() override;

    std::vector<std::unique_ptr<SpecialOutputFile>> files;
    int runSubSteps = 1;
    double** mpiRegionsGrid = nullptr;  // "MPIRegions" data when the GridStore holds it
    double** mpiHelperGrid = nullptr;   // "MPIHelper" data when the GridStore holds it

    // GridStore entry with this label (every entry searched), 0 when absent.
    int FindEntry(const std::string& label) { return FindGrid(label, true); }
};
