// The infiltration model in front of the TOPMODEL soil step: its section,
// grids and table, the split of the water input, and the water balance with
// the infiltration excess as direct runoff.
#include <cmath>
#include <iostream>

#include "kernel/gridstore.h"
#include "topmodel_fixture.h"

using torvi_test::CodeOf;
using torvi_test::SoilSectionText;

namespace
{
// Builds the control-file text of the infiltration section, one entry per line in a fixed order.
// The two numbers pass through std::to_string, so 0.2 is written as 0.200000, while statCode goes
// in as text right behind the table's file name.
std::string InfiltrationSection(int flowControl, double minutes = 60, double macropores = 0.2,
                                const std::string& statCode = "0")
{
    return "[infiltration_model]\n" + std::to_string(flowControl) + " flow control\n" +
           std::to_string(minutes) + " minutes\ninfex.asc\n0 write code\ninfex.stat " + statCode +
           "\nmarker.asc\n0 write code\n" + std::to_string(macropores) + " macropore fraction\n";
}

class InfiltrationTest : public torvi_test::TopmodelTest
{
protected:
    // Writes the soil section ahead of the infiltration section and constructs the model from that
    // file. The error code travels through the reference, so it stays readable for the caller even
    // when the constructor throws and no model is returned.
    std::unique_ptr<infiltrationsmodellklasse> BuildBoth(const SoilSectionText& soil,
                                                         const std::string& infiltration, int& error)
    {
        WriteControl("[soil_model]\n" + soil.Body() + infiltration);
        error = 0;
        auto m = std::make_unique<infiltrationsmodellklasse>(&error, setup_, "infiltration_model");
        m->SelectWaterInput(0);
        return m;
    }
    // For set-ups that are expected to fail: the code carried by the exception must equal the one
    // the constructor stored through its pointer.
    int BuildCode(const SoilSectionText& soil, const std::string& infiltration)
    {
        int error = 0;
        const int thrown = CodeOf([&] { BuildBoth(soil, infiltration, error); });
        EXPECT_EQ(thrown, error);
        return thrown;
    }
    // Searches the store by label, with slot 0 left out. A grid counts as gone as soon as no slot
    // carries its label.
    bool HasGrid(const std::string& label) const
    {
        for (int i = 1; i < kGridStoreSize; ++i)
            if (store_[i].shortName == label) return true;
        return false;
    }
    // The model writes each cell's moisture deficit here. It starts at 0, so a 0 after a step
    // shows that no deficit was computed.
    double** fillable = nullptr;
    void Inputs()
    {
        AddInputs();
        fillable = AddGrid("fillable_porosity", 0);
    }
};

TEST_F(InfiltrationTest, HeavyRainIsSplitAndTheExcessBecomesDirectRunoff)
{
    Inputs();
    int error = 0;
    auto m = BuildBoth(SoilSectionText(), InfiltrationSection(1), error);
    ASSERT_EQ(error, 0) << Screen();
    ASSERT_TRUE(HasGrid("infiltration_excess"));
    ASSERT_TRUE(HasGrid("infiltration_saturation"));
    // SD and SUZ are read before the step because the step changes both, and the deficit is formed
    // from the state the step starts with.
    const double sd = m->Grid(bodenmodellklasse::kSD)[2][2];
    const double suz = m->Grid(bodenmodellklasse::kSUZ)[2][2];
    precipitation[2][2] = 30;
    precipitation[3][3] = 1;  // below K = 3.6 mm per step
    m->RunStep(StepDate{1, 1, 1, 2005});
    // moisture deficit (1 - SUZ/SD) nf + (1 - SB) nFK 0.001 / rd
    const double w = (sd > 0 ? (1 - suz / sd) * 0.1 : 0) + 0.5 * 100 * 0.001 / 1.0;
    EXPECT_NEAR(fillable[2][2], w, 1e-12);
    // The marker argument is 0 because no step has ponded the cell yet; 0.2 is the default
    // macropore fraction of the section text.
    const topmodel::InfiltrationResult r = topmodel::InfiltrationOf(30, 3.6, w, 300, 0, 0.2);
    ASSERT_GT(r.infex, 0.0);
    EXPECT_NEAR(m->Infex()[2][2], r.infex, 1e-12);
    EXPECT_EQ(m->Marker()[2][2], 1.0);
    // the split conserves the input: what is left went into the soil step
    EXPECT_NEAR(m->Infex()[2][2] + r.input, 30, 1e-12);
    // the excess is part of the cell's direct runoff
    EXPECT_GE(m->Grid(bodenmodellklasse::kQD)[2][2], m->Infex()[2][2]);
    // Rain below the conductivity gives a computed 0 in both grids, whereas cell (1, 5) keeps
    // nodata.
    EXPECT_EQ(m->Infex()[3][3], 0.0);
    EXPECT_EQ(m->Marker()[3][3], 0.0);
    EXPECT_EQ(m->Infex()[1][5], kNodata);

    // the next step of the same rain starts ponded
    const double w2 = fillable[2][2];
    // The rain has to be set again, since the step replaced it in the same grid by the reduced
    // input.
    precipitation[2][2] = 30;
    m->RunStep(StepDate{2, 1, 1, 2005});
    // The second step has overwritten the deficit, so the expected excess uses the value read
    // after it, this time with marker 1: infiltration is limited from the start, with no time to
    // ponding.
    const double w2now = fillable[2][2];
    (void)w2;
    EXPECT_NEAR(m->Infex()[2][2], topmodel::InfiltrationOf(30, 3.6, w2now, 300, 1, 0.2).infex, 1e-12);
}

TEST_F(InfiltrationTest, SwitchedOffOrInertSections)
{
    // Flow control 0 creates neither grids nor table; 2 creates both, yet the step leaves them
    // without a result.
    struct Case
    {
        int infiltration;
        bool grids;
    } cases[] = {{0, false}, {2, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.infiltration);
        // Empties the store except for slot 1, so that Inputs() does not add its grids beside
        // those of the previous case.
        grids_.clear();
        for (int i = 2; i < kGridStoreSize; ++i) store_[i] = GridStoreEntry();
        Inputs();
        int error = 0;
        // The table code is 2001 in both cases, so a missing table file can only come from the
        // flow control.
        auto m = BuildBoth(SoilSectionText(), InfiltrationSection(c.infiltration, 60, 0.2, "2001"), error);
        ASSERT_EQ(error, 0) << Screen();
        EXPECT_EQ(HasGrid("infiltration_excess"), c.grids);
        EXPECT_EQ(HasGrid("infiltration_saturation"), c.grids);
        EXPECT_EQ(torvi_test::FileExists(dir_ + "infex.stat"), c.grids);
        precipitation[2][2] = 60;
        m->RunStep(StepDate{1, 1, 1, 2005});
        if (c.grids)
        {
            EXPECT_EQ(m->Infex()[2][2], 0.0);
        }
        EXPECT_EQ(fillable[2][2], 0.0);  // the step computed nothing
        m->Release();
        EXPECT_FALSE(HasGrid("infiltration_excess"));
        // A file left behind would answer the next case's check for the table.
        std::remove((dir_ + "infex.stat").c_str());
    }
}

TEST_F(InfiltrationTest, SectionFaults)
{
    Inputs();
    // on while the soil model is off
    SoilSectionText off;
    off.flowControl = 0;
    EXPECT_EQ(BuildCode(off, InfiltrationSection(1)), 47);
    EXPECT_NE(Screen().find(
                  "------------ Fehler in der Steuerdatei! ----------------\nDas Infiltrationsmodell kann "
                  "nur ausgefuehrt werden, wenn\n"),
              std::string::npos);
    // missing section
    EXPECT_EQ(BuildCode(SoilSectionText(), ""), 17);
    // missing fillable porosity
    for (int i = 2; i < kGridStoreSize; ++i)
        if (store_[i].shortName == "fillable_porosity") store_[i].shortName = "other";
    EXPECT_EQ(BuildCode(SoilSectionText(), InfiltrationSection(1)), 33);
    // The failed set-up must not leave this grid registered in the store.
    EXPECT_FALSE(HasGrid("saturation_deficite"));
}

TEST_F(InfiltrationTest, DifferentStepLengthsAreReported)
{
    Inputs();
    int error = 0;
    auto m = BuildBoth(SoilSectionText(), InfiltrationSection(1, 30), error);
    ASSERT_EQ(error, 0) << Screen();
    EXPECT_NE(Screen().find("the time step of [infiltration_model] (30 minutes) differs from the one of "
                            "[soil_model] (60 minutes)"),
              std::string::npos)
        << Screen();
    EXPECT_EQ(m->GetTimeStep(), 30);
    // 1440 minutes a day / 30 = 48 steps.
    EXPECT_EQ(m->stepsPerDay, 48.0);
    // the set-up converted with the soil model's 60 minutes ...
    EXPECT_DOUBLE_EQ(m->Parameters().At(topmodel::kRowKQI, 1), std::exp(-60.0 / 600));
    // ... the linear storage of the step works with the infiltration model's 30
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c) precipitation[r][c] = 40;
    m->RunStep(StepDate{1, 1, 1, 2005});
    ASSERT_GT(m->QDin[1], 0.0);
    // The recession factor uses 30 minutes. This is the first step, so the outflow is the share (1
    // - e) of this step's inflow alone, with nothing carried over.
    const double e = std::exp(-30.0 / m->Parameters().At(topmodel::kRowKQD, 1));
    EXPECT_NEAR(m->QDzone[1], (1 - e) * m->QDin[1], 1e-12);
}

TEST_F(InfiltrationTest, GlacierCellsTakeNoExcess)
{
    Inputs();
    double** ice = AddGrid("ice_firn", kNodata);
    // Only (2, 2) is ice. Its neighbour (2, 1) gets the same 60 mm and shows that this rain does
    // produce excess without ice.
    ice[2][2] = 1;
    int error = 0;
    auto m = BuildBoth(SoilSectionText(), InfiltrationSection(1), error);
    ASSERT_EQ(error, 0) << Screen();
    precipitation[2][2] = 60;
    precipitation[2][1] = 60;
    m->RunStep(StepDate{1, 1, 1, 2005});
    EXPECT_EQ(m->Infex()[2][2], 0.0);
    EXPECT_EQ(m->Marker()[2][2], 0.0);
    EXPECT_GT(m->Infex()[2][1], 0.0);
}

// The zone balance with the infiltration model in front of the soil step:
// input = runoff + change of the zone's water; every cell's split conserves.
TEST_F(InfiltrationTest, ZoneWaterBalanceWithInfiltrationExcess)
{
    Inputs();
    // Puts all 16 cells into one zone with topographic indices from 8 to 12, for example 8 + (1 +
    // 2) % 5 = 11 at (1, 1), so that the cells react differently.
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c)
        {
            soilZones[r][c] = 1;
            topoIndex[r][c] = 8 + (r + 2 * c) % 5;
        }
    SoilSectionText t;
    t.codeRow = "1";
    t.rows = {"0.02", "1e-4", "1", "2", "5", "10", "50", "0.02", "0.5", "1", "0.5", "4", "0.5", "0.3"};
    int error = 0;
    auto m = BuildBoth(t, InfiltrationSection(1, 60, 0.3), error);
    ASSERT_EQ(error, 0) << Screen();
    // Mean water of the zone in mm. The mean deficit is subtracted because it counts water missing
    // from the saturated zone. The last term is what the linear direct runoff storage still holds:
    // an outflow of (1 - e) S leaves e S behind, so with e = 0.8 and an outflow of 2 mm, S was 10
    // and 0.8 / 0.2 * 2 = 8 mm remain.
    auto water = [&]
    {
        double sum = 0;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c)
                sum += soilStorage[r][c] * fieldCapacity[r][c] + m->Grid(bodenmodellklasse::kSUZ)[r][c] +
                       m->Grid(bodenmodellklasse::kSIF)[r][c];
        const double e = std::exp(-60.0 / m->Parameters().At(topmodel::kRowKQD, 1));
        return sum / 16 - m->SDmean[1] + e / (1 - e) * m->QDzone[1];
    };
    const double start = water();
    double input = 0, runoff = 0, excess = 0;
    for (int s = 1; s <= 300; ++s)
    {
        // Six steps of 25 mm give 150 mm, followed by 294 dry steps in which the stores drain.
        const double p = s <= 6 ? 25.0 : 0.0;
        // The grid is refilled each step, dry ones included, because the model reduces it in
        // place.
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c) precipitation[r][c] = p;
        input += p;
        m->RunStep(StepDate{s % 24, 1 + s / 24, 1, 2005});
        runoff += m->GetQg()[0][1];
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c)
            {
                // input = new input + INFEX (the snowmelt part is 0 here)
                if (m->Infex()[r][c] > 0)
                {
                    EXPECT_NEAR(precipitation[r][c] + m->Infex()[r][c], p, 1e-12);
                }
                // Divided by the 16 cells, the sum is a zone mean in mm, comparable with input and
                // runoff.
                excess += m->Infex()[r][c] / 16;
            }
    }
    // The excess is no term of its own here: it is part of the direct runoff and already counted
    // in runoff.
    const double residual = input - runoff - (water() - start);
    std::cout << "balance with infiltration excess: input " << input << " mm, excess " << excess
              << " mm, runoff " << runoff << " mm, residual " << residual << " mm\n";
    // At least 7.5 of the 150 mm must become excess, otherwise the balance would hardly test the
    // split.
    EXPECT_GT(excess, 0.05 * input);
    EXPECT_NEAR(residual, 0.0, 1e-9 * input);
}
}  // namespace
