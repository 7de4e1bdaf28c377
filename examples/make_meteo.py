#!/usr/bin/env python3
"""Generates the daily station data of the bundled example (Example valley), 2020.

Four stations in and around the catchment (valley floor near the outlet, the
middle of the valley, the north-eastern ridge and a station outside to the
east), one file per meteorological input in meteo/:

  temperature.dat        daily mean air temperature, degC
  precipitation.dat      daily precipitation, mm
  air_humidity.dat       daily mean relative humidity, fraction 0..1
  vapor_pressure.dat     daily mean vapour pressure, hPa
  wind_speed.dat         daily mean wind speed, m/s
  global_radiation.dat   daily global radiation, Wh/m^2
  sunshine_duration.dat  relative sunshine duration, fraction 0..1

The weather is a seeded random series with the seasonal cycle of a pre-alpine
valley at about 48 degN: a common day-to-day anomaly for all stations, a
lapse rate of about -0.55 K per 100 m (with a few winter inversions), wet and
dry spells, more precipitation with height, a snow season from December to
March at the ridge. Two days of the ridge station are missing (-9999).

File layout (whitespace-separated): row 1 a title, rows 2 to 4 the altitude,
x and y of every station after four label words, row 5 the station names,
then one row per day: year, month, day, hour (24 = end of the day) and one
value per station. Run from this folder: python3 make_meteo.py
"""
import math
import random

YEAR = 2020
STATIONS = [  # name, x, y, altitude
    ("Talgrund", 3513300.0, 5313100.0, 430.0),
    ("Mittelberg", 3515100.0, 5314600.0, 560.0),
    ("Hochwald", 3516700.0, 5315900.0, 780.0),
    ("Seewang", 3518600.0, 5313700.0, 650.0),
]
MISSING_DAYS = {(2, 11), (7, 23)}  # ridge station out of order
MONTH_DAYS = [31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
LATITUDE = math.radians(47.95)


def days():
    doy = 0
    for m, n in enumerate(MONTH_DAYS, start=1):
        for d in range(1, n + 1):
            doy += 1
            yield doy, m, d


def saturation_vapour_pressure(t):
    return 6.1078 * math.exp(17.27 * t / (t + 237.3))


def extraterrestrial_radiation(doy):
    """Daily extraterrestrial radiation on a horizontal plane, Wh/m^2."""
    dr = 1 + 0.033 * math.cos(2 * math.pi * doy / 366)
    decl = 0.409 * math.sin(2 * math.pi * doy / 366 - 1.39)
    ws = math.acos(-math.tan(LATITUDE) * math.tan(decl))
    ra = (24 * 60 / math.pi * 0.0820 * dr * (ws * math.sin(LATITUDE) * math.sin(decl)
                                             + math.cos(LATITUDE) * math.cos(decl) * math.sin(ws)))
    return ra / 0.0036  # MJ/m^2 -> Wh/m^2


def generate():
    rng = random.Random(2020)
    series = {k: [] for k in ("temperature", "precipitation", "air_humidity", "vapor_pressure",
                              "wind_speed", "global_radiation", "sunshine_duration")}
    anomaly = 0.0
    wet = False
    for doy, m, d in days():
        season = math.sin(2 * math.pi * (doy - 110) / 366)  # -1 mid-January, +1 mid-July
        anomaly = 0.75 * anomaly + rng.gauss(0.0, 2.2)
        wet = rng.random() < (0.62 if wet else 0.32)
        storm = wet and season > 0.3 and rng.random() < 0.25
        amount = rng.expovariate(1.0 / (5.5 if season > 0 else 4.0)) * (3.0 if storm else 1.0) if wet else 0.0
        inversion = season < -0.8 and not wet and rng.random() < 0.4
        lapse = 0.002 if inversion else -0.0055
        sunshine = min(0.95, max(0.0, 0.40 + 0.18 * season + (-0.25 if wet else 0.12) + rng.gauss(0, 0.08)))
        wind = max(0.3, 2.2 - 0.5 * season + (1.2 if wet else 0.0) + rng.gauss(0, 0.6))
        ra = extraterrestrial_radiation(doy)
        row = {k: [] for k in series}
        for name, x, y, z in STATIONS:
            t = 8.8 + 9.8 * season + anomaly + (2.0 if not wet else -1.0) * max(season, 0) \
                + lapse * (z - 430.0) + rng.gauss(0, 0.3)
            p = amount * (1 + 0.0008 * (z - 430.0)) * rng.uniform(0.8, 1.2) if wet else 0.0
            rh = min(1.0, max(0.35, 0.80 - 0.08 * season + (0.12 if wet else -0.04) + rng.gauss(0, 0.03)))
            s = min(1.0, max(0.0, sunshine + rng.gauss(0, 0.03)))
            rg = (0.25 + 0.50 * s) * ra
            w = wind * (1.0 + 0.0012 * (z - 430.0)) * rng.uniform(0.9, 1.1)
            values = {
                "temperature": f"{t:.1f}",
                "precipitation": f"{p:.1f}",
                "air_humidity": f"{rh:.2f}",
                "vapor_pressure": f"{rh * saturation_vapour_pressure(t):.1f}",
                "wind_speed": f"{w:.1f}",
                "global_radiation": f"{rg:.0f}",
                "sunshine_duration": f"{s:.2f}",
            }
            for k, v in values.items():
                missing = name == "Hochwald" and (m, d) in MISSING_DAYS
                row[k].append("-9999" if missing else v)
        for k in series:
            series[k].append((m, d, row[k]))
    return series


def write(name, rows):
    with open(f"meteo/{name}.dat", "w") as f:
        f.write(f"{name} of Example valley, daily values {YEAR} (made by make_meteo.py)\n")
        f.write("YY MM DD HH " + " ".join(f"{z:.0f}" for _, _, _, z in STATIONS) + "\n")
        f.write("YY MM DD HH " + " ".join(f"{x:.0f}" for _, x, _, _ in STATIONS) + "\n")
        f.write("YY MM DD HH " + " ".join(f"{y:.0f}" for _, _, y, _ in STATIONS) + "\n")
        f.write("YY MM DD HH " + " ".join(n for n, _, _, _ in STATIONS) + "\n")
        for m, d, values in rows:
            f.write(f"{YEAR} {m} {d} 24 " + " ".join(values) + "\n")


if __name__ == "__main__":
    for key, rows in generate().items():
        write(key, rows)
