// The catalogue of grid and stack labels: how the modules find each other's
// grids in the GridStore.
//
// Every label a module looks up or binds is named here once, with its unit,
// its kind (input: read from a file or the control file's grid list; state:
// carried from step to step; flux: per step) and the module that registers
// it. Module code names labels through these constants, never through string
// literals (a CTest check scans the module folders for literals passed to the
// grid store's look-ups). Labels numbered by land-use layer or aquifer layer
// are a prefix here and get their number from LayerLabelOf.
//
// A module binds what it needs once at set-up (kernel/gridbind.h); a label
// that is missing then is an error at set-up, never a null found later.
//
// KindOf gives the kind of a label in code, for the data-flow check of the
// step order (kernel/dataflow.h): a module may read an input or a state grid
// of a module that runs after it in the step (it gets the static value, or
// the value the other module left at the end of the last step), a flux only
// after its module has run.
#pragma once

#include <string>

namespace label
{
// A label numbered by layer: prefix and layer number ("landuse" 1: "landuse1").
inline std::string LayerLabelOf(const char* prefix, int layer)
{
    return std::string(prefix) + std::to_string(layer);
}

// ---- configuration: standard and derived grids -------------------------------------------------
// zone (subbasin) codes; input; configuration (entry 1)
constexpr const char* kZoneGrid = "[zone_grid]";
// m above sea level; input; configuration
constexpr const char* kElevation = "[elevation_model]";
// subbasin codes of the soil model (zones of the per-subbasin runoff); input; grid list
constexpr const char* kZoneGridSoilModel = "zonegrid_soilmodel";
// mm per step falling on lakes; input; meteorological input
constexpr const char* kPrecOnLakes = "PrecOnLakes";
// degrees; input (derived); configuration
constexpr const char* kSlopeAngle = "slope_angle";
// degrees from north; input (derived); configuration
constexpr const char* kSlopeAspect = "slope_aspect";
// m; input (derived); configuration
constexpr const char* kCoordX = "CoordX";
// m; input (derived); configuration
constexpr const char* kCoordY = "CoordY";
// m; input (derived); configuration
constexpr const char* kCellSizeX = "CellSizeX";
// m; input (derived); configuration
constexpr const char* kCellSizeY = "CellSizeY";
// cell area / nominal cell area; input (derived); configuration
constexpr const char* kRelCellArea = "RelCellArea";
// land-use table index; input; configuration
constexpr const char* kLanduse = "landuse";
// soil table index; input; configuration
constexpr const char* kSoilTypes = "soil_types";
// irrigation table index; input; configuration
constexpr const char* kIrrigationCodes = "irrigation_codes";
// linked zone code per cell; input; configuration
constexpr const char* kRiverLinks = "river_links";
// region code; input; configuration
constexpr const char* kRegressionRegions = "regression_regions";
// process number per cell (always 0); input; configuration
constexpr const char* kMpiRegions = "MPIRegions";
// process helper; input; configuration
constexpr const char* kMpiHelper = "MPIHelper";
// process halo; input; configuration
constexpr const char* kMpiHalo = "MPIHalo";
// unit code; input; configuration (SpinUp)
constexpr const char* kResponseUnits = "HydrologicResponseUnits";
// master cells, else nodata; input; configuration (SpinUp)
constexpr const char* kResponseUnitMasters = "MasterHydrologicResponseUnits";
// lake code, else nodata; input; grid list
constexpr const char* kLakeCodes = "lake_codes";
// s to the subbasin outlet; input; grid list
constexpr const char* kFlowTimes = "flow_times";
// TOPMODEL topographic index ln(a / tan(beta)); input; grid list
constexpr const char* kTopographicIndex = "topographic_faktor";
// factor; input; grid list
constexpr const char* kScalingGrid = "ScalingGrid";
// snow redistribution weight; input; grid list
constexpr const char* kDepositionIndex = "deposition_index";
// mm; input; grid list
constexpr const char* kMaxDeposition = "max_deposition";
// slope tangent; input; grid list
constexpr const char* kTangensBeta = "tangens_beta";
// mm of water on the soil surface; state; grid list
constexpr const char* kSurfStorSiltingUp = "SurfStorSiltingUp";
// mm in the file, m in the soil model; input; grid list
constexpr const char* kMaxPondingStorage = "max_ponding_storage";
// m; input; grid list
constexpr const char* kDrainageDepth = "drainage_depth";
// m; input; grid list
constexpr const char* kDrainageDistance = "drainage_distance";
// m; input; grid list
constexpr const char* kClayDepth = "clay_depth";
// debris thickness class; input; grid list
constexpr const char* kDebrisOnGlaciers = "debris_on_glaciers";
// thaw coefficient; input; grid list
constexpr const char* kThawCoeffPermafrost = "ThawCoeffPermaFrost";
// m; state; grid list
constexpr const char* kPermafrostThawDepth = "PermafrostThawDepth";
// storage coefficient, 1; input; groundwater grid list
constexpr const char* kGwStorageCoeff1 = "gw_storage_coeff_1";
// m/s; input; groundwater grid list
constexpr const char* kGwKx1 = "gw_k_x_1";
// m/s; input; groundwater grid list
constexpr const char* kGwKy1 = "gw_k_y_1";

// ---- land-use parameter grids (configuration, updated every step) ------------------------------
// 1; input; configuration
constexpr const char* kAlbedo = "albedo";
// m (numbered by layer); input; configuration
constexpr const char* kRootDepth = "root_depth";
// 1 (numbered); input; configuration
constexpr const char* kVegetationCover = "vegetation_coverage_degree";
// m2/m2 (numbered); input; configuration
constexpr const char* kLeafAreaIndex = "leaf_area_index";
// s/m (numbered); input; configuration
constexpr const char* kCanopyResistance = "SurfaceCanopyResistance";
// s/m (numbered); input; configuration
constexpr const char* kInterceptionResistance = "SurfaceIntercepResistance";
// s/m; input; configuration
constexpr const char* kEvaporationResistance = "SurfaceEvaporationResistance";
// m (numbered); input; configuration
constexpr const char* kRoughnessLength = "RoughnessLength";

// ---- meteorological inputs (one interpolator each, named in the control file) -------------------
// mm per step; input; meteorological input
constexpr const char* kPrecipitation = "precipitation";
// deg C; input; meteorological input
constexpr const char* kTemperature = "temperature";
// deg C at 14 h; input; meteorological input
constexpr const char* kTemperature14 = "temperature_14";
// deg C; input; meteorological input
constexpr const char* kTemperatureNight = "temperature_night";
// deg C; flux; radiation correction
constexpr const char* kCorrectedTemperature = "corr_temperature";
// W/m2; input; meteorological input
constexpr const char* kGlobalRadiation = "global_radiation";
// W/m2; input; meteorological input
constexpr const char* kNetRadiation = "net_radiation";
// h (or fraction); input; meteorological input
constexpr const char* kSunshineDuration = "sunshine_duration";
// % or hPa; input; meteorological input
constexpr const char* kAirHumidity = "air_humidity";
// % at 14 h; input; meteorological input
constexpr const char* kAirHumidity14 = "air_humidity_14";
// hPa; input; meteorological input
constexpr const char* kVaporPressure = "vapor_pressure";
// hPa at 14 h; input; meteorological input
constexpr const char* kVaporPressure14 = "vapor_pressure_14";
// m/s; input; meteorological input
constexpr const char* kWindSpeed = "wind_speed";
// hPa; input; meteorological input
constexpr const char* kAirPressure = "air_pressure";
// deg C; input; meteorological input
constexpr const char* kSnowTemperature = "snowtemp";
// deg C; input; meteorological input
constexpr const char* kSurfaceTemperature = "surfacetemperature";
// deg C; input; meteorological input
constexpr const char* kSurfaceTemperatureShort = "surftemp";

// cloud cover, 1; input (meteorological input) or flux (evapotranspiration derives it from the
// sunshine duration every step)
constexpr const char* kCloudiness = "cloudiness";
// correction factor of the global radiation for slope and aspect, 1; flux; radiation correction
// (handed to evapotranspiration and snow at set-up)
constexpr const char* kRadiationCorrection = "radiation_correction";
// W/m2 on the slope; flux; radiation correction
constexpr const char* kAspectCorrectedGlobalRadiation = "AspectCorrectedGlobalRadiation";
// share of the snow sliding to each of the four neighbours (numbered 1 .. 4); input; grid list
constexpr const char* kSlideFraction = "slidefraction";

// ---- evapotranspiration --------------------------------------------------------------------------
// mm per step (numbered 0 .. layers); flux; evapotranspiration
constexpr const char* kPotTranspiration = "pot_transpiration";
// mm per step (numbered); flux; evapotranspiration
constexpr const char* kRealTranspiration = "real_transpiration";
// mm per step (numbered); flux; evapotranspiration
constexpr const char* kPotInterceptionEvap = "potential_InterceptionEvap";
// mm per step; flux; evapotranspiration
constexpr const char* kPotentialEvaporation = "potential_evaporation";
// mm per step; flux; evapotranspiration
constexpr const char* kRealEvaporation = "real_evaporation";
// mm per step; flux; evapotranspiration
constexpr const char* kSnowEvaporation = "snow_evaporation";
// real / potential evapotranspiration of the last step, 1; state (the irrigation demand of the
// next step; kept in the irrigation storage section); soil model
constexpr const char* kEtrToEtp = "ETR2ETP";
// mm; state; TOPMODEL soil model
constexpr const char* kSoilStorage = "soil_storage";
// mm; state; TOPMODEL soil model
constexpr const char* kAvailableSoilMoisture = "available_soil_moisture";
// m of suction: the suction of layer 1 at the root zone's mean relative saturation (the label
// keeps its historic name; it holds no water content); state; soil model
constexpr const char* kRootZoneSuction = "MeanThetaInRootZone";

// ---- interception --------------------------------------------------------------------------------
// mm per step (numbered; 0: to the ground); flux; interception
constexpr const char* kThroughfall = "throughfall";
// mm per step reaching the ground; flux; interception
constexpr const char* kThroughfallGround = "throughfall0";
// mm (numbered); state; interception
constexpr const char* kInterceptionStorage = "interception_storage";
// mm per step (numbered); flux; interception
constexpr const char* kInterceptionEvaporation = "interception_evaporation";

// ---- snow and glacier ----------------------------------------------------------------------------
// mm per step leaving the snow pack; flux; snow
constexpr const char* kSnowcoverOutflow = "snowcover_outflow";
// mm; state; snow
constexpr const char* kSnowStorageSolid = "snowstorage_solid";
// ice/firn class of static glaciers; input; grid list
constexpr const char* kIceFirn = "ice_firn";
// glacier fraction of the cell, 1; state; snow (dynamic glaciers)
constexpr const char* kGlacierizedCells = "GlacierizedCells";
// glacier identifier; input; grid list
constexpr const char* kGlacierCodes = "GlacierCodes";
// mm w.e.; state; snow
constexpr const char* kGlacierMassBalance = "GlacierMassBalance";
// mm w.e. per firn layer; state; snow
constexpr const char* kFirnStack = "firn_WE_stack";
// mm per step; flux; snow
constexpr const char* kSnowEvaporationOnGlacier = "SnowEvaporation_onGlacier";
// mm; state; snow
constexpr const char* kTotalSnowOnGlacier = "TotalSnowStorage_onGlacier";
// mm; state; snow
constexpr const char* kSolidSnowOnGlacier = "SolidSnowStorage_onGlacier";
// days; state; snow
constexpr const char* kSnowFreeDays = "SnowFreeDaysGrid";
// deg C of the snow surface on glaciers; flux; snow (energy balance)
constexpr const char* kSurfaceTemperatureOnGlacier = "surftemp_onGlacier";
// W/m2 at the snow surface, off and on glaciers; flux; snow (energy balance)
constexpr const char* kEnergyBalance = "EnergyBalance";
constexpr const char* kEnergyBalanceOnGlacier = "EnergyBalance_onGlacier";
// mm; state; snow
constexpr const char* kSnowStorageLiquid = "snowstorage_liquid";
// mm; state; snow
constexpr const char* kSnowStorageTotal = "snow_storage_total";
// mm per step; flux; snow
constexpr const char* kMeltFromSnowcover = "melt_from_snowcover";
// days with snow cover, and age of the snow pack in days; state; snow
constexpr const char* kDaysSnow = "days_snow";
constexpr const char* kSnowAge = "snow_age";
// snow slides: elevation order of the cells (row and column of the n-th highest); input (derived); snow
constexpr const char* kElevationOrderRow = "elev_order_row";
constexpr const char* kElevationOrderColumn = "elev_order_col";
// snow slides: mm of snow entering, mobile and deposited per step; flux; snow
constexpr const char* kSlideInputMass = "input_mass";
constexpr const char* kSlideMobileMass = "mobile_mass";
constexpr const char* kSlideDeposition = "deposition";
// share of the precipitation falling as snow and as rain, 1; flux; snow
constexpr const char* kSnowFraction = "snow_fraction";
constexpr const char* kRainFraction = "rain_fraction";
// mm per step of firn and ice melt; flux; snow (glaciers)
constexpr const char* kMeltFromFirn = "melt_from_firn";
constexpr const char* kMeltFromIce = "melt_from_ice";
// mm w.e. of the year before; state; snow (dynamic glaciers)
constexpr const char* kOldGlacierMassBalance = "OldGlacierMassBalance";
// mm; state; snow (glaciers)
constexpr const char* kLiquidSnowOnGlacier = "LiquidSnowStorage_onGlacier";
// deg C of the snow pack on glaciers; state; snow (energy balance on glaciers)
constexpr const char* kSnowTemperatureOnGlacier = "snowtemp_onGlacier";
// mm per step; flux; snow (glaciers)
constexpr const char* kSnowMeltOnGlacier = "SnowMelt_onGlacier";
// days with snow cover of the permafrost model; state; snow (permafrost)
constexpr const char* kSnowCoverDays = "SnowCoverDaysGrid";
// index of the top snow layer; state; soil model (layered snow)
constexpr const char* kUpperIndexSnow = "upperIndexSnow";
// the layered snow pack's levels (stacks): mm w.e. solid and liquid, m thickness, kg/m3 density,
// deg C, m3/m3 water content, m hydraulic and geodetic heads; state; soil model (layered snow)
constexpr const char* kSnowWaterEquivalentSolid = "SnowWaterEquivalentSolid";
constexpr const char* kSnowWaterEquivalentLiquid = "SnowWaterEquivalentLiquid";
constexpr const char* kSnowLayerThickness = "SnowLayerThickness";
constexpr const char* kSnowDensity = "SnowDensity";
constexpr const char* kSnowTemperatureStack = "Temperature_Stack_Snow";
constexpr const char* kSnowTheta = "theta_Snow";
constexpr const char* kSnowHydraulicHeads = "hydraulic_heads_Snow";
constexpr const char* kSnowGeodeticHeights = "geodetic_height_Snow";
// m/s per level of the layered snow pack (stack); flux; soil model (layered snow)
constexpr const char* kSnowQDown = "q_down_Snow";

// ---- soil model (Richards) -----------------------------------------------------------------------
// m3/m3 per layer (stack); state; soil model
constexpr const char* kTheta = "theta";
// m per layer (stack); state; soil model
constexpr const char* kHydraulicHeads = "hydraulic_heads";
// m per layer (stack); state; soil model
constexpr const char* kGeodeticHeads = "geodetic_heads";
// deg C per layer (stack); state; soil model
constexpr const char* kSoilTemperatureStack = "Soil_Temperature_Stack";
// m/s per layer (stack); flux; soil model
constexpr const char* kQDown = "q_down";
// m/s per layer (stack) leaving the column at its lower boundary; flux; soil model
constexpr const char* kQDownExt = "q_downext";
// m below the surface; state; soil model
constexpr const char* kGroundwaterDistance = "groundwater_distance";
// layer index of the water table; state; soil model
constexpr const char* kGroundwaterLevel = "groundwater_level";
// exchange with the groundwater below the column: m/s within the soil model's sub-step, mm per
// driver sub-step after it; flux; soil model (groundwater when on)
constexpr const char* kBaseflow = "baseflow";
// mm; state; soil model
constexpr const char* kPondingStorage = "ponding_storage";
// mean water content of the root zone (layer 1 without roots), m3/m3; state; soil model
constexpr const char* kRootZoneTheta = "SB_1_grid";
// mm of water in the whole soil profile; state; soil model
constexpr const char* kProfileWater = "SB_2_grid";
// m on top of the layered snow; state; soil model
constexpr const char* kPondingStorageTop = "ponding_storage_top";
// layer index; input; soil model
constexpr const char* kDrainageLevel = "drainage_level";
// mm per step; flux; soil model
constexpr const char* kIrrigationAmounts = "irrigation_amounts";
// K d; state; soil model (heat)
constexpr const char* kFreezingDegreeDays = "FreezingDegreeDays";
// K d, deg C per day and per year of the pre-SpinUp; state; soil model (heat)
constexpr const char* kThawingDegreeDays = "thawingDegreeDays";
constexpr const char* kDailyTemperature = "DailyTemperature";
constexpr const char* kAnnualTemperature = "AnnualTemperature";
// deg C; input; soil model (heat)
constexpr const char* kLowerBoundaryTemperature = "T_Lower_Boundary_Condition";
// W/m2; input; grid list
constexpr const char* kLowerBoundaryHeatFlux = "HeatFlux_Lower_Boundary_Condition";
// mm per step; state; soil model
constexpr const char* kIeffMax = "Ieff_max";
// water content of the layer holding the water table, m3/m3; state; soil model
constexpr const char* kThetaInGroundwaterLevel = "Theta_in_GWLEVEL";
// mm per sub-step; flux; soil model (drainage on)
constexpr const char* kDrainageFlow = "drainage_flow";
// mm per sub-step from rivers into the soil; flux; soil model (groundwater model on)
constexpr const char* kRiverInfiltration = "river_infiltration";
// mm per sub-step from the soil into rivers; flux; soil model (groundwater model on)
constexpr const char* kRiverExfiltration = "river_exfiltration";
// mm per sub-step through the bottom of the column; flux; soil model
constexpr const char* kPercolation = "Percolation";
// mm per sub-step from the water table upwards; flux; soil model
constexpr const char* kCapillaryUprise = "Capillar_Uprise";
// mm per sub-step; flux; soil model
constexpr const char* kMacroporeInfiltration = "macropore_infiltration";
// mm per sub-step; flux; soil model
constexpr const char* kInfiltrationExcess = "infiltration_excess";
// mm per sub-step; flux; soil model
constexpr const char* kInfiltrationSaturation = "infiltration_saturation";
// mm per sub-step; flux; soil model
constexpr const char* kTotalInfiltration = "total_infiltration";
// largest root depth of the cell's vegetation layers, mm; state; soil model
constexpr const char* kRootDepthMm = "ROOTgrid";
// number of the column's sub-steps (dynamic method); state; soil model
constexpr const char* kNumberOfSubsteps = "number_of_substeps";
// mm per step the groundwater can give to irrigation; state; soil model (irrigation on)
constexpr const char* kMaxPumping = "Max_Pumping";
// m3/m3 of the lower and upper irrigation thresholds; input (derived); soil model (irrigation on)
constexpr const char* kIrrigationThetaLow = "SBLOW_grid";
constexpr const char* kIrrigationThetaHigh = "SBHIGH_grid";
// m above sea level, nodata: none; input; coupling (external groundwater table)
constexpr const char* kExternalGroundwaterTable = "GWTableExtern";
// mm the external groundwater table added or removed; flux; soil model
constexpr const char* kExternalTableBalance = "Balance";
// 1/s; input; grid list (river infiltration)
constexpr const char* kKolmation = "kolmation";
// glacier fraction of the cell before the yearly update, 1; state; snow (dynamic glaciers)
constexpr const char* kGlacierizedCellsOld = "GlacierizedCellsOld";

// ---- TOPMODEL soil model and infiltration --------------------------------------------------------
// fillable porosity, 1; input; grid list
constexpr const char* kFillablePorosity = "fillable_porosity";

// ---- lateral flow and silting-up -----------------------------------------------------------------
// mm per step; flux; silting-up
constexpr const char* kDirectRunoffSiltingUp = "DirectRunoffSiltingUp";
// weights; input; surface routing
constexpr const char* kSurfaceRoutingWeights = "SurfaceRoutingWeights";
// m/s per direction (levels 1 .. 8), stack; state; surface routing
constexpr const char* kSurfaceRoutingVelocity = "SurfaceRoutingVelocity";
// m3/s per direction (levels 1 .. 8), stack; flux; surface routing
constexpr const char* kSurfaceRoutingFluxes = "SurfaceRoutingFluxes";
// m (water depth, or water level of the head scheme); state; surface routing
constexpr const char* kSurfaceRoutingHead = "SurfaceRoutingHead";
// m, water level at the start of a sub-time step; state; surface routing
constexpr const char* kSurfaceRoutingHeadOld = "SurfaceRoutingHeadOld";
// face roughness of the head scheme; state; surface routing
constexpr const char* kSurfaceRoutingRoughnessX = "SurfaceRoutingRoughnessX";
constexpr const char* kSurfaceRoutingRoughnessY = "SurfaceRoutingRoughnessY";
// Strickler coefficient of the top land use, m^(1/3)/s; input (derived); surface routing
constexpr const char* kSurfaceRoutingManningCoeff = "SurfaceRoutingManningCoeff";
// 1/m; input (grid list) or computed; surface routing
constexpr const char* kPlancurvature = "Plancurvature";
// m3 per sub-time step into and out of a cell; flux; input or surface routing
constexpr const char* kSurfaceRoutingQIn = "SurfaceRoutingQIn";
constexpr const char* kSurfaceRoutingQOut = "SurfaceRoutingQOut";
// N/m2; input (grid list) or surface routing (0.9)
constexpr const char* kCriticalShearStress = "CriticalShearStress";
// mm per sub-step; flux; unsaturated zone (rewritten by surface routing)
constexpr const char* kDirectflow = "directflow";
// mm per sub-step; flux; unsaturated zone
constexpr const char* kInterflow = "interflow";
// m; input; grid list
constexpr const char* kRiverDepth = "river_depth";
// m; input; grid list
constexpr const char* kRiverWidth = "river_width";
// "_CONC_QD_<i>_", "_CONC_QI_<i>_": tracer of direct runoff and interflow; flux; unsaturated zone
constexpr const char* kTracerDirectRunoffPrefix = "_CONC_QD_";
constexpr const char* kTracerInterflowPrefix = "_CONC_QI_";
// "_CONC_QD_<tracer>_", "_CONC_QI_<tracer>_"
inline std::string TracerRunoffLabelOf(const char* prefix, int tracer)
{
    return std::string(prefix) + std::to_string(tracer) + "_";
}

// ---- groundwater ---------------------------------------------------------------------------------
// mm per driver sub-step; flux; soil model (read by groundwater when on)
constexpr const char* kGroundwaterRecharge = "groundwater_recharge";
// m below the surface; state; soil model (thaw depth for groundwater)
constexpr const char* kThawDepthTMod = "ThawDepthTMod";
// m of frozen ground in the top aquifer layer; state; soil model (heat)
constexpr const char* kFrozenSoilInGroundwater = "frozenSoilInGroundwater";
// Aquifer layers: prefixes numbered by LayerLabelOf (layer 1 on top).
// m; input; grid list
constexpr const char* kAquiferThicknessPrefix = "aquifer_thickness_";
// m/s; input; grid list
constexpr const char* kGwKxPrefix = "gw_k_x_";
constexpr const char* kGwKyPrefix = "gw_k_y_";
// 1; input; grid list
constexpr const char* kGwStorageCoeffPrefix = "gw_storage_coeff_";
// m, nodata: not fixed; input; grid list
constexpr const char* kGwFixedHeadPrefix = "gw_boundary_fix_h_";
// m/s, nodata: none; input; grid list
constexpr const char* kGwFixedFluxPrefix = "gw_boundary_fix_q_";
// leakage to the layer below, 1/s; input; grid list (layers 1 .. n-1)
constexpr const char* kGwKolmationPrefix = "gw_kolmation_";
// m; state; groundwater
constexpr const char* kGwHeadPrefix = "gw_head_";
constexpr const char* kGwHeadOldPrefix = "gw_head_old_";
// the two-steps-back head and the iteration head share this label; state; groundwater
constexpr const char* kGwHeadOldOldPrefix = "gw_head_old_old_";
// m2/s; state; groundwater
constexpr const char* kGwTransmissivityXPrefix = "gw_transmissivity_x_";
constexpr const char* kGwTransmissivityYPrefix = "gw_transmissivity_y_";
// m3/s; flux; groundwater
constexpr const char* kGwFlowXPrefix = "gw_flow_x_";
constexpr const char* kGwFlowYPrefix = "gw_flow_y_";
// m per sub-step; flux; groundwater (no "_" before the layer number)
constexpr const char* kGwBalancePrefix = "gw_balance";
// m/s; flux; groundwater
constexpr const char* kGwLeakagePrefix = "gw_leakage_";
// m above sea level; state; groundwater (no "_" before the layer number)
constexpr const char* kAquiferUpperLimitPrefix = "aquifer_upper_limit";

// ---- arrays handed between modules at set-up (no grid has these labels; kernel/gridbind.h
//      NoteHandOver journals them for the data-flow check) ------------------------------------
// per-subbasin runoff [tracer][zone], mm per step; flux; soil model (snow writes its glacier runoff)
constexpr const char* kSubbasinRunoff = "subbasin_runoff";
// per-subbasin baseflow [tracer][zone], mm per step; flux; soil model, for surface routing
constexpr const char* kSubbasinBaseflow = "subbasin_baseflow";
// per-subbasin runoff after the flow-time translation, mm per step; flux; surface routing
constexpr const char* kSurfaceRoutingRunoff = "surface_routing_runoff";
// recession constants of direct runoff and interflow per subbasin, minutes; input; soil model
constexpr const char* kRecessionConstants = "recession_constants";
// river records per soil zone (flow, velocity, infiltration taken); state; soil model, filled
// by discharge routing in its step
constexpr const char* kRiverRecords = "river_records";
// surface-water withdrawals per zone, mm over the zone; flux; irrigation
constexpr const char* kIrrigationWithdrawals = "irrigation_withdrawals";
// water the channels and reservoirs hold for irrigation, m3; state; routing (its last step)
constexpr const char* kIrrigationSupply = "irrigation_supply";
// channel water given for irrigation per zone, mm over the zone; state; routing (its last step)
constexpr const char* kChannelWaterGiven = "channel_water_given";
// the network's zone links (tributaries, downstream zone, subbasin of zone); input; routing
constexpr const char* kRoutingTargets = "routing_targets";
// relative areas and area factors of the routing subbasins per zone; input; routing
constexpr const char* kRoutingAreaShares = "routing_area_shares";

// ---- placeholders of the one-of look-ups (no grid has these labels) ---------------------------
// the empty third place of a look-up of two labels
constexpr const char* kNone = "";
// the third place of the tracer inputs' look-up
constexpr const char* kNoEntry = "!!_no_entry_!!";
// the third place of the water input's look-up of two labels, named in its message
constexpr const char* kNoWaterInput = "ungueltiger_Name";

// ---- tracers -------------------------------------------------------------------------------------
// "concstor_tracer_<i>_<module>"; state; each module
constexpr const char* kTracerStoragePrefix = "concstor_tracer_";
// "concflux_tracer_<i>_<module>"; flux; each module
constexpr const char* kTracerFluxPrefix = "concflux_tracer_";

// "ScalingGrid_<input>": the scaling grid of a meteorological input
inline std::string ScalingGridLabelOf(const std::string& input)
{
    return std::string(kScalingGrid) + "_" + input;
}

// The module part of a tracer's flux label "concflux_tracer_<i>_<module>":
// the water input of a module carries the concentrations of snow melt,
// irrigation or the meteorological input (the soil model also that of
// interception and silting-up).
constexpr const char* kTracerFromInterception = "interception_model";
constexpr const char* kTracerFromSnow = "snow_model";
constexpr const char* kTracerFromSiltingUp = "SiltingUpModel";
constexpr const char* kTracerOfSoil = "unsatzon_model";
constexpr const char* kTracerFromIrrigation = "irrigation";
constexpr const char* kTracerFromInput = "input";
// the top layer of the groundwater model ("concstor_tracer_<i>_layer_1_groundwater_flow")
constexpr const char* kTracerOfGroundwaterLayer1 = "layer_1_groundwater_flow";
// "concstor_tracer_<tracer>_<module>"
inline std::string TracerStorageLabelOf(int tracer, const char* module)
{
    return std::string(kTracerStoragePrefix) + std::to_string(tracer) + "_" + module;
}
// "concflux_tracer_<tracer>_<module>"
inline std::string TracerFluxLabelOf(int tracer, const char* module)
{
    return std::string(kTracerFluxPrefix) + std::to_string(tracer) + "_" + module;
}
// ---- kinds ---------------------------------------------------------------------------------------
// input: read from a file or derived once (or renewed by the configuration or a meteorological
//        input at the top of each step, before the modules run);
// state: carried by its module from one step to the next (read from an initial grid or the
//        storage file at the start of a run);
// flux:  computed anew by its module in every step.
enum class Kind
{
    kInput,
    kState,
    kFlux
};

// The kind that the comments above give: a label numbered by layer ("root_depth2",
// "gw_head_1", "gw_balance2") takes its prefix's kind, a tracer label ("concstor_tracer_1_snow_model")
// its prefix's. A label the catalogue does not name counts as a flux.
Kind KindOf(const std::string& name);

// "input", "state", "flux".
const char* KindName(Kind kind);
}  // namespace label
