// Land-use table: one record per land use of "[landuse_table]" with its
// seasonal vegetation parameters (given at Julian-day fix points, or monthly
// resistances for the old one-line entries), its scalar parameters for the
// soil, interception, surface-routing, frozen-soil and dynamic-phenology
// models, the day-of-year interpolation of the seasonal parameters, and the
// reader of the section.
//
// Layout of the table: records 0 .. N. Record 0 holds N in its code field and
// the table's reset and write days of the vegetation-period balance; records
// 1 .. N are the land uses in file order.
//
// Per-fix-point lists have N + 1 elements: 1 .. N for the fix points, element
// 0 for the wrap-around fix point JulDays[N] - 366 (it carries the value of
// fix point N). Monthly lists (resistances of one-line entries) have 14
// elements: 1 .. 12 for January .. December (each belonging to the 15th of its
// month), 0 a copy of December, 13 a copy of January.
//
// Thread safety: after set-up the record is read-only for the interpolation
// operations. The altitude-shifted fix-point days and February's length are
// working values of each call and never stored in the record, so the by-date
// and by-day operations may run on one shared table from parallel cell loops.
// Their error messages are written inside the program's unnamed OpenMP
// critical section; the errors are thrown as ModelError, so a parallel caller
// must catch inside its loop body, keep the first code and throw it after the
// loop (and must not itself hold the unnamed critical section while calling).
#pragma once

#include <string>
#include <vector>

#include "kernel/diaglog.h"
#include "kernel/errors.h"

class modelobject;

// Method numbers of a land-use entry.
enum LanduseMethod
{
    kLanduseMethodNone = 0,
    kLanduseMethodOneLine = 1,       // old one-line entry, monthly resistances
    kLanduseMethodVariableDays = 2,  // "VariableDayCount"
    kLanduseMethodDynPhen1 = 3,      // "DynamicPhenology_1"
    kLanduseMethodDynPhen2 = 4,      // "DynamicPhenology_2"
    kLanduseMethodDynPhen3 = 5,      // "DynamicPhenology_3"
    kLanduseMethodDynPhen4 = 6       // "DynamicPhenology_4"
};

// Bits of the useInternalParameters mask: a set bit makes the parameter grid
// follow this table every day.
enum LanduseParameterBit
{
    kUseAlbedo = 1,
    kUseEvaporationResistance = 2,
    kUseCanopyResistance = 4,
    kUseInterceptionResistance = 8,
    kUseLAI = 16,
    kUseVegetationCover = 32,
    kUseRootDepth = 64,
    kUseRoughnessLength = 128
};

// Value at t on the line through (ta, va) and (tb, vb); va when tb = ta.
inline double LinearInterpolate(double t, double ta, double va, double tb, double vb)
{
    if (tb == ta) return va;
    return va * (tb - t) / (tb - ta) + vb * (t - ta) / (tb - ta);
}

class landuse_entry
{
public:
    landuse_entry();
    explicit landuse_entry(int code);

    // ---- reading ------------------------------------------------------------
    // Fills the record from an old one-line entry: code, name, albedo, 12
    // monthly canopy resistances, 4 fix-point days, 4 LAI, 4 Z0, 4 VCF, 4 root
    // depths, and for model kind 2 RootDist and HReduDry. Any value that is
    // missing or cannot be converted: FATAL message, ModelError{29}.
    void ParseOneLineEntry(DiagnosticsLog& log, const std::string& line, int modelKind);

    // Reads n reals of `key` from a block (first occurrence of the key, value
    // between the next "=" and the next ";") into values[1..n], values[0] =
    // values[n]; values is resized to n + 1. Returns false when the key is
    // absent or fewer than n numbers can be read (values then unchanged).
    static bool ReadValueList(const std::string& blockText, const std::string& key,
                              std::vector<double>& values, int n);

    // ---- accessors ----------------------------------------------------------
    int GetLanduseCode() const { return code_; }
    void SetLanduseCode(int code) { code_ = code; }
    const std::string& GetLanduseName() const { return name_; }
    int GetMethod() const { return method_; }
    int GetFixPointCount() const { return N_; }
    int GetFixPointLevels() const { return FixPointLevels_; }
    const std::vector<int>& GetJulDays() const { return JulDays_; }
    int GetJulDay(int i) const;  // -1 outside 0..N
    const std::vector<double>& GetAltDeps() const { return AltDep_; }
    double GetAltDep(int i) const;  // 0 outside 0..N
    // Forcing thresholds exist for "DynamicPhenology_3" only.
    const std::vector<double>& GetForcingThresholds() const { return ForcingThreshold_; }
    double GetForcingThreshold(int i) const;  // -1 unless method 5, and outside 0..N

    const std::vector<double>& GetAlbedos() const { return Albedo_; }
    const std::vector<double>& GetCanopyResistances() const { return rsc_; }
    const std::vector<double>& GetInterceptionResistances() const { return rs_interception_; }
    const std::vector<double>& GetEvaporationResistances() const { return rs_evaporation_; }
    const std::vector<double>& GetLAIs() const { return LAI_; }
    const std::vector<double>& GetRoughnessLengths() const { return Z0_; }
    const std::vector<double>& GetVegetationCovers() const { return VCF_; }
    const std::vector<double>& GetRootDepths() const { return RootDepth_; }
    const std::vector<double>& GetSR_StemDiameters() const { return SR_StemDiameter_; }
    const std::vector<double>& GetSR_ResidCovrgs() const { return SR_ResidCovrg_; }
    const std::vector<double>& GetNFactors() const { return NFactor_; }

    double GetRootDist() const { return RootDist_; }
    double GetHReduDry() const { return HReduDry_; }
    double GetTReduWet() const { return TReduWet_; }
    double GetLimitReduWet() const { return LimitReduWet_; }
    double GetIntercepCap() const { return IntercepCap_; }
    // Tillage days 1..count (element 0 = last day - 366; count 0: one day -9999).
    int GetSoilTillageDays(std::vector<int>& days) const
    {
        days = SoilTillage_;
        return SoilTillageCount_;
    }
    const std::vector<int>& GetSoilTillageDays() const { return SoilTillage_; }
    int GetSoilTillageCount() const { return SoilTillageCount_; }
    int GetSR_Cultivation() const { return SR_cultivation_; }
    double GetSR_CropDistX() const { return SR_CropDistX_; }
    double GetSR_CropDistY() const { return SR_CropDistY_; }
    double GetSR_K_ST() const { return SR_K_ST_; }
    double GetSR_C_WR() const { return SR_C_WR_; }
    // Three coefficients each, in elements 1..3 of a 4-element list.
    const double* GetSR_RoughCoeff1() const { return SR_rough_coeff1_; }
    const double* GetSR_RoughCoeff2() const { return SR_rough_coeff2_; }
    // The same three values in table order.
    void GetSR_RoughCoeff1(double& first, double& second, double& third) const
    {
        first = SR_rough_coeff1_[1];
        second = SR_rough_coeff1_[2];
        third = SR_rough_coeff1_[3];
    }
    void GetSR_RoughCoeff2(double& first, double& second, double& third) const
    {
        first = SR_rough_coeff2_[1];
        second = SR_rough_coeff2_[2];
        third = SR_rough_coeff2_[3];
    }
    double GetNfFreezing() const { return nf_freezing_; }
    double GetNfThawing() const { return nf_thawing_; }

    int GetUseInternalParameters() const { return useInternalParametersMask_; }
    void SetUseInternalParameters(int mask) { useInternalParametersMask_ = mask; }
    const std::string& GetUseInternalParametersText() const { return useInternalParametersText_; }
    bool UsesInternalParameter(int bit) const { return (useInternalParametersMask_ & bit) != 0; }
    // Mask of a useInternalParameters text: position p (0..7) holding "1" sets
    // bit 128 >> p.
    static int MaskFromText(const std::string& text);

    int GetStartVegetationPeriodForBalance() const { return StartVegetationPeriodForBalance_; }
    int GetStopVegetationPeriodForBalance() const { return StopVegetationPeriodForBalance_; }
    int GetJDVegetationResetForBalance() const { return JDVegetationResetForBalance_; }
    void SetJDVegetationResetForBalance(int day) { JDVegetationResetForBalance_ = day; }
    int GetJDVegetationWriteForBalance() const { return JDVegetationWriteForBalance_; }
    void SetJDVegetationWriteForBalance(int day) { JDVegetationWriteForBalance_ = day; }

    // Dynamic phenology state written by the set-up and the day-end update
    // (single-threaded).
    int GetTStart() const { return TStart_; }
    void SetTStart(int day) { TStart_ = day; }
    int GetStartFixPoint() const { return StartFixPoint_; }
    bool IsPhenologyActive() const { return PhenologyActive_ != 0; }
    void SetPhenologyActive(bool active) { PhenologyActive_ = active ? 1 : 0; }
    double GetStressFactorDynPhen() const { return StressFactorDynPhen_; }

    double GetFStar() const { return FStar_; }
    int GetJDReset_TStart() const { return JDReset_TStart_; }
    int GetDP1_t1_dorm() const { return DP1_t1_dorm_; }
    double GetDP1_T_Bf() const { return DP1_T_Bf_; }
    int GetDP2_t0_dorm() const { return DP2_t0_dorm_; }
    int GetDP2_t1_dorm() const { return DP2_t1_dorm_; }
    double GetDP2_T_Bc() const { return DP2_T_Bc_; }
    double GetDP2_T_Bf() const { return DP2_T_Bf_; }
    double GetDP2_Par_a() const { return DP2_Par_a_; }
    double GetDP2_Par_b() const { return DP2_Par_b_; }
    double GetDP2_Offset_1() const { return DP2_Offset_1_; }
    double GetDP2_Offset_2() const { return DP2_Offset_2_; }
    int GetDP4_t0_dorm() const { return DP4_t0_dorm_; }
    int GetDP4_t1_dorm() const { return DP4_t1_dorm_; }
    double GetDP4_T0() const { return DP4_T0_; }
    double GetDP4_T1() const { return DP4_T1_; }
    double GetDP4_Par_a() const { return DP4_Par_a_; }
    double GetDP4_Par_b() const { return DP4_Par_b_; }
    double GetDP4_T_xylstop() const { return DP4_T_xylstop_; }
    int GetDP4_t_xs1() const { return DP4_t_xs1_; }
    int GetDP4_SPSLF() const { return DP4_SPSLF_; }
    int GetMaxStartJDforDP1() const { return maxStartJDforDP1_; }

    // Per-cell grids of dynamic phenology, owned by the configuration's grid
    // store and only referenced here. Indices: [layer][row][column] with the
    // layer counted from 1; the fix-point stack has FixPointLevels + 1 levels
    // per cell ([layer][row][column][level]).
    void SetFixPointStack(double**** stack, int levels)
    {
        fixPointStack_ = stack;
        FixPointLevels_ = levels;
    }
    void SetStartDayGrids(double*** grids) { startDayGrids_ = grids; }
    void SetForcingThresholdGrids(double*** grids) { forcingThresholdGrids_ = grids; }
    void SetForcingSumGrids(double*** grids) { forcingSumGrids_ = grids; }
    double**** GetFixPointStack() const { return fixPointStack_; }
    double*** GetStartDayGrids() const { return startDayGrids_; }
    double*** GetForcingThresholdGrids() const { return forcingThresholdGrids_; }
    double*** GetForcingSumGrids() const { return forcingSumGrids_; }

    // Month lengths, index 0 = December, 1..12 = January..December, February 28.
    const int* GetMonthLengths() const { return MonthLengths_; }

    // ---- day of year and fix points ------------------------------------------
    // Day of year with the Gregorian February. Month outside 1..12, or a result
    // above 366 or negative: ModelError{150} (no message).
    int DayOfYear(int day, int month, int year) const;
    // Fills shifted[0..N] with the fix-point days moved by altitude (and, for
    // DynamicPhenology_1/_2/_4, by the cell's start day). A day outside
    // -1..366: FATAL message, ModelError{152}.
    void ShiftFixPointDays(DiagnosticsLog& log, int startDay, double altitude,
                           std::vector<int>& shifted) const;
    // Number of the fix point that ends the interval of day t (1..N + 1).
    int FixPointIndex(DiagnosticsLog& log, int dayOfYear, int startDay, double altitude) const;

    // ---- interpolation: by date (day, month, year) and by day of year ----------
    double CanopyResistanceAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                  double altitude, int row, int column) const;
    double CanopyResistanceAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                                 double altitude, int februaryDays = 28) const;
    double InterceptionResistanceAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                        double altitude, int row, int column) const;
    double InterceptionResistanceAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                                       double altitude, int februaryDays = 28) const;
    double EvaporationResistanceAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                       double altitude, int row, int column) const;
    double EvaporationResistanceAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                                      double altitude, int februaryDays = 28) const;
    double RoughnessLengthAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                 double altitude, int row, int column) const;
    double RoughnessLengthAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                                double altitude) const;
    double LAIAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double altitude, int row,
                     int column) const;
    double LAIAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                    double altitude) const;
    double VegetationCoverAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                 double altitude, int row, int column) const;
    double VegetationCoverAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                                double altitude) const;
    double RootDepthAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double altitude,
                           int row, int column) const;
    double RootDepthAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                          double altitude) const;
    double AlbedoAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double altitude,
                        int row, int column) const;
    double AlbedoAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                       double altitude) const;
    double SR_StemDiameterAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                 double altitude, int row, int column) const;
    double SR_StemDiameterAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                                double altitude) const;
    double SR_ResidCovrgAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double altitude,
                               int row, int column) const;
    double SR_ResidCovrgAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                              double altitude) const;
    double NFactorAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double altitude,
                         int row, int column) const;
    double NFactorAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                        double altitude) const;
    // Vegetation period of the balance: the day of year on the start (stop)
    // day, -1 on other days, 0 when the entry has no start (stop) fix point.
    double VegetationStartAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                 double altitude, int row, int column) const;
    double VegetationStartAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                                double altitude) const;
    double VegetationStopAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double altitude,
                                int row, int column) const;
    double VegetationStopAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                               double altitude) const;

    // Monthly interpolation of a 14-element monthly list for (day, month) with
    // the given February length. Month outside 1..12: ModelError{154}.
    static double MonthlyValueAtDate(const std::vector<double>& values, int day, int month, int februaryDays);
    // The same for a day of year (366 counts as day 1). Bad conversion:
    // ModelError{153}.
    static double MonthlyValueAtDay(const std::vector<double>& values, int dayOfYear, int februaryDays);

    // The block reader fills the record directly.
    friend void ParseLanduseBlock(landuse_entry& entry, DiagnosticsLog& log, const std::string& blockText,
                                  const std::string& methodKeyword);
    friend void ReadJulDays(landuse_entry& entry, DiagnosticsLog& log, const std::string& blockText);
    friend void ReadSoilTillage(landuse_entry& entry, DiagnosticsLog& log, const std::string& blockText);
    friend struct LanduseBlockStages;  // the stages of the block reader (tables/landusereader.cpp)

private:
    // Shared evaluation of a fix-point parameter (methods 1..6).
    double FixPointValue(DiagnosticsLog& log, const std::vector<double>& values, int t, int layer, int row,
                         int column, double altitude) const;
    // Monthly for method 1, fix points otherwise.
    double ResistanceValue(DiagnosticsLog& log, const std::vector<double>& values, int t, int layer, int row,
                           int column, double altitude, int februaryDays) const;
    double ResistanceAtDate(DiagnosticsLog& log, const std::vector<double>& values, int day, int month,
                            int year, int layer, double altitude, int row, int column) const;
    double StartDayOfCell(int layer, int row, int column) const;
    bool UsesCellFixPoints() const;
    // Cell interval on the per-cell fix-point list: the fix point that ends the
    // interval of day t (1..N).
    int CellFixPointIndex(const double* days, int t) const;
    // Altitude shift into shifted[0..N] (caller's buffer of N + 1 elements).
    void ShiftInto(DiagnosticsLog& log, double startDay, double altitude, int* shifted) const;
    // FATAL message naming the entry, the fix point and its values; ModelError{152}.
    [[noreturn]] void ShiftedDayOutsideTheYear(DiagnosticsLog& log, int i, int k, double day, double startDay,
                                               double altitude) const;
    int FixPointIndexShifted(DiagnosticsLog& log, int t, const int* shifted) const;
    // Fix-point number of day t on the shifted days with the turn of the year:
    // t moves back by 366 when it lies after the last fix point.
    int WrappedFixPoint(DiagnosticsLog& log, int& t, const int* shifted) const;
    static int FebruaryDays(int year);

    std::string name_;
    int code_ = 0;
    int method_ = kLanduseMethodNone;
    int N_ = 0;
    int FixPointLevels_ = 0;
    int StartVegetationPeriodForBalance_ = 0;
    int StopVegetationPeriodForBalance_ = 1000;
    int JDVegetationResetForBalance_ = 1;
    int JDVegetationWriteForBalance_ = 0;
    int useInternalParametersMask_ = 255;
    std::string useInternalParametersText_ = "11111111";

    double**** fixPointStack_ = nullptr;
    double*** startDayGrids_ = nullptr;
    double*** forcingThresholdGrids_ = nullptr;
    double*** forcingSumGrids_ = nullptr;

    int TStart_ = 0;
    int StartFixPoint_ = 0;
    std::vector<int> JulDays_;
    std::vector<double> rsc_;
    std::vector<double> rs_interception_;
    std::vector<double> rs_evaporation_;
    std::vector<double> Albedo_;
    std::vector<double> LAI_;
    std::vector<double> Z0_;
    std::vector<double> VCF_;
    std::vector<double> RootDepth_;
    std::vector<double> AltDep_;
    std::vector<double> ForcingThreshold_;

    double RootDist_ = 0;
    double HReduDry_ = 0;
    double TReduWet_ = 0;
    double LimitReduWet_ = 0;
    double FStar_ = 0;
    int JDReset_TStart_ = 0;
    int DP1_t1_dorm_ = 0;
    double DP1_T_Bf_ = 0;
    int DP2_t0_dorm_ = 0;
    int DP2_t1_dorm_ = 0;
    double DP2_T_Bc_ = 0;
    double DP2_T_Bf_ = 0;
    double DP2_Par_a_ = 0;
    double DP2_Par_b_ = 0;
    double DP2_Offset_1_ = 0;
    double DP2_Offset_2_ = 0;
    int DP4_t0_dorm_ = 0;
    int DP4_t1_dorm_ = 0;
    double DP4_T0_ = 0;
    double DP4_T1_ = 0;
    double DP4_Par_a_ = 0;
    double DP4_Par_b_ = 0;
    double DP4_T_xylstop_ = 0;
    int DP4_t_xs1_ = 0;
    int DP4_SPSLF_ = 0;
    int maxStartJDforDP1_ = 0;
    unsigned char PhenologyActive_ = 0;
    double StressFactorDynPhen_ = 0;
    double IntercepCap_ = -1;

    // Surface routing and silting-up. Entries without these keys (and old
    // one-line entries) carry the reader's defaults.
    std::vector<int> SoilTillage_{-9999};
    int SoilTillageCount_ = 0;
    int SR_cultivation_ = 3;
    std::vector<double> SR_StemDiameter_;
    std::vector<double> SR_ResidCovrg_;
    double SR_CropDistX_ = 0.3;
    double SR_CropDistY_ = 0.3;
    double SR_K_ST_ = 10;
    double SR_C_WR_ = 1.5;
    double SR_rough_coeff1_[4] = {0.142, 0.0198, 0.712, 0.142};
    double SR_rough_coeff2_[4] = {0.142, 0.0198, 0.712, 0.142};

    // Frozen soil.
    std::vector<double> NFactor_;
    double nf_freezing_ = -9999.9;
    double nf_thawing_ = -9999.9;

    int MonthLengths_[13] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
};

// ---- the "[landuse_table]" reader ---------------------------------------------

// Fills one entry from the complete text of a block and its method keyword
// ("VariableDayCount", "DynamicPhenology_1" .. "DynamicPhenology_4"). Any
// failure: FATAL messages, ModelError{29}.
void ParseLanduseBlock(landuse_entry& entry, DiagnosticsLog& log, const std::string& blockText,
                       const std::string& methodKeyword);
// Suction of the wilting point, m: dry stress starts below it.
constexpr double kWiltingSuction = 150.0;
// Deepest root depth of a land use, m (the deepest known roots reach about 70 m).
constexpr double kDeepestRoot = 100.0;
// Physical ranges of the parameters of a filled entry, each a finite number.
// The water-use values:
//   RootDist                              -1 or more (root shape nowhere negative)
//   TReduWet, LimitReduWet                0 .. 1 (shares)
//   HReduDry                              0 .. kWiltingSuction (excluded), m
// and the seasonal lists at every fix point (old one-line entries: every
// month of rsc):
//   rsc, rs_interception, rs_evaporation  0 s/m or more
//   LAI                                   0 or more
//   Z0 (roughness length)                 above 0 m
//   Albedo, VCF, SR_ResidCovrg            0 .. 1 (shares)
//   RootDepth                             0 .. kDeepestRoot m
// The first value outside writes "FATAL: parameter "<key>" of land use
// <code>: <value> [at fix point <i>] is outside <range>" and throws
// ModelError{29}.
void CheckLanduseRanges(const landuse_entry& entry, DiagnosticsLog& log);
// The integer day lists "JulDays" and "SoilTillage" of a block (the text from
// "{" on). They throw ModelError{29} on a missing (JulDays) or bad list.
void ReadJulDays(landuse_entry& entry, DiagnosticsLog& log, const std::string& blockText);
void ReadSoilTillage(landuse_entry& entry, DiagnosticsLog& log, const std::string& blockText);

// Reads "[landuse_table]" from the object's open control file (the
// preprocessed copy) and returns the table: N + 1 records, record 0 holding N
// in its code field and the table's reset and write days of the vegetation
// balance. The model kind (2 torvi-richards, 1 torvi-topmodel) goes to the
// one-line entries. Missing section: 17; bad entries: 29.
// The reader's control file must be open (OpenControlFile) and its log set.
std::vector<landuse_entry> ReadLanduseTable(modelobject& reader, int modelKind);

// The deepest root any entry 1 .. N of a table (records 0 .. N, record 0
// holding N) reaches at any of its fix points, m; 0 for no table. The root
// depth of a day lies between those of its fix points, so no cell's root
// zone reaches deeper.
double DeepestRootDepth(const landuse_entry* table);
