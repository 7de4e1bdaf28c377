# Example valley: a small catchment of three subbasins (codes 11, 12, 13) on
# a raster of 40 x 50 cells of 100 m, draining to the south-west.
#
# Run from this folder (see README.md, "Run the example"):
#   mkdir -p output && ../build/release/torvi-richards example.ctl
# The grids are read from grids/, everything the model writes goes to output/.
# The preprocessed copy of this file is written next to it as example.ctl.$$$.
#
# Daily steps from 1 January to 30 April 2020 (winter and spring; the station
# files hold the whole year: an end date of 31 12 2020 runs all of it). Seven
# meteorological inputs are interpolated from four
# stations every day (station files in meteo/, made by make_meteo.py):
# temperature by an altitude regression computed from the stations of the day,
# wind speed from the nearest station, the others by inverse distance. The
# run sets up the catchment, writes the derived grids (cell sizes,
# coordinates, slope, aspect, region weights) and the standard grids, and
# steps through the year; each input writes its zone means every day.

$set $time = 1440

[output_interval]
24         hours between progress lines
0          search radius warnings of the interpolators (0/1)
1          unit of the routed-discharge table: 1 = m3/s (0: mm per subbasin)
0          minutes from the hour of the meteorological data to the end of the step
WriteAsciiGrids = 1
WriteDoubleGrids = 0
InitialStateDirectory = grids/
DefaultOutputDirectory = output/

[output_list]
3          subbasins written by statistics codes 5 and 6
11
12
13

[coordinates]
47.95      geographic latitude, degrees north
9.35       geographic longitude, degrees east
15.0       reference meridian of the local time, degrees east
1.0        time shift of data time to local time, hours

[meteo_data_count]
7

[meteo_names]
temperature
precipitation
air_humidity
vapor_pressure
wind_speed
global_radiation
sunshine_duration

[model_time]
24         starting hour
1          starting day
1          starting month
2020       starting year
24         end hour
30         end day
4          end month
2020       end year

[zone_grid]
zones.asc

[elevation_model]
dem.asc

[standard_grids]
21
zones.asc    zonegrid_soilmodel  fillcode = 0  readcode = 1  writecode = 0
landuse.asc  landuse     fillcode = 1  readcode = 1  writecode = 1  outname = landuse_codes.asc
soil.asc     soil_types  fillcode = 1  readcode = 1  writecode = 1  outname = soil_codes.asc
albedo       albedo      fillcode = 0  readcode = 0  defaultValue = 0.2  writecode = 1  outname = albedo.asc
ice_firn.asc           ice_firn      fillcode = 0  readcode = 1  writecode = 0
glacier_codes.asc      GlacierCodes  fillcode = 0  readcode = 1  writecode = 0
chloride_rain          concflux_tracer_1_input  fillcode = 0  readcode = 0  defaultValue = 2.5  writecode = 0
irrigation.asc         irrigation_codes  fillcode = 0  readcode = 1  writecode = 0
gw_k_1.asc             gw_k_x_1            fillcode = 0  readcode = 1  writecode = 0
gw_k_1.asc             gw_k_y_1            fillcode = 0  readcode = 1  writecode = 0
gw_storage_1.asc       gw_storage_coeff_1  fillcode = 0  readcode = 1  writecode = 0
gw_fixed_head.asc      gw_boundary_fix_h_1 fillcode = 0  readcode = 1  writecode = 0
gw_fixed_head.asc      gw_boundary_fix_h_2 fillcode = 0  readcode = 1  writecode = 0
aquifer_thickness_1    aquifer_thickness_1 fillcode = 0  readcode = 0  defaultValue = 5  writecode = 0
aquifer_thickness_2    aquifer_thickness_2 fillcode = 0  readcode = 0  defaultValue = 25  writecode = 0
gw_k_x_2               gw_k_x_2            fillcode = 0  readcode = 0  defaultValue = 5e-6  writecode = 0
gw_k_y_2               gw_k_y_2            fillcode = 0  readcode = 0  defaultValue = 5e-6  writecode = 0
gw_storage_coeff_2     gw_storage_coeff_2  fillcode = 0  readcode = 0  defaultValue = 0.03  writecode = 0
gw_boundary_fix_q_1    gw_boundary_fix_q_1 fillcode = 0  readcode = 0  defaultValue = -9999  writecode = 0
gw_boundary_fix_q_2    gw_boundary_fix_q_2 fillcode = 0  readcode = 0  defaultValue = -9999  writecode = 0
gw_kolmation_1         gw_kolmation_1      fillcode = 0  readcode = 0  defaultValue = 5e-8  writecode = 0

[variable_grids]
0

[region_transition_distance]
500        distance over which neighbouring regions blend, m

[substance_transport]
1          number of tracers: chloride in the rain (2.5 mg/l, the grid above), 4 mg/l in the soil water and 5 mg/l in the groundwater at the start; conservative, left in the soil when water evaporates
Chloride non_radioactive non_evaporating min_conc=0 soilini = 4 gwini = 5 statcode = 2001 gridcode = 3 path = ./ statext = cls gridext = clg max_conc = 0 mg/l

# 32 sub-steps of 45 minutes: the soil's interflow, the snow pack and the
# exchange with the aquifer no longer change with more (README, Accuracy)
[soil_surface_groundwater_substeps]
32

[SpinUp]
0          SpinUp off

# ---- parameter tables ----------------------------------------------------------

[landuse_table]
4          entries
1 arable_land { method = VariableDayCount; SoilTillage = 130 260;
   RootDist = 1.0; TReduWet = 0.95; LimitReduWet = 0.5; HReduDry = 3.45;
   JulDays = 1 100 180 250 366; Albedo = 0.25 0.22 0.20 0.25 0.25;
   rsc = 90 70 60 90 90; LAI = 0.5 2 4 0.5 0.5; Z0 = 0.01 0.05 0.1 0.01 0.01;
   VCF = 0.3 0.7 0.9 0.3 0.3; RootDepth = 0.2 0.4 0.6 0.2 0.2; AltDep = 0 0 0 0 0;
}
2 grassland { method = VariableDayCount;
   RootDist = 1.0; TReduWet = 0.95; LimitReduWet = 0.5; HReduDry = 3.45;
   JulDays = 1 120 200 366; Albedo = 0.25 0.25 0.25 0.25;
   rsc = 80 80 80 80; LAI = 1 3 3 1; Z0 = 0.02 0.05 0.05 0.02;
   VCF = 0.8 0.9 0.9 0.8; RootDepth = 0.3 0.4 0.4 0.3; AltDep = 0 0 0 0;
}
3 coniferous_forest { method = VariableDayCount;
   RootDist = 1.0; TReduWet = 0.95; LimitReduWet = 0.5; HReduDry = 3.45; IntercepCap = 1.5;
   JulDays = 1 366; Albedo = 0.12 0.12;
   rsc = 110 110; LAI = 10 10; Z0 = 1.5 1.5;
   VCF = 0.95 0.95; RootDepth = 1.2 1.2; AltDep = 0 0;
}
4 settlement { method = VariableDayCount;
   RootDist = 1.0; TReduWet = 0.95; LimitReduWet = 0.5; HReduDry = 3.45;
   JulDays = 1 366; Albedo = 0.18 0.18;
   rsc = 150 150; LAI = 0.5 0.5; Z0 = 0.5 0.5;
   VCF = 0.2 0.2; RootDepth = 0.2 0.2; AltDep = 0 0;
}

[soil_table]
3          entries
1 loamy_sand { method = MultipleHorizons;
   layers = 5 10; ksat = 2.0e-5 8.0e-6; theta_sat = 0.41 0.38; theta_res = 0.06 0.05;
   alpha = 1.24 0.9; Par_n = 1.28 1.25; thickness = 0.1 0.2;
}
2 silt_loam { method = MultipleHorizons;
   layers = 5 10; ksat = 5.0e-6 2.0e-6; theta_sat = 0.45 0.43; theta_res = 0.07 0.07;
   alpha = 0.8 0.6; Par_n = 1.35 1.3; thickness = 0.1 0.2;
}
3 stony_loam { method = MultipleHorizons;
   layers = 5 10; ksat = 1.0e-5 5.0e-6; theta_sat = 0.40 0.35; theta_res = 0.05 0.04;
   alpha = 1.0 0.9; Par_n = 1.3 1.25; thickness = 0.1 0.2;
}

[irrigation]
1          irrigation on: the farmland of the grid irrigation.asc, types in [irrigation_table]
$time      time step, min
irr_gw.stat 2001   irrigation water from groundwater per subbasin, mm per step
irr_sw.stat 2001   irrigation water from the reservoir and the streams per subbasin, mm per step

# Irrigation types: code, name, method (1 dated amounts, 3 root-zone moisture),
# origin of the water (1 wells, 2 reservoir and streams), suction at which
# irrigation starts and up to which it fills (m), then for method 1 the number
# of dates and per date month, day and amount (mm per day).
# 1: vegetables, watered every ten days from April to August: in subbasin 12
#    from its reservoir, on the western fields of subbasin 13 from the stream;
#    2: a tree nursery on the other fields of subbasin 13, its beds kept moist
#    with water pumped from wells: watered when the root zone dries below 1 m
#    suction, up to 0.33 m.
[irrigation_table]
2          irrigation types
1 vegetables 1 2 6 3.45 10
  4 10 12   4 20 12   4 30 15   5 15 20   6 1 25
  6 15 25   7 1 30    7 15 30   8 1 25    8 15 20
2 nursery_wells 3 1 1.0 0.33

# ---- meteorological inputs ---------------------------------------------------------
# One section per name of [meteo_names]. The station data files are opened as
# named (relative to the working directory).

[temperature]
10                                 interpolation method: elevation-dependent regression
meteo/temperature.dat                   station data file
0 2000 100 0 0                     regression: lower and upper inversion, tolerance, overlap, cluster range
temperature.asc                    result grid
3                                  write code of the result grid
1.0                                scaling factor
temperature.stat 2001              statistics file and code (kind 2: every zone; 1: total only)
999                                nodata bound: values below -999 or above 999 are missing
2.0                                inverse-distance power
0.5                                fraction of inverse distance (methods 3 and 11)
20000                              maximum distance, m
0.0                                slope of the anisotropy axis, degrees
1.0                                anisotropy ratio b/a
-60                                lower limit
-60                                value below the lower limit
50                                 upper limit
50                                 value above the upper limit
0                                  no scenario changes

[precipitation]
1                                  interpolation method: inverse distance
meteo/precipitation.dat                   station data file
none                               regression file (not used)
precipitation.asc                  result grid
0                                  write code of the result grid
1.0                                scaling factor
precipitation.stat 2001            statistics file and code (kind 2: every zone; 1: total only)
999                                nodata bound: values below -999 or above 999 are missing
2.0                                inverse-distance power
0.5                                fraction of inverse distance (methods 3 and 11)
20000                              maximum distance, m
0.0                                slope of the anisotropy axis, degrees
1.0                                anisotropy ratio b/a
0                                  lower limit
0                                  value below the lower limit
500                                upper limit
500                                value above the upper limit
0                                  no scenario changes

[air_humidity]
1                                  interpolation method: inverse distance
meteo/air_humidity.dat                   station data file
none                               regression file (not used)
air_humidity.asc                   result grid
0                                  write code of the result grid
1.0                                scaling factor
air_humidity.stat 1001             statistics file and code (kind 2: every zone; 1: total only)
999                                nodata bound: values below -999 or above 999 are missing
2.0                                inverse-distance power
0.5                                fraction of inverse distance (methods 3 and 11)
20000                              maximum distance, m
0.0                                slope of the anisotropy axis, degrees
1.0                                anisotropy ratio b/a
0.05                               lower limit
0.05                               value below the lower limit
1                                  upper limit
1                                  value above the upper limit
0                                  no scenario changes

[vapor_pressure]
1                                  interpolation method: inverse distance
meteo/vapor_pressure.dat                   station data file
none                               regression file (not used)
vapor_pressure.asc                 result grid
0                                  write code of the result grid
1.0                                scaling factor
vapor_pressure.stat 1001           statistics file and code (kind 2: every zone; 1: total only)
999                                nodata bound: values below -999 or above 999 are missing
2.0                                inverse-distance power
0.5                                fraction of inverse distance (methods 3 and 11)
20000                              maximum distance, m
0.0                                slope of the anisotropy axis, degrees
1.0                                anisotropy ratio b/a
0                                  lower limit
0                                  value below the lower limit
80                                 upper limit
80                                 value above the upper limit
0                                  no scenario changes

[wind_speed]
4                                  interpolation method: nearest station
meteo/wind_speed.dat                   station data file
none                               regression file (not used)
wind_speed.asc                     result grid
0                                  write code of the result grid
1.0                                scaling factor
wind_speed.stat 1001               statistics file and code (kind 2: every zone; 1: total only)
999                                nodata bound: values below -999 or above 999 are missing
2.0                                inverse-distance power
0.5                                fraction of inverse distance (methods 3 and 11)
20000                              maximum distance, m
0.0                                slope of the anisotropy axis, degrees
1.0                                anisotropy ratio b/a
0                                  lower limit
0                                  value below the lower limit
60                                 upper limit
60                                 value above the upper limit
0                                  no scenario changes

[global_radiation]
1                                  interpolation method: inverse distance
meteo/global_radiation.dat                   station data file
none                               regression file (not used)
global_radiation.asc               result grid
0                                  write code of the result grid
1.0                                scaling factor
global_radiation.stat 1001         statistics file and code (kind 2: every zone; 1: total only)
9990                               nodata bound: daily sums reach 8300 Wh/m2; -9999 is missing
2.0                                inverse-distance power
0.5                                fraction of inverse distance (methods 3 and 11)
20000                              maximum distance, m
0.0                                slope of the anisotropy axis, degrees
1.0                                anisotropy ratio b/a
0                                  lower limit
0                                  value below the lower limit
9990                               upper limit (clear-sky days at 48 N stay below 9000 Wh/m2)
9990                               value above the upper limit
0                                  no scenario changes

[sunshine_duration]
1                                  interpolation method: inverse distance
meteo/sunshine_duration.dat                   station data file
none                               regression file (not used)
sunshine_duration.asc              result grid
0                                  write code of the result grid
1.0                                scaling factor
sunshine_duration.stat 1001        statistics file and code (kind 2: every zone; 1: total only)
999                                nodata bound: values below -999 or above 999 are missing
2.0                                inverse-distance power
0.5                                fraction of inverse distance (methods 3 and 11)
20000                              maximum distance, m
0.0                                slope of the anisotropy axis, degrees
1.0                                anisotropy ratio b/a
0                                  lower limit
0                                  value below the lower limit
1                                  upper limit
1                                  value above the upper limit
0                                  no scenario changes

# ---- meteorological corrections --------------------------------------------------

[RegionalSuperposition]
0          flow control: 0 = off
$time      time step, min

[precipitation_correction]
1          correction on: gauge undercatch of rain and snow by wind speed, at the stations
0.0        threshold temperature between rain and snow, degC
1.05       rain constant
0.02       rain slope per m/s of wind speed
1.2        snow constant
0.1        snow slope per m/s of wind speed

[radiation_correction]
1          flow control: 1 = on, the correction goes to evapotranspiration and snow
$time      time step, min
2          method: shading and temperature modification
tkorr.asc  corrected temperature grid
0          its write code
1.0        temperature scaling factor, K
exkorr.asc radiation correction grid
0          its write code
shadow.asc shadow grid
0          its write code
1          recomputation interval in steps
24         sub-intervals per step (hourly sun positions over the day)

# ---- process modules (switched on by the issues that build them) ----------------

[evapotranspiration]
1          flow control: on
$time      time step, min
1          method: 1 Penman-Monteith, 2 Hamon, 3 Wendling, 4 Haude
0.10 0.11 0.13 0.16 0.19 0.21 0.22 0.21 0.19 0.15 0.12 0.10
0.22 0.22 0.22 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.22 0.22
0.5        Wendling coast factor
etp.asc    potential transpiration (layers: etp_Layer_<k>.asc)
3          write code: end of the run
etp.stat 2001
etr.asc    real evapotranspiration
3
etr.stat 2001
evap.asc   potential soil evaporation
0
evap.stat 0
evar.asc   real soil evaporation
0
evar.stat 0
snowevap.asc
0
snowevap.stat 2001
eip.asc    potential interception evaporation
0
eip.stat 0
rgex.stat 0
0.2 0.3 0.3 0.2            global radiation model c0..c3
0.072 -0.808 1.749 -0.239  sunshine model CS[0..3]
0.70 0.10                  transmissivity: mean, annual amplitude
1000                       height scale of the temperature amplitude, m
5 6 7 8 9 9 9 9 8 7 6 5    daily temperature amplitudes, K
0.6 0.1                    day share of the amplitude, annual variability
cloudiness.stat 0

[snow_model]
1          flow control: 1 = on
$time      time step, min
1          method: 1 = temperature index
1.0        transzone, K
0.0        T0R, degC
0.0        T0, degC
0.1        CWH, fraction of the solid storage
0.5        CRFR
2.0        C0, mm/degC/day
1.0        C1
0.5        C2
0.01       z0, m
1.0        RMFMIN
3.0        RMFMAX
0.45       ALBsnow_min
0.9        ALBsnow_max
rain.asc   rain grid
0          its write code
rain.stat 2001 rain statistics and code
snow.asc   snow grid
0
snow.stat 2001
snowdays.asc
0
snowdays.stat 0
snowage.asc
0
snowage.stat 0
albedo.stat 0
outflow.asc
0
outflow.stat 2001
meltonly.asc
0
meltonly.stat 0
snowstorage_solid.asc
3
snowstorage_liquid.asc
3
snowstorage.stat 2001
snowstorage_total.asc
3
0          readgrid flag

[ice_firn]
1          glacier method: 1 = degree-day factors, static glacier (grid ice_firn: 1 ice, 2 firn)
6.0        DDFice for ice, mm/degC/day
4.5        DDFfirn for firn, mm/degC/day
3.0        DDFsnow for snow on the glacier, mm/degC/day
2.0        MF, melt factor of the radiation methods (2, 12, 13), mm/degC/day
0.0005     Aice_min, radiation factor of ice
0.001      Aice_max
0.0003     Asnow_min, radiation factor of snow and firn
0.0006     Asnow_max
3          kice_els, recession constant of the ice melt storage, steps
6          kfirn_els, of the firn melt storage, steps
2          ksnow_els, of the storage of snow melt on the glacier, steps
0          initial Qice_els, mm per step
0          initial Qfirn_els
0          initial Qsnow_els
firnmelt.asc   firn melt grid
1              its write code
qfirn.stat 2001   firn melt per subbasin
icemelt.asc    ice melt grid
1              its write code
qice.stat 2001    ice melt per subbasin
qglac.stat 2001   glacier runoff per subbasin (snow melt on glaciers: qglac_qsgl_.stat)

[interception_model]
1          flow control: on
$time      time step, min
1          method: 1/2 after snow, 11/12 before snow
throughfall.asc
0
throughfall.stat 2001
ievap.asc
0
ievap.stat 2001
istor.asc
3          storage grids at the end of the run (for a warm start)
istor.stat 2001
0.2        hmax, mm per unit of leaf area index
0          readgrid: 1 = start from the storage grids

[SiltingUpModel]
0          flow control: 0 = off
$time      time step, min

[unsatzon_model]
1          flow control: 1 = on
$time      time step, min
2          method: 2 = fixed time step, 3 = dynamically computed time step
0          surface water interaction (0 off)
0          ponding (1: grid max_ponding_storage)
0          drainage (1: grids drainage_depth and drainage_distance)
0          clay layer (1: grid clay_depth)
1e-7       saturated conductivity of the clay layer, m/s
2          ini_gw_level: the initial groundwater table lies on layer floor((layers - 1) / 2) + 1
qdrain.stat   0   drainage per zone (statistics code 0: off)
gwstand.stat  2001   groundwater distance per zone
gwn.stat      2001   groundwater recharge
sb1.stat      2001   soil moisture of the root zone
sb2.stat      0   soil moisture of the profile
root.stat     0   root depth
infex.stat    0   infiltration excess
pond.stat     0   ponding storage
qd.stat       2001   direct runoff
qi.stat       2001   interflow
qb.stat       2001   baseflow
qg.stat       2001   total runoff
gwin.stat     0   river infiltration
gwex.stat     0   river exfiltration
macro.stat    0   macropore infiltration
infilt.stat   0   total infiltration
sb05.asc      SB_1_grid
0             its write code
sb1.asc       SB_2_grid
0
wurz.asc      ROOTgrid
0
theta.stk     theta (stack)
0
hh.stk        hydraulic_heads (stack)
0
hgeo.stk      geodetic_heads (stack)
0
qdown.stk     q_down (stack)
0
gwst.asc      groundwater_distance
3
gwtheta.asc   Theta_in_GWLEVEL
0
gwn.asc       groundwater_recharge
0
gwlevel.asc   groundwater_level
0
qdrain.asc    drainage_flow
0
satt.asc      infiltration_saturation
0
infex.asc     infiltration_excess
0
qd.asc        directflow
0
qi.asc        interflow
0
deltagw.asc   baseflow
0
gwin.asc      river_infiltration
0
gwex.asc      river_exfiltration
0
pond.asc      ponding_storage
0
uprise.asc    Capillar_Uprise
0
percol.asc    Percolation
0
macro.asc     macropore_infiltration
0
irrig.asc     irrigation_amounts
0
0 0           control point row and column (0 0: none)
qbottom.txt   point file: flux at the layer bottoms
theta.txt     point file: water content
hhyd.txt      point file: hydraulic heads
other.txt     point file: other data
etr.txt       point file: transpiration and evaporation per layer
interflow.txt point file: interflow per layer
11    13      subbasin codes: the first and the last (12 takes the values of 11)
2     2       kelsqd, h
4     4       kelsqi, h
10    10      channel network density
1     1       kelsqlat, m: baseflow = QB reduction factor * exp(groundwater distance / kelsqlat) mm per step
1     1       QB reduction factor, mm per step with the water table at the surface
0     0       snow runoff fraction
0             read flag of the storage grids (0: initial state computed)
storage.txt   storage content file ("_0" is appended)

[heat_transfer]
1            heat transfer and frozen soil: 1 = on
11           method of heat transfer modelling: 11 = implicit scheme
0            (read, not used)
0            (read, not used)
12           dTModLowBoundBase, degC at elevation 0
-0.007       dTModLapseRate, K/m
800          dTModCDrySoil
1500         dTModRhoDrySoil
0.58         dTModLamDrySoil
1e-10        dTModKmin
0.5562       dTModLamWat
2.33         dTModLamIce
4187         dTModCWater
1940         dTModCIce20
2090         dTModCIce0
334000       dTModLatHeat
1000         dTModRhoWater
1.22         dTModFactor
0.5          dTModSEForStat
60           dTModShortestStep, s
1800         dTModLongestStep, s
1            dTModNFactorFreezing
1            dTModNFactorThawing
soiltemp.txt          point file of the soil temperatures
thawdepth.stat 2001   thaw depth statistics: file and code
tsoil.stk             Soil_Temperature_Stack
3                     its write code: end of the run
thawdepth.asc         ThawDepthTMod
6                     its write code: end of each month

[LayeredSnowModel]
1          layered snow pack on top of the soil columns (needs heat transfer)
1          method of the layered snow model
400        dLayeredSnowMaxDensity, first value, kg/m3
500        dLayeredSnowMaxDensity, second value, kg/m3
0          dTOffsetFreshSnow, K
0.3        dDrainageDensitiySnow
0.1        dWaterHoldingCapacity, share of the solid water held as liquid
1          dSEeffectiveness: the ice of the snow levels does not conduct water
0          dSEeffectivenessSoil
swes.stk   SnowWaterEquivalentSolid
3          its write code: end of the run
swel.stk   SnowWaterEquivalentLiquid
3          its write code: end of the run
tsnow.stk  Temperature_Stack_Snow
0          its write code
thsnow.stk theta_Snow
0          its write code
hhsnow.stk hydraulic_heads_Snow
0          its write code
hgsnow.stk geodetic_height_Snow
0          its write code
qsnow.stk  q_down_Snow
0          its write code
thick.stk  SnowLayerThickness
0          its write code
dens.stk   SnowDensity
0          its write code
upper.asc  upperIndexSnow
0          its write code

# The pack's snow: van Genuchten values of settled snow of grains about 1 mm
# across (alpha 20 1/m, n 7). Its narrow pores hold liquid water only within a
# few hundredths of a degree below 0 degC, so a pack under frost stays dry.
[LayeredSnowProperties]
1          snow types
1 snow { method = MultipleHorizons;
 layers = 5; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02;
 alpha = 20.0; Par_n = 7.0; thickness = 0.1; DryDensity = 200;
}

[SurfaceRoutingModel]
0          flow control: 0 = off
$time      time step, min

[groundwater_flow]
1          flow control: 1 = on (3: no flow across subbasin borders)
$time      time step, min
2          method: 1 = successive over-relaxation, 2 = line solver
50         maxiter: most iterations per layer and sub-step
0.001      maxerror_allowed: convergence bound of the largest head change, m
1.0        alpha: weight of the new heads (1 implicit)
1.5        sor-parameter (0 or below: adaptive relaxation)
0          grid read parameter: 0 = initial heads from the groundwater distance, 1 = from the head files
2          number of layers: valley-fill gravel over weathered rock
30 10      control point row and column (a valley cell)
gwcontrol.txt  name of the control point file
gwhead1.asc    hydraulic heads of layer 1
3
gwflowx1.asc   Darcy flux in x, layer 1
0
gwflowy1.asc   Darcy flux in y, layer 1
0
gwbal1.asc     balance of layer 1, mm
0
gwhead2.asc    hydraulic heads of layer 2
3
gwflowx2.asc
0
gwflowy2.asc
0
gwbal2.asc
0

[routing_model]
1          flow control: 1 = on
$time      time step, min
1 3000 60 6   specific discharge range of the water-level/discharge tables (l/s/km2), their intervals, routing sub-steps per step
discharge.stat 2001   routed discharge per subbasin (m3/s: see [output_interval]), with the goodness-of-fit tables at its end
../meteo/gauge_outlet.dat   gauge record of the outlet (relative to the input directory grids/)
1          observed columns: subbasin code and column of the gauge file
13 1
10         Zeitoffset: steps before the goodness-of-fit sums start
# One description per subbasin, upstream ones first. The two headwater
# valleys (11 north, 12 south) join above the outlet subbasin 13 and run
# through its reach together. Channel values after "=": storage coefficients
# of the main channel and the flood plain (h), widths of both (m), depth of
# the main channel (m), Strickler coefficients of both, slope, length (m),
# catchment area (km2).
# 11: a transfer from the neighbouring valley comes in through a short pipe
# and the water supply takes up to 12 l/s, leaving at least 20 l/s.
TG 11 = 4.79 = 1.0
  ZL 1 = extern ../meteo/transfer_inflow.dat 1 5  = 0.3 = 1 = 0.8 = 2 = 0.5 = 40 = 15 = 0.02 = 600 = 1.0
  AL 1 = extern supply_11.out 0.02 0.25 0.012 m3/s
# 12: a small storage reservoir at the outlet, operated by its rule section below.
TG 12 = 5.17 = 1.0
  SP 1 file = reservoir_12.out V0 = 80000 C0 = 4 0 0 0 0 0 0 0 0 dTmin = 3600
# 13: the mountain stream from the junction to the outlet gauge, 2.6 km.
TG 13 = 15.15 = 1.0
  SUMTRIB 11&12 ( = 1.5 = 8 = 3 = 25 = 0.6 = 25 = 12 = 0.03 = 2600 = 9.96
end of the routing descriptions

# Release rule of the reservoir of subbasin 12: storage volume (m3) against
# the release (m3/s) on day 1 (winter), day 182 (summer) and day 365 (winter).
# In summer water is released on working days only, and the release is
# capped at 0.5 m3/s in winter and 0.3 m3/s in summer; above 200 000 m3 the
# reservoir passes its inflow.
[abstraction_rule_reservoir_1]
4 1 182 365
0        0      0      0
20000    0.02   0.01   0.02
100000   0.15   0.05   0.15
200000   0.60   0.30   0.60
TargetCap = 0.5 0.3 0.5
WeekDays = 1234567 12345 1234567
start_hour = 1 1 1
stop_hour = 24 24 24

[special_output]
0          no special output
$time      time step, min
