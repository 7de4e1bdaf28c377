// Statistics tables, control-point files, configuration string and start-up
// report of the unsaturated zone, and its lake set-up.
#include <algorithm>
#include <cstdio>
#include <string>

#include "kernel/cellloop.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/lakesection.h"
#include "kernel/statistic.h"
#include "soil/unsatpoint.h"
#include "soil/unsatzon.h"
#include "tables/soiltab.h"

void unsatzonmodellklasse::OpenStatisticsTable(const std::string& key, const StatisticsLine& line,
                                               const std::string& title, int precision)
{
    statistics_.Open(ZoneTableSource::Of(*this), key, line.name, line.code, precision, title, moduleName,
                     Setup().statisticsRecords, Setup().statisticsRecordCount);
}

void unsatzonmodellklasse::OpenFirstStatisticsTables()
{
    const auto& s = settings.statistics;
    OpenStatisticsTable("GWSTAND", s[kStatGwStand], "groundwater level [m below surface] (GWSTAND)", 5);
    OpenStatisticsTable("GWN", s[kStatGwn], "groundwater recharge per zone [mm] (GWN)", 5);
    OpenStatisticsTable("SB_1", s[kStatSb1], "rel. soil moisture 0..root depth per zone ", 5);
    OpenStatisticsTable("SB_2", s[kStatSb2], "abs. soil moisture 0..profile depth per zone ", 5);
    OpenStatisticsTable("ROOT", s[kStatRoot], "root depth [mm per zone] ", 5);
    OpenStatisticsTable("INFEX", s[kStatInfex], "Infiltration excess [mm per zone]  ", 5);
    OpenStatisticsTable("QD", s[kStatQd], "direct discharge [mm per Zone] (QD)", 6);
    OpenStatisticsTable("QI", s[kStatQi], "Interflow [mm per zone]", 6);
    OpenStatisticsTable("QB", s[kStatQb], "base flow [mm per Zone]", 6);
    OpenStatisticsTable("Qg", s[kStatQg], "total runoff [mm per zone] (sum of QB, QI und QD)", 6);
    OpenStatisticsTable("MACRO", s[kStatMacro], "macropore_infiltration_per_zone_[mm] ", 6);
    OpenStatisticsTable("INFILT", s[kStatInfilt], "total_infiltration_per_zone_[mm] ", 6);
    if (settings.method == 3)
        OpenStatisticsTable("SUBSTEPS", settings.substepStatistics, "Number_of_Substeps_per_Time_Step[-] ",
                            6);
    if (heat.IsOn()) OpenStatisticsTable("THAWDEPTH", heat.thawDepthStatistics, "soil thaw depth [m] ", 5);
}

void unsatzonmodellklasse::FinishSetUp()
{
    const auto& s = settings.statistics;
    if (inputs_.drainageDepth)
        OpenStatisticsTable("QDRAIN", s[kStatQDrain], "drainage discharge [mm per zone] (QDRAIN)", 5);
    if (inputs_.maxPondingStorage)
        OpenStatisticsTable("POND", s[kStatPond], "ponding water storage content [mm per zone]  ", 5);

    ReadLakeModel("[lake_model]");
    CreatePointFiles();
    BuildConfigurationString();
    if (heat.IsOn()) CompleteThermalValues(Setup().soilTable, heat);

    glacierZones_.SetUp(*this, inputs_.glacierFraction);
    if (inputs_.glacierMassBalance && inputs_.glacierFraction)
    {
        StatisticsLine immo = s[kStatSb2];
        immo.name = ImmobilisedStatisticsName(immo.name);
        if (immo.name.empty())
        {
            LogMessage(*log, "FATAL: the name of the SB_2 statistics (", s[kStatSb2].name,
                       ") has no extension; the statistics of immobilised soil water need one");
            throw ModelError{kNonIntegerExceptionCode};
        }
        OpenStatisticsTable(
            "SB_2_immo", immo,
            "immobilised or mobilised soil water by glacier resizing 0..profile depth per zone ", 5);
    }
    WriteStartReport();
}

void unsatzonmodellklasse::CreatePointFiles()
{
    const UnsatModelSettings& s = settings;
    if (s.controlRow <= 0 || s.controlColumn <= 0) return;
    if (mpiRegionsData && mpiRegionsData[s.controlRow][s.controlColumn] != processNumber) return;
    const int nl = soilLayers;
    controlPoint_.Create(s.pointFiles, heat.IsOn() ? &heat.temperaturePointFile : nullptr, nl, landuseLayers);

    const char* headFail =
        "error opening file for hydraulic head (single point) \n-> check disk space or "
        "user rights";
    struct PointFile
    {
        const std::string* name;
        PointFileKind kind;
        const char* failure;
    };
    const PointFile files[] = {
        {&s.pointFiles[kPointHydraulicHead], PointFileKind::HydraulicHead, headFail},
        {&s.pointFiles[kPointOtherData], PointFileKind::OtherData,
         "error opening file for other detail data (single point) \n-> check disk space or user "
         "rights"},
        {&s.pointFiles[kPointTheta], PointFileKind::Theta,
         "error opening file for soil theta (single point) \n-> check disk space or user rights"},
        {&s.pointFiles[kPointQBottom], PointFileKind::QBottom, headFail},
        {&s.pointFiles[kPointEtrDetail], PointFileKind::EtrDetail,
         "error opening file for transpiration/evaporation per layer (single point) \n-> check disk "
         "space "
         "or user rights"},
        {&s.pointFiles[kPointInterflow], PointFileKind::Interflow,
         "error opening file for interflow (single point) \n-> check disk space or user rights"},
        {&heat.temperaturePointFile, PointFileKind::Temperature,
         "error opening file for soil temperatures (single point details) \n-> check disk space or "
         "user "
         "rights"},
    };
    for (const PointFile& p : files)
    {
        if (p.kind == PointFileKind::Temperature && !heat.IsOn()) continue;
        FilePtr f(std::fopen(p.name->c_str(), "wt"));
        if (!f) ThrowFatal(*log, 62, p.failure);
        const std::string header = PointFileHeader(p.kind, s.controlRow, s.controlColumn, nl, landuseLayers);
        std::fputs(header.c_str(), f.get());
        if (std::fclose(f.release()) != 0) ThrowFatal(*log, 62, p.failure);
    }
}

void unsatzonmodellklasse::BuildConfigurationString()
{
    configurationString =
        ::ConfigurationString(inputs_.flowTimes != nullptr,
                              StoreIndexOf(label::kIrrigationAmounts) > 0 && irrigationTable != nullptr,
                              settings.surfaceWaterInteraction, inputs_.drainageDepth != nullptr,
                              inputs_.clayDepth != nullptr, inputs_.maxPondingStorage != nullptr);
}

void unsatzonmodellklasse::WriteStartReport()
{
    const int nl = soilLayers;
    double*** theta = grids_.theta.levels;
    char name[32];
    std::snprintf(name, sizeof name, "modell_%d.log", processNumber);
    FilePtr f(std::fopen(name, "a+"));
    const int row = settings.controlRow;
    const int column = settings.controlColumn;
    if (row > 0 && column > 0 && (!mpiRegionsData || mpiRegionsData[row][column] == processNumber))
    {
        double sum = 0.0;
        if (zoneGrid[row][column] != Setup().nodata)
        {
            const soil_entry& soil = SoilOf(row, column);
            for (int l = 1; l <= nl; ++l)
                sum += theta[row][column][l] * soil.thickness[static_cast<std::size_t>(l)] * 1000.0;
        }
        statistics_.SetStartControlPointWater(sum);
        if (f)
            std::fprintf(f.get(), "soil water content (for control point r=%d c=%d) at model-start: %lf mm\n",
                         row, column, sum);
    }
    if (processNumber != 0) return;
    double freeWater = 0.0, glacierWater = 0.0, freeWeight = 0.0, glacierWeight = 0.0;
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = RowColumns(Setup().activeColumns, r, Setup().ncols).first,
                 cLast = RowColumns(Setup().activeColumns, r, Setup().ncols).last;
             c <= cLast; ++c)
        {
            if (!IsActiveCell(r, c) || !(zoneGrid[r][c] > 0)) continue;
            const soil_entry& soil = SoilOf(r, c);
            const double fraction =
                inputs_.glacierFraction ? std::clamp(inputs_.glacierFraction[r][c], 0.0, 1.0) : 0.0;
            double water = 0.0, saturated = 0.0;
            for (int l = 1; l <= nl; ++l)
            {
                const double t = soil.thickness[static_cast<std::size_t>(l)];
                water += theta[r][c][l] * t;
                saturated += soil.theta_sat[static_cast<std::size_t>(l)] * t;
            }
            freeWater += (1.0 - fraction) * water;
            glacierWater += fraction * saturated;
            if (relCellArea)
            {
                const double w = relCellArea[r][c];
                freeWeight += w * (1.0 - fraction) + fraction;
                glacierWeight += (1.0 - fraction) + w * fraction;
            }
            else
            {
                freeWeight += 1.0;
                glacierWeight += 1.0;
            }
        }
    // No qualifying cell: the means are 0 rather than 0/0.
    statistics_.SetStartMeans(freeWeight > 0 ? freeWater / freeWeight : 0.0,
                              glacierWeight > 0 ? glacierWater / glacierWeight : 0.0);
    const double startFreeWater = statistics_.Start().free;
    const double startGlacierWater = statistics_.Start().glacier;
    if (f)
    {
        std::fprintf(f.get(), "mean soil water content for all cells at model-start: %lf m^3/m^2\n",
                     startFreeWater + startGlacierWater);
        std::fprintf(f.get(),
                     "mean soil water content for unglacierized or only partly unglacierized cells at "
                     "model-start: %lf m^3/m^2\n",
                     startFreeWater);
        std::fprintf(f.get(),
                     "mean soil water content for partly or completely glacierized cells at model-start: %lf "
                     "m^3/m^2\n",
                     startGlacierWater);
    }
}

// ---------------------------------------------------------------------------
// lakes

void unsatzonmodellklasse::ReadLakeModel(const std::string& section)
{
    if (!IsActive()) return;
    const int lakeIndex = FindGrid(label::kLakeCodes);
    if (lakeIndex <= 0)
    {
        LogMessage(*log, "INFO: no LAKE-grid was found in ", moduleName, "\n",
                   "Lake modelling is switched off for ", moduleName, ".");
        return;
    }
    const LakeModelSettings lake =
        ReadLakeModelSection(*this, section, LakeValues::InitMethod, Setup().spinUpMode > 0);
    lakeControl = lake.flowControl;
    if (lakeControl == 0) return;
    if (settings.pond == 0)
        ThrowFatalWithoutPrefix(*log, 215, "ERROR:\n\n=======================================\n",
                                "!!!! ERROR !!!! \n\n", "Error in initialization method for ", section, ".\n",
                                "pond_use must be set in ", moduleName, "\n", "for using the ", section,
                                "\n\n=======================================\n");
    lakeMethod = lake.initMethod;
    if (lakeMethod != 1 && lakeMethod != 2)
        ThrowFatal(*log, 215, "\n\n=======================================\n", "!!!! ERROR !!!! \n\n ",
                   "Error in initialization method for ", section, ".\n",
                   "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n",
                   "In either case, theta_soil will be set to saturation,\n",
                   "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n",
                   "will be set to 0.", "\n\n=======================================\n");
    if (!inputs_.maxPondingStorage && lakeMethod == 2)
        ThrowFatal(*log, 215, "lake initialization method 2 in ", section,
                   " lowers the elevation by the maximum ponding storage; set the pond parameter of ",
                   moduleName, " to 1");

    lakeCodes = Setup().gridStore[RequireGrid(label::kLakeCodes)].data;
    const int nl = soilLayers;
    double*** theta = grids_.theta.levels;
    double** distance = grids_.groundwaterDistance.data;
    double** level = grids_.groundwaterLevel.data;
    double** ponding = grids_.ponding.data;
    double** drainLevel = grids_.drainageLevel.data;
    double** irrigation = grids_.irrigation.data;
    const int readFlag = settings.readFlag;
    const double minimumPond = lakeMethod == 1 ? 1.0 : 0.3;
    auto maySet = [&](int r, int c)
    {
        if (readFlag == 0) return true;
        if (readFlag < 0) return false;
        return ponding && ponding[r][c] > minimumPond;
    };
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = RowColumns(Setup().activeColumns, r, Setup().ncols).first,
                 cLast = RowColumns(Setup().activeColumns, r, Setup().ncols).last;
             c <= cLast; ++c)
        {
            if (!IsActiveCell(r, c) || !(lakeCodes[r][c] >= 0)) continue;
            const bool set = maySet(r, c);
            if (set)
            {
                if (lakeMethod == 2)
                {
                    if (drainLevel) drainLevel[r][c] = -1;
                    inputs_.slopeAngle[r][c] = 0.0;
                    if (irrigation) irrigation[r][c] = 0.0;
                }
                distance[r][c] = 0.0;
                level[r][c] = 1.0;
                const soil_entry& soil = SoilOf(r, c);
                for (int l = 1; l <= nl - 1; ++l)
                    theta[r][c][l] = soil.theta_sat[static_cast<std::size_t>(l)];
            }
            if (lakeMethod == 2) elevationGrid[r][c] -= inputs_.maxPondingStorage[r][c] / 1000.0;
        }
    if (lakeMethod == 2) SyncGridAfterWrite(this, 2, elevationGrid);
}
