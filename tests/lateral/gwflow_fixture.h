// The groundwater module on the 4 x 5 test catchment (rows 1 .. 4, columns
// 1 .. 4 in zones 1 and 2, column 5 outside): the section "[groundwater_flow]"
// written from a few settings, the grids it needs, and one soil type of
// 4 m depth.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lateral/gwflow.h"
#include "module_fixture.h"
#include "tables/soiltab.h"

namespace gwflow_test
{
struct FlowSection
{
    int flowControl = 1;
    int layers = 2;
    std::string controlPoint = "0 0";
    std::string pondLine;  // without line end; empty: no flag line
    std::string firstHeads = "heads1.asc";
    int gridRead = 0;
    std::string controlName = "gwcontrol.txt";
    // solver settings
    int method = 1;
    int maxIterations = 50;
    double maxError = 0.001;
    double alpha = 1.0;
    double sorParameter = 1.5;
    int intervalMinutes = 60;
};

class GroundwaterTest : public torvi_test::ModuleTest
{
protected:
    GroundwaterTest()
    {
        soils_.resize(2);
        soils_[0].code = 1;
        soils_[1].code = 1;
        soils_[1].total_depth = 4.0;
        setup_.soilTable = soils_.data();
    }

    void TearDown() override
    {
        module_.reset();
        ModuleTest::TearDown();
    }

    static std::string Number(double v)
    {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.17g", v);
        return buffer;
    }

    static std::string Body(const FlowSection& s)
    {
        std::string b = std::to_string(s.flowControl) + " flow control\n" +
                        std::to_string(s.intervalMinutes) + " minutes\n";
        b += std::to_string(s.method) + " method\n" + std::to_string(s.maxIterations) + " maxiter\n" +
             Number(s.maxError) + " maxerror_allowed\n" + Number(s.alpha) + " alpha\n" +
             Number(s.sorParameter) + " sor-parameter\n";
        b += std::to_string(s.gridRead) + " grid read\n" + std::to_string(s.layers) + " layers\n";
        b += s.controlPoint + " control point\n" + s.controlName + "\n";
        if (!s.pondLine.empty()) b += s.pondLine + "\n";
        for (int k = 1; k <= s.layers; ++k)
        {
            const std::string n = std::to_string(k);
            b += (k == 1 ? s.firstHeads : "heads" + n + ".asc") + "\n0\n";
            b += "flowx" + n + ".asc\n0\nflowy" + n + ".asc\n0\nbalance" + n + ".asc\n0\n";
        }
        return b;
    }

    // The grids of the module: surface 500 m, groundwater 2 m below it,
    // two layers of 10 and 20 m.
    void AddInputs(int layers = 2)
    {
        elevation_ = AddGrid("[elevation_model]", 500.0);
        AddGrid("groundwater_recharge", 0.0);
        distance_ = AddGrid("groundwater_distance", -2.0);
        soilTypes_ = AddGrid("soil_types", 1.0);
        baseflow_ = AddGrid("baseflow", 0.25);
        for (int k = 1; k <= layers; ++k)
        {
            const std::string n = std::to_string(k);
            thickness_.push_back(AddGrid("aquifer_thickness_" + n, 10.0 * k));
            kx_.push_back(AddGrid("gw_k_x_" + n, 1e-3));
            AddGrid("gw_k_y_" + n, 2e-3);
            AddGrid("gw_storage_coeff_" + n, 0.1);
            AddGrid("gw_boundary_fix_h_" + n, kNodata);
            AddGrid("gw_boundary_fix_q_" + n, kNodata);
            if (k < layers) AddGrid("gw_kolmation_" + n, 1e-6);
        }
    }

    // Writes the control file (the flow section and `more`), creates the
    // module and returns its error code.
    int Make(const FlowSection& s, const std::string& more = "")
    {
        WriteControl("[groundwater_flow]\n" + Body(s) + more);
        module_.reset();
        int error = 0;
        const int thrown = torvi_test::CodeOf(
            [&] { module_ = std::make_unique<gwflowclass>(&error, setup_, "groundwater_flow", subSteps_); });
        EXPECT_EQ(thrown, error);
        return error;
    }

    // Drops the module and the grids it was given, for the next case of a test.
    void StartOver()
    {
        module_.reset();
        store_.assign(kGridStoreSize, GridStoreEntry{});
        store_[1].shortName = "zone_grid";
        store_[1].data = zoneGrid_.get();
        thickness_.clear();
        kx_.clear();
    }

    const gw::GwflowState& State() const { return module_->State(); }
    // True when the message was written; the screen copy shows a message
    // without its "FATAL: " or "INFO: " prefix and ends it with a line end.
    bool Logged(std::string text) const
    {
        for (const std::string prefix : {"FATAL: ", "INFO: "})
            if (text.compare(0, prefix.size(), prefix) == 0)
            {
                text.erase(0, prefix.size());
                break;
            }
        const std::string end = "[end-entry]";
        if (const std::size_t e = text.find(end); e != std::string::npos) text.replace(e, end.size(), "\n");
        return Screen().find(text) != std::string::npos;
    }
    // Data of the store entry with this label (null when absent).
    double** Stored(const std::string& label)
    {
        for (int i = 1; i < kGridStoreSize; ++i)
            if (store_[i].shortName == label && store_[i].data) return store_[i].data;
        return nullptr;
    }
    int StoreEntriesInUse() const
    {
        int n = 0;
        for (int i = 1; i < kGridStoreSize; ++i) n += store_[i].InUse() ? 1 : 0;
        return n;
    }

    std::vector<soil_entry> soils_;
    std::unique_ptr<gwflowclass> module_;
    int subSteps_ = 1;
    double** elevation_ = nullptr;
    double** distance_ = nullptr;
    double** soilTypes_ = nullptr;
    double** baseflow_ = nullptr;
    std::vector<double**> thickness_;
    std::vector<double**> kx_;
};
}  // namespace gwflow_test
