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
//
// With glacier cells ("ice_firn" above 0) the balance has two parts. The
// soil's: the terms above over the other cells, with the runoff beyond the
// snow model's glacier runoff and the deficit of the soil part of a zone.
// The glacier's: precipitation on the glacier cells + melt of ice and firn =
// evaporation of the snow on the glacier + glacier runoff + change of that
// snow and of the glacier runoff storages. (A glacier cell also keeps a
// snow pack of its own beside the snow on the glacier, fed by the same
// precipitation; no module takes its outflow, so it is no part of either
// balance.)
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
#include "surface/glacier.h"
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
        // on the glacier cells: precipitation, melt of ice and firn, evaporation
        // of the snow on the glacier, and the glacier runoff
        double glacierPrecipitation = 0, iceAndFirnMelt = 0, glacierEvaporation = 0, glacierRunoff = 0;
        long steps = 0;
    };
    struct Stored
    {
        double snow = 0, interception = 0, soil = 0;
        // snow on the glacier and the glacier runoff storages
        double glacier = 0;
        double Total() const { return snow + interception + soil; }
    };

    // The time loop of run(), summing the fluxes of every step.
    Totals RunMeasured()
    {
        Prepare();
        Totals t;
        const bool glacierModel = snow->IsActive() > 0 && snow->Glacier().HasGlacierModel();
        while (endFlag == 0)
        {
            Step();
            t.precipitation += Mean(Grid(label::kPrecipitation), false);
            t.evapotranspiration += Mean(Grid(std::string(label::kRealTranspiration) + "0"), false);
            double** qg = soil->GetQg();
            for (int z = 1; z <= soil->Setup().numZones; ++z)
            {
                const double glacier =
                    glacierModel && soil->glacierZone[static_cast<std::size_t>(z)] ? GlacierRunoff(z) : 0.0;
                t.runoff += (qg[0][z] - glacier) * zoneWeight[z] / totalWeight;
                t.glacierRunoff += glacier * zoneWeight[z] / totalWeight;
            }
            if (glacierModel)
            {
                t.glacierPrecipitation += Mean(Grid(label::kPrecipitation), true);
                t.iceAndFirnMelt +=
                    Mean(Grid(label::kMeltFromIce), true) + Mean(Grid(label::kMeltFromFirn), true);
                t.glacierEvaporation += Mean(Grid(label::kSnowEvaporationOnGlacier), true);
            }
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
            },
            false);
        const double dt = soil->timeInterval;
        for (int z = 1; z <= soil->Setup().numZones; ++z)
        {
            const std::size_t uz = static_cast<std::size_t>(z);
            s.soil -= zoneWeight[z] * soil->soilShare[uz] * soil->SDmean[uz];
            const std::vector<FlowTimeRecord>& q = soil->FlowTimes(z);
            for (int j = 2; j <= static_cast<int>(soil->MaxTime(z)); ++j) s.soil += q[j].sx;
            const double e = std::exp(-dt / soil->Parameters().At(topmodel::kRowKQD, z));
            s.soil += zoneWeight[z] * soil->QDzone[uz] * e / (1.0 - e);
        }
        if (snowOn && snow->Glacier().HasGlacierModel())
        {
            double** glacierSolid = Grid(label::kSolidSnowOnGlacier);
            double** glacierLiquid = Grid(label::kLiquidSnowOnGlacier);
            ForCells([&](int r, int c, double w)
                     { s.glacier += w * (glacierSolid[r][c] + glacierLiquid[r][c]); },
                     true);
            const GlacierPermafrost& g = snow->Glacier();
            for (int z = 1; z <= soil->Setup().numZones; ++z)
            {
                const std::size_t uz = static_cast<std::size_t>(z);
                s.glacier += zoneWeight[z] * GlacierShare(z) *
                             (glacier::StoredWater(g.IceStorages()[uz], g.IceStorageConstant()) +
                              glacier::StoredWater(g.FirnStorages()[uz], g.FirnStorageConstant()) +
                              glacier::StoredWater(g.SnowStorages()[uz], g.SnowStorageConstant()));
            }
        }
        s.snow /= totalWeight;
        s.interception /= totalWeight;
        s.soil /= totalWeight;
        s.glacier /= totalWeight;
        return s;
    }

private:
    // The glacier's share a of subbasin z's area.
    double GlacierShare(int z) const
    {
        const auto& share = snow->Glacier().SubbasinShares()[static_cast<std::size_t>(z)];
        const double sum = share.glacierSum + share.otherSum;
        return sum > 0.0 ? share.glacierSum / sum : 0.0;
    }
    // The snow model's glacier runoff of the step in subbasin z, mm over the
    // subbasin: the outflow of its three runoff storages from the glacier's
    // share, a (ice + firn + snow) (the example's cells have no relative areas).
    double GlacierRunoff(int z) const
    {
        const GlacierPermafrost& g = snow->Glacier();
        const std::size_t uz = static_cast<std::size_t>(z);
        return (g.IceStorages()[uz] + g.FirnStorages()[uz] + g.SnowStorages()[uz]) * GlacierShare(z);
    }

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

    // The cells of the glacier (`glacier` true) or the others.
    template <class F>
    void ForCells(F&& f, bool glacier) const
    {
        ForAllCells(
            [&](int r, int c, double w)
            {
                if ((iceFirn && iceFirn[r][c] > 0.0) == glacier) f(r, c, w);
            });
    }
    template <class F>
    void ForAllCells(F&& f) const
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

    // Sum of w g over the glacier cells or the others, per catchment weight.
    double Mean(double** g, bool glacier) const
    {
        double sum = 0;
        ForCells([&](int r, int c, double w) { sum += w * g[r][c]; }, glacier);
        return sum / totalWeight;
    }

    // Cell weights and zone areas, once.
    void Prepare()
    {
        if (totalWeight > 0) return;
        for (int i = 1; i < static_cast<int>(gridStore.size()); ++i)
        {
            if (gridStore[i].InUse() && gridStore[i].shortName == label::kRelCellArea)
                relCellArea = gridStore[i].data;
            if (gridStore[i].InUse() && gridStore[i].shortName == label::kIceFirn)
                iceFirn = gridStore[i].data;
        }
        zoneWeight.assign(static_cast<std::size_t>(soil->Setup().numZones) + 1, 0.0);
        const RankedZones& zones = soil->soilZones;
        ForAllCells(
            [&](int r, int c, double w)
            {
                zoneWeight[zones.indexByCode[static_cast<int>(std::lround(zones.grid[r][c]))]] += w;
                totalWeight += w;
            });
    }

    double** relCellArea = nullptr;
    double** iceFirn = nullptr;
    std::vector<double> zoneWeight;
    double totalWeight = 0;
};

class TopmodelBalance : public ::testing::Test
{
protected:
    TopmodelBalance()
    {
        example_ = torvi_test::CopyTopmodelExampleCatchment(dir_);
        // the example's 1515 cells are too little work to share
        omp_set_num_threads(1);
    }

    // Runs the control file and returns the residual of the balance (mm).
    // The glacier runoff of the run (mm over the catchment) goes to `glacierRunoff`.
    double Check(const ControlText& text, double tolerance = 1e-6, double* glacierRunoff = nullptr)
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
        if (glacierRunoff) *glacierRunoff = t.glacierRunoff;
        if (t.glacierRunoff > 0.0)
        {
            const double pg = t.glacierPrecipitation;
            const double glacierResidual =
                pg + t.iceAndFirnMelt - t.glacierEvaporation - t.glacierRunoff - (b.glacier - a.glacier);
            std::cout << "glacier: precipitation " << pg << " mm, melt of ice and firn " << t.iceAndFirnMelt
                      << ", evaporation of its snow " << t.glacierEvaporation << ", glacier runoff "
                      << t.glacierRunoff << ", change of its snow and runoff storages "
                      << b.glacier - a.glacier << "; residual " << glacierResidual << " mm\n";
            EXPECT_NEAR(glacierResidual, 0.0, tolerance * (pg + t.iceAndFirnMelt));
        }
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

    // The text with the example's glacier: the grid ice_firn (9 cells of ice
    // and firn in subbasin 11, 0 elsewhere) and the static glacier of the
    // snow model with the settings of example.ctl.
    static ControlText WithGlacier(ControlText text)
    {
        const std::string glacier =
            torvi_test::ReadTextFile(std::string(TORVI_EXAMPLES_DIR) + "/example.ctl");
        const std::size_t from = glacier.find("[ice_firn]\n");
        const std::size_t to = glacier.find("[interception_model]", from);
        EXPECT_NE(to, std::string::npos);
        return text
            .Replace("[standard_grids]\n7\n",
                     "[standard_grids]\n8\nice_firn.asc    ice_firn            fillcode = 0  readcode = 1  "
                     "writecode = 0\n")
            .Replace("[interception_model]\n", glacier.substr(from, to - from) + "[interception_model]\n");
    }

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

// Mid August, after the roots of arable land and grassland have drawn back:
// the soil they left is the inactive storage below the root zone, and the
// rain of the 19th (26.5 mm) overflows the root zone and fills it in many
// cells. A full inactive storage keeps its water until the roots grow back
// into it or the water table reaches it; the step used to drop it (0.618 of
// 47.2 mm missing over 16 to 20 August, 0.068 of 30.0 mm over 18 and 19
// August).
TEST_F(TopmodelBalance, BalanceInAugustWhereRainFillsTheInactiveStorage)
{
    for (const char* period : {"24\n16\n8\n2020\n24\n20\n8\n2020", "24\n18\n8\n2020\n24\n19\n8\n2020"})
    {
        SCOPED_TRACE(period);
        Check(Example().Section("model_time", period));
    }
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
TEST_F(TopmodelBalance, BalanceWithTheSnowModelOff) { Check(FixedRoots().Section("snow_model", "0\n1440")); }

// The example's glacier in subbasin 11 (9 of its cells) with the snow model
// on, over January with its thaw at the end of the month: the soil of the
// subbasin's other cells keeps its step and its runoff joins the glacier
// runoff. (Subbasin 11's runoff used to be the glacier runoff alone: its
// soil's interflow, 4.2 mm over the first ten days, was dropped, and its
// mean deficit held at 0.)
TEST_F(TopmodelBalance, BalanceWithTheExamplesGlacierOverJanuary)
{
    double glacierRunoff = 0.0;
    Check(WithGlacier(FixedRoots().Section("model_time", "24\n1\n1\n2020\n24\n31\n1\n2020")), 1e-6,
          &glacierRunoff);
    EXPECT_GT(glacierRunoff, 0.0);
}

TEST_F(TopmodelBalance, BalanceWithTheExamplesGlacierAsShipped) { Check(WithGlacier(Example())); }

// Ten days of May: the snow on the glacier goes, and ice and firn melt.
TEST_F(TopmodelBalance, BalanceWithTheExamplesGlacierInMay)
{
    double glacierRunoff = 0.0;
    Check(WithGlacier(FixedRoots().Section("model_time", "24\n1\n5\n2020\n24\n10\n5\n2020")), 1e-6,
          &glacierRunoff);
    EXPECT_GT(glacierRunoff, 0.0);
}
}  // namespace
