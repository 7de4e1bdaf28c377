// Helpers shared by the meteorology tests: stations as 1-based arrays, a
// small grid, degrees, and the end of an interpolator section.
#pragma once

#include <string>
#include <vector>

#include "meteo/idw.h"

namespace meteotest
{
inline constexpr double kDeg = 3.14159265358979323846 / 180.0;

// Stations as 1-based arrays.
struct Stations
{
    std::vector<double> x{0}, y{0}, z{0}, v{0};
    void Add(double xi, double yi, double zi, double vi)
    {
        x.push_back(xi);
        y.push_back(yi);
        z.push_back(zi);
        v.push_back(vi);
    }
    StationView View() const
    {
        return StationView{static_cast<int>(x.size()) - 1, x.data(), y.data(), z.data(), v.data()};
    }
};

// A grid of doubles, rows 1 .. n, columns 0 .. m.
class Grid
{
public:
    Grid(int rows, int cols, double value) : rows_(rows + 1), ptr_(rows + 1)
    {
        for (int r = 0; r <= rows; ++r)
        {
            rows_[r].assign(cols + 1, value);
            ptr_[r] = rows_[r].data();
        }
    }
    double** get() { return ptr_.data(); }
    double* operator[](int r) { return ptr_[r]; }

private:
    std::vector<std::vector<double>> rows_;
    std::vector<double*> ptr_;
};

// The values of an interpolator section from the result grid on.
inline std::string Tail(const std::string& statistics = "none 0", const std::string& power = "2.0",
                        const std::string& distance = "50000", const std::string& slope = "0",
                        const std::string& ratio = "1", const std::string& limits = "-1e6\n-1e6\n1e6\n1e6",
                        const std::string& scenario = "0")
{
    return "res.asc\n0\n1.0\n" + statistics + "\n999\n" + power + "\n0.5\n" + distance + "\n" + slope + "\n" +
           ratio + "\n" + limits + "\n" + scenario + "\n";
}
}  // namespace meteotest
