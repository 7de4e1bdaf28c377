// Meteorological input: one interpolator per meteorological input
// (`meteointerpol`); the precipitation correction is in meteo/precipcorrection.h,
// the weighted regional superposition of input grids in meteo/superposition.h.
//
// Files: meteoint.cpp (set-up, section, station and regression files, record
// advance), meteostep.cpp (the step's interpolation and statistics).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/lateralloop.h"
#include "kernel/modelobj.h"
#include "kernel/nodata.h"
#include "kernel/splines.h"
#include "kernel/statistic.h"
#include "kernel/teilmod.h"
#include "kernel/zonetable.h"
#include "meteo/altituderegression.h"
#include "meteo/idw.h"
#include "meteo/mesh.h"
#include "meteo/stationfile.h"

// One meteorological input: station data of one variable interpolated onto
// the grid every step; the result grid is registered under the input's name.
//
// The section "[<name>]" names the method (1 inverse distance, 2 regression
// file, 3 both, 4 nearest station, 9 grids read from a list, 10 and 11 the
// elevation-dependent regression computed from the stations, alone or with
// inverse distance, 12 nearest station with lapse rates; the station-mesh
// methods 5 and 6 interpolate bilinearly within a regular station mesh, 7
// and 8 with bicubic splines over it, 6 and 8 as gradient times elevation
// plus residual), the data
// files, and the post-processing of every value: scaling, limits with their
// replacements, scenario changes and a scaling grid.
class meteointerpol : public modelobject
{
public:
    // Reads the section "[<name>]" (stations, method, regression), opens the
    // station files and registers the result grid at GridStore entry
    // `resultEntry`. An error code is stored in *errorOut and thrown.
    meteointerpol(int* errorOutput, const CommonSetup& setup, const std::string& inputName, int entry);
    ~meteointerpol() override;

    // 0/1: per-cell warnings when no station lies within the search radius.
    virtual void SetSearchRadiusWarnings(int enabled) { searchRadiusWarnings = enabled; }
    // Date of the current data record.
    const StepDate& CurrentDate() const { return current; }
    // Interpolates the current record onto the result grid.
    virtual void Interpolate(const StepDate& date);
    // Interpolates the current records of several inputs, in their order, as
    // Interpolate of each in turn would, but with the cells of all inputs in
    // one parallel cell loop (one start of the threads per step instead of
    // one per input); the copies to the cells of hydrologic response units
    // and the zone sums that follow the loop run in the same team, one pass
    // for all inputs. Inputs whose computed cells differ from those of the
    // first are interpolated each on its own.
    static void InterpolateAll(const std::vector<meteointerpol*>& inputs, const StepDate& date);
    // Advances every data file to the next record.
    virtual void ReadNextRecord();
    // Non-zero when the data or the model time is exhausted.
    virtual int IsAtEnd() const { return atEnd; }
    // Makes the current record the last one (Ctrl-C: cancel with next interval).
    virtual void StopAtCurrentDate();
    virtual void FlushStatistics();
    // Back to the first record of the period (SpinUp repetitions).
    virtual void RewindInput();
    // Elevation-dependent regression of this step (methods 10 and 11).
    virtual void ComputeElevationRegression(int fileIndex);
    // Writes the result grid of the step by its write code.
    virtual void WriteStepOutput();
    // Scenario change at a cell (coordinates x, y).
    virtual double ScenarioValue(int row, int column, double x, double y) const;
    void Release() override;

    // The input's value at one point (no scaling grid); below -bound: none.
    // `work` holds at least stations + 1 doubles. x and y are the point's
    // position, whatever their size.
    double InterpolateAtPoint(double* work, double x, double y, double z);
    // The same at a point known by its elevation z alone, which has no
    // position: no coordinate enters. The regressions (2, 10; 3 and 11 while
    // theirs is valid) answer with their lines at z, without the plane; the
    // positional methods (1, 4, 5, 7; 3 and 11 without a regression) with the
    // mean of the valid stations of their first file, the gradient methods
    // (6, 8) with that mean plus the mean gradient times z, method 12 with the
    // mean of every valid station moved to z by its lapse rates, method 9 with
    // the mean of its grid over the computed cells. A scenario change is the
    // mean of the scenario rows' day values (of the scenario grid over the
    // computed cells).
    double InterpolateAtElevation(double* work, double z);

    // ---- read access (precipitation correction, tests) ----------------------
    double** ResultGrid() const { return result; }
    double NodataBound() const { return bound; }
    StationDataFile& DataFile(int j) { return files[static_cast<std::size_t>(j)]; }
    int DataFileCount() const { return static_cast<int>(files.size()); }
    const std::string& Name() const { return name; }
    // 10 and 11 use an elevation-dependent regression.
    int InterpolationMethod() const { return interpolationMethod; }
    int ResultEntry() const { return resultEntry; }
    // The regression of the current step; the precipitation correction
    // corrects it in place before the interpolation.
    RegressionSet& Regression() { return regression; }
    double MaxDistance() const { return maxDistance; }
    double AnisotropySlope() const { return anisotropySlope; }
    double AnisotropyRatio() const { return anisotropyRatio; }
    const std::vector<std::array<double, 15>>& ScenarioTable() const { return scenarioTable; }

private:
    // InterpolateAtPoint at a point with its position.
    double ValueAtPoint(double* work, double x, double y, double z);
    // InterpolateAtElevation's scenario change, and a change applied.
    double ScenarioWithoutPosition();
    double WithScenario(double value, double change) const;
    // Mean of the non-missing values of a grid over the computed cells;
    // `none` without any.
    double MeanOverComputedCells(double** grid, double none);

    std::string name;             // the input's name (its section name)
    int interpolationMethod = 0;  // 10 and 11 use an elevation-dependent regression
    int searchRadiusWarnings = 1;
    int resultEntry = 0;  // GridStore entry of the result grid
    int atEnd = 1;

    // ---- section values ------------------------------------------------------
    std::string regressionFileName;
    double gifMapping[5] = {0, 0, 0, 0, 0};  // f1, x1, threshold, f2, x2 of method 9
    ElevationRegressionParameters edr;       // methods 10 and 11
    double lapseRate = 0.0, inversionHeight = -9999.0, upperLapseRate = -9999.0;  // method 12
    std::string method12Flags;
    bool precipitationType = false;
    std::string resultFileName;
    int writeCode = 0;
    double scalingFactor = 1.0;
    std::string statisticsFileName;
    int statisticsCode = 0;
    double bound = 9999.0;  // section nodata bound
    int boundInt = 9999;
    // Inverse-distance power 0 .. kMaxIdwPower and maximum distance above 0
    // .. kMaxIdwDistance (coordinate units) of the section; others stop with 17.
    static constexpr double kMaxIdwPower = 10.0;
    static constexpr double kMaxIdwDistance = 1e15;
    double idwPower = 2.0;
    double idwFraction = 0.0;
    double maxDistance = 0.0;  // squared when the power is exactly 2
    double maxDistanceRead = 0.0;
    double anisotropySlope = 0.0;  // radians after set-up
    double anisotropyRatio = 1.0;  // b/a
    double lowerLimit = 0.0, lowerReplacement = 0.0, upperLimit = 0.0, upperReplacement = 0.0;
    int scenarioUse = 0, scenarioMethod = 0, scenarioCount = 0;
    std::string scenarioGridNames[13];                  // months 1 .. 12
    std::vector<std::array<double, 15>> scenarioTable;  // x, y, January .. December, value of the day
    double** scenarioGrid = nullptr;
    int scenarioMonth = 0;
    int scenarioEntry = 0;

    // ---- data -------------------------------------------------------------------
    std::vector<StationDataFile> files;  // one, or two for the gradient/residual methods
    RegressionFile regressionFile;
    RegressionSet regression;
    GridListFile gridList;
    std::string lastValidGridName;
    StepDate current;
    IdwSettings idw;

    // What every cell of a step shares, computed once before the cell loop.
    struct StepShared
    {
        bool regressionValid = false;  // a1 of the step is valid
        bool allEqual = false;         // the first file's valid values are all equal
        bool hasEqualValue = false;    // ... and there is one
        double equalValue = 0.0;
    };

    // The set-up of the constructor (its failures are stored and thrown by it).
    void SetUp(const CommonSetup& setup, const std::string& inputName);
    void ReadInterpolationSection(const CommonSetup& setup);
    // The line of the methods 9 .. 12: picture mapping, regression limits or lapse rate.
    void ReadMethodLine();
    void ReadScenarioSection();
    // The station data files of the station methods (methods 6 and 8 check
    // that their two files hold the same stations), the mesh or spline.
    void OpenStationFiles();
    // The grid list of method 9; its first column places picture grids.
    void OpenGridList();
    std::string Description(const std::string& zoneFile) const;
    void MakeRotatedCoordinateGrids();
    void PrepareStationCoordinates();
    // Day values of the scenario rows for the given day and month.
    void UpdateScenarioDayValues(int stepDay, int stepMonth);
    void ReadScenarioGrid(int monthIndex);
    // The parts of Interpolate: what comes before the cell loop (the date
    // check, the progress line, the scenario values, the grid of method 9,
    // the values all cells share, the splines); the cells of one row; and
    // what comes after the loop (response units, zone statistics).
    StepShared BeginInterpolation(const StepDate& date, const CellDomain& domain);
    void InterpolateRow(const StepShared& shared, const CellDomain& domain, int r, ColumnSpan span);
    void EndInterpolation(const StepDate& date);
    // The cells this input computes (the master cells of the response units
    // during SpinUp).
    CellDomain InterpolationDomain();
    // Value of one computed cell by the method; `keep` is set when the cell
    // keeps its previous value (then it is not post-processed again), `warn`
    // when no station lay within the search radius.
    double CellValue(const StepShared& shared, int row, int column, double* work, bool& keep,
                     bool& warn) const;
    double InverseDistance(const StationDataFile& f, double* work, double x, double y) const;
    // Methods 5 and 6: spacing of the station mesh and the look-up stations
    // of every cell; the bilinear value of a cell (inverse distance where the
    // mesh does not surround it).
    void AverageMeshSpacing();
    void ChooseMeshLookupStations();
    double MeshValue(const StationDataFile& f, double* work, int r, int c) const;
    // Bilinear value at rotated (x, y) with the look-up stations of cell (r, c).
    double MeshValueAt(const StationDataFile& f, double* work, int r, int c, double x, double y) const;
    // Methods 7 and 8: the stations arranged into mesh columns and the
    // splines over them (set-up); the spline fields of the step on the result
    // grid and, for method 8, the second grid (before the cell loop); the
    // value of one file at a cell, inverse distance where the splines left
    // the cell empty.
    void BuildSplineMesh();
    void EvaluateSplines();
    double SplineCellValue(const StationDataFile& f, double** grid, double* work, int r, int c) const;
    // Elevation of a point's cell for the gradient methods; the point's own
    // elevation z where the cell has none.
    double PointElevation(int r, int c, double z) const
    {
        return IsMissing(elevation[r][c], Setup().nodata) ? z : elevation[r][c];
    }
    std::size_t LookupIndex(int r, int c) const
    {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(Setup().ncols + 1) +
               static_cast<std::size_t>(c);
    }
    MeshSpacing meshSpacing;
    std::vector<MeshCorners> lookupStations;  // methods 5 and 6, per cell
    // Methods 7 and 8: mesh rows × mesh columns of station numbers (top row
    // first), their rotated coordinates, the values of the step and the
    // spline coefficients; the second file's spline field (method 8).
    int meshRows = 0, meshCols = 0;
    std::vector<int> meshStations;  // row-major, (row - 1) * meshCols + column - 1
    OwnedMatrix meshX, meshY, meshValues, meshCoefficients;
    OwnedMatrix secondSplineGrid;
    std::unique_ptr<TSplines> splines;
    double LapseValue(double x, double y, double z) const;
    double Limited(double value) const;
    double PostProcess(double value, int row, int column, double x, double y) const;
    void CopyToUnitsAndCount();
    // True when the step's values go to the response units' cells, or the
    // zone sums are counted, after the cell loop (not in it).
    bool CopiesAfterLoop() const;
    // Every computed cell of the input (masters of response units or not).
    CellDomain CellDomainOfModel();
    // The copies and zone sums of the computed cells of one row (worker);
    // a unit outside the list fails the row through `loop`.
    void CopyToUnitsRow(CellLoop& loop, const CellDomain& cells, int r, ColumnSpan span);
    // Adds the result of cell r, c to the row sums of its zone (worker).
    void AddToZoneSums(int r, int c);
    // Takes the grids of this input out of the store and frees them.
    void ReleaseOwnGrids();
    void FreeArrays();

    StepDate startDate;
    // one work array per thread, used from entry kScratchPad on
    static constexpr int kScratchPad = 8;
    PerThreadScratch<std::vector<double>> scratch;
    // What InterpolateAll keeps per input for the step, in the first input
    // of its list (the memory kept from step to step).
    std::vector<StepShared> teamSteps_;
    std::vector<meteointerpol*> teamCopies_;  // the inputs whose copies follow the loop

    // ---- borrowed grids ------------------------------------------------------
    double** result = nullptr;  // owned
    double** zoneGrid = nullptr;
    double** elevation = nullptr;
    double** coordX = nullptr;
    double** coordY = nullptr;
    double** interpX = nullptr;  // interpolation coordinates: rotated, or CoordX/CoordY
    double** interpY = nullptr;
    double** rotatedX = nullptr;  // owned when b/a < 1
    double** rotatedY = nullptr;
    int rotatedXEntry = 0, rotatedYEntry = 0;
    double** scalingGrid = nullptr;
    double** unitGrid = nullptr;
    double** masterUnitGrid = nullptr;
    // Zone means of the result; gathered per row in the cell loop when no
    // response-unit copies come between the loop and the sums, otherwise
    // cell by cell after the copies.
    ZoneStatisticsTable statistics;
    bool zoneSumsInLoop = false;  // of the current step
    bool postProcessing = true;   // of the current step
};
