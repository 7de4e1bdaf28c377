// Evapotranspiration (`verdunstungsmodellklasse`): potential evapotranspiration
// of every vegetation layer by Penman-Monteith (method 1), or of the cell by
// Hamon (2), Wendling (3) or Haude (4); the evaporation from the snow pack;
// the real-evapotranspiration totals and statistics. Section
// "[evapotranspiration]".
//
// Every step, after radiation correction, PotentialET computes per cell the
// slope-corrected global radiation, the relative sunshine duration and the
// cloudiness, and from them (surface/evapphys.h) the potential transpiration
// and interception evaporation of each layer and the potential soil
// evaporation. SnowEvaporation serves that demand from the snow pack first.
// The soil model (torvi-richards) takes the real transpiration out of the
// soil during its sub-steps and writes it into this module's grids;
// BeginRealET and TotalEvapotranspiration open and close the step's
// statistics. In torvi-topmodel RealET takes the water from the TOPMODEL
// soil storage itself.
//
// Grids registered (mm per step; layer 0 holds the cell totals):
//   "pot_transpiration<k>", "real_transpiration<k>", "potential_InterceptionEvap<k>"
//   (k = 0 .. N), "potential_evaporation", "real_evaporation", "snow_evaporation",
//   "AspectCorrectedGlobalRadiation" [Wh/m^2], "cloudiness" [0..1], "SSDTemp"
//   (day mean of the relative sunshine duration, used in night steps).
//
// Files: etpetr.cpp (section, grids, links, release), etpotential.cpp
// (potential evapotranspiration), etpreal.cpp (snow evaporation and real
// evapotranspiration); the physics in evapphys.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel/lateralloop.h"
#include "kernel/teilmod.h"
#include "surface/evapphys.h"
#include "surface/surfcommon.h"

class verdunstungsmodellklasse : public teilmodellklasse
{
public:
    // Errors are stored in *errorOut (103 for anything that is not an
    // integer code) and thrown.
    verdunstungsmodellklasse(int* errorOut, const CommonSetup& setup,
                             const std::string& section = "evapotranspiration");
    ~verdunstungsmodellklasse() override;

    // Radiation-correction grid (may be null); kept while active.
    virtual void SetRadiationCorrection(double** grid);
    // Solid snow storage of the snow model (may be null); kept while active.
    virtual void SetSolidSnowStorage(double** grid);
    // Snow method of the snow model (0 with snow off); kept always.
    virtual void SetSnowMethod(int method) { snowMethod = method; }
    // torvi-topmodel: keeps "soil_storage" and "available_soil_moisture" (33 when missing).
    virtual void LinkSoilGrids();
    // Reads the lake section (the driver passes "[lake_model]").
    virtual void ReadLakeModel(const std::string& section);
    void SetSubSteps(int count) override { subSteps = count; }
    // Binds the grids of the modules created after it that its later stages
    // use: the glacier snow of the snow model (with the solid snow storage
    // set) and the interception evaporation. The driver calls it once at the
    // end of the set-up; without the call they are looked up at first use.
    virtual void BindSnowAndInterceptionGrids();
    DataFlowNotes DataFlow() const override;

    // Real roots of x^2 + p x + q (see evap::QuadraticRoots).
    virtual int QuadraticRoots(double& x1, double& x2, double p, double q);
    // Saturation vapour pressure, hPa.
    virtual double SaturationVapourPressure(double t) const;

    virtual void PotentialET(const StepDate& date);
    virtual void SnowEvaporation(const StepDate& date);
    // torvi-topmodel: real evapotranspiration from the TOPMODEL soil storage.
    virtual void RealET(const StepDate& date);
    // Start of the real-evapotranspiration step: finds the interception
    // evaporation and zeroes the step's statistics sums.
    virtual void BeginRealET(const StepDate& date);
    // The driver's call at the step start of the soil model; the same as BeginRealET.
    virtual void InterceptionEvaporation(const StepDate& date) { BeginRealET(date); }
    // Once per sub-step; nothing to do.
    virtual void RunSubStep(const StepDate& date);
    // Totals of real evapotranspiration over the layers, statistics and grids of the step.
    virtual void TotalEvapotranspiration(const StepDate& date);
    void FlushStatistics() override;
    void Release() override;

    // ---- state of the step's sun and day, carried from step to step ----------
    struct SunAndDayState
    {
        int dayOfYear = 0;
        int subIntervals = 0;           // daylight sub-intervals of the step
        double subIntervalHours = 0;    // their length
        std::vector<double> cosZenith;  // 1 .. n, kept from step to step
        double transmissivity = 0;
        bool sunshineDayStarted = false;
        int sunshineDaySteps = 0;
        double amplitudeOfDay = 0;  // Ad
        double annualTerm = 0;      // a
    };

    // ---- settings of the section -------------------------------------------
    struct Settings
    {
        int method = 0;                         // 1 Penman-Monteith, 2 Hamon, 3 Wendling, 4 Haude
        double pec[14] = {};                    // Hamon factor, December .. January (0 .. 13)
        double fh[14] = {};                     // Haude factor, mm/(hPa day)
        double fk = 0;                          // Wendling coast factor
        std::string etpName, etrName, eipName;  // layer-0 grid names
        int etpCode = 0, etrCode = 0, eipCode = 0;
        std::string etpStat, etrStat, eipStat;  // layer-0 statistics names
        int etpStatCode = 0, etrStatCode = 0, eipStatCode = 0;
        std::string evapName, evapStat, evarName, evarStat, snowName, snowStat;
        int evapCode = 0, evapStatCode = 0, evarCode = 0, evarStatCode = 0, snowCode = 0, snowStatCode = 0;
        std::string radiationStat;
        int radiationStatCode = 0;
        double c[4] = {};              // global-radiation model; c[0] = diffuse fraction
        double cs[4] = {};             // sunshine-duration model
        double sunshineThreshold = 0;  // s0
        double tau0 = 0, tau1 = 0;     // transmissivity: mean and annual amplitude
        double heightScale = 0;        // zT, m
        double amplitude[14] = {};     // daily temperature amplitude, K
        double dayFraction = 0;        // fd
        double nightFraction = 1;      // 1 - fd
        double variability = 0;        // v
        std::string cloudinessStat = "cloudiness";
        int cloudinessStatCode = 0;
    };

    // ---- read access (tests) ------------------------------------------------------
    const Settings& SectionSettings() const { return settings; }
    const SunAndDayState& SunAndDay() const { return sunDay_; }
    int LayerCount() const { return layerCount; }
    int LakeFlowControl() const { return lakeFlowControl; }
    // statistics of the real transpiration of layer k = 0 .. N
    const surface::ZoneTable& RealTranspirationStatistics(int k) const
    {
        return realStat[static_cast<std::size_t>(k)];
    }

private:
    Settings settings;

    // ---- lake settings ("[lake_model]") ---------------------------------------
    int lakeFlowControl = 0;
    int lakeInitMethod = 0;
    double albedoOpenWater = 0;
    double z0OpenWater = 0;
    double** lakeCodes = nullptr;  // borrowed
    double** ponding = nullptr;    // borrowed

    int layerCount = 1;  // N

    // ---- registered grids (owned) ---------------------------------------------
    std::vector<double**> potTranspiration;   // k = 0 .. N
    std::vector<double**> realTranspiration;  // k = 0 .. N
    std::vector<double**> potInterception;    // k = 0 .. N
    std::vector<int> potIndex, realIndex, eipIndex;
    double** potEvaporation = nullptr;
    double** realEvaporation = nullptr;
    double** snowEvaporation = nullptr;
    double** correctedRadiation = nullptr;
    double** cloudiness = nullptr;
    double** sunshineDayMean = nullptr;  // "SSDTemp"
    int evapIndex = 0, evarIndex = 0, snowIndex = 0, radiationIndex = 0, cloudinessIndex = 0, ssdIndex = 0;

    // ---- input grids (borrowed; null when absent) -------------------------------
    double** airPressure = nullptr;
    double** humidity = nullptr;
    double** vapourPressure = nullptr;
    double** radiation = nullptr;  // "net_radiation" or "global_radiation"
    bool netRadiationInput = false;
    double** sunshine = nullptr;
    double** temperature = nullptr;
    double** temperatureNight = nullptr;
    double** elevation = nullptr;
    double** landuse = nullptr;  // multilayer index (N > 1)
    std::vector<double**> landuseLayer, lai, rootDepth, cover, canopyResistance, interceptionResistance,
        roughness;  // k = 1 .. N
    double** soilResistance = nullptr;
    double** wind = nullptr;
    double** albedo = nullptr;
    double** glacier = nullptr;
    double** hruGrid = nullptr;
    double** hruMaster = nullptr;
    double** regions = nullptr;  // "MPIRegions"

    double** radiationCorrection = nullptr;  // borrowed
    double** solidSnowStorage = nullptr;     // borrowed
    int snowMethod = 0;
    double** soilStorage = nullptr;  // torvi-topmodel: "soil_storage"
    double** availableSoilMoisture = nullptr;

    // bound by BindSnowAndInterceptionGrids, else at the first call of SnowEvaporation / BeginRealET
    bool glacierSnowLooked = false;
    double** glacierSnowEvaporation = nullptr;
    double** glacierSolidSnow = nullptr;
    bool interceptionFound = false;
    double** interceptionEvaporation = nullptr;

    SunAndDayState sunDay_;

    // ---- statistics --------------------------------------------------------------
    std::vector<surface::ZoneTable> potStat, eipStat, realStat;  // k = 0 .. N
    surface::ZoneTable evapStat, evarStat, snowStat, radiationStat, cloudinessStat;

    void ReadSection(const std::string& bracketed);
    // Stages of the section: the method, the monthly Hamon and Haude factors,
    // the grid and statistics names, the radiation and temperature model, and
    // the checks of its coefficients (with the sunshine duration's threshold).
    void ReadMethod(const std::string& bracketed);
    void ReadMonthlyFactors(const std::string& bracketed);
    void ReadOutputNames(const std::string& bracketed);
    void ReadRadiationModel(const std::string& bracketed);
    void CheckRadiationModel();
    void FindInputGrids();
    void RegisterGrids();
    void OpenStatistics();
    double** RegisterOwnGrid(const std::string& label, const std::string& fileName, int writeCode,
                             double initial, int& index, bool allRows = false);
    void FreeOwnGrid(double**& grid, int& index);
    void FreeGridMemory();
    bool released_ = false;
    void Progress(const char* label, int stepHour);
    // the computed cells (the kit's one test): the module's zones and process regions
    CellDomain cells_;
    bool IsRepresented(int r, int c) const;
    bool IsLakeCell(int r, int c) const;
    void CopyFromRepresentative(int r, int c, const std::vector<double**>& grids);
    // Working arrays of one thread in the cell loop (allocated once per thread).
    struct Scratch
    {
        std::unique_ptr<bool[]> present;
        std::vector<evap::PenmanLayer> layers;
        std::vector<double> et, ei;
    };
    PerThreadScratch<Scratch> scratch_;
    void EnsureScratch();
    void PotentialCell(int r, int c, Scratch& scratch);
    // Steps up to 720 minutes split the day and the night; longer steps split their temperature.
    static constexpr double kLongStepMinutes = 720.0;
    static constexpr double kInitialSunshine = 0.5;  // "SSDTemp" before the first daylight step
    // The daylight sub-intervals of the step and the sun's position in the middle of each.
    void DaylightSubIntervals(int stepDay, int stepMonth);
    // The day mean of the relative sunshine duration, which night steps use.
    void UpdateSunshineDayMean();
    void PotentialStatisticsOfRow(int r, ColumnSpan span, const std::vector<double**>& copied);
    // Radiation of a cell in the step (all zero at night but the sunshine).
    struct CellRadiation
    {
        double ratio = 0.0;      // B: global radiation over clear-sky radiation
        double sun = 0.0;        // s: relative sunshine duration
        double corrected = 0.0;  // R: corrected global radiation
        double albedo = 0.0;
        double netShortwave = 0.0;  // Rs
    };
    CellRadiation DaylightRadiation(int r, int c, double t, double z, bool lake);
    // Potential transpiration, interception and soil evaporation of the layers by Penman-Monteith.
    void PenmanCell(int r, int c, Scratch& scratch, const CellRadiation& radiation, double z, bool lake);
    // Potential evapotranspiration by Hamon, Wendling or Haude.
    void EmpiricalCell(int r, int c, double t, bool lake, const CellRadiation& radiation);
    void FindInterceptionGrid();
    void FindGlacierSnowGrids();
    void EndRealStatistics();
    double GlacierFraction(int r, int c) const;
};
