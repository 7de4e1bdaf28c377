// Snow model: the "[snow_model]" section with its errors, the grids it binds
// and registers, and runs of many steps in-process (water balance, snow
// builds and melts, results independent of the thread count).
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "kernel/gridstore.h"
#include "kernel/memoryhandling.h"
#include "kernel/spinuptable.h"
#include "module_fixture.h"
#include "surface/snowmod.h"
#include "surface_test_helpers.h"
#include "tables/soiltab.h"
#include "testutil.h"

namespace
{
using surfacetest::ND;
using torvi_test::CodeOf;

// The section of a snow method; `extra` holds the lines of the energy-balance
// block (methods above 4).
std::string SnowSection(int method, int minutes = 60, const std::string& tail = "")
{
    // Each value sits on its own line in the fixed order the module reads, followed by free words.
    // Tests use those words to find and replace a value, for instance "0 readgrid" or "0.0 T0R".
    // If a label here changes, find returns npos and the replace throws, so change the tests with
    // it.
    std::ostringstream s;
    s << "[snow_model]\n1 flow control\n"
      << minutes << " time step\n"
      << method << " method\n1.0 transzone\n0.0 T0R\n0.0 T0\n0.1 CWH\n0.5 CRFR\n2.0 C0\n1.0 C1\n0.5 C2\n"
      << "0.01 z0\n1.0 RMFMIN\n3.0 RMFMAX\n0.4 ALBsnow_min\n0.9 ALBsnow_max\n"
      << "rain.asc rain grid\n0 write code\nrain.txt 0 rain statistics\n"
      << "snow.asc snow grid\n0\nsnow.txt 0\n"
      << "snowdays.asc\n0\nsnowdays.txt 0\n"
      << "snowage.asc\n0\nsnowage.txt 0\n"
      << "albedo.txt 0\n"
      << "outflow.asc\n0\noutflow.txt 0\n"
      << "meltonly.asc\n0\nmeltonly.txt 0\n"
      << "solid.asc\n0\nliquid.asc\n0\n"
      << "total.txt 2001 total storage statistics\n"
      << "total.asc\n0\n"
      << "0 readgrid\n"
      << tail;
    // The tail follows the readgrid flag directly. It must hold the energy-balance block for
    // methods above 4 and may be empty for the others. Further sections such as the glacier one
    // are appended by the callers to the returned text.
    return s.str();
}

// The energy-balance block with its six checked values (slope for
// deposition, deposition factor, slide slope, slide fraction, long-wave
// corrections) and the optional scaling line.
std::string EnergyBlock(const std::string& values = "55\n1\n30\n0.01\n1\n1\n",
                        const std::string& scaling = "1.0\n")
{
    // Five groups of grid and statistics names come first, then the six values and the scaling
    // line. Since the values are read by position, a test that varies one of them passes all six.
    // A text without a number as scaling stands for a control file that leaves the optional line
    // out.
    return "snowtemp.asc snow pack temperature grid\n0\nsnowtemp.txt 0\n"
           "surftemp.asc\n0\nsurftemp.txt 0\n"
           "input.asc\n0\ninput.txt 0\n"
           "mobile.asc\n0\nmobile.txt 0\n"
           "deposition.asc\n0\ndeposition.txt 0\n" +
           values + scaling;
}

// Runs the snow module in-process on a grid of 4 rows and 5 columns, indexed from 1. The store
// holds only pointers: the input matrices belong to namedGrids_, and the grids the module
// registers land in the same store, where Grid() finds both kinds by name.
class SnowModuleTest : public torvi_test::ModuleTest
{
protected:
    // Also called again inside a test for a fresh grid store.
    void SetUp() override
    {
        // The old module has to go first, because the next lines empty the store and drop the
        // matrices it was built on.
        module_.reset();
        screen_.str("");
        // Besides the inputs this drops the entries that the previous module registered, so a
        // second module in the same test finds no grids of the first one. Entry 0 stays unused, as
        // the searches for a free entry begin at 1.
        store_.assign(kGridStoreSize, GridStoreEntry{});
        namedGrids_.clear();
        store_[1].shortName = "zone_grid";
        store_[1].fileName = "zones.asc";
        store_[1].data = zoneGrid_.get();
        // Taken after the assignment above, since assigning to a vector may move its memory.
        setup_.gridStore = store_.data();

        // The elevation rises with row and column, from 511 at cell (1,1) to 544 at (4,4). The
        // firn stack and the slide order are checked against these numbers, so a change here
        // alters their expected values.
        Add("[elevation_model]", [](int r, int c) { return 500.0 + 10 * r + c; });
        // Columns 1 and 2 are zone 1, columns 3 and 4 zone 2, and column 5 lies outside. That
        // gives 16 computed cells, 8 per zone, and one nodata column on which tests can see that
        // results are not written outside the zones.
        Add("zonegrid_soilmodel", [](int, int c) { return c <= 2 ? 1.0 : (c <= 4 ? 2.0 : ND); });
        Add("albedo", [](int, int) { return 0.2; });
        Add("landuse1", [](int, int) { return 1.0; });
        // At -5 degrees with the thresholds of SnowSection at 0 and a transition of 1 degree,
        // precipitation falls wholly as snow until a test sets another temperature.
        Add("temperature", [](int, int) { return -5.0; });
        Add("precipitation", [](int, int) { return 0.0; });
        Add("wind_speed", [](int, int) { return 2.0; });
        Add("vapor_pressure", [](int, int) { return 5.0; });
        Add("deposition_index", [](int, int) { return 0.0; });
        Add("cloudiness", [](int, int) { return 0.5; });
        Add("air_humidity", [](int, int) { return 0.8; });
        Add("AspectCorrectedGlobalRadiation", [](int, int) { return 0.0; });
        Add("snow_evaporation", [](int, int) { return 0.0; });
        Add("temperature_night", [](int, int) { return -8.0; });
    }

    // The module is destroyed before the base fixture takes down what it set up, while the store
    // and the grids still exist.
    void TearDown() override
    {
        module_.reset();
        ModuleTest::TearDown();
    }

    // Puts a new matrix into the first free store entry and fills it from a function of row and
    // column. Code that looks a grid up by name must run after this call. The store needs a free
    // entry left, as the search below stops only at one.
    template <class Fn>
    void Add(const std::string& label, Fn value)
    {
        int index = 1;
        while (store_[static_cast<std::size_t>(index)].InUse()) ++index;
        namedGrids_[label].Allocate(mh_, 4, 5);
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 5; ++c) namedGrids_[label][r][c] = value(r, c);
        store_[static_cast<std::size_t>(index)].shortName = label;
        store_[static_cast<std::size_t>(index)].fileName = label + ".asc";
        store_[static_cast<std::size_t>(index)].data = namedGrids_[label].get();
    }
    // Only the store entry is cleared. The matrix itself stays in namedGrids_ until the next
    // SetUp, and the freed entry can be taken again by the next grid.
    void Remove(const std::string& label)
    {
        for (auto& e : store_)
            if (e.shortName == label) e = GridStoreEntry{};
    }
    // Searches the store rather than namedGrids_, so it also returns grids that the module has
    // registered. An unknown name gives a null pointer, which some tests expect; a caller that
    // indexes the result needs the grid to be there.
    double** Grid(const std::string& label)
    {
        for (auto& e : store_)
            if (e.shortName == label) return e.data;
        return nullptr;
    }
    // Counts entries instead of just finding one, so a test can tell a grid that was reused (1)
    // from one registered a second time (2) or not at all (0).
    int CountOf(const std::string& label) const
    {
        int n = 0;
        for (const auto& e : store_)
            if (e.shortName == label) ++n;
        return n;
    }

    // Creates the module from `control`; returns the error code (0 when fine).
    int Make(const std::string& control)
    {
        // The unnamed stream is destroyed at the end of this statement, which writes and closes
        // the file before the constructor opens it.
        std::ofstream(setup_.controlFile) << control;
        int error = 0;
        try
        {
            // If the constructor throws, the assignment does not take place and module_ keeps what
            // it held before the call.
            module_ = std::make_unique<schneemodellklasse>(&error, setup_);
        }
        catch (const ModelError& e)
        {
            // Errors can come back through the pointer argument or as an exception; both end up in
            // the one return value that the tests compare.
            error = e.code;
        }
        return error;
    }

    // Declared before module_, so that on destruction, which runs in reverse order, the module
    // goes before the matrices it points to.
    std::map<std::string, OwnedMatrix> namedGrids_;
    std::unique_ptr<schneemodellklasse> module_;
};

// A flow control of 0 must end the reading at once: the method line holds words, so any attempt to
// read it as a number would show up as an error code.
TEST_F(SnowModuleTest, SwitchedOffModuleReadsNothingAndRegistersNothing)
{
    // the values after the header are not even valid
    ASSERT_EQ(Make("[snow_model]\n0 off\n60\nnot a method\n"), 0);
    EXPECT_FALSE(module_->IsActive());
    EXPECT_EQ(module_->GetSnowMethod(), 0);
    EXPECT_EQ(module_->GetSolidSnowStorage(), nullptr);
    EXPECT_EQ(CountOf("snowstorage_solid"), 0);
    // Both step calls are allowed on a switched-off module. They have to return without work,
    // since no grid was bound.
    module_->SnowStep(StepDate{1, 1, 1, 2005});
    module_->SnowStepFinish(StepDate{1, 1, 1, 2005});
}

// Reads the plain section of method 1 and checks values from its start, middle and end, so a line
// skipped or read twice in between shifts a later value and shows up here.
TEST_F(SnowModuleTest, TemperatureIndexMethodReadsItsSectionAndRegistersItsGrids)
{
    ASSERT_EQ(Make(SnowSection(1)), 0) << Screen();
    EXPECT_EQ(module_->GetSnowMethod(), 1);
    EXPECT_DOUBLE_EQ(module_->Parameters().transzone, 1.0);
    EXPECT_DOUBLE_EQ(module_->Parameters().CWH, 0.1);
    EXPECT_DOUBLE_EQ(module_->Parameters().C0, 2.0);
    EXPECT_DOUBLE_EQ(module_->MaxRadiationMeltFactor(), 3.0);
    EXPECT_DOUBLE_EQ(module_->MaxSnowAlbedo(), 0.9);
    EXPECT_EQ(module_->TotalStatistics().name.code, 2001);
    EXPECT_EQ(module_->ReadGridFlag(), 0);
    // defaults of the energy-balance block stand
    EXPECT_DOUBLE_EQ(module_->MaxDepositionSlope(), 55.0);
    EXPECT_DOUBLE_EQ(module_->Parameters().EnBalScaling, 1.0);
    EXPECT_NE(Screen().find("file snowmod, compiled at "), std::string::npos);

    // the state and output grids, in this order, in consecutive free entries
    const char* labels[] = {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total",
                            "days_snow",         "snow_age",           "snow_fraction",
                            "rain_fraction",     "snowcover_outflow",  "melt_from_snowcover"};
    // The first label may sit in any entry; from the second on, each must follow its predecessor
    // directly. A label that is not in the store leaves index at 0, which the comparison with
    // previous rejects before the entry is used.
    int previous = 0;
    for (const char* label : labels)
    {
        SCOPED_TRACE(label);
        int index = 0;
        for (int i = 1; i < kGridStoreSize; ++i)
            if (store_[static_cast<std::size_t>(i)].shortName == label) index = i;
        ASSERT_GT(index, previous);
        if (previous)
        {
            EXPECT_EQ(index, previous + 1);
        }
        previous = index;
        double** g = store_[static_cast<std::size_t>(index)].data;
        // Cell (2,1) lies in zone 1 and starts at 0, while (2,5) lies outside the zones and must
        // hold nodata from the start.
        EXPECT_EQ(g[2][1], 0.0);
        EXPECT_EQ(g[2][5], ND);
    }
    EXPECT_EQ(module_->GetSolidSnowStorage(), Grid("snowstorage_solid"));
    // The temperature and energy grids belong to the energy-balance methods, so method 1 must
    // leave them out of the store.
    EXPECT_EQ(CountOf("snowtemp"), 0);
    EXPECT_EQ(CountOf("EnergyBalance"), 0);
    // the total storage statistics have their file and header
    const std::string stat = torvi_test::ReadTextFile(dir_ + "total.txt");
    EXPECT_NE(stat.find("snow_storage_in_mm____submodel:snow_model"), std::string::npos);
}

// All six values differ from the defaults and from each other, so two values read in the wrong
// order are noticed. The number 0.7 is followed by a word, which the reader has to ignore.
TEST_F(SnowModuleTest, EnergyBalanceMethodReadsItsBlock)
{
    ASSERT_EQ(Make(SnowSection(5, 60, EnergyBlock("0\n2\n45\n0.5\n1.2\n0.8\n", "0.7 scaling\n"))), 0)
        << Screen();
    EXPECT_DOUBLE_EQ(module_->MaxDepositionSlope(), 0.0);  // 0 is accepted
    EXPECT_DOUBLE_EQ(module_->MaxDepositionFactor(), 2.0);
    EXPECT_DOUBLE_EQ(module_->MinSlideSlope(), 45.0);
    EXPECT_DOUBLE_EQ(module_->SlideMassFraction(), 0.5);
    EXPECT_DOUBLE_EQ(module_->Parameters().LWINcorr, 1.2);
    EXPECT_DOUBLE_EQ(module_->Parameters().LWOUTcorr, 0.8);
    EXPECT_DOUBLE_EQ(module_->Parameters().EnBalScaling, 0.7);
    EXPECT_EQ(module_->SnowTemperatureGridName().file, "snowtemp.asc");
    // pack temperatures start unknown, the energy balance at 0
    ASSERT_NE(Grid("snowtemp"), nullptr);
    EXPECT_EQ(Grid("snowtemp")[1][1], ND);
    EXPECT_EQ(Grid("surftemp")[1][1], ND);
    // The energy balance starts at 0 in the nodata column too, unlike the pack temperatures, which
    // start as nodata.
    EXPECT_EQ(Grid("EnergyBalance")[1][1], 0.0);
    EXPECT_EQ(Grid("EnergyBalance")[1][5], 0.0);
    // The warning about the optional scaling names this parameter, so its absence shows that the
    // line was accepted as given.
    EXPECT_EQ(Screen().find("EnBalScaling"), std::string::npos);
}

// The next section header stands where the scaling factor is expected. It is no number, so the
// module falls back to 1.0 and goes on with a warning instead of an error.
TEST_F(SnowModuleTest, MissingScalingLineWarnsAndKeepsOne)
{
    ASSERT_EQ(Make(SnowSection(11, 60, EnergyBlock("55\n1\n30\n0.01\n1\n1\n", "[next_section]\n"))), 0)
        << Screen();
    EXPECT_DOUBLE_EQ(module_->Parameters().EnBalScaling, 1.0);
    EXPECT_NE(Screen().find("Could not read the optional parameter EnBalScaling (double),\n"),
              std::string::npos);
    EXPECT_NE(Screen().find("Setting default values of 1.0"), std::string::npos);
}

// Each case spoils a single entry of an otherwise valid section. One code, 408, serves the slide
// fraction and both long-wave factors, so the expected piece of message is what tells these checks
// apart.
TEST_F(SnowModuleTest, SectionErrors)
{
    // The long-wave cases carry a slide fraction of exactly 1, which must pass for their own check
    // to be reached. The case without a value puts x in the seventh place after the header, where
    // CWH is due, and the last case cuts the section at the rain statistics and leaves out their
    // code.
    struct Case
    {
        const char* name;
        std::string control;
        int code;
        const char* message;
    } cases[] = {
        {"short pack temperature line", SnowSection(5, 60, "ab\n0\n"), 404,
         "cannot read additional parameters for snow model methods 5 to 11 from "},
        {"deposition slope above 90", SnowSection(5, 60, EnergyBlock("91\n1\n30\n0.01\n1\n1\n")), 405,
         "maxDepositionSlope not within parameter bounds of [0...90] Here: 91"},
        {"negative deposition slope", SnowSection(5, 60, EnergyBlock("-1\n1\n30\n0.01\n1\n1\n")), 405,
         "maxDepositionSlope not within"},
        {"deposition factor 0", SnowSection(5, 60, EnergyBlock("55\n0\n30\n0.01\n1\n1\n")), 406,
         "maxDepositionFactor not within parameter bounds of (0...inf). Here: 0"},
        {"slide slope 0", SnowSection(5, 60, EnergyBlock("55\n1\n0\n0.01\n1\n1\n")), 407,
         "minSlideSlope not within parameter bounds of [0...90]. Here: 0"},
        {"slide fraction 0", SnowSection(5, 60, EnergyBlock("55\n1\n30\n0\n1\n1\n")), 408,
         "slideMassFrac not within parameter bounds of (0...1.0]. Here: 0"},
        {"slide fraction above 1", SnowSection(5, 60, EnergyBlock("55\n1\n30\n1.5\n1\n1\n")), 408,
         "slideMassFrac not within"},
        {"incoming long wave 0", SnowSection(5, 60, EnergyBlock("55\n1\n30\n1\n0\n1\n")), 408,
         "incoming long wave radiation correction factor LWINcorr not within parameter bounds of "
         "(0...3.0]. Here: 0"},
        {"outgoing long wave 4", SnowSection(5, 60, EnergyBlock("55\n1\n30\n1\n1\n4\n")), 408,
         "outgoing long wave radiation correction factor LWOUTcorr not within parameter bounds of "
         "(0...3.0]. Here: 4"},
        {"value missing", "[snow_model]\n1\n60\n1\n1.0\n0.0\n0.0\nx\n", 17, "CWH for "},
        {"statistics code missing",
         SnowSection(1).substr(0, SnowSection(1).find("rain.txt 0")) + "rain.txt\n", 17,
         "Name of the rain statistics for "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Without this a message of an earlier case would still be on the captured screen and
        // could satisfy the search below.
        screen_.str("");
        EXPECT_EQ(Make(c.control), c.code);
        EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
        // The cases share one store without a new SetUp, so a grid left behind by any failed
        // construction would be counted here or in a later case.
        EXPECT_EQ(CountOf("snowstorage_solid"), 0);
    }
}

// Pairs a method and step length with one input that this combination needs. Code 33 is the same
// for all of them, so the grid's name is also looked for on the screen.
TEST_F(SnowModuleTest, MissingInputGridsStopWith33)
{
    struct Case
    {
        int method;
        int minutes;
        const char* missing;
    } cases[] = {
        {4, 60, "vapor_pressure"},
        {2, 60, "wind_speed"},
        {5, 60, "snow_evaporation"},
        {11, 60, "cloudiness"},
        {5, 60, "air_humidity"},
        {5, 60, "AspectCorrectedGlobalRadiation"},
        {10, 60, "deposition_index"},
        {1, 1440, "temperature_night"},
        {1, 60, "albedo"},
        {1, 60, "temperature"},
        {1, 60, "landuse1"},
        {1, 60, "zonegrid_soilmodel"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.missing);
        SCOPED_TRACE(c.method);
        // Needed for every case, because the previous one removed a grid and its failed
        // construction may have registered some of the module's own.
        SetUp();  // a fresh store
        Remove(c.missing);
        // Methods above 4 read the energy block before they can get as far as the grids; without
        // it they would stop with an error in the section instead of 33.
        const std::string tail = c.method > 4 ? EnergyBlock() : "";
        EXPECT_EQ(Make(SnowSection(c.method, c.minutes, tail)), 33);
        EXPECT_NE(Screen().find(c.missing), std::string::npos);
    }
}

// The reverse of the missing-grid cases: method 1 must start without these two inputs, and the
// accessors then give null pointers. Code that reads them has to ask for the method first.
TEST_F(SnowModuleTest, TemperatureIndexNeedsNeitherWindNorVapourPressure)
{
    Remove("vapor_pressure");
    Remove("wind_speed");
    ASSERT_EQ(Make(SnowSection(1)), 0) << Screen();
    EXPECT_EQ(module_->WindSpeedGrid(), nullptr);
    EXPECT_EQ(module_->VaporPressureGrid(), nullptr);
}

// Checks by pointer comparison which store grid the module has bound, since equal values in two
// grids would hide a wrong choice.
TEST_F(SnowModuleTest, AirTemperatureAlternativesAndNightTemperature)
{
    // "corr_temperature" comes first
    Add("corr_temperature", [](int, int) { return 3.0; });
    ASSERT_EQ(Make(SnowSection(1)), 0);
    EXPECT_EQ(module_->TemperatureGrid(), Grid("corr_temperature"));
    // at 60 minutes the air temperature serves the night
    EXPECT_EQ(module_->NightTemperatureGrid(), module_->TemperatureGrid());
    // A new store without the corrected temperature. At 1440 minutes the night temperature becomes
    // an input of its own and is no longer the air temperature grid.
    SetUp();
    ASSERT_EQ(Make(SnowSection(1, 1440)), 0);
    EXPECT_EQ(module_->NightTemperatureGrid(), Grid("temperature_night"));
}

// A rain threshold of -1 lies below the melt threshold of 0. The module raises T0R to T0, reports
// it and continues, so the return code stays 0.
TEST_F(SnowModuleTest, ContradictingThresholdsSetT0RToT0)
{
    std::string control = SnowSection(1);
    control.replace(control.find("0.0 T0R"), 7, "-1 T0R");
    ASSERT_EQ(Make(control), 0);
    EXPECT_DOUBLE_EQ(module_->Parameters().T0R, 0.0);
    EXPECT_DOUBLE_EQ(module_->Parameters().T0, 0.0);
    EXPECT_NE(
        Screen().find("   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow melt)  \n"),
        std::string::npos);
}

// The value 42 proves two things at once: the module binds the existing grid instead of
// registering a second one, and it does not reset its contents to the starting value of 0.
TEST_F(SnowModuleTest, StorageGridInTheStoreIsUsed)
{
    Add("snowstorage_solid", [](int, int) { return 42.0; });
    ASSERT_EQ(Make(SnowSection(1)), 0);
    EXPECT_EQ(CountOf("snowstorage_solid"), 1);
    EXPECT_EQ(module_->GetSolidSnowStorage(), Grid("snowstorage_solid"));
    EXPECT_EQ(module_->GetSolidSnowStorage()[1][1], 42.0);
}

// Flag 1 takes the starting state from files, flag 2 begins with fresh grids. The rows of the test
// file are alike, so an expected value depends on the column alone: column 2 holds 11 and column 4
// holds 13.
TEST_F(SnowModuleTest, ReadgridFlagReadsTheStorageGrids)
{
    const std::string header =
        "ncols 5\nnrows 4\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nnodata_value -9999\n";
    const std::string rows = "10 11 12 13 -9999\n10 11 12 13 -9999\n10 11 12 13 -9999\n10 11 12 13 -9999\n";
    // These are the file names that SnowSection gives to the five state grids; the names here and
    // there have to agree.
    for (const char* f : {"solid.asc", "liquid.asc", "total.asc", "snowdays.asc", "snowage.asc"})
        std::ofstream(dir_ + f) << header << rows;
    std::string control = SnowSection(1);
    control.replace(control.find("0 readgrid"), 10, "1 readgrid");
    ASSERT_EQ(Make(control), 0) << Screen();
    EXPECT_EQ(Grid("snowstorage_solid")[3][2], 11.0);
    EXPECT_EQ(Grid("snow_age")[4][4], 13.0);

    // flag 2: new grids, nothing read
    SetUp();
    // The files of the first part are still in the directory, so a 0 in the grid shows that flag 2
    // left them unread.
    control.replace(control.find("1 readgrid"), 10, "2 readgrid");
    ASSERT_EQ(Make(control), 0) << Screen();
    EXPECT_EQ(Grid("snowstorage_solid")[3][2], 0.0);
}

// The mere presence of this grid in the store makes the glacier section compulsory. Its absence
// gives 17, the same code as an incomplete snow section.
TEST_F(SnowModuleTest, GlacierGridWithoutItsSectionStopsWith17)
{
    Add("GlacierizedCells", [](int, int) { return 0.0; });
    EXPECT_EQ(Make(SnowSection(1)), 17);
}

// ---------------------------------------------------------------------------
// storage content file

TEST_F(SnowModuleTest, StorageSectionWithoutGlaciersHoldsZeros)
{
    // The expected text has a count line and then three lines for each of the two subbasins, in
    // the order ice, firn and snow. All values are 0 because no glacier storages exist.
    ASSERT_EQ(Make(SnowSection(1)), 0);
    // Without glaciers no runoff is written, so a row pointer of null is enough here. The link
    // itself must still be set, because no section is written without it.
    double* row[1] = {nullptr};
    module_->SetQg(SubbasinRunoffView(row, 0, 0, nullptr));
    // Flag 0 only makes the file name known. The file does not exist yet at this point, and
    // Release writes to it later.
    module_->ReadSnowStorage("store.txt", 0);
    torvi_test::WriteTextFile(dir_ + "store.txt", "[unsatzon_model]\n1\n");
    // Release adds its section behind the text that is already in the file; the section of the
    // other model must come through unchanged.
    module_->Release();
    EXPECT_EQ(torvi_test::ReadTextFile(dir_ + "store.txt"),
              "[unsatzon_model]\n1\n"
              "[snow_model]\n2 (number of subasins)\n"
              "1\t0(TG code and Qice_slr value)\n1\t0(TG code and Qfirn_slr value)\n"
              "1\t0(TG code and Qsnow_slr value)\n"
              "2\t0(TG code and Qice_slr value)\n2\t0(TG code and Qfirn_slr value)\n"
              "2\t0(TG code and Qsnow_slr value)\n\n");
}

// Four ways in which Release must write nothing: flag 2, flag 4, no file name, and no runoff link.
// The last two keep flag 1, so only the absent name or link can be the cause.
TEST_F(SnowModuleTest, StorageSectionNeedsANameAndTheRunoffLink)
{
    double* row[1] = {nullptr};
    struct Case
    {
        const char* name;
        int flag;
        bool link;
    } cases[] = {{"store.txt", 2, true}, {"store.txt", 4, true}, {nullptr, 1, true}, {"store.txt", 1, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.flag);
        SetUp();
        // The directory is shared by the cases and SetUp leaves its files alone, so a file from an
        // earlier case must not be taken for output of this one.
        std::remove((dir_ + "store.txt").c_str());
        ASSERT_EQ(Make(SnowSection(1)), 0);
        if (c.link) module_->SetQg(SubbasinRunoffView(row, 0, 0, nullptr));
        module_->ReadSnowStorage(c.name, c.flag);
        module_->Release();
        EXPECT_FALSE(torvi_test::FileExists(dir_ + "store.txt"));
    }
}

// The folder does not exist, so opening fails. This is reported on the screen only: Release
// returns normally and the test ends without an exception.
TEST_F(SnowModuleTest, StorageFileThatCannotBeWrittenIsReported)
{
    ASSERT_EQ(Make(SnowSection(1)), 0);
    double* row[1] = {nullptr};
    module_->SetQg(SubbasinRunoffView(row, 0, 0, nullptr));
    module_->ReadSnowStorage("no_such_dir/store.txt", 0);
    module_->Release();
    EXPECT_NE(Screen().find("snow model cannot open storage content file " + dir_ + "no_such_dir/store.txt"),
              std::string::npos);
}

namespace
{
// Builds storage text whose values name their own place: the whole part is the subbasin, and .25,
// .5 and .75 stand for ice, firn and snow. So 2.25 can only be the ice storage of subbasin 2.
// Callers cut out the part they need by searching for its beginning.
std::string StorageText(int n)
{
    std::ostringstream s;
    s << "[unsatzon_model]\nsnow_model is mentioned here only later\n";
    s << "[snow_model]\n" << n << " (number of subasins)\n";
    for (int i = 1; i <= n; ++i)
        s << i << "\t" << i + 0.25 << "(TG code and Qice_slr value)\n"
          << i << "\t" << i + 0.5 << "(TG code and Qfirn_slr value)\n"
          << i << "\t" << i + 0.75 << "(TG code and Qsnow_slr value)\n";
    return s.str();
}
}  // namespace

TEST_F(SnowModuleTest, GlacierRunoffStoragesAreReadBack)
{
    ASSERT_EQ(Make(SnowSection(1)), 0);
    // The size is 3 for two subbasins because the storages are indexed from 1 and element 0 is
    // spare. They start at 0, so the expected values can only come from the file.
    module_->SetGlacierRunoffStorages(3, 0.0);
    // the first line that mentions the section name counts
    torvi_test::WriteTextFile(dir_ + "store.txt",
                              "[unsatzon_model]\n1\n[snow_model]\n2 (number of subasins)\n" +
                                  StorageText(2).substr(StorageText(2).find("1\t")));
    module_->ReadSnowStorage("store.txt", 1);
    EXPECT_DOUBLE_EQ(module_->Glacier().IceStorages()[2], 2.25);
    EXPECT_DOUBLE_EQ(module_->Glacier().FirnStorages()[1], 1.5);
    EXPECT_DOUBLE_EQ(module_->Glacier().SnowStorages()[2], 2.75);
}

// The model has two subbasins and the file lists three. The values cannot be assigned then, so
// reading stops with 71, and the message gives both counts and the file name.
TEST_F(SnowModuleTest, StorageOfAnotherSubbasinCountStopsWith71)
{
    ASSERT_EQ(Make(SnowSection(1)), 0);
    module_->SetGlacierRunoffStorages(3, 0.0);
    torvi_test::WriteTextFile(dir_ + "store.txt",
                              "[snow_model]\n" + StorageText(3).substr(StorageText(3).find("3 (")));
    EXPECT_EQ(CodeOf([&] { module_->ReadSnowStorage("store.txt", 1); }), 71);
    EXPECT_NE(
        Screen().find(
            "(snow model) error in storage file content reading number of subbasins:\n"
            "value in actual control is:   2\nbut value in storage file is: 3\nin storage content file " +
            dir_ + "store.txt\nTorvi throws..."),
        std::string::npos)
        << Screen();
}

// Both an absent file and a file without the section leave the storages as they were. They are set
// to 7 beforehand, so a silent reset to 0 would be noticed at the end.
TEST_F(SnowModuleTest, MissingStorageFileOrSectionMeansAColdStart)
{
    ASSERT_EQ(Make(SnowSection(1)), 0);
    module_->SetGlacierRunoffStorages(3, 7.0);
    module_->ReadSnowStorage("absent.txt", 1);
    EXPECT_NE(
        Screen().find("in snow/glacier model: error opening storage content file " + dir_ + "absent.txt"),
        std::string::npos);
    EXPECT_NE(Screen().find("glacier model will be run with cold start initialization values"),
              std::string::npos);
    torvi_test::WriteTextFile(dir_ + "other.txt", "[unsatzon_model]\n1\n");
    module_->ReadSnowStorage("other.txt", 1);
    EXPECT_NE(Screen().find("[snow_model] not found in storage content file " + dir_ + "other.txt"),
              std::string::npos);
    EXPECT_DOUBLE_EQ(module_->Glacier().IceStorages()[1], 7.0);
}

// Each call reads the next number of the file and compares it with its argument, so the calls must
// follow the order of the numbers. 100.0005 against 100 passes and 0 against 0 passes, while 5
// against 0 and 100.01 against 100 stop with 71.
TEST_F(SnowModuleTest, CheckStorageValueToleratesRoundingOnly)
{
    ASSERT_EQ(Make(SnowSection(1)), 0);
    torvi_test::WriteTextFile(dir_ + "values.txt", "100.0005 0 5 100.01\n");
    FilePtr f(std::fopen((dir_ + "values.txt").c_str(), "r"));
    module_->CheckStorageValue(f.get(), 100.0, "a");
    module_->CheckStorageValue(f.get(), 0.0, "b");
    EXPECT_EQ(CodeOf([&] { module_->CheckStorageValue(f.get(), 0.0, "c"); }), 71);
    EXPECT_EQ(CodeOf([&] { module_->CheckStorageValue(f.get(), 100.0, "d"); }), 71);
}

// ---------------------------------------------------------------------------
// runs

namespace
{
// Hourly weather of a winter and spring at the cell: cold spells, snow,
// thaws with rain.
double Temperature(int step, int r, int c)
{
    // The trend starts at -5 degrees and reaches 0 near step 357, as 0.014 * 357 is about 5. The
    // sine adds a swing of 4 degrees with a period of about 24 steps, and rows get colder while
    // columns get slightly warmer, so no two neighbouring cells behave alike.
    return -5.0 + 0.014 * step + 4.0 * std::sin(step * 0.26) - 0.3 * r + 0.1 * c;
}
// The integer division makes blocks of 7 steps, of which every third is wet: steps 0 to 6, 21 to
// 27 and so on. Cell (1,1) receives 0.95 mm in each wet step.
double Precipitation(int step, int r, int c) { return (step / 7) % 3 == 0 ? 0.8 + 0.1 * r + 0.05 * c : 0.0; }
}  // namespace

// Runs of many steps use two threads: on a crowded machine every parallel
// region with many threads costs far more than the cells of the small grid.
class SnowRunTest : public SnowModuleTest
{
protected:
    void SetUp() override
    {
        SnowModuleTest::SetUp();
        // Zero means not saved yet. Tests call SetUp again after changing the thread count, and
        // saving each time would keep their value instead of the one found at the beginning.
        if (!savedThreads_) savedThreads_ = omp_get_max_threads();
        omp_set_num_threads(2);
    }
    void TearDown() override
    {
        // The thread count holds beyond this test, so it is put back for the tests that follow in
        // the same process.
        omp_set_num_threads(savedThreads_);
        SnowModuleTest::TearDown();
    }
    int savedThreads_ = 0;

    // in, out and vapour are sums over the 16 computed cells and all steps, whereas peak is the
    // largest mean storage per cell. The sums therefore compare with Storage(), and peak with a
    // depth in mm on one cell.
    struct Totals
    {
        double in = 0, out = 0, vapour = 0, peak = 0;
    };

    // Runs `steps` hourly steps; sums per computed cell.
    Totals Run(int steps, std::vector<double>* finalSolid = nullptr) { return RunFrom(0, steps, finalSolid); }

    // Runs steps first .. last - 1 of the weather.
    Totals RunFrom(int first, int last, std::vector<double>* finalSolid = nullptr)
    {
        Totals t;
        double** P = Grid("precipitation");
        double** T = Grid("temperature");
        double** E = Grid("snow_evaporation");
        double** G = Grid("AspectCorrectedGlobalRadiation");
        // The choice is made once per module and later calls change nothing, so RunFrom may be
        // called repeatedly on the same module.
        module_->SelectWaterInput(false);
        for (int s = first; s < last; ++s)
        {
            for (int r = 1; r <= 4; ++r)
                for (int c = 1; c <= 5; ++c)
                {
                    P[r][c] = Precipitation(s, r, c);
                    T[r][c] = Temperature(s, r, c);
                    // The energy-balance methods write their vapour into this grid during the
                    // step. It is cleared before each step and read afterwards, so the total takes
                    // in each step's vapour just once.
                    E[r][c] = 0.0;
                    // Half a sine wave between hours 6 and 18 with its peak of 300 at hour 12. The
                    // maximum with 0 cuts off the negative half, so the nights get no radiation.
                    G[r][c] = 300.0 * std::max(0.0, std::sin((s % 24 - 6) * 3.14159 / 12));
                }
            const int hourOfDay = s % 24 + 1;
            const int dayOfYear = s / 24;
            // The date is built from months of 28 days, so every day number is valid in every
            // month. Step 700, for example, is hour 5 of 2 February: 700 % 24 + 1 = 5, and day 29
            // counted from 0 gives 29 % 28 + 1 = 2 in month 29 / 28 + 1 = 2.
            module_->SnowStep(StepDate{hourOfDay, dayOfYear % 28 + 1, dayOfYear / 28 % 12 + 1, 2005});
            module_->SnowStepFinish(StepDate{hourOfDay, dayOfYear % 28 + 1, dayOfYear / 28 % 12 + 1, 2005});
            double storage = 0;
            // Column 5 is left out here because its nodata values would spoil the sums.
            for (int r = 1; r <= 4; ++r)
                for (int c = 1; c <= 4; ++c)
                {
                    // The input is taken from the module's own split into snow and rain after the
                    // step, not from the precipitation grid. The balance then tests what the pack
                    // did with the water it was given.
                    t.in += Grid("snow_fraction")[r][c] + Grid("rain_fraction")[r][c];
                    t.out += Grid("snowcover_outflow")[r][c];
                    t.vapour += E[r][c];
                    storage += Grid("snow_storage_total")[r][c];
                    EXPECT_NEAR(Grid("snow_storage_total")[r][c],
                                Grid("snowstorage_solid")[r][c] + Grid("snowstorage_liquid")[r][c], 1e-9);
                }
            t.peak = std::max(t.peak, storage / 16);
        }
        // All five columns are appended, the nodata one included. The vector is not cleared first,
        // so the caller hands over an empty one.
        if (finalSolid)
            for (int r = 1; r <= 4; ++r)
                for (int c = 1; c <= 5; ++c) finalSolid->push_back(Grid("snowstorage_solid")[r][c]);
        return t;
    }

    // Sums solid and liquid water over the same 16 cells as RunFrom. It is a sum and not a mean,
    // which lets it enter the balance with the totals directly.
    double Storage()
    {
        double s = 0;
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 4; ++c)
                s += Grid("snowstorage_solid")[r][c] + Grid("snowstorage_liquid")[r][c];
        return s;
    }
};

// The run starts with empty grids, so whatever came in and did not leave must equal the storage at
// the end. The bounds on peak and outflow make sure that a pack was really built and melted, since
// a run without snow would also balance.
TEST_F(SnowRunTest, BalanceOfAWinterByTheTemperatureIndex)
{
    ASSERT_EQ(Make(SnowSection(1)), 0) << Screen();
    const Totals t = Run(720);
    const double storage = Storage();
    EXPECT_NEAR(t.in - t.out - t.vapour - storage, 0.0, 1e-9 * t.in);
    // the pack builds and melts, and the cells outside the zones stay nodata
    EXPECT_GT(t.peak, 10.0);
    EXPECT_GT(t.out, 0.3 * t.in);
    EXPECT_EQ(Grid("snowstorage_solid")[1][5], ND);
    EXPECT_EQ(Grid("snowcover_outflow")[1][5], ND);
}

// The vapour is a real loss here, since the energy-balance method fills the evaporation grid in
// its steps. The permitted error is ten times that of the temperature index and is again taken
// relative to the input.
TEST_F(SnowRunTest, BalanceOfAWinterByTheEnergyBalance)
{
    ASSERT_EQ(Make(SnowSection(5, 60, EnergyBlock())), 0) << Screen();
    const Totals t = Run(720);
    const double storage = Storage();
    EXPECT_NEAR(t.in - t.out - t.vapour - storage, 0.0, 1e-8 * t.in);
    EXPECT_GT(t.peak, 5.0);
    EXPECT_GT(t.out, 0.1 * t.in);
}

// Mass that slides out of one cell lands in another, so the slides cancel in the sum over all
// cells and the plain balance still holds. Rows 2 to 4 have slopes of 31 degrees and more, above
// the slide limit of 30, so there is snow that can move.
TEST_F(SnowRunTest, BalanceWithSnowSlides)
{
    for (int k = 1; k <= 4; ++k)
        Add("slidefraction" + std::to_string(k), [k](int r, int) { return k == 4 ? 1.0 : 0.1 * r; });
    Add("slope_angle", [](int r, int c) { return 20.0 + 5 * r + c; });
    ASSERT_EQ(Make(SnowSection(8, 60, EnergyBlock("40\n1\n30\n0.05\n1\n1\n"))), 0) << Screen();
    // deposition limits from the slope, the slide order from the elevation
    EXPECT_DOUBLE_EQ(Grid("max_deposition")[1][1], 1.0 - 26.0 / 40.0);
    EXPECT_DOUBLE_EQ(Grid("max_deposition")[4][4], 0.0);
    EXPECT_EQ(Grid("max_deposition")[4][5], ND);
    // The two order grids list the cells by elevation: the first place holds (1,1) with 511, the
    // second holds (1,2) with 512. Row and column of a cell are stored at the same place of the
    // two grids.
    EXPECT_EQ(Grid("elev_order_row")[1][1], 1.0);
    EXPECT_EQ(Grid("elev_order_col")[1][2], 2.0);
    const Totals t = Run(720);
    EXPECT_NEAR(t.in - t.out - t.vapour - Storage(), 0.0, 1e-9 * t.in);
    EXPECT_GT(t.peak, 10.0);
    EXPECT_EQ(Grid("input_mass")[1][5], ND);
}

// Follows one cell through fresh snow and ageing. Each hourly step adds 1/24 to the days with
// snow, and 24 dry steps give an age of one day.
TEST_F(SnowRunTest, AlbedoFollowsTheSnowCover)
{
    ASSERT_EQ(Make(SnowSection(1)), 0);
    double** P = Grid("precipitation");
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c) P[r][c] = 10.0;
    module_->SnowStep(StepDate{1, 10, 1, 2005});
    // fresh snow of 10 mm at -5 degrees: age 0, the fresh-snow albedo
    EXPECT_DOUBLE_EQ(Grid("snow_age")[1][1], 0.0);
    EXPECT_DOUBLE_EQ(Grid("albedo")[1][1], 0.9);
    EXPECT_DOUBLE_EQ(Grid("days_snow")[1][1], 1.0 / 24);
    EXPECT_DOUBLE_EQ(Grid("snow_fraction")[1][1], 10.0);
    EXPECT_DOUBLE_EQ(Grid("snowstorage_solid")[1][1], 10.0);
    // a day without new snow ages the pack
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c) P[r][c] = 0.0;
    for (int h = 2; h <= 25; ++h) module_->SnowStep(StepDate{h, 10, 1, 2005});
    EXPECT_NEAR(Grid("snow_age")[1][1], 1.0, 1e-12);
    // The albedo falls from its maximum of 0.9 towards its minimum of 0.4. The factor 0.5 is the
    // span between them, so after one day the expected value is about 0.843.
    EXPECT_NEAR(Grid("albedo")[1][1], 0.4 + 0.5 * std::exp(-0.12), 1e-12);
}

// The comparison is exact, without a tolerance, so even a different order of summation between
// threads would show. It covers the nodata column as well.
TEST_F(SnowRunTest, ResultsDoNotDependOnTheThreadCount)
{
    std::vector<std::vector<double>> results;
    for (int threads : {1, 3})
    {
        SetUp();
        // Set after SetUp, which itself sets two threads and would otherwise undo the choice.
        omp_set_num_threads(threads);
        ASSERT_EQ(Make(SnowSection(5, 60, EnergyBlock())), 0);
        std::vector<double> solid;
        Run(120, &solid);
        results.push_back(solid);
        module_.reset();
    }
    EXPECT_EQ(results[0], results[1]);
}

// Only one cell per unit is computed, (1,1) for unit 1 and (2,3) for unit 2, and its results go to
// the unit's other cells. The units and the spin-up mode have to be in the setup before Make, as
// the constructor receives them there.
TEST_F(SnowRunTest, HydrologicResponseUnitsComputeTheirMasterCellAndCopyIt)
{
    SpinUpTable units;
    units.units.push_back(HydrologicResponseUnit{1, "a", 1, 1, false});
    units.units.push_back(HydrologicResponseUnit{2, "b", 2, 3, false});
    setup_.spinUpMode = 1;
    setup_.spinUpTable = &units;
    Add("HydrologicResponseUnits", [](int, int c) { return c <= 2 ? 1.0 : 2.0; });
    Add("MasterHydrologicResponseUnits",
        [](int r, int c) { return (r == 1 && c == 1) || (r == 2 && c == 3) ? 1.0 : ND; });
    ASSERT_EQ(Make(SnowSection(1)), 0) << Screen();
    double** P = Grid("precipitation");
    // Every cell gets a different amount, so a copy can be told from a cell's own result. Cell
    // (3,2) would collect 11 mm by itself but must hold the 4 mm of its master (1,1); cell (4,4)
    // would collect 16 and must hold 9.
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c) P[r][c] = 3.0 * r + c;
    module_->SelectWaterInput(false);
    // the master cells take their snow, and the unit's other cells hold it
    // already when interception and the soil take the snow's outflow
    module_->SnowStep(StepDate{1, 5, 1, 2005});
    EXPECT_DOUBLE_EQ(Grid("snowstorage_solid")[1][1], 4.0);
    EXPECT_DOUBLE_EQ(Grid("snowstorage_solid")[2][3], 9.0);
    EXPECT_DOUBLE_EQ(Grid("snowstorage_solid")[3][2], 4.0);
    module_->SnowStepFinish(StepDate{1, 5, 1, 2005});
    EXPECT_DOUBLE_EQ(Grid("snowstorage_solid")[3][2], 4.0);
    EXPECT_DOUBLE_EQ(Grid("snow_storage_total")[4][4], 9.0);
    EXPECT_DOUBLE_EQ(Grid("snow_fraction")[1][2], 4.0);
    EXPECT_EQ(Grid("snowstorage_solid")[1][5], ND);

    // a unit number outside the list
    Grid("HydrologicResponseUnits")[4][1] = 5;
    // The copying has to look up the unit of every cell. A number without an entry in the list
    // stops the run with 103, and the message names row and column.
    EXPECT_EQ(CodeOf([&] { module_->SnowStepFinish(StepDate{2, 5, 1, 2005}); }), 103);
    EXPECT_NE(Screen().find("hydrologic response unit 5 of row 4, column 1 is not in the list of units"),
              std::string::npos);
}

// The state written after step 250 has to be complete: anything the model remembers outside the
// five grids would make the second half differ from the run of 400 steps.
TEST_F(SnowRunTest, WarmStartFromTheStateGridsEqualsTheContinuousRun)
{
    std::vector<double> continuous, warm;
    ASSERT_EQ(Make(SnowSection(1)), 0);
    Run(400, &continuous);

    SetUp();
    ASSERT_EQ(Make(SnowSection(1)), 0);
    Run(250);
    // the end of the first run: the state grids as binary files
    const std::pair<const char*, const char*> states[] = {{"snowstorage_solid", "solid.asc"},
                                                          {"snowstorage_liquid", "liquid.asc"},
                                                          {"snow_storage_total", "total.asc"},
                                                          {"days_snow", "snowdays.asc"},
                                                          {"snow_age", "snowage.asc"}};
    // Written in binary, so the values keep their full precision; rounded text would not meet the
    // tolerance of 1e-9 at the end. The file names are those the control text gives for reading.
    for (const auto& s : states) module_->WriteGrid(s.second, Grid(s.first), false, true);

    SetUp();
    std::string control = SnowSection(1);
    control.replace(control.find("0 readgrid"), 10, "1 readgrid");
    ASSERT_EQ(Make(control), 0) << Screen();
    // Continues at step 250 and not at 0, because weather and date are computed from the step
    // number.
    RunFrom(250, 400, &warm);
    ASSERT_EQ(warm.size(), continuous.size());
    for (std::size_t i = 0; i < warm.size(); ++i) EXPECT_NEAR(warm[i], continuous[i], 1e-9) << i;
}

// The soil model's layered snow: three levels, stacks registered in the store.
class LayeredSnowRunTest : public SnowRunTest
{
protected:
    void SetUp() override
    {
        // The base SetUp empties the store, so it has to run before the stacks are entered.
        SnowRunTest::SetUp();
        properties_[1].layer_count = 3;
        properties_[1].thickness = {0, 0.1, 0.1, 0.1};
        properties_[1].DryDensity = {0, 100, 200, 300};
        for (const char* label :
             {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "SnowLayerThickness", "SnowDensity"})
        {
            // Rows and columns count from 1 and the levels run from 0 to 3. Level 0 is no layer:
            // in the water stacks it holds the value for the whole pack, and levels 1 to 3 go from
            // top to bottom.
            double*** s = mh_.matrix3d(1, 4, 1, 5, 3, 0);
            // An empty layer is marked by nodata in thickness and density but by 0 in the two
            // water stacks. Level 0 starts at 0 in all four.
            const bool empty =
                std::string(label) == "SnowLayerThickness" || std::string(label) == "SnowDensity";
            for (int r = 1; r <= 4; ++r)
                for (int c = 1; c <= 5; ++c)
                    for (int k = 0; k <= 3; ++k) s[r][c][k] = empty && k > 0 ? ND : 0.0;
            // Kept for release in TearDown. A test that calls SetUp again gets new stacks, while
            // the earlier ones stay allocated here until the end of the test.
            stacks_.push_back(s);
            int index = 1;
            while (store_[static_cast<std::size_t>(index)].InUse()) ++index;
            store_[static_cast<std::size_t>(index)].shortName = label;
            // The stack goes into levelData and not into data, so tests reach it with Stack() and
            // not with Grid().
            store_[static_cast<std::size_t>(index)].levelData = s;
            store_[static_cast<std::size_t>(index)].levels = 3;
        }
        // The index of the uppermost filled level. With three levels, 4 lies one below the bottom
        // and means an empty pack; the first snow makes it 3.
        Add("upperIndexSnow", [](int, int) { return 4.0; });
    }
    void TearDown() override
    {
        // The base TearDown destroys the module first, so nothing uses the stacks any more when
        // they are freed.
        SnowRunTest::TearDown();
        for (double*** s : stacks_) mh_.Free3DMatrix(s, 1, 4);
        stacks_.clear();
    }
    double*** Stack(const std::string& label)
    {
        for (auto& e : store_)
            if (e.shortName == label) return e.levelData;
        return nullptr;
    }

    // Only element 1 is filled in; the entries are addressed from 1.
    soil_entry properties_[2];
    std::vector<double***> stacks_;
};

// Drives the layered pack through 500 hours of the common weather. The date keeps the same day
// throughout, since the weather depends on the step number alone.
TEST_F(LayeredSnowRunTest, LayeredPackFollowsTheSolidStorage)
{
    ASSERT_EQ(Make(SnowSection(1)), 0) << Screen();
    module_->LinkLayeredSnow(true, properties_, -1.0);
    double** P = Grid("precipitation");
    double** T = Grid("temperature");
    module_->SelectWaterInput(false);
    double melt = 0;
    for (int s = 0; s < 500; ++s)
    {
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 5; ++c)
            {
                P[r][c] = Precipitation(s, r, c);
                T[r][c] = Temperature(s, r, c);
            }
        module_->SnowStep(StepDate{s % 24 + 1, 10, 1, 2005});
        module_->SnowStepFinish(StepDate{s % 24 + 1, 10, 1, 2005});
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 4; ++c)
            {
                // Level 0 of the solid stack must follow the solid storage grid after every step,
                // for falling, melting and refreezing snow. It is a hard assertion, because after
                // the first difference each later step would fail too.
                ASSERT_NEAR(Stack("SnowWaterEquivalentSolid")[r][c][0], Grid("snowstorage_solid")[r][c], 1e-9)
                    << s << " " << r << " " << c;
                ASSERT_GE(Stack("SnowWaterEquivalentLiquid")[r][c][0], 0.0);
                // Level 0 of the liquid stack is the melt handed over in this step, not a store
                // that grows, which is why it is added up step by step.
                melt += Stack("SnowWaterEquivalentLiquid")[r][c][0];
            }
    }
    EXPECT_GT(melt, 1.0);
    EXPECT_LT(Grid("upperIndexSnow")[1][1], 5.0);
}

// The entry is renamed, so the stack still exists but cannot be found by name. With the layered
// snow switched off the same store must do, as no name is looked up.
TEST_F(LayeredSnowRunTest, MissingStackStopsWith33)
{
    ASSERT_EQ(Make(SnowSection(1)), 0);
    for (auto& e : store_)
        if (e.shortName == "SnowDensity") e.shortName = "renamed";
    EXPECT_EQ(CodeOf([&] { module_->LinkLayeredSnow(true, properties_, 0.0); }), 33);
    // switched off, nothing is looked up
    module_->LinkLayeredSnow(false, properties_, 0.0);
    EXPECT_FALSE(module_->GetLayeredSnowFlag());
}

// Four cells whose pack has solid water in level 1 above an empty level 2.
void MakeInconsistentPacks(LayeredSnowRunTest& t, double*** solid)
{
    (void)t;
    // Only the solid water of level 1 is set. Level 0, the thicknesses and the upper index still
    // describe an empty pack, which is the contradiction that the dump mode has to notice.
    for (int c = 1; c <= 4; ++c) solid[2][c][1] = 5.0;
}

TEST_F(LayeredSnowRunTest, DumpModeWritesAtMostTheMaximumOfDumpFiles)
{
    // The dump files go to the current directory, so the test moves into its own folder, where it
    // then looks for them.
    torvi_test::WorkingDirectory cwd(dir_);
    ASSERT_EQ(Make(SnowSection(1)), 0);
    module_->LinkLayeredSnow(true, properties_, 0.0);
    DumpOptions options;
    options.dumpMode = true;
    options.maxDumpFiles = 2;
    module_->SetDumpOptions(options);
    MakeInconsistentPacks(*this, Stack("SnowWaterEquivalentSolid"));
    module_->SelectWaterInput(false);
    module_->SnowStep(StepDate{6, 5, 1, 1999});
    // The counter goes up for every inconsistent cell, four here, even though the limit lets only
    // two files be written.
    EXPECT_EQ(module_->DumpCount(), 4);
    int files = 0;
    // Two threads share the cells, so it is not fixed which two of them get a file. The test
    // therefore counts the files. Each name carries row, column and the date as year, month, day
    // and hour: 1999010506 is hour 6 on 5 January 1999.
    for (int c = 1; c <= 4; ++c)
        if (torvi_test::FileExists(dir_ + "MPI_0_swes(1)_dump_row_2_col_" + std::to_string(c) +
                                   "_1999010506.dmp"))
            ++files;
    EXPECT_EQ(files, 2);
    EXPECT_EQ(torvi_test::CountOf(Screen(), "with maxDumpFiles=2 active! --------\n\n 2 has now be written."),
              1u)
        << Screen();
    // the file: four stacks of 4 levels, the upper index, ..., 4 integers of the date
    const std::string dump =
        torvi_test::ReadTextFile(dir_ + "MPI_0_swes(1)_dump_row_2_col_1_1999010506.dmp").size() > 0
            ? torvi_test::ReadTextFile(dir_ + "MPI_0_swes(1)_dump_row_2_col_1_1999010506.dmp")
            : torvi_test::ReadTextFile(dir_ + "MPI_0_swes(1)_dump_row_2_col_3_1999010506.dmp");
    // The doubles are 4 stacks of 4 levels plus 1 + 6 + 1 + 2 single values, 26 in all or 208
    // bytes. The four integers of the date add 16, so the file has 224 bytes. A field added to the
    // dump changes this sum.
    EXPECT_EQ(dump.size(), (4 * 4 + 1 + 6 + 1 + 2) * 8u + 4 * 4u);
}

// The dump is written first and the run then stops with 199. The error has to reach the caller of
// SnowStep, although the cells are computed by several threads.
TEST_F(LayeredSnowRunTest, CloseAfterDumpStopsWith199)
{
    torvi_test::WorkingDirectory cwd(dir_);
    ASSERT_EQ(Make(SnowSection(1)), 0);
    module_->LinkLayeredSnow(true, properties_, 0.0);
    DumpOptions options;
    options.dumpMode = true;
    options.closeAfterDump = true;
    module_->SetDumpOptions(options);
    MakeInconsistentPacks(*this, Stack("SnowWaterEquivalentSolid"));
    module_->SelectWaterInput(false);
    EXPECT_EQ(CodeOf([&] { module_->SnowStep(StepDate{6, 5, 1, 1999}); }), 199);
    EXPECT_NE(Screen().find(" a dumpfile has been written and Torvi aborts now.\n"), std::string::npos);
}

// Empty packs are consistent, so an active dump mode alone must neither count nor write anything.
TEST_F(LayeredSnowRunTest, ConsistentPacksWriteNoDumpFile)
{
    ASSERT_EQ(Make(SnowSection(1)), 0);
    module_->LinkLayeredSnow(true, properties_, 0.0);
    DumpOptions options;
    options.dumpMode = true;
    module_->SetDumpOptions(options);
    module_->SelectWaterInput(false);
    module_->SnowStep(StepDate{6, 5, 1, 1999});
    EXPECT_EQ(module_->DumpCount(), 0);
}

// Calls ReadLakeModel three times on one module while the store gains a grid before each further
// call. Without a lake grid the lakes are switched off with a message; with lakes but no ponding
// grid the run stops with 28; with both the flow control stays 1.
TEST_F(SnowModuleTest, LakeModelNeedsLakeAndPondingGrids)
{
    ASSERT_EQ(Make(SnowSection(1) + "[lake_model]\n1 flow control\n"), 0);
    module_->ReadLakeModel("[lake_model]");
    EXPECT_NE(
        Screen().find("no LAKE-grid was found in snow_model\nLake modelling is switched off for snow_model."),
        std::string::npos);
    // The section asks for 1, but without a lake grid the module sets the control back to 0
    // itself.
    EXPECT_EQ(module_->LakeFlowControl(), 0);

    Add("lake_codes", [](int, int c) { return c == 1 ? 3.0 : 0.0; });
    EXPECT_EQ(CodeOf([&] { module_->ReadLakeModel("[lake_model]"); }), 28);
    EXPECT_NE(Screen().find("LAKE-grid was found, but no POND-Grid."), std::string::npos);

    // with a ponding storage, a lake cell with water takes no snow
    Add("ponding_storage_top", [](int, int) { return 1.0; });
    module_->ReadLakeModel("[lake_model]");
    EXPECT_EQ(module_->LakeFlowControl(), 1);
    double** P = Grid("precipitation");
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c) P[r][c] = 4.0;
    module_->SelectWaterInput(false);
    module_->SnowStep(StepDate{1, 5, 1, 2005});
    // Cell (1,1) is a lake with 1 mm of ponded water. Its 4 mm count as rain in spite of -5
    // degrees, so no pack can form on open water. Cell (1,2) has the same ponding but lake code 0,
    // and there the 4 mm fall as snow.
    EXPECT_DOUBLE_EQ(Grid("snow_fraction")[1][1], 0.0);
    EXPECT_DOUBLE_EQ(Grid("rain_fraction")[1][1], 4.0);
    EXPECT_DOUBLE_EQ(Grid("snow_fraction")[1][2], 4.0);
}

// With true, interception comes first and the snow takes its throughfall; with false it takes the
// precipitation directly. The first call decides, so a later call with the other value must not
// change the grid.
TEST_F(SnowModuleTest, WaterInputFollowsTheOrderOfInterceptionAndSnow)
{
    Add("throughfall0", [](int, int) { return 0.0; });
    ASSERT_EQ(Make(SnowSection(1)), 0);
    module_->SelectWaterInput(true);
    EXPECT_EQ(module_->WaterInputGrid(), Grid("throughfall0"));
    // chosen once
    module_->SelectWaterInput(false);
    EXPECT_EQ(module_->WaterInputGrid(), Grid("throughfall0"));
    SetUp();
    Remove("precipitation");
    // The constructor does not ask for the precipitation grid. Its absence is noticed only when
    // the water input is chosen, and then gives 33.
    ASSERT_EQ(Make(SnowSection(1)), 0);
    EXPECT_EQ(CodeOf([&] { module_->SelectWaterInput(false); }), 33);
}

// ---------------------------------------------------------------------------
// glaciers and permafrost

// "[ice_firn]" of a glacier method; the dynamic methods read their block.
std::string GlacierSection(int method, const std::string& dynamicTail = "1000 0.25 new glaciers\n")
{
    // Like SnowSection this is text in fixed order, and tests edit it by searching for pieces such
    // as "3 500 0.1", "30 9 evaluation day" or "qfirn.txt 0". Keep those pieces when lines are
    // added.
    std::ostringstream s;
    s << "[ice_firn]\n"
      << method << " glacier method\n"
      << "6.0 DDFice\n4.0 DDFfirn\n3.0 DDFsnow\n2.0 MF\n0.01 Aice_min\n0.02 Aice_max\n0.005 Asnow_min\n"
      << "0.01 Asnow_max\n5 kice_els\n20 kfirn_els\n2 ksnow_els\n0.5 Qice\n0.25 Qfirn\n0.125 Qsnow\n"
      << "firnmelt.asc\n0\nqfirn.txt 0\nicemelt.asc\n0\nqice.txt 0\nglac.txt 2001 total glacier melt\n";
    // Only the dynamic methods, 11 to 13, read this block. Its last line, the two optional values
    // for new glaciers, comes from the caller, so a test can leave it out by passing other text.
    if (method > 10)
        s << "qsgl.txt 0\n0 read grid parameter\n3 500 0.1 firn levels, base, gradient\n30 9 evaluation day\n"
          << "0.1 1.375 10 1 volume-area relation\n"
          << "firnstack.stk\n0\nfirn.txt 0\nmb.asc\n0\nmbold.asc\n0\nmb1.txt 0\nmb2.txt 0\n1.0 debris "
             "scaling\n"
          << "sow.txt "
             "0\ngsolid.asc\n0\ngliquid.asc\n0\ngtotal.asc\n0\ngmelt.asc\n0\ngsurf.asc\n0\ngtemp.asc\n0\n"
          << "gevap.asc\n0\n"
          << dynamicTail;
    return s.str();
}

// A glacier in the four cells of rows 1-2 and columns 1-2 (subbasin 1 holds
// columns 1-2, subbasin 2 columns 3-4).
bool GlacierCell(int r, int c) { return r <= 2 && c <= 2; }

// Number 3 is neither a static method (1, 2) nor a dynamic one (11, 12, 13). The glacier grid is
// supplied, so nothing but the method can cause the 80.
TEST_F(SnowModuleTest, GlacierMethodOutsideTheFiveStopsWith80)
{
    Add("ice_firn", [](int r, int c) { return GlacierCell(r, c) ? 1.0 : 0.0; });
    EXPECT_EQ(Make(SnowSection(1) + GlacierSection(3)), 80);
    EXPECT_TRUE(
        Screen().find("Method for glacier melt must be 1(resp 11 for dynamic model; t-index)\n or 2") !=
        std::string::npos)
        << Screen();
}

// All three faults give the same code 80, so the message decides which check has stopped the
// construction.
TEST_F(SnowModuleTest, DynamicGlacierGridsAreChecked)
{
    // The grids are given as plain function pointers, which works because the lambdas capture
    // nothing. The cases are no glacier cell at all, a nodata code under the glacier cell (2,2),
    // and codes that appear only in column 5, outside the subbasins.
    struct Case
    {
        double (*glacier)(int, int);
        double (*codes)(int, int);
        const char* message;
    } cases[] = {
        {[](int, int) { return 0.0; }, [](int, int) { return 1.0; },
         "\n-----------Fatal Error:----------\nThere are no glacierized cells in "
         "GlacierizedCells-grid "
         "(all nodata or equal to 0)!"},
        {[](int r, int c) { return GlacierCell(r, c) ? 0.5 : ND; },
         [](int r, int c) { return r == 2 && c == 2 ? ND : 1.0; },
         "There is a cell in the GlacierizedCells-grid having no valid value in \nGlacierCodes (must be an "
         "integer "
         "ID for each separate glacier) at row 2 and col 2"},
        // codes only outside the subbasins
        {[](int r, int c) { return GlacierCell(r, c) ? 0.5 : ND; },
         [](int, int c) { return c == 5 ? 3.0 : 0.0; },
         "\n----------- Fatal Error: ----------\nThe GlacierCodes grid (GlacierCodes.asc)contains "
         "nodata "
         "values only. \nDynamic glacier modelling will not be possible without \ndistinct glacier codes for "
         "each "
         "glacier"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        SetUp();
        Add("GlacierizedCells", c.glacier);
        Add("GlacierCodes", c.codes);
        EXPECT_EQ(Make(SnowSection(1) + GlacierSection(11)), 80);
        EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
    }
    // a glacierized cell outside the subbasins needs its code as well; inside
    // them one code is enough
    SetUp();
    Add("GlacierizedCells", [](int r, int c) { return GlacierCell(r, c) || c == 5 ? 1.0 : 0.0; });
    // The glacier cells (1,2) and (2,2) get code 0 here and the construction still succeeds: the
    // check of the single cells refuses nodata but lets 0 pass.
    Add("GlacierCodes", [](int, int c) { return c == 1 ? 7.0 : (c == 5 ? 8.0 : 0.0); });
    EXPECT_EQ(Make(SnowSection(1) + GlacierSection(11)), 0) << Screen();
    // only "GlacierizedCells" with a static method: "ice_firn" is required
    SetUp();
    // A static method works on "ice_firn" and does not fall back to the grid of the dynamic
    // methods, so the start ends with 33.
    Add("GlacierizedCells", [](int r, int c) { return GlacierCell(r, c) ? 1.0 : 0.0; });
    EXPECT_EQ(Make(SnowSection(1) + GlacierSection(1)), 33);
}

// Covers what a static glacier sets up during construction: parameters, statistics files with
// their headers, grids, the share of glacier in each subbasin and the first contents of the runoff
// storages.
TEST_F(SnowModuleTest, StaticGlacierSectionGridsAndShares)
{
    Add("ice_firn", [](int r, int c) { return GlacierCell(r, c) ? 1.0 : 0.0; });
    Add("GlacierCodes", [](int r, int c) { return GlacierCell(r, c) ? 4.0 : ND; });
    ASSERT_EQ(Make(SnowSection(1) + GlacierSection(1)), 0) << Screen();
    EXPECT_EQ(module_->Glacier().Method(), 1);
    EXPECT_DOUBLE_EQ(module_->Glacier().MeltParameters().DDFice, 6.0);
    EXPECT_DOUBLE_EQ(module_->Glacier().SnowStorageConstant(), 2.0);
    // the snow melt on glaciers takes the total melt's file name and code
    EXPECT_EQ(module_->Glacier().SnowOnGlacierStatistics().name.code, 2001);
    EXPECT_NE(module_->Glacier().SnowOnGlacierStatistics().name.file.find("glac_qsgl_.txt"),
              std::string::npos);
    EXPECT_NE(torvi_test::ReadTextFile(dir_ + "glac_qsgl_.txt").find("snow_melt_from_ice_areas__"),
              std::string::npos);
    EXPECT_NE(torvi_test::ReadTextFile(dir_ + "glac.txt").find("glacier_melt_total(firn+ice)__"),
              std::string::npos);
    // the grids: melt grids in the subbasins, the on-glacier snow storages for static glaciers too,
    // copies of the glacier grid and its codes
    for (const char* label :
         {"melt_from_firn", "melt_from_ice", "SolidSnowStorage_onGlacier", "LiquidSnowStorage_onGlacier",
          "TotalSnowStorage_onGlacier", "SnowMelt_onGlacier", "SnowEvaporation_onGlacier"})
    {
        SCOPED_TRACE(label);
        ASSERT_NE(Grid(label), nullptr);
        // Cell (3,3) carries no glacier but lies in a subbasin, so it holds 0; nodata is kept for
        // cells outside the subbasins such as (3,5).
        EXPECT_EQ(Grid(label)[3][3], 0.0);
        EXPECT_EQ(Grid(label)[3][5], ND);
    }
    EXPECT_EQ(Grid("GlacierizedCellsOld")[1][1], 1.0);
    EXPECT_EQ(Grid("GlacierCodesOld")[1][1], 4.0);
    EXPECT_EQ(Grid("GlacierCodesOld")[4][4], ND);
    EXPECT_EQ(Grid("firn_WE_stack"), nullptr);
    EXPECT_EQ(Grid("GlacierMassBalance"), nullptr);
    // subbasin 1 has four glacier cells of eight, subbasin 2 none
    ASSERT_EQ(module_->Glacier().SubbasinShares().size(), 3u);
    EXPECT_TRUE(module_->Glacier().SubbasinShares()[1].hasGlacier);
    EXPECT_DOUBLE_EQ(module_->Glacier().SubbasinShares()[1].glacierSum, 4.0);
    EXPECT_DOUBLE_EQ(module_->Glacier().SubbasinShares()[1].otherSum, 4.0);
    EXPECT_FALSE(module_->Glacier().SubbasinShares()[2].hasGlacier);
    // The starting values 0.5, 0.25 and 0.125 go into the storages of every subbasin, including
    // subbasin 2, which has no glacier yet.
    EXPECT_DOUBLE_EQ(module_->Glacier().IceStorages()[2], 0.5);
    EXPECT_DOUBLE_EQ(module_->Glacier().SnowStorages()[1], 0.125);
}

TEST_F(SnowModuleTest, DynamicGlacierFirnStackFromTheElevation)
{
    Add("GlacierizedCells", [](int r, int c) { return GlacierCell(r, c) ? 0.5 : 0.0; });
    Add("GlacierCodes", [](int r, int c) { return GlacierCell(r, c) ? 4.0 : ND; });
    // method 13 with a temperature-index snow method: no on-glacier temperatures
    Add("Ieff_max", [](int, int) { return 100.0; });
    // The text in place of the last line holds no numbers, so the two optional values keep their
    // defaults and a message says so. This must not count as an error.
    ASSERT_EQ(Make(SnowSection(1) + GlacierSection(13, "[next]\n")), 0) << Screen();
    EXPECT_EQ(module_->Glacier().FirnLevels(), 3);
    EXPECT_EQ(module_->Glacier().EvaluationMonth(), 9);
    EXPECT_EQ(module_->Glacier().ElevationBandCount(), 10);
    EXPECT_DOUBLE_EQ(module_->Glacier().MaxSnowPackToCreateGlacier(), 1000.0);
    EXPECT_NE(Screen().find("Could not read the two optional parameters maxSnowPackToCreateGlacier"),
              std::string::npos);
    // 511 m is 11 m above the firn base: 1.1 mm per layer
    double*** firn = nullptr;
    for (auto& e : store_)
        if (e.shortName == "firn_WE_stack") firn = e.levelData;
    ASSERT_NE(firn, nullptr);
    // The first firn grows with the height above the base: (511 - 500) * 0.1 = 1.1 mm in each of
    // the three layers. Level 0 of the stack and the plain grid of the same name both hold the sum
    // of 3.3 mm.
    EXPECT_NEAR(firn[1][1][1], 1.1, 1e-12);
    EXPECT_NEAR(firn[1][1][3], 1.1, 1e-12);
    EXPECT_NEAR(firn[1][1][0], 3.3, 1e-12);
    EXPECT_NEAR(Grid("firn_WE_stack")[1][1], 3.3, 1e-12);
    // Cells without glacier have nodata in the firn but 0 in the mass balance, so the two grids
    // cannot be used alike to recognise a glacier cell.
    EXPECT_EQ(firn[3][3][2], ND);
    EXPECT_EQ(Grid("firn_WE_stack")[3][3], ND);
    EXPECT_EQ(Grid("GlacierMassBalance")[3][3], 0.0);
    EXPECT_EQ(Grid("surftemp_onGlacier"), nullptr);
    EXPECT_EQ(Grid("EnergyBalance_onGlacier"), nullptr);

    // incomplete lines of the dynamic block
    SetUp();
    Add("GlacierizedCells", [](int r, int c) { return GlacierCell(r, c) ? 0.5 : 0.0; });
    Add("GlacierCodes", [](int r, int c) { return GlacierCell(r, c) ? 4.0 : ND; });
    std::string section = GlacierSection(11);
    // The month is taken out, so a word follows the day where the second number is due. Day and
    // month are read together, and one of them alone stops the start with 80.
    section.replace(section.find("30 9 evaluation day"), 19, "30 evaluation day");
    EXPECT_EQ(Make(SnowSection(1) + section), 80);
    EXPECT_NE(Screen().find("Could not read the two parameters GMBEvalDay (int 1...31)\n"),
              std::string::npos);

    // a day written with a fraction is no day: "30.5" was day 30 and the
    // month read from ".5"
    SetUp();
    Add("GlacierizedCells", [](int r, int c) { return GlacierCell(r, c) ? 0.5 : 0.0; });
    Add("GlacierCodes", [](int r, int c) { return GlacierCell(r, c) ? 4.0 : ND; });
    section = GlacierSection(11);
    section.replace(section.find("30 9 evaluation day"), 19, "30.5 9 evaluation day");
    EXPECT_EQ(Make(SnowSection(1) + section), 80);
    EXPECT_NE(Screen().find("error in control file, GMBEvalDay for dynamic glacier modelling: 30.5 is not a "
                            "whole number within int"),
              std::string::npos)
        << Screen();
}

// Runs `steps` hourly steps of constant weather; returns the glacier melt
// that entered the runoff storages of subbasin 1 (mean over its cells) and
// the glacier runoff it gave.
struct GlacierTotals
{
    // melt is weighted with the glacier share and averaged over the subbasin, which makes it
    // comparable with runoff. ice is a plain sum over the cells and only serves to show that ice
    // melted at all.
    double melt = 0.0, runoff = 0.0, ice = 0.0;
};

class GlacierRunTest : public SnowRunTest
{
protected:
    // Hides the Run of the base class and uses another weather with a steady yearly mean. The
    // array given here must be the one linked with SetQg, because the runoff of each step is read
    // from it.
    GlacierTotals Run(int first, int last, double** qg)
    {
        GlacierTotals t;
        double** P = Grid("precipitation");
        double** T = Grid("temperature");
        module_->SelectWaterInput(false);
        for (int s = first; s < last; ++s)
        {
            for (int r = 1; r <= 4; ++r)
                for (int c = 1; c <= 5; ++c)
                {
                    // The temperature swings by 5 degrees around 2.1 to 2.5 with a period of about
                    // a day, so melting and freezing alternate. Rain or snow of 1.5 mm falls in
                    // the first 6 of every 30 steps.
                    T[r][c] = 2.0 + 5.0 * std::sin(s * 0.26) + 0.1 * c;
                    P[r][c] = s % 30 < 6 ? 1.5 : 0.0;
                }
            // The date stays on 10 June and only the hour moves. The evaluation date of
            // GlacierSection, 30 September, is thus not reached during a run, and the glacier area
            // changes only in tests that set another date.
            module_->SnowStep(StepDate{s % 24 + 1, 10, 6, 2005});
            module_->SnowStepFinish(StepDate{s % 24 + 1, 10, 6, 2005});
            double step = 0.0;
            for (int r = 1; r <= 4; ++r)
                for (int c = 1; c <= 2; ++c)
                {
                    // In "ice_firn" 1 means ice and 2 means firn, so the value is limited to 1 to
                    // serve as a share. With a dynamic glacier this grid is not in the store, the
                    // share becomes 0 and the melt total stays 0.
                    const double f = std::clamp(Grid("ice_firn") ? Grid("ice_firn")[r][c] : 0.0, 0.0, 1.0);
                    step += f * (Grid("melt_from_ice")[r][c] + Grid("melt_from_firn")[r][c] +
                                 Grid("SnowMelt_onGlacier")[r][c]);
                    t.ice += Grid("melt_from_ice")[r][c];
                }
            // Subbasin 1 has 8 cells, and the runoff refers to its whole area, so the melt is
            // spread over all of them.
            t.melt += step / 8.0;
            t.runoff += qg[0][1];
        }
        return t;
    }
    // Water held in the storages of subbasin 1 (glacier share a).
    double Held(double a)
    {
        // The storages do not hold mm directly; StoredWater derives the water from a storage value
        // and its constant. The factor a brings it from the glacier to the area of the subbasin,
        // 0.5 when four of the eight cells are glacier.
        return a * (glacier::StoredWater(module_->Glacier().IceStorages()[1],
                                         module_->Glacier().IceStorageConstant()) +
                    glacier::StoredWater(module_->Glacier().FirnStorages()[1],
                                         module_->Glacier().FirnStorageConstant()) +
                    glacier::StoredWater(module_->Glacier().SnowStorages()[1],
                                         module_->Glacier().SnowStorageConstant()));
    }
};

// The melt that enters the three storages must come out as runoff or still be held in them. The
// storages do not start empty, so it is the change of the held water that counts.
TEST_F(GlacierRunTest, GlacierRunoffBalanceOfAStaticGlacier)
{
    // ice in the first row, firn in the second
    Add("ice_firn", [](int r, int c) { return GlacierCell(r, c) ? static_cast<double>(r) : 0.0; });
    ASSERT_EQ(Make(SnowSection(1) + GlacierSection(1)), 0) << Screen();
    // the water row and the row of a tracer's concentrations
    double runoffRow[3] = {0.0, 0.0, -1.0};
    double tracerRow[3] = {0.0, 7.0, 7.0};
    double* qg[2] = {runoffRow, tracerRow};
    module_->SetQg(SubbasinRunoffView(qg, 0, 0, nullptr));
    const double before = Held(0.5);
    const GlacierTotals t = Run(0, 300, qg);
    // melt in = runoff out + change of the water held in the storages
    EXPECT_GT(t.ice, 10.0);
    EXPECT_GT(t.runoff, 0.5 * t.melt);
    EXPECT_NEAR(t.melt - t.runoff - (Held(0.5) - before), 0.0, 1e-9 * t.melt);
    // the subbasin without glacier keeps its runoff element, and the glacier
    // writes water only
    EXPECT_EQ(runoffRow[2], -1.0);
    EXPECT_EQ(tracerRow[1], 7.0);
    EXPECT_EQ(tracerRow[2], 7.0);
    // the cells' own snow is kept as everywhere: total = solid + liquid
    EXPECT_NEAR(Grid("snow_storage_total")[1][1],
                Grid("snowstorage_solid")[1][1] + Grid("snowstorage_liquid")[1][1], 1e-12);
    EXPECT_EQ(Grid("melt_from_ice")[3][5], ND);
    // firn cells melt firn only, ice cells ice only
    EXPECT_EQ(Grid("melt_from_firn")[1][1], 0.0);
    EXPECT_EQ(Grid("melt_from_ice")[2][1], 0.0);
}

// Follows a dynamic glacier from its first firn through ice melt to the yearly evaluation, where
// the area is recomputed and a cell with deep snow can become glacier.
TEST_F(GlacierRunTest, DynamicGlacierMeltsItsFirnAndChangesAtTheEvaluationDate)
{
    Add("GlacierizedCells", [](int r, int c) { return GlacierCell(r, c) ? 0.5 : 0.0; });
    Add("GlacierCodes", [](int r, int c) { return GlacierCell(r, c) ? 4.0 : ND; });
    ASSERT_EQ(Make(SnowSection(1) + GlacierSection(11)), 0) << Screen();
    double runoffRow[3] = {0.0, 0.0, 0.0};
    double* qg[1] = {runoffRow};
    module_->SetQg(SubbasinRunoffView(qg, 0, 0, nullptr));
    Run(0, 100, qg);
    // the firn of 3.3 mm is gone, the glacier melts ice, and the runoff flows
    EXPECT_EQ(Grid("firn_WE_stack")[1][1], 0.0);
    double ice = 0.0;
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c) ice += Grid("melt_from_ice")[r][c];
    EXPECT_GT(ice + runoffRow[1], 0.0);
    EXPECT_GT(module_->Glacier().IceStorages()[1], 0.0);
    // the mass balance counts what the glacier lost
    EXPECT_LT(Grid("GlacierMassBalance")[1][1], 0.0);
    // a cell without glacier and with deep snow becomes a glacier cell at the evaluation; its water stays
    Grid("snowstorage_solid")[3][1] = 1400.0;
    Grid("snowstorage_liquid")[3][1] = 100.0;
    Grid("snow_storage_total")[3][1] = 1500.0;
    double before = 0.0;
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c) before += Grid("GlacierizedCells")[r][c];
    // Moves the evaluation to the day on which the steps take place. Hour 23 must leave the
    // glacier alone, and only the finish of hour 24 carries out the change.
    module_->SetGlacierEvaluationDate(10, 6);
    module_->SnowStep(StepDate{23, 10, 6, 2005});
    module_->SnowStepFinish(StepDate{23, 10, 6, 2005});
    EXPECT_DOUBLE_EQ(Grid("GlacierizedCells")[3][1], 0.0);  // not yet the last step of the day
    module_->SnowStep(StepDate{24, 10, 6, 2005});
    const double snow = Grid("snow_storage_total")[3][1];
    // Some snow may melt in the last step, so the test first makes sure that the cell is still
    // above the threshold before it expects a glacier there.
    ASSERT_GT(snow, 1000.0);
    module_->SnowStepFinish(StepDate{24, 10, 6, 2005});
    EXPECT_GT(Grid("GlacierizedCells")[3][1], 0.0);
    EXPECT_EQ(Grid("GlacierCodes")[3][1], 4.0);  // it joins the glacier above it
    double after = 0.0;
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c) after += Grid("GlacierizedCells")[r][c];
    // The evaluation recomputes the area of the old glacier too, so the sum over the former cells
    // and the new one must differ from the earlier sum.
    EXPECT_NE(after + Grid("GlacierizedCells")[3][1], before);
    ASSERT_EQ(module_->Glacier().List().Records().size(), 1u);
    EXPECT_EQ(module_->Glacier().List().Records()[0].code, 4);
}

// Goes through every hour of a year and counts the evaluation steps. A time shift of 3 moves the
// evaluation from hour 24 to hour 21. 31 February does not occur in the calendar, so such a date
// gives no evaluation at all.
TEST_F(GlacierRunTest, DynamicGlacierEvaluationStepOncePerYear)
{
    Add("GlacierizedCells", [](int r, int c) { return GlacierCell(r, c) ? 0.5 : 0.0; });
    Add("GlacierCodes", [](int r, int c) { return GlacierCell(r, c) ? 4.0 : ND; });
    ASSERT_EQ(Make(SnowSection(1) + GlacierSection(11)), 0) << Screen();
    const int lengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const struct
    {
        int day, month;
        double shift;
        int count, hour;
    } cases[] = {{10, 6, 0.0, 1, 24}, {10, 6, 3.0, 1, 21}, {31, 2, 0.0, 0, 0}, {31, 2, 2.0, 0, 0}};
    for (const auto& c : cases)
    {
        module_->SetGlacierEvaluationDate(c.day, c.month);
        module_->SetTimeShift(c.shift);
        int count = 0, hour = 0;
        for (int m = 1; m <= 12; ++m)
            for (int d = 1; d <= lengths[m]; ++d)
                for (int h = 1; h <= 24; ++h)
                {
                    // Only the date is set and no step is computed, so the test checks the date
                    // rule alone and the grids stay as they are.
                    module_->SetDate(StepDate{h, d, m, module_->Date().year});
                    if (module_->Glacier().IsEvaluationStep(*module_))
                    {
                        ++count;
                        hour = h;
                    }
                }
        EXPECT_EQ(count, c.count) << c.day << "." << c.month << " shift " << c.shift;
        EXPECT_EQ(hour, c.hour) << c.day << "." << c.month << " shift " << c.shift;
    }
}

// The comparison is again exact and includes the rows of the melt tables and the runoff, which are
// sums over cells and so the values most exposed to the order in which threads finish.
TEST_F(GlacierRunTest, ResultsWithGlaciersDoNotDependOnTheThreadCount)
{
    std::vector<double> runs[2];
    double tableMaximum = 0.0;
    for (int threads : {1, 3})
    {
        SetUp();
        omp_set_num_threads(threads);
        Add("GlacierizedCells", [](int r, int c) { return GlacierCell(r, c) ? 0.25 * (r + c) : 0.0; });
        Add("GlacierCodes", [](int r, int c) { return GlacierCell(r, c) ? 4.0 : ND; });
        Add("global_radiation", [](int r, int c) { return 40.0 * r + c; });
        // the firn and ice melt per subbasin in tables of their own (every step a row)
        std::string glacier = GlacierSection(12);
        // Takes the final 0 off the name text and puts 2001 in its place, so "qfirn.txt 0" becomes
        // "qfirn.txt 2001". With code 0 no table would be active.
        for (const char* name : {"qfirn.txt 0", "qice.txt 0"})
            glacier.replace(glacier.find(name), std::strlen(name),
                            std::string(name, std::strlen(name) - 1) + "2001");
        ASSERT_EQ(Make(SnowSection(1) + glacier), 0) << Screen();
        double runoffRow[3] = {0.0, 0.0, 0.0};
        double* qg[1] = {runoffRow};
        module_->SetQg(SubbasinRunoffView(qg, 0, 0, nullptr));
        Run(0, 80, qg);
        std::vector<double>& v = runs[threads == 1 ? 0 : 1];
        for (const char* label :
             {"melt_from_ice", "melt_from_firn", "SolidSnowStorage_onGlacier", "firn_WE_stack"})
            for (int r = 1; r <= 4; ++r)
                for (int c = 1; c <= 5; ++c) v.push_back(Grid(label)[r][c]);
        v.push_back(runoffRow[1]);
        for (const auto* stat :
             {&module_->Glacier().FirnMeltStatistics(), &module_->Glacier().IceMeltStatistics()})
        {
            ASSERT_TRUE(stat->table.IsActive());
            const std::vector<double>& row = stat->table.Table()->CurrentValues();
            v.insert(v.end(), row.begin(), row.end());
            // Two tables full of zeros would also be equal, so the largest value is kept to show
            // that melt was recorded.
            tableMaximum = std::max(tableMaximum, *std::max_element(row.begin(), row.end()));
        }
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_GT(tableMaximum, 0.0) << "some melt in the tables";
}

// The thaw depth is the coefficient times the root of the snow-free days: after ten days 0.1 *
// sqrt(10) = 0.3162 m. Only cell (1,1) is warm.
TEST_F(SnowModuleTest, PermafrostThawsOnSnowFreeDaysAndCutsTheRootDepth)
{
    Add("ThawCoeffPermaFrost", [](int, int) { return 0.1; });
    Add("PermafrostThawDepth", [](int, int) { return 0.0; });
    Add("root_depth1", [](int, int) { return 1.0; });
    const std::string permafrost =
        "[permafrost]\n1 method\n3 Min_Snow_Age_Refreeze\n5 Max_SWE_SnowFree\nthaw.txt 2001\n1e-9 reduced "
        "k_sat\n";
    ASSERT_EQ(Make(SnowSection(1, 1440) + permafrost), 0) << Screen();
    EXPECT_TRUE(module_->Glacier().PermafrostActive());
    Grid("temperature")[1][1] = 5.0;
    for (int d = 1; d <= 10; ++d)
    {
        // The module cuts the root depth in place and does not deepen it again. Without this reset
        // the grid would keep the 0.1 m of the first day, although the soil thaws further.
        Grid("root_depth1")[1][1] = 1.0;
        module_->SnowStep(StepDate{24, d, 6, 2005});
        module_->SnowStepFinish(StepDate{24, d, 6, 2005});
    }
    EXPECT_NEAR(Grid("PermafrostThawDepth")[1][1], 0.316227766, 1e-9);
    EXPECT_NEAR(Grid("root_depth1")[1][1], 0.316227766, 1e-9);
    EXPECT_NEAR(Grid("SnowFreeDaysGrid")[1][1], 10.0, 1e-12);
    EXPECT_NE(torvi_test::ReadTextFile(dir_ + "thaw.txt").find("thaw_depth_in_m_"), std::string::npos);

    SetUp();
    Add("ThawCoeffPermaFrost", [](int, int) { return 0.1; });
    Add("PermafrostThawDepth", [](int, int) { return 0.0; });
    Add("root_depth1", [](int, int) { return 1.0; });
    EXPECT_EQ(Make(SnowSection(1) + "[permafrost]\n2 method\n"), 80);
    EXPECT_NE(Screen().find("method for permafrost melt must be 1 (alpha*sqrt(time))"), std::string::npos);
}

// A stable tracer that does not evaporate keeps its mass in the snow: what
// came in with the water is stored or left with the outflow; the statistics
// table gets its rows.
TEST_F(SnowRunTest, TracerMassBalanceOfTheSnowPack)
{
    Add("concflux_tracer_1_input", [](int, int) { return 2.0; });
    ASSERT_EQ(Make(SnowSection(1)), 0) << Screen();
    // Tracers count from 1, so element 0 is left empty and the single tracer stands in element 1.
    TracerSettings table[2];
    table[1].name = "cl_";
    table[1].maxConcentration = 1000.0;
    table[1].path = dir_;
    table[1].statisticsExtension = "sta";
    table[1].gridExtension = "asc";
    table[1].statisticsCode = 2001;
    // Starts at -1, so the check for 0 fails if the call does not set it.
    int error = -1;
    std::vector<StatisticsRecord> records(200);
    module_->InitTracers(&error, 1, table, records.data(), 200);
    ASSERT_EQ(error, 0) << Screen();
    double** cIn = Grid("concflux_tracer_1_input");
    double in = 0.0, out = 0.0;
    double** P = Grid("precipitation");
    double** T = Grid("temperature");
    module_->SelectWaterInput(false);
    for (int s = 0; s < 400; ++s)
    {
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 5; ++c)
            {
                P[r][c] = Precipitation(s, r, c);
                T[r][c] = Temperature(s, r, c) + 3.0;
                // The concentration rises from 1 to 4.99 during the run. With a constant one the
                // outflow would show the input value even if the mixing in the pack were wrong.
                cIn[r][c] = 1.0 + 0.01 * s;
            }
        module_->SnowStep(StepDate{s % 24 + 1, 10, 3, 2005});
        module_->SnowStepFinish(StepDate{s % 24 + 1, 10, 3, 2005});
        in += P[2][3] * cIn[2][3];
        // The outgoing mass is the water that left in this step times its concentration, so both
        // grids must be read after the step and before the next one.
        out += Grid("snowcover_outflow")[2][3] * module_->tracers[1]->flux[2][3];
    }
    const double stored = module_->tracers[1]->storage[2][3];
    EXPECT_GT(out, 0.2 * in);
    EXPECT_NEAR(in - out - stored, 0.0, 1e-9 * in);
    // The records are local to the test and the module was given a pointer to them. The tables are
    // therefore written and the tracers released before the test ends.
    module_->FlushStatistics();
    module_->FreeTracers();
}

// A dynamic glacier continued from the state grids, the firn stack and the
// runoff storages of the storage content file gives the continuous run (the
// storages pass the file with six decimals).
TEST_F(GlacierRunTest, GlacierWarmStartEqualsTheContinuousRun)
{
    // A helper, because each SetUp empties the store and the glacier grids have to be entered
    // again before Make.
    const auto glacierGrids = [&]
    {
        Add("GlacierizedCells", [](int r, int c) { return GlacierCell(r, c) ? 0.5 + 0.1 * c : 0.0; });
        Add("GlacierCodes", [](int r, int c) { return GlacierCell(r, c) ? 4.0 : ND; });
    };
    double runoffRow[3] = {0.0, 0.0, 0.0};
    double* qg[1] = {runoffRow};
    // Takes the grids, the runoff of the last step and two storages, always in the same order, so
    // two snapshots can be compared element by element.
    const auto snapshot = [&](std::vector<double>& v)
    {
        for (const char* label : {"snowstorage_solid", "melt_from_ice", "melt_from_firn", "firn_WE_stack",
                                  "GlacierMassBalance", "SolidSnowStorage_onGlacier", "SnowMelt_onGlacier"})
            for (int r = 1; r <= 4; ++r)
                for (int c = 1; c <= 4; ++c) v.push_back(Grid(label)[r][c]);
        v.push_back(runoffRow[1]);
        v.push_back(module_->Glacier().IceStorages()[1]);
        v.push_back(module_->Glacier().SnowStorages()[1]);
    };
    std::string section = GlacierSection(11);
    // A lower gradient would leave too little firn to carry over. With base 505 and gradient 0.5,
    // cell (1,1) starts with (511 - 505) * 0.5 = 3 mm per layer instead of 1.1.
    section.replace(section.find("3 500 0.1"), 9, "3 505 0.5");
    std::vector<double> continuous, warm;
    glacierGrids();
    ASSERT_EQ(Make(SnowSection(1) + section), 0) << Screen();
    module_->SetQg(SubbasinRunoffView(qg, 0, 0, nullptr));
    Run(0, 160, qg);
    snapshot(continuous);

    SetUp();
    glacierGrids();
    ASSERT_EQ(Make(SnowSection(1) + section), 0);
    module_->SetQg(SubbasinRunoffView(qg, 0, 0, nullptr));
    // Release adds to a file that is already there, so an old one is removed first.
    std::remove((dir_ + "store.txt").c_str());
    module_->ReadSnowStorage("store.txt", 0);
    Run(0, 90, qg);
    const std::pair<const char*, const char*> states[] = {{"snowstorage_solid", "solid.asc"},
                                                          {"snowstorage_liquid", "liquid.asc"},
                                                          {"snow_storage_total", "total.asc"},
                                                          {"days_snow", "snowdays.asc"},
                                                          {"snow_age", "snowage.asc"},
                                                          {"GlacierMassBalance", "mb.asc"},
                                                          {"OldGlacierMassBalance", "mbold.asc"},
                                                          {"SolidSnowStorage_onGlacier", "gsolid.asc"},
                                                          {"LiquidSnowStorage_onGlacier", "gliquid.asc"},
                                                          {"TotalSnowStorage_onGlacier", "gtotal.asc"}};
    for (const auto& s : states) module_->WriteGrid(s.second, Grid(s.first), false, true);
    // The firn is kept by layers and cannot be restored from the plain sum grid, so the whole
    // stack is written with its number of levels.
    module_->WriteStack("firnstack.stk", module_->Glacier().FirnLayers(), module_->Glacier().FirnLevels(),
                        false, true);
    EXPECT_GT(module_->Glacier().IceStorages()[1], 0.0);
    // Writes the runoff storages to store.txt. It has to come after the 90 steps and before SetUp
    // discards the module.
    module_->Release();

    SetUp();
    glacierGrids();
    std::string control = SnowSection(1);
    control.replace(control.find("0 readgrid"), 10, "1 readgrid");
    std::string warmSection = section;
    // The glacier section has a flag of its own for reading its state, separate from the one of
    // the snow section. Both must be 1 for a full warm start.
    warmSection.replace(warmSection.find("0 read grid parameter"), 1, "1");
    ASSERT_EQ(Make(control + warmSection), 0) << Screen();
    module_->SetQg(SubbasinRunoffView(qg, 0, 0, nullptr));
    // Has to follow Make, whose section sets the storages to their configured starting values; the
    // values of the file then replace them.
    module_->ReadSnowStorage("store.txt", 1);
    Run(90, 160, qg);
    snapshot(warm);
    ASSERT_EQ(warm.size(), continuous.size());
    for (std::size_t i = 0; i < warm.size(); ++i) EXPECT_NEAR(warm[i], continuous[i], 1e-5) << i;
}

// ---------------------------------------------------------------------------
// the step length of the physics, and balances of every method

// The section with its own degree-day factor, water capacity and thresholds.
std::string SnowSectionWith(int method, int minutes, const std::string& values, const std::string& tail = "")
{
    // Exchanges six lines of the section at once, so the new text must again hold all six in the
    // same order. The text searched for repeats the lines of SnowSection exactly and has to be
    // changed together with them.
    std::string s = SnowSection(method, minutes, tail);
    s.replace(s.find("1.0 transzone\n0.0 T0R\n0.0 T0\n0.1 CWH\n0.5 CRFR\n2.0 C0\n"),
              std::string("1.0 transzone\n0.0 T0R\n0.0 T0\n0.1 CWH\n0.5 CRFR\n2.0 C0\n").size(), values);
    return s;
}

class SnowStepLengthTest : public SnowRunTest
{
public:
    // Adds the extra inputs of the methods with snow slides and does nothing for the others. It
    // belongs between SetUp, which empties the store, and Make, which looks the grids up.
    void AddSlides(int method)
    {
        if (!snowphys::HasSlides(method)) return;
        for (int k = 1; k <= 4; ++k)
            Add("slidefraction" + std::to_string(k), [k](int r, int) { return k == 4 ? 1.0 : 0.1 * r; });
        Add("slope_angle", [](int r, int c) { return 20.0 + 5 * r + c; });
    }
    // Sets all cells, the nodata column included. The grid must already be in the store, as the
    // result of the lookup is used without a test.
    void Fill(const std::string& label, double value)
    {
        double** g = Grid(label);
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 5; ++c) g[r][c] = value;
    }
};

// One day of melt at 4 degrees above T0 with C0 = 2.5 mm/K/day takes 10 mm
// of snow, in one daily step as in 24 hourly steps; the energy balance melts
// within 1 % the same in a day as in 24 hours of the same weather. The step
// length comes from the section's time interval, nowhere else.
TEST_F(SnowStepLengthTest, MeltOfADayDoesNotDependOnTheStepLength)
{
    for (int method : {1, 8, 9, 10, 5, 7, 11})
    {
        double dayMelt[2] = {0.0, 0.0};
        for (int minutes : {60, 1440})
        {
            SCOPED_TRACE("method " + std::to_string(method) + ", " + std::to_string(minutes) + " minutes");
            SetUp();
            AddSlides(method);
            // The water capacity is 0, so melt water leaves the pack in the same step and none of
            // it refreezes. The expected melt is then simply 2.5 * 4 = 10 mm a day.
            std::string section = SnowSectionWith(
                method, minutes, "1.0 transzone\n0.0 T0R\n0.0 T0\n0.0 CWH\n0.5 CRFR\n2.5 C0\n",
                method > 4 ? EnergyBlock() : "");
            // constant forcing: the snow's albedo does not age within the day
            section.replace(section.find("0.4 ALBsnow_min"), 15, "0.9 ALBsnow_min");
            ASSERT_EQ(Make(section), 0) << Screen();
            EXPECT_DOUBLE_EQ(module_->Parameters().minutes, minutes);
            EXPECT_DOUBLE_EQ(module_->Parameters().StepsPerDay(), 1440.0 / minutes);
            module_->SelectWaterInput(false);
            Fill("temperature", 4.0);
            Fill("temperature_night", 4.0);
            // the energy balance: moist, windy air and sunshine around the clock
            Fill("AspectCorrectedGlobalRadiation", 400.0 * minutes / 60.0);
            Fill("air_humidity", 1.0);
            Fill("wind_speed", 5.0);
            double** solid = Grid("snowstorage_solid");
            // The solid storage and the total are set together to keep them consistent. 200 mm are
            // far more than a day of the temperature index melts, so the pack does not run out
            // there.
            for (int r = 1; r <= 4; ++r)
                for (int c = 1; c <= 4; ++c) solid[r][c] = Grid("snow_storage_total")[r][c] = 200.0;
            for (int step = 1; step <= 1440 / minutes; ++step)
                module_->SnowStep(StepDate{step * minutes / 60, 10, 3, 2005});
            dayMelt[minutes == 60 ? 0 : 1] = 200.0 - solid[2][3];
            if (!snowphys::IsEnergyBalanceMethod(method))
            {
                EXPECT_NEAR(200.0 - solid[2][3], 10.0, 1e-9);
                // The outflow grid holds the last step only, which is 10 / 24 mm in the hourly run
                // and the full 10 mm in the daily one.
                EXPECT_NEAR(Grid("snowcover_outflow")[2][3], minutes == 60 ? 10.0 / 24 : 10.0, 1e-9);
            }
        }
        SCOPED_TRACE("method " + std::to_string(method));
        EXPECT_GT(dayMelt[0], 5.0);
        EXPECT_NEAR(dayMelt[1], dayMelt[0], 0.01 * dayMelt[0]);
    }
}

// The glacier melt takes the module's step length and the snow section's
// thresholds and water capacity: bare ice at 4 degrees with T0 = 1 and
// DDFice = 6 mm/K/day melts 18 mm a day in one daily or in 24 hourly steps.
TEST_F(SnowStepLengthTest, GlacierMeltTakesTheModulesStepAndTheSnowThresholds)
{
    for (int minutes : {60, 1440})
    {
        SCOPED_TRACE(minutes);
        SetUp();
        Add("ice_firn", [](int r, int c) { return r <= 2 && c <= 2 ? 1.0 : 0.0; });
        std::ostringstream glacier;
        glacier
            << "[ice_firn]\n1 glacier method\n"
            << "6.0 DDFice\n4.0 DDFfirn\n3.0 DDFsnow\n2.0 MF\n0.01 Aice_min\n0.02 Aice_max\n0.005 Asnow_min\n"
            << "0.01 Asnow_max\n5 kice_els\n20 kfirn_els\n2 ksnow_els\n0 Qice\n0 Qfirn\n0 Qsnow\n"
            << "firnmelt.asc\n0\nqfirn.txt 0\nicemelt.asc\n0\nqice.txt 0\nglac.txt 0\n";
        ASSERT_EQ(
            Make(SnowSectionWith(1, minutes, "0.5 transzone\n2.0 T0R\n1.0 T0\n0.2 CWH\n0.5 CRFR\n2.5 C0\n") +
                 glacier.str()),
            0)
            << Screen();
        // The glacier section has no step length, thresholds or water capacity. The glacier must
        // get them from the snow section, and each is set to a value different from the defaults
        // of SnowSection.
        EXPECT_DOUBLE_EQ(module_->Glacier().MeltParameters().stepsPerDay, 1440.0 / minutes);
        EXPECT_DOUBLE_EQ(module_->Glacier().MeltParameters().T0, 1.0);
        EXPECT_DOUBLE_EQ(module_->Glacier().MeltParameters().T0R, 2.0);
        EXPECT_DOUBLE_EQ(module_->Glacier().MeltParameters().transzone, 0.5);
        EXPECT_DOUBLE_EQ(module_->Glacier().MeltParameters().CWH, 0.2);
        module_->SelectWaterInput(false);
        Fill("temperature", 4.0);
        Fill("temperature_night", 4.0);
        double ice = 0.0;
        for (int step = 1; step <= 1440 / minutes; ++step)
        {
            module_->SnowStep(StepDate{step * minutes / 60, 10, 7, 2005});
            // The melt grid is overwritten in each step, so the day's melt has to be added up: 6 *
            // (4 - 1) / 24 = 0.75 mm an hour, or 18 mm in one daily step.
            ice += Grid("melt_from_ice")[1][1];
        }
        EXPECT_NEAR(ice, 18.0, 1e-9);
        // 2.25 degrees lie within the rain/snow transition of 2 +- 0.5: a quarter falls as snow
        Fill("precipitation", 10.0);
        Fill("temperature", 2.25);
        module_->SnowStep(StepDate{24, 11, 7, 2005});
        // The snow share falls from 1 at 1.5 degrees to 0 at 2.5 degrees. At 2.25 it is (2.5 -
        // 2.25) / 1 = 0.25, so 2.5 of the 10 mm are snow, whatever the step length.
        EXPECT_NEAR(Grid("snow_fraction")[1][1], 2.5, 1e-12);
    }
}

// Every method, hourly and daily: each cell's snow fall and rain less the
// outflow (the rain, which passes down), the melt handed over to the soil
// model (level 0 of the pack's liquid stack), the vapour the pack gave off
// and what slid away equal the change of its snow storage, and the soil
// model's layered pack holds the solid snow storage at every step.
TEST_F(LayeredSnowRunTest, BalanceOfEveryMethodHourlyAndDailyWithTheLayeredPack)
{
    for (int method = 1; method <= 14; ++method)
        for (int minutes : {60, 1440})
        {
            SCOPED_TRACE("method " + std::to_string(method) + ", " + std::to_string(minutes) + " minutes");
            SetUp();
            const bool slides = snowphys::HasSlides(method);
            if (slides)
            {
                for (int k = 1; k <= 4; ++k)
                    Add("slidefraction" + std::to_string(k),
                        [k](int r, int) { return k == 4 ? 1.0 : 0.1 * r; });
                Add("slope_angle", [](int r, int c) { return 20.0 + 5 * r + c; });
            }
            // One positive and one negative index, so methods that use the deposition index meet
            // both signs. Elsewhere it stays 0.
            Grid("deposition_index")[2][2] = 0.4;
            Grid("deposition_index")[3][3] = -0.2;
            ASSERT_EQ(
                Make(SnowSection(method, minutes, method > 4 ? EnergyBlock("40\n1\n30\n0.05\n1\n1\n") : "")),
                0)
                << Screen();
            module_->LinkLayeredSnow(true, properties_, -1.0);
            module_->SelectWaterInput(false);
            const bool daily = minutes == 1440;
            double** P = Grid("precipitation");
            double** T = Grid("temperature");
            double** Tn = Grid("temperature_night");
            double** G = Grid("AspectCorrectedGlobalRadiation");
            double** E = Grid("snow_evaporation");
            double in = 0.0, melt = 0.0;
            const int steps = daily ? 70 : 500;
            for (int s = 0; s < steps; ++s)
            {
                // The daily run takes the weather of noon, hour 24 * s + 12, from the same
                // functions, so both runs follow the same season on the same clock.
                const int h = daily ? 24 * s + 12 : s;
                double before[5][6];
                for (int r = 1; r <= 4; ++r)
                    for (int c = 1; c <= 5; ++c)
                    {
                        P[r][c] = Precipitation(h, r, c) * (daily ? 5.0 : 1.0);
                        T[r][c] = Temperature(h, r, c);
                        Tn[r][c] = T[r][c] - 4.0;
                        G[r][c] =
                            daily ? 2500.0 : 300.0 * std::max(0.0, std::sin((h % 24 - 6) * 3.14159 / 12));
                        // no snow evaporation from the evapotranspiration module (the energy
                        // balance methods give off their own vapour in the step)
                        E[r][c] = 0.0;
                        // Read before the step, as the balance of a single cell needs the change
                        // within this step and not the total since the start.
                        before[r][c] = Grid("snow_storage_total")[r][c];
                    }
                const int hour = daily ? 24 : s % 24 + 1;
                const int d = daily ? s : s / 24;
                module_->SnowStep(StepDate{hour, d % 28 + 1, d / 28 % 12 + 2, 2005});
                module_->SnowStepFinish(StepDate{hour, d % 28 + 1, d / 28 % 12 + 2, 2005});
                for (int r = 1; r <= 4; ++r)
                    for (int c = 1; c <= 4; ++c)
                    {
                        const double input = Grid("snow_fraction")[r][c] + Grid("rain_fraction")[r][c];
                        double slid = 0.0;
                        // The net effect of the slides on this cell. It enters the balance with a
                        // plus sign, so a positive value means that the cell has gained snow.
                        if (slides)
                            slid = Grid("deposition")[r][c] + Grid("mobile_mass")[r][c] -
                                   Grid("input_mass")[r][c];
                        // Only the energy-balance methods write vapour into this grid; for the
                        // others it still holds the 0 set before the step.
                        const double vapour = snowphys::IsEnergyBalanceMethod(method) ? E[r][c] : 0.0;
                        const double change = Grid("snow_storage_total")[r][c] - before[r][c];
                        const double handedOver = Stack("SnowWaterEquivalentLiquid")[r][c][0];
                        // (slides reach the pack only above 0.0005 mm; the energy balance
                        // methods leave up to 5e-4 mm per step open: the pack loses a little
                        // more than their vapour and refreezing say)
                        const double tolerance =
                            slides || snowphys::IsEnergyBalanceMethod(method) ? 1e-3 : 1e-9;
                        ASSERT_NEAR(
                            input - Grid("snowcover_outflow")[r][c] - handedOver - vapour + slid - change,
                            0.0, tolerance)
                            << "step " << s << ", cell " << r << "/" << c;
                        // snow slides reach the layered pack when they move more than 0.0005 mm
                        ASSERT_NEAR(Stack("SnowWaterEquivalentSolid")[r][c][0],
                                    Grid("snowstorage_solid")[r][c], slides ? 0.0005 : 1e-9)
                            << "step " << s << ", cell " << r << "/" << c;
                        in += input;
                        melt += handedOver;
                    }
            }
            // Guards against an empty run: without snow and melt the balances above would hold
            // trivially.
            EXPECT_GT(in, 50.0);
            EXPECT_GT(melt, 1.0);
        }
}

// Glacier cells, hourly and daily, every glacier method: the snow of the
// cell and the snow on its glacierized part each keep their balance
// (precipitation less outflow and vapour equals the change of storage).
TEST_F(GlacierRunTest, BalanceOfTheSnowOnGlacierCellsHourlyAndDaily)
{
    for (int glacierMethod : {1, 2, 11, 12, 13})
        for (int snowMethod : {1, 5})
            for (int minutes : {60, 1440})
            {
                // Snow method 5 is combined only with glacier method 13, so 6 pairs remain, each
                // run hourly and daily.
                if (snowMethod == 5 && glacierMethod != 13) continue;
                SCOPED_TRACE("glacier method " + std::to_string(glacierMethod) + ", snow method " +
                             std::to_string(snowMethod) + ", " + std::to_string(minutes) + " minutes");
                SetUp();
                if (glacierMethod < 10)
                    Add("ice_firn",
                        [](int r, int c) { return GlacierCell(r, c) ? static_cast<double>(r) : 0.0; });
                else
                {
                    Add("GlacierizedCells",
                        [](int r, int c) { return GlacierCell(r, c) ? 0.3 * r + 0.2 * c : 0.0; });
                    Add("GlacierCodes", [](int r, int c) { return GlacierCell(r, c) ? 4.0 : ND; });
                }
                Add("global_radiation", [](int r, int c) { return 40.0 * r + c; });
                ASSERT_EQ(Make(SnowSection(snowMethod, minutes, snowMethod > 4 ? EnergyBlock() : "") +
                               GlacierSection(glacierMethod)),
                          0)
                    << Screen();
                double runoffRow[3] = {0.0, 0.0, 0.0};
                double* qg[1] = {runoffRow};
                module_->SetQg(SubbasinRunoffView(qg, 0, 0, nullptr));
                module_->SelectWaterInput(false);
                const bool daily = minutes == 1440;
                double** P = Grid("precipitation");
                double** T = Grid("temperature");
                double** E = Grid("snow_evaporation");
                double onGlacier = 0.0;
                for (int s = 0; s < (daily ? 60 : 400); ++s)
                {
                    const int h = daily ? 24 * s + 12 : s;
                    // Storage before the step, once for the snow of the cell and once for the snow
                    // on its glacier. The sizes allow for indices from 1.
                    double cell[5][6], glacier[5][6];
                    for (int r = 1; r <= 4; ++r)
                        for (int c = 1; c <= 5; ++c)
                        {
                            P[r][c] = Precipitation(h, r, c) * (daily ? 5.0 : 1.0);
                            T[r][c] = Temperature(h, r, c) + 2.0;
                            Grid("temperature_night")[r][c] = T[r][c] - 3.0;
                            cell[r][c] = Grid("snow_storage_total")[r][c];
                            glacier[r][c] = Grid("TotalSnowStorage_onGlacier")[r][c];
                        }
                    const int d = daily ? s : s / 24;
                    module_->SnowStep(StepDate{daily ? 24 : s % 24 + 1, d % 28 + 1, 4, 2005});
                    module_->SnowStepFinish(StepDate{daily ? 24 : s % 24 + 1, d % 28 + 1, 4, 2005});
                    for (int r = 1; r <= 2; ++r)
                        for (int c = 1; c <= 2; ++c)
                        {
                            const double input = Grid("snow_fraction")[r][c] + Grid("rain_fraction")[r][c];
                            const bool energy = snowMethod == 5;
                            ASSERT_NEAR(input - Grid("snowcover_outflow")[r][c] - (energy ? E[r][c] : 0.0) -
                                            (Grid("snow_storage_total")[r][c] - cell[r][c]),
                                        0.0, 1e-9)
                                << "step " << s << ", cell " << r << "/" << c;
                            const double vapour = energy ? Grid("SnowEvaporation_onGlacier")[r][c] : 0.0;
                            // The glacier part gets the same input in mm as the cell and has its
                            // own melt, vapour and storage. All are depths on the glacier's own
                            // area, so the glacier share does not appear in the balance.
                            ASSERT_NEAR(input - Grid("SnowMelt_onGlacier")[r][c] - vapour -
                                            (Grid("TotalSnowStorage_onGlacier")[r][c] - glacier[r][c]),
                                        0.0, 1e-9)
                                << "step " << s << ", cell " << r << "/" << c;
                            onGlacier += Grid("SnowMelt_onGlacier")[r][c];
                        }
                }
                EXPECT_GT(onGlacier, 10.0);
            }
}

// Interception before snow hands the precipitation of a glacier cell on as
// its throughfall: by hand, 5 mm at -3 degrees are snow on the cell and on
// its glacier; then 2 mm of rain at +3 degrees join the glacier's snow,
// which melts 3 mm/K/day * 3 K / 24 = 0.375 mm and holds 10 % of what stays
// solid.
TEST_F(GlacierRunTest, GlacierCellTakesTheThroughfallBeforeSnowAsSnowOrRain)
{
    // One cell that is wholly glacier, so the results can be followed by hand without any share.
    Add("GlacierizedCells", [](int r, int c) { return r == 1 && c == 1 ? 1.0 : 0.0; });
    Add("GlacierCodes", [](int r, int c) { return r == 1 && c == 1 ? 4.0 : ND; });
    Add("throughfall0", [](int, int) { return 0.0; });
    ASSERT_EQ(Make(SnowSection(1) + GlacierSection(11)), 0) << Screen();
    module_->SelectWaterInput(true);
    ASSERT_EQ(module_->WaterInputGrid(), Grid("throughfall0"));
    // Only the throughfall is set, while the precipitation grid stays 0. Snow on the cell and on
    // the glacier can therefore only have come through the chosen input.
    Grid("throughfall0")[1][1] = 5.0;
    Grid("temperature")[1][1] = -3.0;
    module_->SnowStep(StepDate{1, 10, 4, 2005});
    EXPECT_DOUBLE_EQ(Grid("SolidSnowStorage_onGlacier")[1][1], 5.0);
    EXPECT_DOUBLE_EQ(Grid("snow_fraction")[1][1], 5.0);
    module_->SnowStepFinish(StepDate{1, 10, 4, 2005});
    Grid("throughfall0")[1][1] = 2.0;
    Grid("temperature")[1][1] = 3.0;
    module_->SnowStep(StepDate{2, 10, 4, 2005});
    EXPECT_DOUBLE_EQ(Grid("rain_fraction")[1][1], 2.0);
    // Of the 5 mm, 0.375 melt and 4.625 stay solid. These hold 10 %, or 0.4625 mm, as water. From
    // the 2 mm of rain and 0.375 mm of melt, 2.375 - 0.4625 = 1.9125 mm flow out.
    EXPECT_NEAR(Grid("SolidSnowStorage_onGlacier")[1][1], 4.625, 1e-12);
    EXPECT_NEAR(Grid("LiquidSnowStorage_onGlacier")[1][1], 0.4625, 1e-12);
    EXPECT_NEAR(Grid("SnowMelt_onGlacier")[1][1], 1.9125, 1e-12);
}

// A glacier that starts at the evaluation in a subbasin without glaciers
// gives that subbasin glacier runoff from then on: 1500 mm of snow on a
// cell of subbasin 2 leave 1000 mm on the cell and put 3 * 500 mm onto the
// quarter of the cell that becomes glacier; that snow is its first firn.
TEST_F(GlacierRunTest, NewGlacierInASubbasinWithoutGlaciersGivesGlacierRunoff)
{
    Add("GlacierizedCells", [](int r, int c) { return GlacierCell(r, c) ? 0.5 : 0.0; });
    // code 0 marks the cells without glacier: no glacier of the list
    Add("GlacierCodes", [](int r, int c) { return GlacierCell(r, c) ? 4.0 : 0.0; });
    ASSERT_EQ(Make(SnowSection(1) + GlacierSection(11)), 0) << Screen();
    double runoffRow[3] = {0.0, 0.0, 0.0};
    double* qg[1] = {runoffRow};
    module_->SetQg(SubbasinRunoffView(qg, 0, 0, nullptr));
    module_->SelectWaterInput(false);
    EXPECT_FALSE(module_->Glacier().SubbasinShares()[2].hasGlacier);
    // Cell (3,3) lies in subbasin 2 at -5 degrees and without precipitation, so the 1500 mm reach
    // the evaluation unchanged.
    Grid("snowstorage_solid")[3][3] = 1500.0;
    Grid("snow_storage_total")[3][3] = 1500.0;
    module_->SetGlacierEvaluationDate(10, 6);
    module_->SnowStep(StepDate{24, 10, 6, 2005});
    module_->SnowStepFinish(StepDate{24, 10, 6, 2005});
    EXPECT_GT(Grid("GlacierizedCells")[3][3], 0.0);
    // The cell touches the old glacier only at the corner of (2,2). It does not join it but gets
    // the next free code, 5, and a record of its own in the list.
    EXPECT_EQ(Grid("GlacierCodes")[3][3], 5.0);
    // The quarter that becomes glacier holds its own 1500 mm plus 3 * 500 mm from the other three
    // quarters. The water is kept: 0.25 * 3000 + 0.75 * 1000 = 1500 mm on the whole cell.
    EXPECT_NEAR(Grid("firn_WE_stack")[3][3], 3000.0, 1e-9);
    EXPECT_NEAR(Grid("snow_storage_total")[3][3], 1000.0, 1e-9);
    // The shares are worked out again after the evaluation. Without that the subbasin would still
    // count as free of glaciers and its melt would give no runoff.
    EXPECT_TRUE(module_->Glacier().SubbasinShares()[2].hasGlacier);
    ASSERT_EQ(module_->Glacier().List().Records().size(), 2u);
    EXPECT_DOUBLE_EQ(Grid("GlacierizedCells")[4][1], 0.0);  // code 0 without snow stays without glacier
    EXPECT_DOUBLE_EQ(Grid("GlacierCodes")[4][1], 0.0);
    EXPECT_GT(module_->Glacier().List().Records()[1].area, 0.0);
    // a warm day melts firn of the new glacier; its runoff reaches subbasin 2
    double runoff = 0.0;
    for (int h = 1; h <= 24; ++h)
    {
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 5; ++c)
            {
                Grid("temperature")[r][c] = 6.0;
                Grid("precipitation")[r][c] = 0.0;
            }
        module_->SnowStep(StepDate{h, 11, 6, 2005});
        module_->SnowStepFinish(StepDate{h, 11, 6, 2005});
        // Element 2 is the runoff of subbasin 2, which had no glacier when the module was created.
        // It is summed over the day after the evaluation.
        runoff += runoffRow[2];
    }
    EXPECT_GT(Grid("melt_from_firn")[3][3], 0.0);
    EXPECT_GT(runoff, 0.0);
}

}  // namespace
