// Dynamic phenology: the start of vegetation (and for "DynamicPhenology_3"
// and "_4" further stages) of a cell moves with its temperature history.
//
// Warmth after dormancy is summed as forcing units, cold during dormancy as
// chilling units; a sum passing its threshold sets the cell's start day, and
// for the per-cell fix-point lists the stage days. "DynamicPhenology_4" also
// detects leaf fall from the seven-day mean temperature.
//
// Everything here works on one cell: the configuration's day-end update runs
// the schemes over the grids, cell by cell and layer by layer.
#pragma once

#include <cstdint>

#include "tables/landuse.h"

// Forcing unit of a day with mean temperature tm above the base temperature
// b: the logistic form 28.4 / (1 + exp(-0.185 (tm - b - 18.4))); 0 at tm <= b.
double ForcingUnit(double tm, double b);

// Chilling unit of a day: a triangle from 0 at offset1 to 1 at the base
// temperature of chilling tbc and back to 0 at offset2; 0 outside.
double ChillingUnit(double tm, double tbc, double offset1, double offset2);

// Multiplier of the forcing units by soil-moisture stress: with the suction
// h of the root zone (m, "MeanThetaInRootZone"), g = (h - hReduDry) / (150 -
// hReduDry) when h >= hReduDry, else 0; the multiplier is g * stress + 1
// for a stress factor above 0, else 1. Without the suction g is 0.
double ForcingMultiplier(bool haveSuction, double suction, double hReduDry, double stressFactor);

// Day of year by a month-length table (index 1..12 January..December).
int DayOfYearByTable(const int monthLengths[13], int day, int month);
// Day of year of a date with February of the date's own (Gregorian) year, so
// that a run across a leap year counts the phenology days like the land-use
// interpolation; a month outside 1..12 counts only the months that exist.
int GregorianDayOfYear(int day, int month, std::int64_t year);

// Position of day t in a cell's fix-point list p[0..n]: the first m >= 1 with
// t <= p[m] or p[m] <= 0, one less when that p[m] is an empty mark (-9998 or
// below). The search never reads beyond p[n]; when no position is found it
// is n.
int PositionInList(const double* p, int n, int t);

// Sets the start at position m of the list: p[m] = t and p[m + 1] = t +
// julDays[m + 1], the second only while m + 1 <= n. Positions outside 1..n
// change nothing.
void SetStartInList(double* p, int n, int m, int t, const std::vector<int>& julDays);

// Leaf fall of "DynamicPhenology_4" on day t at fix point s (1 <= s <= n - 1):
// the next stage moves by as much as fix point s does, fix point s becomes t,
// and every earlier fix point that lies after t, is negative or lies before
// its predecessor becomes t - 1.
void ShiftListForLeafFall(double* p, int n, int s, int t);

// The per-cell state of dynamic phenology in one layer: pointers into the
// grids at the cell. The list, the leaf-fall day and the cold-day counter may
// be null when the run has no such grids.
struct PhenologyCell
{
    double* forcingSum = nullptr;      // S, "SumOfForcingUnits"
    double* startDay = nullptr;        // P, "Pheno_start"; -1 = not found yet
    double* chillingSum = nullptr;     // Ch, "SumOfChillingUnits"
    double* threshold = nullptr;       // F, "FStar_ForcingThreshold"
    double* list = nullptr;            // p[0..levels], "MultipleStartTimes"
    double* leafFallDay = nullptr;     // "StartDayOfLeaveFall"; <= 0 = not yet
    double* coldDayCounter = nullptr;  // level 0 of "TemperatureMOVAVG7"
    double movingAverage7 = 0.0;       // value of "TemperatureMOVAVG7"
};

// One day of dynamic phenology for a cell whose land use is entry e (methods
// 3 to 6): day of year t, the day's mean temperature tm and the forcing
// multiplier m. "DynamicPhenology_1", and every entry whose phenology is still
// active, run the first scheme; otherwise methods 4, 5 and 6 run their own.
void PhenologyDay(const landuse_entry& e, PhenologyCell& cell, int t, double tm, double m);

// The four schemes on their own.
void PhenologyScheme1(const landuse_entry& e, PhenologyCell& cell, int t, double tm, double m);
void PhenologyScheme2(const landuse_entry& e, PhenologyCell& cell, int t, double tm, double m);
void PhenologyScheme3(const landuse_entry& e, PhenologyCell& cell, int t, double tm, double m);
void PhenologyScheme4(const landuse_entry& e, PhenologyCell& cell, int t, double tm, double m);

// Starting list of a cell for entry e at altitude z on the run's first day of
// year d0: p[0] the lower forcing bound, p[1..levels] the fix-point days
// (-1 for a forcing-controlled stage not yet reached, -9999 beyond e's fix
// points).
void InitialFixPointList(const landuse_entry& e, double* p, int levels, int d0, double z);
