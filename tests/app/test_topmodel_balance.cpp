// The catchment water balance of torvi-topmodel, run in-process on a scratch
// copy of the TOPMODEL example: over the run,
//   precipitation = real evapotranspiration + runoff handed to routing
//                   + change of the water stored in snow, interception and
//                     the soil model,
// with the soil model's water the root zone (SB nFK), the inactive storage
// below it (SBia nFKia), the drainage and interflow storages, minus the mean
// saturation deficit, plus the direct runoff in transit in the flow-time
// queues and in the linear storage of direct runoff. Every term is a mean
// over the catchment's cells (weighted by their relative area), the runoff
// the zones' runoff weighted by their areas.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "app/modappli.h"
#include "kernel/diaglog.h"
#include "kernel/gridlabels.h"
#include "soil/bodenmod.h"
#include "surface/snowmod.h"
#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::ScratchDir;
using torvi_test::WorkingDirectory;

namespace
{
class MeasuredTopmodel : public topmodel::ModellApplication
{
public:
    struct Totals
    {
        double precipitation = 0, evapotranspiration = 0, runoff = 0;
        long steps = 0;
    };
    struct Stored
    {
        double snow = 0, interception = 0, soil = 0;
        double Total() const { return snow + interception + soil; }
    };

    // The time loop of run(), summing the fluxes of every step.
    Totals RunMeasured()
    {
        Prepare();
        Totals t;
        while (endFlag == 0)
        {
            Step();
            t.precipitation += Mean(Grid(label::kPrecipitation));
            t.evapotranspiration += Mean(Grid(std::string(label::kRealTranspiration) + "0"));
            double** qg = soil->GetQg();
            for (int z = 1; z <= soil->Setup().numZones; ++z)
                t.runoff += qg[0][z] * zoneWeight[z] / totalWeight;
            ++t.steps;
        }
        return t;
    }

    Stored StoredWater()
    {
        Prepare();
        Stored s;
        const bool snowOn = snow->IsActive() > 0;
        // the snow model's grids, or zeros with the snow model off
        double** solid = Grid(label::kSnowStorageSolid, snowOn);
        double** liquid = Grid("snowstorage_liquid", snowOn);
        double** intercepted = Grid(std::string(label::kInterceptionStorage) + "0");
        double** SB = Grid(label::kSoilStorage);
        double** nFK = Grid(label::kAvailableSoilMoisture);
        double** SBia = soil->Grid(bodenmodellklasse::kSBia);
        double** nFKia = soil->Grid(bodenmodellklasse::kNFKia);
        double** SUZ = soil->Grid(bodenmodellklasse::kSUZ);
        double** SIF = soil->Grid(bodenmodellklasse::kSIF);
        ForCells(
            [&](int r, int c, double w)
            {
                s.snow += w * (solid[r][c] + liquid[r][c]);
                s.interception += w * intercepted[r][c];
                s.soil += w * (SB[r][c] * nFK[r][c] + SBia[r][c] * nFKia[r][c] + SUZ[r][c] + SIF[r][c]);
            });
        const double dt = soil->timeInterval;
        for (int z = 1; z <= soil->Setup().numZones; ++z)
        {
            s.soil -= zoneWeight[z] * soil->SDmean[z];
            const std::vector<FlowTimeRecord>& q = soil->FlowTimes(z);
            for (int j = 2; j <= static_cast<int>(soil->MaxTime(z)); ++j) s.soil += q[j].sx;
            const double e = std::exp(-dt / soil->Parameters().At(topmodel::kRowKQD, z));
            s.soil += zoneWeight[z] * soil->QDzone[z] * e / (1.0 - e);
        }
        s.snow /= totalWeight;
        s.interception /= totalWeight;
        s.soil /= totalWeight;
        return s;
    }

private:
    double** Grid(const std::string& label, bool required = true) const
    {
        for (int i = 1; i < static_cast<int>(gridStore.size()); ++i)
            if (gridStore[i].InUse() && gridStore[i].shortName == label) return gridStore[i].data;
        if (required) ADD_FAILURE() << "no grid " << label;
        // zeros wherever a cell of the catchment is read
        static std::vector<double> zeros(100000, 0.0);
        static std::vector<double*> rows(100000, zeros.data());
        return rows.data();
    }

    template <class F>
    void ForCells(F&& f) const
    {
        const RankedZones& zones = soil->soilZones;
        for (int r = 1; r <= settings.common.nrows; ++r)
            for (int c = 1; c <= settings.common.ncols; ++c)
            {
                const double code = zones.grid[r][c];
                if (code == settings.common.nodata) continue;
                f(r, c, relCellArea ? relCellArea[r][c] : 1.0);
            }
    }

    double Mean(double** g) const
    {
        double sum = 0;
        ForCells([&](int r, int c, double w) { sum += w * g[r][c]; });
        return sum / totalWeight;
    }

    // Cell weights and zone areas, once.
    void Prepare()
    {
        if (totalWeight > 0) return;
        for (int i = 1; i < static_cast<int>(gridStore.size()); ++i)
            if (gridStore[i].InUse() && gridStore[i].shortName == label::kRelCellArea)
                relCellArea = gridStore[i].data;
        zoneWeight.assign(static_cast<std::size_t>(soil->Setup().numZones) + 1, 0.0);
        const RankedZones& zones = soil->soilZones;
        ForCells(
            [&](int r, int c, double w)
            {
                zoneWeight[zones.indexByCode[static_cast<int>(std::lround(zones.grid[r][c]))]] += w;
                totalWeight += w;
            });
    }

    double** relCellArea = nullptr;
    std::vector<double> zoneWeight;
    double totalWeight = 0;
};

class TopmodelBalance : public ::testing::Test
{
protected:
    TopmodelBalance()
    {
        torvi_test::CopyExampleCatchment(dir_);
        example_ = torvi_test::ReadTextFile(std::string(TORVI_EXAMPLES_DIR) + "/example_topmodel.ctl");
        example_ = ControlText(example_).Replace("output_topmodel/", "output/").Text();
        // the example's 1515 cells are too little work to share
        omp_set_num_threads(1);
    }

    // Runs the control file and returns the residual of the balance (mm).
    double Check(const ControlText& text, double tolerance = 1e-6)
    {
        dir_.Write("run.ctl", text.Text());
        WorkingDirectory cwd(dir_.Path());
        std::ostringstream screen;
        DiagnosticsLog log("diag.xml", 2, screen);
        std::string name = "run.ctl";
        char* argv[] = {const_cast<char*>("torvi-topmodel"), name.data()};
        MeasuredTopmodel app;
        EXPECT_EQ(torvi_test::CodeOf([&] { app.init(&log, 2, argv, 1); }), 0) << screen.str();
        if (!app.Initialised()) return 0.0;
        const MeasuredTopmodel::Stored a = app.StoredWater();
        MeasuredTopmodel::Totals t;
        EXPECT_EQ(torvi_test::CodeOf([&] { t = app.RunMeasured(); }), 0) << screen.str();
        const MeasuredTopmodel::Stored b = app.StoredWater();
        app.ClearMemory();

        const double p = t.precipitation;
        const double residual = p - t.evapotranspiration - t.runoff - (b.Total() - a.Total());
        std::cout << "catchment balance over " << t.steps << " steps: precipitation " << p << " mm, ETR "
                  << t.evapotranspiration << ", runoff " << t.runoff << ", change of snow " << b.snow - a.snow
                  << ", interception " << b.interception - a.interception << ", soil " << b.soil - a.soil
                  << "; residual " << residual << " mm (" << residual / p << " of the precipitation)\n";
        EXPECT_GT(p, 20.0);
        EXPECT_GT(t.runoff, 0.05 * p);
        EXPECT_GT(t.evapotranspiration, 0.0);
        EXPECT_NEAR(residual, 0.0, tolerance * p)
            << "precipitation " << p << " ETR " << t.evapotranspiration << " runoff " << t.runoff
            << "\nchange of snow " << b.snow - a.snow << " interception " << b.interception - a.interception
            << " soil " << b.soil - a.soil;
        return residual;
    }

    // The example with root depths that stay the same over the year: the
    // land-use update then moves no soil water between the root zone and the
    // inactive storage below it.
    ControlText FixedRoots() const
    {
        return Example()
            .Replace("RootDepth = 0.2 0.4 0.6 0.2 0.2", "RootDepth = 0.3 0.3 0.3 0.3 0.3")
            .Replace("RootDepth = 0.3 0.4 0.4 0.3", "RootDepth = 0.3 0.3 0.3 0.3");
    }

    ControlText Example() const { return ControlText(example_); }

    ScratchDir dir_;
    std::string example_;
};

// The example as shipped: the roots of arable land and grassland deepen day
// by day. The land-use update keeps the root zone's capacity in proportion
// to the root depth and moves water, not capacity, between the root zone and
// the inactive storage below it; where the saturated zone reaches into that
// storage, its water joins the saturated zone. The soil step used to fill the
// inactive storage from the deficit and drop it (SD += (1 - SBia) nFKia,
// nFKia = 0): the balance missed 0.468 of 39.13 mm (1.2 %).
TEST_F(TopmodelBalance, BalanceOfTheExampleAsShippedWithItsLandUseDates) { Check(Example()); }

// Roots that grow from 0.2 to 0.6 m and back within the ten days, on arable
// land, and grassland whose roots withdraw: the root zone grows past the
// inactive storage, leaves soil water behind in it and takes it back. (With
// the capacity scaled by old / new depth and the grown root zone filled,
// 332 mm of water were made over the ten days.)
TEST_F(TopmodelBalance, BalanceWhereTheRootsGrowAndWithdrawWithinDays)
{
    Check(Example()
              .Replace("JulDays = 1 100 180 250 366", "JulDays = 1 4 7 9 366")
              .Replace("JulDays = 1 120 200 366; Albedo = 0.25 0.25 0.25 0.25;",
                       "JulDays = 1 3 6 366; Albedo = 0.25 0.25 0.25 0.25;")
              .Replace("RootDepth = 0.3 0.4 0.4 0.3", "RootDepth = 0.9 0.2 0.5 0.3"));
}

TEST_F(TopmodelBalance, BalanceOfTheExampleWithFixedRootDepths) { Check(FixedRoots()); }

// Snow lies from early January on and melts in the thaw at the end of the month.
TEST_F(TopmodelBalance, BalanceOverJanuaryWithSnowAndThaw)
{
    Check(FixedRoots().Section("model_time", "24\n1\n1\n2020\n24\n31\n1\n2020"));
}

// Interception before snow (method 11): the snow model and the soil model
// take the interception's output as their water input.
TEST_F(TopmodelBalance, BalanceWithInterceptionBeforeSnow)
{
    Check(FixedRoots().Replace("1          method: 1/2 after snow, 11/12 before snow",
                               "11         method: 1/2 after snow, 11/12 before snow"));
}

// The infiltration model off: the soil model alone takes the water input.
TEST_F(TopmodelBalance, BalanceWithoutInfiltrationModel)
{
    Check(FixedRoots().Replace("1          flow control: 1 = on (infiltration excess",
                               "0          flow control: 1 = on (infiltration excess"));
}

// The interflow store's capacity SHmax 0.5 mm below its start of 5 mm
// (Rrueck 0.2): the reinfiltration took more than the store held and the run
// made water without end; bounded by the store and the root zone's room, the
// store overflows into direct runoff and the balance closes.
TEST_F(TopmodelBalance, BalanceWithAnInterflowStoreAboveItsCapacity)
{
    const ControlText text = Example().Replace("10     10          SHmax", "0.5    0.5         SHmax");
    ASSERT_NE(text.Text().find("0.5    0.5         SHmax"), std::string::npos);
    Check(text);
}
// The snow model off: the soil model takes the precipitation itself, also
// where it falls as snow.
TEST_F(TopmodelBalance, BalanceWithTheSnowModelOff)
{
    Check(FixedRoots().Section("snow_model", "0\n1440"));
}
}  // namespace
