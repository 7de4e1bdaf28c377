// Fixtures of the routing tests: a scratch directory with a diagnostics log,
// and routing arrays for a handful of zones whose codes equal their indexes;
// a C file handle that closes itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/diaglog.h"
#include "routing/channel.h"
#include "testutil.h"

namespace torvi_test
{

class RoutingTest : public ::testing::Test
{
protected:
    RoutingTest()
        : dir_(scratch_.Path() + "/"), log_(std::make_unique<DiagnosticsLog>(dir_ + "diag.xml", 4, screen_))
    {
    }
    void TearDown() override { log_->Close(); }

    // Arrays for zones 1..zones (code = index), `inflows` inflows, T tracers
    // and S sub-steps; relative areas as given (index 0: the total in km2).
    void MakeArrays(int zones, int inflows, int tracers, int subSteps,
                    const std::vector<double>& relativeArea)
    {
        arrays_.codeToIndex.assign(zones + 1, 0);
        for (int z = 1; z <= zones; ++z) arrays_.codeToIndex[z] = z;
        arrays_.relativeArea = relativeArea;
        arrays_.areaFactor.assign(zones + 1, 1.0);
        arrays_.Resize(zones, inflows, tracers, subSteps);
    }

    // Sets the runoff of a slot for every sub-step (water and tracers).
    void SetRunoff(int slot, double water, double concentration = 0.0)
    {
        arrays_.qgRouting[0][slot] = water;
        for (int tr = 1; tr <= arrays_.tracers; ++tr) arrays_.qgRouting[tr][slot] = concentration;
        for (int k = 1; k <= arrays_.subSteps; ++k)
        {
            arrays_.qgSubsteps[0][k][slot] = water;
            for (int tr = 1; tr <= arrays_.tracers; ++tr) arrays_.qgSubsteps[tr][k][slot] = concentration;
        }
    }

    std::string Screen() const { return screen_.str(); }

    ScratchDir scratch_;
    std::string dir_;
    std::ostringstream screen_;
    std::unique_ptr<DiagnosticsLog> log_;
    routing::RoutingArrays arrays_;
};

}  // namespace torvi_test

namespace routingtest
{
struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
}  // namespace routingtest
