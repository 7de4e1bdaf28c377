// The section "[soil_model]" of the storage content file: format, checks of
// the stored parameters, the round trip of the queues, and a warm start from
// the section and the six state grids.
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <limits>

#include "kernel/gridstore.h"
#include "topmodel_fixture.h"

using torvi_test::CodeOf;
using torvi_test::ReadTextFile;
using torvi_test::SoilSectionText;
using torvi_test::WriteTextFile;

namespace
{
class TopmodelStorageTest : public torvi_test::TopmodelTest
{
protected:
    // The shared inputs the set-up converts in place, back to their file values.
    void ResetInputs()
    {
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c)
            {
                conductivity[r][c] = 1e-6;
                topoIndex[r][c] = 8 + (r + 2 * c) % 5;
                if (flowTimes) flowTimes[r][c] = (r + (c - 1) % 2) * 1500.0;  // 1 .. 3 steps
            }
    }
    void Inputs(bool withFlowTimes)
    {
        AddInputs();
        if (withFlowTimes) flowTimes = AddGrid("flow_times", 0);
        ResetInputs();
    }
    void Rain(int step)
    {
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c) precipitation[r][c] = step <= 12 ? 10.0 + 2 * c : 0.0;
    }

public:
    double** flowTimes = nullptr;
    std::string Dir() const { return dir_; }
};

TEST_F(TopmodelStorageTest, CheckOfAStoredValue)
{
    Inputs(false);
    int error = 0;
    auto m = Build(SoilSectionText(), error);
    ASSERT_EQ(error, 0);
    struct Case
    {
        const char* stored;
        double control;
        bool accepted;
    } cases[] = {{"1", 1.00001, true},   {"1", 1.000011, false}, {"1", 0.999991, true},
                 {"1", 1.0001, false},   {"0", 0, true},         {"0", 1e-300, false},
                 {"-2", -2.00001, true}, {"x", 1, false},        {"", 0, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.stored) + " / " + std::to_string(c.control));
        WriteTextFile(dir_ + "value.txt", c.stored);
        std::FILE* f = std::fopen((dir_ + "value.txt").c_str(), "r");
        ASSERT_NE(f, nullptr);
        ClearScreen();
        const int code = CodeOf([&] { m->CheckStorageValue(f, &c.control, "m"); });
        std::fclose(f);
        EXPECT_EQ(code, c.accepted ? 0 : 71);
    }
    WriteTextFile(dir_ + "value.txt", "1");
    std::FILE* f = std::fopen((dir_ + "value.txt").c_str(), "r");
    const double control = 1.0001;
    ClearScreen();
    EXPECT_EQ(CodeOf([&] { m->CheckStorageValue(f, &control, "Pgrenz"); }), 71);
    std::fclose(f);
    EXPECT_NE(Screen().find(
                  "error in storage file content reading Pgrenz:\nvalue in actual control is:   1.0001\nbut "
                  "value in storage file is: 1\nTorvi throws..."),
              std::string::npos)
        << Screen();
}

// A stored value that is no finite number does not match its control value:
// a storage file holding "inf" for m (control 0.03) passed the check before
// and the warm start ran on; it stops with 71 like any other mismatch.
TEST_F(TopmodelStorageTest, AStoredValueThatIsNoNumberIsAMismatch)
{
    Inputs(false);
    int error = 0;
    auto m = Build(SoilSectionText(), error);
    ASSERT_EQ(error, 0);
    const double control = 0.03;
    for (const char* stored : {"inf", "nan", "-inf", "1e999"})
    {
        SCOPED_TRACE(stored);
        WriteTextFile(dir_ + "value.txt", stored);
        std::FILE* f = std::fopen((dir_ + "value.txt").c_str(), "r");
        ASSERT_NE(f, nullptr);
        ClearScreen();
        EXPECT_EQ(CodeOf([&] { m->CheckStorageValue(f, &control, "m"); }), 71);
        std::fclose(f);
        EXPECT_NE(
            Screen().find("error in storage file content reading m:\nvalue in actual control is:   0.03"),
            std::string::npos)
            << Screen();
    }
}

TEST_F(TopmodelStorageTest, SectionFormat)
{
    Inputs(false);
    int error = 0;
    auto m = Build(SoilSectionText(), error);
    ASSERT_EQ(error, 0);
    WriteTextFile(dir_ + "storage.txt", "[routing_model]\nold\n");
    m->SetInitialised(1);
    m->SetStorageFileStarted(true);  // routing wrote its section before
    m->Release();
    const std::string text = ReadTextFile(dir_ + "storage.txt");
    const std::string expected =
        "[routing_model]\nold\n"
        "[soil_model]\n2 (number of subasins)\n1\t2\t(code)\n"
        "20\t20\t(m:\trecession constant)\n"
        "0.0001\t0.0001\t(Tkorr:\ttransmissivity scaling for saturated zone)\n"
        "1\t1\t(Kkorr:\ttransmissivity scaling for unsaturated zone)\n"
        "120\t120\t(k_ELS_QD:\trecession constant surface flow)\n"
        "5\t5\t(SD_QI_lim:\tmaximum interflow storage capacity)\n"
        "0.904837\t0.904837\t(k_ELS_QI:\trecession constant interflow)\n"
        "1\t1\t(anffuell:\tinitial interflow storage content)\n"
        "0.5\t0.5\t(anfdefi:\tinitial saturation deficit)\n"
        "4\t4\t(Pgrenz:\tthreshold precipitation intensity for starting macropore flow)\n"
        "0.5\t0.5\t(rueck:\treinfiltrating fraction of infiltration excess)\n"
        "0.3\t0.3\t(SR_Anteil:\tsurface runoff fraction of snowmelt)\n"
        "1 1 (zone 1 and maxzeit)\n"
        "0 0 0 1 0 (zoneFZT.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
        "0 (QD[1])\n"
        "2 1 (zone 2 and maxzeit)\n"
        "0 0 0 1 0 (zoneFZT.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
        "0 (QD[2])\n"
        "50\t50\t(SDmean:\tmean saturation deficit)\n"
        "0\t0\t(QBB:\tdelayed baseflow)\n\n";
    EXPECT_EQ(text, expected);

    // without a module before it in the teardown the section starts the file
    grids_.clear();
    for (int i = 2; i < kGridStoreSize; ++i) store_[i] = GridStoreEntry();
    Inputs(false);
    auto n = Build(SoilSectionText(), error);
    n->SetInitialised(1);
    n->Release();
    EXPECT_EQ(ReadTextFile(dir_ + "storage.txt").rfind("[soil_model]\n2 (number of subasins)\n", 0), 0u);

    // a run stopped before it was marked initialised writes nothing
    std::remove((dir_ + "storage.txt").c_str());
    grids_.clear();
    for (int i = 2; i < kGridStoreSize; ++i) store_[i] = GridStoreEntry();
    Inputs(false);
    auto o = Build(SoilSectionText(), error);
    o->Release();
    EXPECT_FALSE(torvi_test::FileExists(dir_ + "storage.txt"));
}

TEST_F(TopmodelStorageTest, QueuesRoundTripExactly)
{
    Inputs(true);
    int error = 0;
    auto m = Build(SoilSectionText(), error);
    ASSERT_EQ(error, 0) << Screen();
    for (int s = 1; s <= 14; ++s)
    {
        Rain(s);
        m->RunStep(StepDate{s, 1, 1, 2005});
    }
    m->SetInitialised(1);
    std::vector<std::vector<FlowTimeRecord>> queues = {{}, m->FlowTimes(1), m->FlowTimes(2)};
    const std::vector<double> qd = m->QDzone;
    m->Release();
    const std::string written = ReadTextFile(dir_ + "storage.txt");

    // a second run reads the section (flag 2: the section only) and writes it unchanged
    grids_.clear();
    for (int i = 2; i < kGridStoreSize; ++i) store_[i] = GridStoreEntry();
    Inputs(true);
    SoilSectionText t;
    t.readStorage = 2;
    auto n = Build(t, error);
    ASSERT_EQ(error, 0) << Screen();
    for (int z = 1; z <= 2; ++z)
    {
        EXPECT_EQ(n->QDzone[static_cast<std::size_t>(z)], qd[static_cast<std::size_t>(z)]);
        for (int j = 1; j <= static_cast<int>(n->MaxTime(z)); ++j)
        {
            const FlowTimeRecord& a = queues[static_cast<std::size_t>(z)][static_cast<std::size_t>(j)];
            const FlowTimeRecord& b = n->FlowTimes(z)[static_cast<std::size_t>(j)];
            EXPECT_EQ(a.sx, b.sx);
            EXPECT_EQ(a.n, b.n);
            EXPECT_EQ(a.relCellSum, b.relCellSum);
            EXPECT_EQ(a.rel, b.rel);
        }
    }
    EXPECT_GT(qd[1], 0.0);
    n->SetInitialised(1);
    n->Release();
    EXPECT_EQ(ReadTextFile(dir_ + "storage.txt"), written);
}

TEST_F(TopmodelStorageTest, MismatchesStopWith71)
{
    Inputs(true);
    int error = 0;
    auto m = Build(SoilSectionText(), error);
    m->SetInitialised(1);
    m->Release();
    const std::string written = ReadTextFile(dir_ + "storage.txt");

    struct Case
    {
        const char* what;
        std::function<void(TopmodelStorageTest&, SoilSectionText&)> change;
        int code;
        std::string message;
    } cases[] = {
        {"changed flow-time grid",
         [](TopmodelStorageTest& t, SoilSectionText&) { t.flowTimes[1][1] = 5 * 3600.0; }, 71,
         "reading maxzeit of actual subbasin:\nvalue in actual control is:   5\nbut value in storage file "
         "is: 3"},
        {"changed parameter", [](TopmodelStorageTest&, SoilSectionText& s) { s.rows[11] = "4 4.1"; }, 71,
         "reading Pgrenz:\nvalue in actual control is:   4.1\nbut value in storage file is: 4"},
        {"changed step length", [](TopmodelStorageTest&, SoilSectionText& s) { s.minutes = 30; }, 71,
         "reading k_ELS_QI"},
        {"section missing",
         [](TopmodelStorageTest& t, SoilSectionText&)
         { WriteTextFile(t.Dir() + "storage.txt", "[snow_model]\n"); },
         71, "error locking for the section soil_model in storage.txt"},
        {"file missing", [](TopmodelStorageTest&, SoilSectionText& s) { s.storageFile = "none.txt"; }, 64,
         "error opening storage content file "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        grids_.clear();
        for (int i = 2; i < kGridStoreSize; ++i) store_[i] = GridStoreEntry();
        Inputs(true);
        WriteTextFile(dir_ + "storage.txt", written);
        SoilSectionText t;
        t.readStorage = 2;
        c.change(*this, t);
        ClearScreen();
        EXPECT_EQ(BuildCode(t), c.code);
        EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
    }
}

// Stop a run half-way, keep the section and the six state grids, continue
// from them and compare with the continuous run; also with a glacier cell in
// zone 2, whose soil keeps its own mean deficit beside the glacier runoff.
TEST_F(TopmodelStorageTest, WarmStartContinuesTheRun)
{
    const int half = 16;
    struct Case
    {
        int method;
        bool glacier;
    } cases[] = {{1, false}, {2, false}, {2, true}};
    for (const Case& k : cases)
    {
        const int method = k.method;
        SCOPED_TRACE(std::to_string(method) + (k.glacier ? ", glacier cell" : ""));
        SoilSectionText t;
        t.method = method;
        // the glacier cell, and the snow model's glacier runoff before every step
        auto glacier = [&]
        {
            if (k.glacier) AddGrid("ice_firn", 0.0)[2][3] = 1;
        };
        auto step = [&](bodenmodellklasse& m, int s)
        {
            Rain(s);
            if (k.glacier) m.GetQg()[0][2] = 7.5;
            m.RunStep(StepDate{s, 1, 1, 2005});
        };
        // continuous run
        grids_.clear();
        for (int i = 2; i < kGridStoreSize; ++i) store_[i] = GridStoreEntry();
        Inputs(true);
        glacier();
        int error = 0;
        std::vector<double> continuous;
        {
            auto m = Build(t, error);
            ASSERT_EQ(error, 0) << Screen();
            if (k.glacier)
            {
                EXPECT_EQ(m->soilShare[2], 0.875);
            }
            for (int s = 1; s <= 2 * half; ++s)
            {
                step(*m, s);
                continuous.push_back(m->GetQg()[0][1]);
                continuous.push_back(m->GetQg()[0][2]);
            }
            m->Release();
        }
        // first half, then the state grids (binary doubles) and the section
        grids_.clear();
        for (int i = 2; i < kGridStoreSize; ++i) store_[i] = GridStoreEntry();
        Inputs(true);
        glacier();
        OwnedMatrix soilStorageAtStop(mh_, kRows, kCols);
        {
            auto m = Build(t, error);
            for (int s = 1; s <= half; ++s) step(*m, s);
            const char* names[] = {"sd.asc", "suz.asc", "sif.asc", "sbia.asc", "nfkia.asc", "ssp.asc"};
            for (int g = 0; g <= bodenmodellklasse::kSSP; ++g)
                m->WriteGrid(names[g], m->Grid(static_cast<bodenmodellklasse::OwnGrid>(g)), false, true);
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) soilStorageAtStop[r][c] = soilStorage[r][c];
            m->SetInitialised(1);
            m->Release();
        }
        // second half from the stored state
        grids_.clear();
        for (int i = 2; i < kGridStoreSize; ++i) store_[i] = GridStoreEntry();
        Inputs(true);
        glacier();
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) soilStorage[r][c] = soilStorageAtStop[r][c];
        t.readStorage = 1;
        auto m = Build(t, error);
        ASSERT_EQ(error, 0) << Screen();
        double largest = 0, largestRelative = 0;
        for (int s = half + 1; s <= 2 * half; ++s)
        {
            step(*m, s);
            for (int z = 1; z <= 2; ++z)
            {
                const double a = continuous[static_cast<std::size_t>(2 * (s - 1) + z - 1)];
                const double d = std::fabs(m->GetQg()[0][z] - a);
                largest = std::max(largest, d);
                largestRelative = std::max(largestRelative, d / a);
            }
        }
        std::cout << "warm start, method " << method << (k.glacier ? ", glacier cell" : "")
                  << ": largest difference of Qg from the continuous run " << largest << " mm per step ("
                  << largestRelative * 100 << " %)\n";
        // the section keeps the mean deficits after the last zone update and
        // the delayed-baseflow storages (without them the continued run was
        // up to a few per cent off)
        EXPECT_LE(largestRelative, 1e-9);
        m->Release();
    }
}
}  // namespace

// The subbasins' mean deficits and delayed baseflows of the section, at the
// ends a run reaches (the water table at the surface, a deficit of tens of
// metres, the zone oversaturated, a delayed baseflow of a flood), are read
// back; a value that is none, infinite or beyond the bound is refused.
TEST_F(TopmodelStorageTest, ExtremeZoneStatesOfTheSectionAreReadBack)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* name;
        double sdMean, qbb;
        int code;
        const char* message;
    } cases[] = {
        {"water table at the surface", 0.0, 0.0, 0, ""},
        {"deficit of 90 m", 9e4, 0.0, 0, ""},
        {"oversaturated by 100 mm, delayed baseflow of a flood", -100.0, 1e6, 0, ""},
        {"deficit not a number", NAN, 0.0, 71, "reading SDmean of subbasin 1 in "},
        // far deeper than m below 0 the baseflow would have drained the zone
        {"oversaturated by 90 m", -9e4, 0.0, 71,
         "the mean saturation deficit -90000 mm gives a baseflow of inf"},
        {"deficit beyond 100 m", 1.0001e5, 0.0, 71, "storage.txt: 100010 is outside -100000 .. 100000"},
        {"delayed baseflow infinite", 0.0, inf, 71, "reading QBB of subbasin 1 in "},
        {"delayed baseflow negative", 0.0, -1e-9, 71, "storage.txt: -1e-09 is outside 0 .. 1e+12"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        grids_.clear();
        for (int i = 2; i < kGridStoreSize; ++i) store_[i] = GridStoreEntry();
        Inputs(true);
        SoilSectionText t;
        t.method = 2;
        int error = 0;
        {
            auto m = Build(t, error);
            ASSERT_EQ(error, 0) << Screen();
            m->SDmean[1] = c.sdMean;
            m->QBB[1] = c.qbb;
            m->SetInitialised(1);
            m->Release();
        }
        grids_.clear();
        for (int i = 2; i < kGridStoreSize; ++i) store_[i] = GridStoreEntry();
        Inputs(true);
        t.readStorage = 2;
        ClearScreen();
        std::unique_ptr<bodenmodellklasse> m;
        EXPECT_EQ(CodeOf([&] { m = Build(t, error); }), c.code) << Screen();
        EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
        if (c.code == 0 && m)
        {
            EXPECT_EQ(m->SDmean[1], c.sdMean);
            EXPECT_EQ(m->QBB[1], c.qbb);
            m->Release();
        }
    }
}
