// The synthetic catchment of the whole-chain benchmark (bench/bench_chain.cpp):
// the example valley stretched over size x size cells of 100 m, its grids, and
// hourly records of four stations for the given number of days.
#pragma once

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace synthetic_valley
{
namespace fs = std::filesystem;

inline constexpr double kCellSize = 100.0;
// WriteGrid puts this corner in the grid header and WriteStationFiles adds the station offsets to
// it, so grids and stations stay in one coordinate frame.
inline constexpr double kXll = 3512500.0, kYll = 5312500.0;
inline constexpr int kYear = 2020;
// February has 29 days to match kYear. The total of 366 also matches the divisor in the seasonal
// formulas, so a change of year touches all three.
inline constexpr int kMonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The example valley stretched over size x size cells: rs, cs are the row
// and column on the example's 40 x 50 raster.
struct Valley
{
    // Must be set above zero before any other method is called, because Rs and Cs divide by it.
    // Rows and columns count from 1 to n.
    int n = 0;
    // Maps cell centres, not edges: with n = 40 row r maps to itself, with n = 80 rows 1 and 80
    // map to 0.75 and 40.25.
    double Rs(int r) const { return 40.0 * (r - 0.5) / n + 0.5; }
    double Cs(int c) const { return 50.0 * (c - 0.5) / n + 0.5; }
    bool Inside(int r, int c) const
    {
        // An ellipse about row 20, column 25, whose sine term narrows it where x is positive and
        // widens it where x is negative. Near x = -0.3 it reaches the first row, so the raster has
        // no guaranteed nodata border.
        const double y = (Rs(r) - 20.0) / 19.5, x = (Cs(c) - 25.0) / 24.5;
        return x * x + y * y * (1.0 + 0.25 * std::sin(3 * x)) <= 1.0;
    }
    double Elevation(int r, int c) const
    {
        const double rs = Rs(r), cs = Cs(c);
        const double base = 420.0 + 9.0 * (40.0 - rs) * 0.6 + 6.0 * cs * 0.8;
        // The absolute value folds the sine into sharp valley floors wherever cs - 0.6 * rs is a
        // multiple of 9 pi, with crests 35 higher halfway between them.
        const double valley = 35.0 * std::fabs(std::sin((cs - 0.6 * rs) / 9.0));
        const double ridge = 60.0 * std::exp(-((cs - 33) * (cs - 33) + (rs - 12) * (rs - 12)) / 60.0);
        // Landuse and Soil compare this rounded height with their limits, so the classes agree
        // with an elevation grid written from the same method.
        return std::round(10.0 * (base + valley + ridge)) / 10.0;
    }
    int Zone(int r, int c) const
    {
        if (Cs(c) < 18) return 13;  // outlet subbasin
        return Rs(r) < 20 ? 11 : 12;
    }
    int Landuse(int r, int c) const
    {
        const double e = Elevation(r, c);
        if (e > 720) return 3;  // coniferous forest
        if (e > 600) return 2;  // grassland
        // Uses the raw cell indices, not Rs and Cs, so the diagonal stripes of class 4 stay seven
        // cells apart at every size; r = 3, c = 4 is on one.
        return (r + c) % 7 ? 1 : 4;
    }
    int Soil(int r, int c) const
    {
        const double e = Elevation(r, c);
        return e < 560 ? 1 : (e < 700 ? 2 : 3);
    }
};

// The callable receives 1-based row and column and is asked only for cells inside the outline; its
// result must be streamable.
template <class Fn>
void WriteGrid(const fs::path& path, const Valley& v, Fn value)
{
    std::ofstream f(path);
    // The stream's default six significant digits print kXll as 3.5125e+06, which is still exact;
    // a corner with more significant digits would be rounded here.
    f << "ncols\t" << v.n << "\nnrows\t" << v.n << "\nxllcorner\t" << kXll << "\nyllcorner\t" << kYll
      << "\ncellsize\t" << kCellSize << "\nnodata_value\t-9999\n";
    for (int r = 1; r <= v.n; ++r)
    {
        for (int c = 1; c <= v.n; ++c)
        {
            if (c > 1) f << '\t';
            if (v.Inside(r, c))
                f << value(r, c);
            else
                f << "-9999";
        }
        f << '\n';
    }
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

struct Station
{
    const char* name;
    // fy counts upward from the lower edge, while grid rows count downward: 0.15 lies near row
    // 34.5 of the example raster. A fraction above 1 puts the station outside the raster, as fx =
    // 1.22 does.
    double fx, fy;  // position as a fraction of the raster's width and height
    double altitude;
};
inline const Station kStations[4] = {{"Talgrund", 0.16, 0.15, 430.0},
                                     {"Mittelberg", 0.52, 0.525, 560.0},
                                     {"Hochwald", 0.84, 0.85, 780.0},
                                     {"Seewang", 1.22, 0.30, 650.0}};
// The order is binding: WriteStationFiles opens its files in this order and fills values and
// formats by the same index.
inline const char* const kInputs[7] = {"temperature",      "precipitation", "air_humidity",
                                       "vapor_pressure",   "wind_speed",    "global_radiation",
                                       "sunshine_duration"};

inline double SaturationVapourPressure(double t) { return 6.1078 * std::exp(17.27 * t / (t + 237.3)); }

// Daily extraterrestrial radiation at 47.95 degN, Wh/m2.
inline double ExtraterrestrialRadiation(int doy)
{
    const double pi = std::acos(-1.0), lat = 47.95 * pi / 180.0;
    const double dr = 1 + 0.033 * std::cos(2 * pi * doy / 366);
    const double decl = 0.409 * std::sin(2 * pi * doy / 366 - 1.39);
    // The sunset hour angle. At this latitude the product of the tangents stays below about 0.49,
    // so acos is defined all year; beyond the polar circles it would leave the range of acos on
    // some days.
    const double ws = std::acos(-std::tan(lat) * std::tan(decl));
    const double ra = 24 * 60 / pi * 0.0820 * dr *
                      (ws * std::sin(lat) * std::sin(decl) + std::cos(lat) * std::cos(decl) * std::sin(ws));
    // The formula yields MJ/m2, and 1 Wh is 0.0036 MJ.
    return ra / 0.0036;
}

// Hourly records of the seven inputs at the four stations: the daily weather
// of the example's generator (seasonal cycle, anomalies, wet spells, lapse
// rate) with a daily cycle of temperature, humidity, wind and radiation, and
// the rain of a wet day falling in one block of hours.
inline void WriteStationFiles(const fs::path& dir, int days, int size)
{
    const double pi = std::acos(-1.0);
    const double width = size * kCellSize, height = size * kCellSize;
    std::vector<std::ofstream> files;
    for (const char* name : kInputs)
    {
        files.emplace_back(dir / (std::string(name) + ".dat"));
        // Valid only within this pass, since the next emplace_back may move the streams.
        std::ofstream& f = files.back();
        f << name << " of the synthetic valley, hourly values " << kYear << "\n";
        f << "YY MM DD HH";
        for (const Station& s : kStations) f << ' ' << s.altitude;
        f << "\nYY MM DD HH";
        // The cast keeps the coordinates as plain whole numbers instead of rounded exponent
        // notation. For size 40 the last station gets 3512500 + 4880 = 3517380.
        for (const Station& s : kStations) f << ' ' << static_cast<long>(kXll + s.fx * width);
        f << "\nYY MM DD HH";
        for (const Station& s : kStations) f << ' ' << static_cast<long>(kYll + s.fy * height);
        f << "\nYY MM DD HH";
        for (const Station& s : kStations) f << ' ' << s.name;
        f << '\n';
    }
    // The fixed seed repeats the same weather on each run with the same standard library. No draw
    // depends on days or size, so a longer record begins with the shorter one. Some draws are
    // conditional, so adding or reordering one changes everything after it.
    std::mt19937 rng(2020);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    double anomaly = 0.0;
    bool wet = false;
    int doy = 0;
    char buffer[64];
    // Both loops test doy, so the record can end within a month; it stops at 31 December even if
    // more days are asked for.
    for (int m = 1; m <= 12 && doy < days; ++m)
        for (int d = 1; d <= kMonthDays[m - 1] && doy < days; ++d)
        {
            ++doy;
            // Runs from -1 to 1, crossing zero upward at day 110 and peaking near day 201.
            const double season = std::sin(2 * pi * (doy - 110) / 366.0);
            anomaly = 0.75 * anomaly + 2.2 * gauss(rng);
            // Yesterday's state sets today's chance, which makes the spells; in the long run 0.32
            // / (0.32 + 0.38), about 46 % of days, are wet.
            wet = uniform(rng) < (wet ? 0.62 : 0.32);
            const bool storm = wet && season > 0.3 && uniform(rng) < 0.25;
            // Inverse-transform draw from an exponential distribution. The draw can be 0 but not
            // 1, so taking 1 minus it keeps the logarithm finite.
            const double amount =
                wet ? -std::log(1.0 - uniform(rng)) * (season > 0 ? 5.5 : 4.0) * (storm ? 3.0 : 1.0) : 0.0;
            const int rainStart = static_cast<int>(uniform(rng) * 18.0);
            const int rainHours = 3 + static_cast<int>(uniform(rng) * 6.0);
            const bool inversion = season < -0.8 && !wet && uniform(rng) < 0.4;
            // Change per unit of altitude: the station at 780 is 1.9 degrees colder than the one
            // at 430 on a normal day, but 0.7 warmer under an inversion.
            const double lapse = inversion ? 0.002 : -0.0055;
            const double sunshine = std::min(
                0.95, std::max(0.0, 0.40 + 0.18 * season + (wet ? -0.25 : 0.12) + 0.08 * gauss(rng)));
            const double wind = std::max(0.3, 2.2 - 0.5 * season + (wet ? 1.2 : 0.0) + 0.6 * gauss(rng));
            const double ra = ExtraterrestrialRadiation(doy);
            const double dayLength = 12.0 + 4.0 * season, sunrise = 12.0 - dayLength / 2.0;
            double weightSum = 0.0;
            double weight[25] = {};
            for (int h = 1; h <= 24; ++h)
            {
                // Time from sunrise to the middle of hour h, which is labelled by its end. With a
                // 12-hour day sunrise is at 6, so hour 6 gives -0.5 and no weight, hour 7 gives
                // 0.5.
                const double mid = h - 0.5 - sunrise;
                weight[h] = mid > 0.0 && mid < dayLength ? std::sin(pi * mid / dayLength) : 0.0;
                weightSum += weight[h];
            }
            struct Day
            {
                double t, p, rh, w, s;
            } day[4];
            // The station values are drawn once per day, before the hourly loop, so all hours of a
            // day vary around the same base.
            for (int i = 0; i < 4; ++i)
            {
                const double z = kStations[i].altitude;
                day[i].t = 8.8 + 9.8 * season + anomaly + (wet ? -1.0 : 2.0) * std::max(season, 0.0) +
                           lapse * (z - 430.0) + 0.3 * gauss(rng);
                day[i].p = wet ? amount * (1 + 0.0008 * (z - 430.0)) * (0.8 + 0.4 * uniform(rng)) : 0.0;
                day[i].rh = std::min(
                    1.0, std::max(0.35, 0.80 - 0.08 * season + (wet ? 0.12 : -0.04) + 0.03 * gauss(rng)));
                day[i].w = wind * (1.0 + 0.0012 * (z - 430.0)) * (0.9 + 0.2 * uniform(rng));
                day[i].s = std::min(1.0, std::max(0.0, sunshine + 0.03 * gauss(rng)));
            }
            for (int h = 1; h <= 24; ++h)
            {
                const double cycle = -std::cos(2 * pi * (h - 3.0) / 24.0);  // coldest at 3 h
                const bool raining = h > rainStart && h <= rainStart + rainHours;
                for (std::size_t k = 0; k < files.size(); ++k)
                    files[k] << kYear << ' ' << m << ' ' << d << ' ' << h;
                for (int i = 0; i < 4; ++i)
                {
                    const Day& x = day[i];
                    const double t = x.t + (wet ? 2.0 : 4.0) * cycle;
                    // Humidity runs against the temperature cycle; the second clamp is needed
                    // because a daily value near 1 would exceed saturation at night.
                    const double rh = std::min(1.0, std::max(0.2, x.rh - 0.12 * cycle));
                    // Dividing by the sum of weights makes the 24 hours add up to the daily total,
                    // (0.25 + 0.50 * s) * ra before rounding.
                    const double rg =
                        weightSum > 0.0 ? (0.25 + 0.50 * x.s) * ra * weight[h] / weightSum : 0.0;
                    const double values[7] = {t,
                                              raining ? x.p / rainHours : 0.0,
                                              rh,
                                              rh * SaturationVapourPressure(t),
                                              x.w * (1.0 + 0.3 * cycle),
                                              rg,
                                              weight[h] > 0.0 ? x.s : 0.0};
                    const char* const formats[7] = {" %.1f", " %.2f", " %.2f", " %.1f",
                                                    " %.1f", " %.0f", " %.2f"};
                    for (int k = 0; k < 7; ++k)
                    {
                        std::snprintf(buffer, sizeof buffer, formats[k], values[k]);
                        files[static_cast<std::size_t>(k)] << buffer;
                    }
                }
                // Ends the row only after all four stations have added their column to each file,
                // in the order of the header.
                for (std::ofstream& f : files) f << '\n';
            }
        }
    // Stream errors persist, so a file that could not be opened, for instance because dir does not
    // exist, is also reported here.
    for (std::ofstream& f : files)
        if (!f) throw std::runtime_error("cannot write the station files in " + dir.string());
}
}  // namespace synthetic_valley
