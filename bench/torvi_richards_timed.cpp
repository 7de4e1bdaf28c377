// torvi-richards with the module clock: the same program, whose driver books
// the wall time of every part of a step (meteorological interpolation,
// radiation correction, evapotranspiration, ..., output) and prints the
// table to standard error at the end of the time loop:
//
//   module times of <n> steps, s:
//     <part>   <seconds>   <share> %
//     time loop       <seconds>
//     time loop cpu   <processor seconds of all threads>
//
// bench_chain runs this program; the model itself keeps no clock.
//
// Usage: as torvi-richards.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>

#include "app/cmdline.h"
#include "app/modapuzr.h"

namespace
{
class TimedApplication : public ModellApplication
{
protected:
    using Clock = std::chrono::steady_clock;

    void TimeLoopStarting() override
    {
        cpuStart_ = std::clock();
        last_ = Clock::now();
    }
    void StepStarting() override
    {
        last_ = Clock::now();
        ++steps_;
    }
    void StepPartDone(richards::StepPart part) override
    {
        const Clock::time_point now = Clock::now();
        seconds_[part] += std::chrono::duration<double>(now - last_).count();
        last_ = now;
    }
    void TimeLoopFinished() override
    {
        static const char* const names[richards::kPartCount] = {"meteorological interpolation",
                                                                "periodic grids and land use",
                                                                "radiation correction",
                                                                "evapotranspiration",
                                                                "irrigation",
                                                                "interception",
                                                                "snow",
                                                                "soil",
                                                                "other modules",
                                                                "grids and statistics",
                                                                "meteorological input",
                                                                "groundwater",
                                                                "discharge routing",
                                                                "surface routing"};
        double total = 0.0;
        for (double s : seconds_) total += s;
        std::fprintf(stderr, "module times of %ld steps, s:\n", steps_);
        for (int i = 0; i < richards::kPartCount; ++i)
            std::fprintf(stderr, "  %-30s %12.4f %6.1f %%\n", names[i], seconds_[i],
                         total > 0.0 ? 100.0 * seconds_[i] / total : 0.0);
        std::fprintf(stderr, "  %-30s %12.4f\n", "time loop", total);
        std::fprintf(stderr, "  %-30s %12.4f\n", "time loop cpu",
                     static_cast<double>(std::clock() - cpuStart_) / CLOCKS_PER_SEC);
    }

private:
    Clock::time_point last_ = Clock::now();
    std::clock_t cpuStart_ = std::clock();
    double seconds_[richards::kPartCount] = {};
    long steps_ = 0;
};
}  // namespace

int main(int argc, char** argv)
{
    return RichardsMain(argc, argv, std::cout, std::cerr,
                        [] { return std::unique_ptr<ModellApplication>(new TimedApplication()); });
}
