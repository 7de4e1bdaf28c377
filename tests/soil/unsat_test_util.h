// Fixture of the soil model's set-up tests: a 3 x 4 grid (column 4 outside
// the catchment) at 1500 m with two soil zones (codes 1 and 2), one soil
// type of four layers (bottoms at 0.2, 0.4, 0.7 and 1.0 m), the grids the
// soil model looks up, and a generated "[unsatzon_model]" section.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kernel/gridstore.h"
#include "kernel/statistic.h"
#include "soil/unsatzon.h"
#include "tables/irrigtab.h"
#include "tables/soiltab.h"
#include "testutil.h"

namespace unsattest
{
// The settings a generated "[unsatzon_model]" section is made of.
struct SectionSpec
{
    // Changes one number in the section and nothing else: SectionText writes the lines after it
    // whatever this value is, 0 included.
    int flowControl = 1;
    int method = 2;
    int surfaceWater = 0;
    int pond = 0;
    int drainage = 0;
    int clay = 0;
    std::string iniGwLevel = "2";
    int statisticsCode = 0;  // every statistics line
    std::string controlPoint = "0 0";
    // Seven lines of two columns, the columns being zones 1 and 2. The text is copied unchanged,
    // so a replacement must end with a line break, or the read flag written next would join its
    // last line.
    std::string block = "1 2\n2 3\n4 5\n10 10\n-1 4\n0.5 0.5\n0.1 0.1\n";
    int readFlag = 0;
    std::string storageName = "storage.txt";
    std::string method3Lines = "30.0 min step\nsubsteps.stat 0\nsubsteps.asc\n0\n";
    // Cuts the section after the six point files, so block, readFlag, storageName and method3Lines
    // have no effect when it is set.
    bool stopAfterPointFiles = false;
};

// The section is positional: values stand in a fixed order with a few words behind most of them.
// Adding or moving a line here shifts everything after it, so the order has to stay in step with
// what the model reads.
inline std::string SectionText(const SectionSpec& s)
{
    static const char* const kStats[] = {"qdrain", "gwstand", "gwn",   "sb1",   "sb2", "root",
                                         "infex",  "pond",    "qd",    "qi",    "qb",  "qg",
                                         "gwin",   "gwex",    "macro", "infilt"};
    // Each name gives two lines, the file name and a write code of 0. WriteStates uses the names
    // of the state files again (theta.stk, hh.stk, hgeo.stk, gwst.asc, gwlevel.asc, gwtheta.asc,
    // deltagw.asc), so a rename has to be made in both places.
    static const char* const kGrids[] = {"sb05.asc",    "sb1.asc",     "wurz.asc",  "theta.stk",   "hh.stk",
                                         "hgeo.stk",    "qdown.stk",   "gwst.asc",  "gwtheta.asc", "gwn.asc",
                                         "gwlevel.asc", "qdrain.asc",  "satt.asc",  "infex.asc",   "qd.asc",
                                         "qi.asc",      "deltagw.asc", "gwin.asc",  "gwex.asc",    "pond.asc",
                                         "uprise.asc",  "percol.asc",  "macro.asc", "irrig.asc"};
    std::ostringstream t;
    t << "[unsatzon_model]\n" << s.flowControl << "  flow control\n60  minutes\n";
    t << s.method << "  method\n"
      << s.surfaceWater << "\n"
      << s.pond << "\n"
      << s.drainage << "\n"
      << s.clay << "\n";
    t << "1e-7  clay ksat\n" << s.iniGwLevel << "  ini_gw_level\n";
    for (const char* name : kStats) t << name << ".stat " << s.statisticsCode << "  statistics\n";
    for (const char* name : kGrids) t << name << "  grid\n0  write code\n";
    t << s.controlPoint << "  control point\n";
    for (const char* name : {"qbottom.txt", "theta.txt", "hhyd.txt", "other.txt", "etr.txt", "interflow.txt"})
        t << name << "  point file\n";
    if (s.stopAfterPointFiles) return t.str();
    t << s.block;
    t << s.readFlag << "  read flag\n" << s.storageName << "  storage file\n";
    // These lines close the section for method 3; with the default method 2 the storage file name
    // is the last line.
    if (s.method == 3) t << s.method3Lines;
    return t.str();
}

const char* const kLoamBlock =
    "1 loam { method = MultipleHorizons;\n layers = 2 2; ksat = 1e-5; theta_sat = 0.45 0.40;"
    " theta_res = 0.05 0.04;\n alpha = 2.0 1.5; Par_n = 1.5 1.4; thickness = 0.2 0.3;\n}\n";

class UnsatSetupTest : public ::testing::Test
{
protected:
    static constexpr int kRows = 3;
    static constexpr int kCols = 4;

    // Members are initialised in the order of their declaration, not of this list: scratch_ before
    // dir_, and dir_ and screen_ before log_, which uses both.
    UnsatSetupTest()
        : dir_(scratch_.Path() + "/"), log_(std::make_unique<DiagnosticsLog>(dir_ + "diag.xml", 4, screen_))
    {
        // Both vectors get their final size here, because setup_ takes raw pointers into them
        // further down; a later resize could leave those pointers dangling.
        store_.resize(kGridStoreSize);
        records_.resize(200);
        // The active range includes column 4 in every row. What sets that column apart is its zone
        // value of -9999, not the range.
        for (int r = 0; r <= kRows; ++r) columns_[r] = ColumnRange{1, kCols};
        auto zone = [](int, int c) { return c <= 2 ? 1.0 : (c == 3 ? 2.0 : -9999.0); };
        AddGrid("[zone_grid]", zone);
        AddGrid("[elevation_model]", 1500.0);
        AddGrid("zonegrid_soilmodel", zone);
        for (const char* label :
             {"landuse1", "root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
              "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
              "pot_transpiration0", "pot_transpiration1", "real_transpiration0", "real_transpiration1",
              "SurfaceEvaporationResistance", "albedo", "potential_evaporation", "real_evaporation"})
            AddGrid(label, 1.0);
        AddGrid("slope_angle", 45.0);
        // Matches the code 1 given to soils_[1] below, so every cell refers to the loam parsed
        // there.
        AddGrid("soil_types", 1.0);

        soils_.resize(2);
        soils_[0].code = 1;
        ParseSoilBlock(soils_[1], *log_, kLoamBlock);
        soils_[1].code = 1;

        // Field 3 of each record holds the record's own index, in line with zoneIndex_, which maps
        // code 1 to record 1 and code 2 to record 2.
        zones_[0].f(3) = 0;
        zones_[1].f(3) = 1;
        zones_[2].f(3) = 2;
        setup_.log = log_.get();
        setup_.controlFile = dir_ + "control.txt";
        setup_.xllcorner = 1000;
        setup_.yllcorner = 2000;
        setup_.cellsize = 100;
        setup_.ncols = kCols;
        setup_.nrows = kRows;
        setup_.firstRow = 1;
        setup_.lastRow = kRows;
        setup_.activeColumns = columns_;
        setup_.gridStore = store_.data();
        setup_.zoneTable = zones_;
        setup_.zoneIndexByCode = zoneIndex_;
        setup_.numZones = 2;
        setup_.maxZoneCode = 2;
        setup_.soilTable = soils_.data();
        setup_.statisticsRecords = records_.data();
        setup_.statisticsRecordCount = 200;
        setup_.outputDirectory = dir_;
        setup_.inputDirectory = dir_;
        setup_.writeAsciiGrids = true;
        setup_.end = StepDate{24, 31, 12, 2005};
    }

    // The model goes first, because setup_ handed it a raw pointer to the log that is deleted
    // next.
    ~UnsatSetupTest() override
    {
        Drop();
        log_.reset();
    }

    // Ends the module as the driver does (its grids leave the store), then deletes it.
    void Drop()
    {
        // A model that is missing or no longer active skips FinishRun, so Drop may be called
        // twice, as when a test calls it before the destructor does.
        if (model_ && model_->IsActive()) model_->FinishRun(true);
        model_.reset();
    }

    // Registers a grid under `label` in the first free store entry, counting from 1. The matrix
    // belongs to owned_ and the store keeps a bare pointer, so the returned rows stay valid until
    // the fixture ends, also after Drop.
    double** AddGrid(const std::string& label, const std::function<double(int, int)>& value)
    {
        owned_.push_back(std::make_unique<OwnedMatrix>(mh_, kRows, kCols));
        double** g = owned_.back()->get();
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) g[r][c] = value(r, c);
        int index = 1;
        while (store_[static_cast<std::size_t>(index)].InUse()) ++index;
        store_[static_cast<std::size_t>(index)].shortName = label;
        store_[static_cast<std::size_t>(index)].fileName = label;
        store_[static_cast<std::size_t>(index)].data = g;
        return g;
    }
    double** AddGrid(const std::string& label, double value)
    {
        return AddGrid(label, [value](int, int) { return value; });
    }

    // The temporary stream closes at the end of the statement, so the file is complete before the
    // model's constructor opens it.
    void WriteControl(const std::string& text) { std::ofstream(setup_.controlFile) << text; }

    // Builds the module from `text`; the error code comes back (0 when set up).
    int Build(const std::string& text)
    {
        WriteControl(text);
        int error = 0;
        try
        {
            // The new model is constructed while an earlier one still exists, and if the
            // constructor throws, model_ keeps the earlier one. Call Drop first when a test builds
            // a second time.
            model_ = std::make_unique<unsatzonmodellklasse>(&error, setup_, irrigation_, "unsatzon_model", 1);
        }
        catch (const ModelError& e)
        {
            return e.code;
        }
        return error;
    }
    int Build(const SectionSpec& spec, const std::string& more = std::string())
    {
        return Build(SectionText(spec) + more);
    }

    std::string Screen() const { return screen_.str(); }
    // Searches everything printed since the fixture was set up, so a message from an earlier Build
    // in the same test also matches.
    bool Said(const std::string& text) const { return screen_.str().find(text) != std::string::npos; }

    // The column states in double precision under the section's file names;
    // with `snowLevels` above 0 also the soil temperatures and the stacks
    // and upper level of a layered pack of that many levels.
    void WriteStates(int snowLevels = 0)
    {
        const std::pair<const char*, const char*> stacks[] = {{"theta.stk", "theta"},
                                                              {"hh.stk", "hydraulic_heads"},
                                                              {"hgeo.stk", "geodetic_heads"},
                                                              {"temper.stk", "Soil_Temperature_Stack"},
                                                              {"swes.stk", "SnowWaterEquivalentSolid"},
                                                              {"swel.stk", "SnowWaterEquivalentLiquid"},
                                                              {"tsnow.stk", "Temperature_Stack_Snow"},
                                                              {"thsnow.stk", "theta_Snow"},
                                                              {"hhsnow.stk", "hydraulic_heads_Snow"},
                                                              {"hgsnow.stk", "geodetic_height_Snow"},
                                                              {"thick.stk", "SnowLayerThickness"},
                                                              {"dens.stk", "SnowDensity"}};
        for (const auto& s : stacks)
        {
            // The label decides the level count. With snowLevels = 3, theta.stk gets 4 levels and
            // swes.stk 3; with 0, just the first three stacks are written.
            // "Soil_Temperature_Stack" has no "Snow" in it, hence the separate test for
            // temper.stk.
            const bool snow = std::string(s.second).find("Snow") != std::string::npos;
            if (snowLevels == 0 && (snow || std::string(s.first) == "temper.stk")) continue;
            model_->WriteStack(s.first, model_->Stack(s.second), snow ? snowLevels : 4, false, true);
        }
        const std::pair<const char*, const char*> plain[] = {{"gwst.asc", "groundwater_distance"},
                                                             {"gwlevel.asc", "groundwater_level"},
                                                             {"gwtheta.asc", "Theta_in_GWLEVEL"},
                                                             {"deltagw.asc", "baseflow"},
                                                             {"upper.asc", "upperIndexSnow"}};
        for (const auto& g : plain)
            if (snowLevels > 0 || std::string(g.first) != "upper.asc")
                model_->WriteGrid(g.first, model_->Grid(g.second), false, true);
    }

    // Labels of the store entries from `first` on, in order.
    std::vector<std::string> LabelsFrom(int first) const
    {
        // The list ends at the first unused entry. Taking FirstFreeEntry before Build and passing
        // it here gives the labels registered from that entry on.
        std::vector<std::string> labels;
        for (int i = first; i < 1000 && store_[static_cast<std::size_t>(i)].InUse(); ++i)
            labels.push_back(store_[static_cast<std::size_t>(i)].shortName);
        return labels;
    }
    int FirstFreeEntry() const
    {
        int i = 1;
        while (store_[static_cast<std::size_t>(i)].InUse()) ++i;
        return i;
    }

    // Declared first and so destroyed last, after cwd_, the log and the model that work in this
    // directory.
    torvi_test::ScratchDir scratch_;
    std::string dir_;
    torvi_test::WorkingDirectory cwd_{dir_};  // the log file "modell_0.log" goes here
    std::ostringstream screen_;
    std::unique_ptr<DiagnosticsLog> log_;
    std::vector<GridStoreEntry> store_;
    std::vector<StatisticsRecord> records_;
    // Has to stay above owned_, whose matrices are created with it and must be destroyed before
    // it.
    memory_handling mh_;
    std::vector<std::unique_ptr<OwnedMatrix>> owned_;
    // One element more than there are rows, so that rows 1 to 3 can be used directly as the index.
    ColumnRange columns_[kRows + 1];
    std::vector<soil_entry> soils_;
    ZoneRecord zones_[3];
    int zoneIndex_[3] = {0, 1, 2};
    irrigation_entry* irrigation_ = nullptr;
    CommonSetup setup_;
    std::unique_ptr<unsatzonmodellklasse> model_;
};
}  // namespace unsattest
