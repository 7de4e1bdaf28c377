# Example valley with the TOPMODEL soil model (torvi-topmodel): the catchment,
# stations and forcing of example.ctl, with the soil water of every cell
# following from its subbasin's mean saturation deficit and its topographic
# index (grid topo_index.asc, ln(a / tan(beta)) from the elevation model,
# made by make_grids.py), behind an infiltration-excess step of the
# Green-Ampt type. The direct runoff of each cell reaches its subbasin's outlet
# after its travel time (grid flow_times.asc of the river network, seconds),
# and the runoff of the three subbasins is routed through the network of
# example.ctl: a transfer inflow and a water-supply intake in 11, a storage
# reservoir with its release rule in 12, the reach of 13 to the outlet gauge.
#
# Run from this folder (see README.md, "Run the TOPMODEL example"):
#   mkdir -p output_topmodel && ../build/release/torvi-topmodel example_topmodel.ctl
# The grids are read from grids/, everything the model writes goes to output_topmodel/.
#
# Daily steps from 1 to 10 January 2020. Snow and interception are on, no
# glacier (the soil model takes every subbasin), no tracers (the program
# carries none), no groundwater model (so no riverflow table).

$set $time = 1440

[output_interval]
24         hours between progress lines
0          search radius warnings of the interpolators (0/1)
1          unit of the routed-discharge table: 1 = m3/s (0: mm per subbasin)
0          minutes from the hour of the meteorological data to the end of the step
WriteAsciiGrids = 1
WriteDoubleGrids = 0
InitialStateDirectory = grids/
DefaultOutputDirectory = output_topmodel/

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
10         end day
1          end month
2020       end year

[zone_grid]
zones.asc

[elevation_model]
dem.asc

[standard_grids]
7
zones.asc       zonegrid_soilmodel  fillcode = 0  readcode = 1  writecode = 0
landuse.asc     landuse             fillcode = 1  readcode = 1  writecode = 1  outname = landuse_codes.asc
soil.asc        soil_types          fillcode = 1  readcode = 1  writecode = 1  outname = soil_codes.asc
albedo          albedo              fillcode = 0  readcode = 0  defaultValue = 0.2  writecode = 1  outname = albedo.asc
topo_index.asc  topographic_faktor  fillcode = 1  readcode = 1  writecode = 0
flow_times.asc  flow_times          fillcode = 1  readcode = 1  writecode = 0
sb_start        soil_storage        fillcode = 0  readcode = 0  defaultValue = 0.6  writecode = 0

[variable_grids]
0

[region_transition_distance]
500        distance over which neighbouring regions blend, m

[substance_transport]
0          number of tracers (torvi-topmodel carries none)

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

# The soil table: the van Genuchten values of example.ctl, and the values of the
# TOPMODEL variant: FCap (field capacity) and mSB (maximum soil moisture) in % of
# volume, ksat_topmodel in m/s, suction at the wetting front in mm.
[soil_table]
3          entries
1 loamy_sand { method = MultipleHorizons;
   layers = 5 10; ksat = 2.0e-5 8.0e-6; theta_sat = 0.41 0.38; theta_res = 0.06 0.05;
   alpha = 1.24 0.9; Par_n = 1.28 1.25; thickness = 0.1 0.2;
   FCap = 18; mSB = 40; ksat_topmodel = 2.0e-5; suction = 61;
}
2 silt_loam { method = MultipleHorizons;
   layers = 5 10; ksat = 5.0e-6 2.0e-6; theta_sat = 0.45 0.43; theta_res = 0.07 0.07;
   alpha = 0.8 0.6; Par_n = 1.35 1.3; thickness = 0.1 0.2;
   FCap = 30; mSB = 45; ksat_topmodel = 5.0e-6; suction = 167;
}
3 stony_loam { method = MultipleHorizons;
   layers = 5 10; ksat = 1.0e-5 5.0e-6; theta_sat = 0.40 0.35; theta_res = 0.05 0.04;
   alpha = 1.0 0.9; Par_n = 1.3 1.25; thickness = 0.1 0.2;
   FCap = 22; mSB = 38; ksat_topmodel = 1.0e-5; suction = 89;
}

[irrigation]
0          irrigation off
$time      time step, min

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

# ---- process modules ------------------------------------------------------------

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

[soil_model]
1          flow control: 1 = on
$time      time step, min
1          method: 1 = without, 2 = with the delayed baseflow
sd.asc     saturation deficit, mm
3          its write code: end of the run (for a warm start)
suz.asc    drainage storage SUZ, mm
3
sif.asc    interflow storage SIF, mm
3
sbia.asc   relative content of the inactive storage below the root zone
3
nfkia.asc  capacity of the inactive storage, mm
3
ssp.asc    saturated share of the root zone
3
qd.asc     direct runoff, mm per step
0
qi.asc     interflow, mm per step
0
peak.asc   largest direct runoff of each cell (written at the end)
qd.stat   2001   direct runoff per subbasin
qi.stat   2001   interflow
qb.stat   2001   baseflow
qbb.stat  0      delayed baseflow (method 2)
qg.stat   2001   total runoff
sb.stat   2001   relative content of the root zone
suz.stat  2001   drainage storage
sif.stat  2001   interflow storage
sd.stat   2001   saturation deficit
11 13              subbasin codes: the first and the last (12 takes the values of 11)
0.03   0.025       m, recession parameter of the transmissivity, m
1.5e-6 1.5e-6      Tkorr, transmissivity scaling of the saturated zone
1      1           Kkorr, conductivity scaling of the drainage
4      3           k_ELS_QD, recession constant of the direct runoff, h
10     10          SHmax, capacity of the interflow storage, mm
48     36          k_ELS_QI, recession constant of the interflow, h
500    500         k_ELS_QBB, recession constant of the delayed baseflow, h (method 2)
0      0           alpha, delayed-baseflow rate (method 2)
0      0           QBBini, initial delayed baseflow, mm
5      5           SUZini, initial drainage storage, mm
0.3    0.3         SDini, initial saturation deficit, share of the field capacity
8      8           Pgrenz, intensity above which water bypasses the root zone, mm/h
0.2    0.2         Rrueck, reinfiltrating share of the interflow storage
0.3    0.3         QDsnow, direct-runoff share of snowmelt
0          read flag of the storage grids and section (0: initial state from the values above)
storage.txt   storage content file

[infiltration_model]
1          flow control: 1 = on (infiltration excess after Green-Ampt before the soil model)
$time      time step, min
infex.asc  infiltration excess, mm per step
0          its write code
infex.stat 2001   infiltration excess per subbasin
satt.asc   ponding marker (1: the surface was ponded in the step)
0          its write code
0.1        share of the infiltration excess that reaches the soil through macropores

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
