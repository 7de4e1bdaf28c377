// Regional superposition: the entity blocks, the checks of regions and
// weights, the weighted sum of a cell, and the module with its region grids,
// output grid, statistics table and errors.
#include <gtest/gtest.h>
#include <omp.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/diaglog.h"
#include "meteo/superposition.h"
#include "module_fixture.h"
#include "testutil.h"

namespace superpositiontest
{
using namespace superpos;

namespace
{
// Region codes 3, 7 and 12 as the configuration ranks them.
struct ThreeRegions
{
    // Indexed by region code, so it needs one element more than the highest code. The value is the
    // order number, counted from 1; 0 marks a code that is no region. Code 7 gives order[7] = 2,
    // code 5 gives 0.
    int order[13] = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 3};
    // The set refers to the array of this object rather than holding its own, so the ThreeRegions
    // object must stay alive as long as the set is used.
    RegionSet Set() const
    {
        RegionSet s;
        s.count = 3;
        // This is the last valid index of order. It must grow together with the array, since a
        // lookup of a code above it has to end before the array is read.
        s.highestCode = 12;
        s.orderByCode = order;
        return s;
    }
};

// The code a call throws and the log it wrote.
struct Outcome
{
    // Stays 0 when the call returns without throwing.
    int code = 0;
    std::string log;
};

// Runs one call against a log and directory of its own, so a message from an earlier case cannot
// satisfy the search of a later one. The declaration order matters: the log is destroyed first,
// while the stream it writes to and the directory of its file still exist.
template <class Fn>
Outcome Logged(Fn&& fn)
{
    std::ostringstream screen;
    torvi_test::ScratchDir dir;
    DiagnosticsLog log(dir.File("diag.xml"), 4, screen);
    Outcome o;
    o.code = torvi_test::CodeOf([&] { fn(log); });
    // The log is closed before its text is taken, so the outcome holds all that was written.
    log.Close();
    o.log = screen.str();
    return o;
}

// Several keys may share a line, and a new input group begins at each entityinputgrid. Region and
// weight lists may be split by blanks, commas or tabs, and the output keys may come in another
// order than the one they are checked in. The parser keeps numbers as text; whether they are
// numbers is decided later by CheckInputGroup.
TEST(SuperpositionBlock, NameInputGroupsAndOutputKeys)
{
    const EntityText t = ParseEntityBlock(
        "  \tprecipitation {\n"
        "   entityinputgrid = precip_north;  regions = 3 7 12;  weights = 1 0 0.5;\n"
        "   entityinputgrid = precip_south;\n   regions = 3,7,12;\n   weights = 0\t1 0.5;\n"
        "   statcode = 2001; outputtable = sup.stat;\n"
        "   writecode = 1;  outputgrid = sup.asc;\n"
        "}\n");
    EXPECT_EQ(t.name, "precipitation");
    // An empty missingKey is the sign of a complete block; otherwise it holds the key that was not
    // found.
    EXPECT_EQ(t.missingKey, "");
    ASSERT_EQ(t.inputs.size(), 2u);
    EXPECT_EQ(t.inputs[0].grid, "precip_north");
    EXPECT_EQ(t.inputs[0].regions, (std::vector<std::string>{"3", "7", "12"}));
    EXPECT_EQ(t.inputs[0].weights, (std::vector<std::string>{"1", "0", "0.5"}));
    EXPECT_EQ(t.inputs[1].grid, "precip_south");
    EXPECT_EQ(t.inputs[1].regions, (std::vector<std::string>{"3", "7", "12"}));
    EXPECT_EQ(t.inputs[1].weights, (std::vector<std::string>{"0", "1", "0.5"}));
    EXPECT_EQ(t.outputGrid, "sup.asc");
    EXPECT_EQ(t.writeCode, "1");
    EXPECT_EQ(t.outputTable, "sup.stat");
    EXPECT_EQ(t.statCode, "2001");
}

// The braces are looked for first, then the keys of the input groups, then the output keys in the
// order outputgrid, writecode, outputtable, statcode. The first gap found is the one reported.
TEST(SuperpositionBlock, TheFirstMissingKeyIsNamed)
{
    const std::string group = "entityinputgrid = a; regions = 3; weights = 1;\n";
    const std::string outputs = "outputgrid = s.asc; writecode = 1; outputtable = s.stat; statcode = 1001;\n";
    struct Case
    {
        std::string block;
        std::string missing;
    };
    // The block without weights also lacks the four output keys, yet "weights" is named, because
    // groups are checked before outputs. A key without "=", as in "statcode 1001", counts as
    // missing.
    const Case cases[] = {
        {"e\n" + group + outputs + "}\n", "{"},
        {"e {\n" + group + outputs, "}"},
        {"e {\nentityinputgrid = a; weights = 1;\n" + outputs + "}", "regions"},
        {"e {\nentityinputgrid = a; regions = 3;\n}", "weights"},
        {"e {\n" + group + "writecode = 1; outputtable = s.stat; statcode = 1001;\n}", "outputgrid"},
        {"e {\n" + group + "outputgrid = s.asc; outputtable = s.stat; statcode = 1001;\n}", "writecode"},
        {"e {\n" + group + "outputgrid = s.asc; writecode = 1; statcode = 1001;\n}", "outputtable"},
        {"e {\n" + group + "outputgrid = s.asc; writecode = 1; outputtable = s.stat;\n}", "statcode"},
        {"e {\n" + group + "outputgrid = s.asc; writecode = 1; outputtable = s.stat; statcode 1001\n}",
         "statcode"},
        {"e {\n" + group + outputs + "}", ""},
        {"e {\nentityinputgrid=a; regions=3; weights=1;\n" + outputs + "}", ""},  // no blank before "="
    };
    for (const Case& c : cases) EXPECT_EQ(ParseEntityBlock(c.block).missingKey, c.missing) << c.block;
    // Without input groups the output keys are read from the whole body.
    const EntityText empty = ParseEntityBlock("e {\n" + outputs + "}");
    // A block without inputs passes the parser. It is refused later by the weight sums, which come
    // to 0 instead of 1.
    EXPECT_TRUE(empty.inputs.empty());
    EXPECT_EQ(empty.outputGrid, "s.asc");
}

// The line must hold the keyword, "=", one whole number and the closing semicolon; what follows
// the semicolon is ignored. A negative number still parses, since the range 0 .. 999 is checked by
// the module and not here.
TEST(SuperpositionBlock, EntityCount)
{
    struct Case
    {
        const char* line;
        bool ok;
        long count;
    };
    const Case cases[] = {{"NumberOfEntities = 2;", true, 2},  {"  NumberOfEntities=12 ; rest", true, 12},
                          {"NumberOfEntities = 2", false, 0},  {"NumberOfEntities = two;", false, 0},
                          {"Entities = 2;", false, 0},         {"NumberOfEntities = 2 3;", false, 0},
                          {"NumberOfEntities = -1;", true, -1}};
    for (const Case& c : cases)
    {
        long count = 0;
        EXPECT_EQ(ParseEntityCount(c.line, count), c.ok) << c.line;
        // After a refused line the value of count is left open, so it is compared for accepted
        // lines alone.
        if (c.ok)
        {
            EXPECT_EQ(count, c.count) << c.line;
        }
    }
}

// CheckInputGroup turns the weight texts into numbers placed by order number. Element 0 is a
// filler of 0, so the list 1 0 0.5 for codes 3, 7, 12 becomes {0, 1, 0, 0.5} and can be indexed
// directly with the result of OrderOf.
TEST(SuperpositionRegions, WeightsByOrderNumberOfTheRegions)
{
    const ThreeRegions regions;
    InputGroup group{"precip_north", {"3", "7", "12"}, {"1", "0", "0.5"}};
    std::vector<double> weights;
    const Outcome o =
        Logged([&](DiagnosticsLog& log)
               { weights = CheckInputGroup(log, "RegionalSuperposition", "p", group, regions.Set()); });
    ASSERT_EQ(o.code, 0) << o.log;
    // region 7 gets weight 0 from this input
    EXPECT_EQ(weights, (std::vector<double>{0.0, 1.0, 0.0, 0.5}));
    EXPECT_EQ(regions.Set().OrderOf(12.0), 3);
    EXPECT_EQ(regions.Set().OrderOf(7.9), 2);  // the integer part
    // Three ways of being no region, all giving 0: code 5 lies inside the table but has no order
    // number, 13 lies above the highest code, and -9999 is negative. The last two must be sorted
    // out before the table is indexed.
    EXPECT_EQ(regions.Set().OrderOf(5.0), 0);
    EXPECT_EQ(regions.Set().OrderOf(13.0), 0);
    EXPECT_EQ(regions.Set().OrderOf(-9999.0), 0);
    // CodeAt goes the other way, from order number to code: 2 gives 7.
    EXPECT_EQ(regions.Set().CodeAt(2), 7);
}

// A fault in the region list stops with 134, one in the weight list with 135. Positions in the
// messages count from 1.
TEST(SuperpositionRegions, RegionListsAndWeightListsThatDoNotFit)
{
    const ThreeRegions regions;
    const std::string start = "\nerror reading regions in RegionalSuperposition entity: p, inputgrid g";
    const std::string weightStart =
        "\nerror reading weights for regions in RegionalSuperposition entity: p, inputgrid g";
    struct Case
    {
        std::vector<std::string> regions, weights;
        int code;
        std::string message;
    };
    // The list 7 3 12 holds known codes, but position 1 must have order number 1, so the message
    // names the expected code 3. Code 8 has order number 0, hence the other message about a code
    // that the region grid does not have. A word that is no number is quoted as it was read.
    const Case cases[] = {
        {{"7", "3", "12"},
         {"1", "0", "0.5"},
         134,
         start +
             "\nregion on position 1 in the region list should have value 3\nbut was read as 7\nAll regions "
             "must be listet in ascending order here\nregardless of their actual weight for this "
             "superposition instance\n"},
        {{"3", "7"},
         {"1", "0"},
         134,
         start + "\nThe number of regions here (2) does not equal the number of\nregions in the regiongrid "
                 "(3)\n"},
        {{"3", "8", "12"},
         {"1", "0", "0.5"},
         134,
         start + "\nregion on position 2 was read as 8\nThere is now region with this code in the region "
                 "grid\n\nOnly the region codes from the region grid must be listet in ascending order "
                 "here\nregardless of their actual weight for this superposition instance\n"},
        {{"3", "seven", "12"}, {"1", "0", "0.5"}, 134, "region on position 2 was read as seven\n"},
        {{"3", "7", "12"},
         {"1", "0"},
         135,
         weightStart + "\nThe number of regions (3) does not equal the number of weights (2)\n"},
        {{"3", "7", "12"}, {"1", "x", "0.5"}, 135, weightStart + "\nweight on position 2 was read as x\n"},
    };
    for (const Case& c : cases)
    {
        const InputGroup group{"g", c.regions, c.weights};
        const Outcome o =
            Logged([&](DiagnosticsLog& log)
                   { CheckInputGroup(log, "RegionalSuperposition", "p", group, regions.Set()); });
        EXPECT_EQ(o.code, c.code) << c.message;
        EXPECT_NE(o.log.find(c.message), std::string::npos) << o.log;
    }
}

// The outer index of weights is the input, the inner one the order number of the region, and the
// sum runs over the inputs for one region at a time. The region named in the message is that order
// number and not the code from the region grid.
TEST(SuperpositionRegions, WeightsOfARegionAddUpToOne)
{
    struct Case
    {
        std::vector<std::vector<double>> weights;
        int code;
        const char* message;
    };
    // In the second case region 1 sums to 0.6 + 0.39995 = 0.99995, which is 0.00005 off and
    // accepted. In the fourth, region 1 is exact and region 2 gives 0.5 + 0.6 = 1.1. With no
    // inputs the sum stays 0, so region 1 is refused.
    const Case cases[] = {
        {{{0, 0.6, 0.5}, {0, 0.4, 0.5}}, 0, ""},
        {{{0, 0.6, 0.5}, {0, 0.39995, 0.5}}, 0, ""},  // within 1e-4
        {{{0, 0.6, 0.5}, {0, 0.3, 0.5}}, 135, "\nregion 1: The sum of all weights is not 1.0 but 0.9 \n"},
        {{{0, 1.0, 0.5}, {0, 0.0, 0.6}}, 135, "\nregion 2: The sum of all weights is not 1.0 but 1.1 \n"},
        {{}, 135, "\nregion 1: The sum of all weights is not 1.0 but 0 \n"},  // no inputs
    };
    for (const Case& c : cases)
    {
        const Outcome o = Logged([&](DiagnosticsLog& log)
                                 { CheckWeightSums(log, "RegionalSuperposition", "p", c.weights, 2); });
        EXPECT_EQ(o.code, c.code) << c.message;
        // The accepted cases have an empty message, which is found in whatever was logged, so they
        // need no branch of their own.
        EXPECT_NE(o.log.find(c.message), std::string::npos) << o.log;
        if (c.code)
        {
            EXPECT_NE(o.log.find("\nerror reading weights for regions in RegionalSuperposition\nentity: p\n"),
                      std::string::npos);
        }
    }
}

// One cell row of literal grids: region and weight sets and two inputs.
TEST(SuperpositionCell, WeightedSumsOverTheRegionsOfACell)
{
    const ThreeRegions regions;
    // columns 1 .. 6 of row 1; inputs A and B with weights by region 3, 7, 12
    std::vector<double> r1 = {0, 3, 3, 7, 12, 5, -9999};
    // The weights of the three sets add up to 1 in every column, for example 0.5 + 0.3 + 0.2 in
    // column 4. A set that a column does not use has code 0 and weight 0.
    std::vector<double> w1 = {0, 1.0, 0.8, 0.6, 0.5, 1.0, 1.0};
    std::vector<double> r2 = {0, 0, 7, 3, 7, 0, 0};
    std::vector<double> w2 = {0, 0, 0.2, 0.3, 0.3, 0, 0};
    std::vector<double> r3 = {0, 0, 0, 12, 3.7, 0, 0};
    std::vector<double> w3 = {0, 0, 0, 0.1, 0.2, 0, 0};
    std::vector<double> a = {0, 10, 10, 10, 10, 10, 10};
    std::vector<double> b = {0, 20, 20, 20, 20, 20, 20};
    // One array serves as row table for six grids of a single row. Grids are indexed from row 1,
    // so each grid pointer below is set one element before its own row.
    double* rows[8] = {nullptr, r1.data(), w1.data(), r2.data(), w2.data(), r3.data(), w3.data(), nullptr};
    RegionGrids grids;
    grids.sets = 3;
    // region[1][1] is therefore rows[1], the data of r1. Row 1 is the one row that may be asked
    // for: row 2 of this grid would be rows[2], which holds the weights w1.
    grids.region[1] = &rows[1] - 1;
    grids.weight[1] = &rows[2] - 1;
    grids.region[2] = &rows[3] - 1;
    grids.weight[2] = &rows[4] - 1;
    grids.region[3] = &rows[5] - 1;
    grids.weight[3] = &rows[6] - 1;
    double* aRow[2] = {nullptr, a.data()};
    double* bRow[2] = {nullptr, b.data()};
    std::vector<WeightedInput> inputs(2);
    // The input refers to the row table and so to the data of a itself. The missing values set
    // further down reach the sums without the inputs being built again.
    inputs[0].grid = aRow;
    // By order number, with A = 10 and B = 20: region 3 gives 0.25 * 10 + 0.75 * 20 = 17.5, region
    // 7 gives 0.5 * 10 + 0.5 * 20 = 15, region 12 takes A alone and gives 10.
    inputs[0].weights = {0, 0.25, 0.5, 1.0};  // regions 3, 7, 12
    inputs[1].grid = bRow;
    inputs[1].weights = {0, 0.75, 0.5, 0.0};
    // per region: 3 -> 17.5, 7 -> 15, 12 -> 10
    struct Case
    {
        int column;
        int shares;
        double value;
    };
    // The values work out to 17.5, 17, 15.25 and 13. Columns 5 and 6 carry a set weight of 1.0 but
    // no valid region, so they have no share and the result is 0, not nodata.
    const Case cases[] = {
        {1, 1, 17.5},                              // one region
        {2, 2, 0.8 * 17.5 + 0.2 * 15},             // set 1 region 3, set 2 region 7
        {3, 3, 0.6 * 15 + 0.3 * 17.5 + 0.1 * 10},  // three regions
        {4, 3, 0.5 * 10 + 0.3 * 15 + 0.2 * 17.5},  // a code 3.7 counts as 3
        {5, 0, 0.0},                               // code 5 is no region
        {6, 0, 0.0},                               // nodata is no region either
    };
    std::vector<double> unknown;
    for (const Case& c : cases)
    {
        // The caller provides room for one share per set. RegionSharesOf fills the first n
        // elements and returns n; the rest stay unset and must not be read.
        RegionShare shares[3];
        const int n = RegionSharesOf(grids, regions.Set(), 1, c.column, shares, &unknown);
        EXPECT_EQ(n, c.shares) << c.column;
        EXPECT_NEAR(SuperposedValue(inputs, shares, n, 1, c.column, -9999.0), c.value, 1e-12) << c.column;
    }
    // Codes that are no region are collected in the order they are met. The unused sets, with code
    // 0 and weight 0, do not appear in the list.
    EXPECT_EQ(unknown, (std::vector<double>{5.0, -9999.0}));

    // A missing input value where it carries weight gives nodata; where its
    // weight is 0 it does not matter.
    a[2] = -9999.0;
    RegionShare shares[3];
    // The list of unknown codes is optional; with a null pointer the shares are found in the same
    // way.
    int n = RegionSharesOf(grids, regions.Set(), 1, 2, shares, nullptr);
    // Both regions of column 2 take a part of A, 0.25 and 0.5, so the missing value cannot be left
    // out.
    EXPECT_EQ(SuperposedValue(inputs, shares, n, 1, 2, -9999.0), -9999.0);
    b[4] = -9999.0;  // B has weight 0 for region 12, but the cell's other regions use it
    n = RegionSharesOf(grids, regions.Set(), 1, 4, shares, nullptr);
    EXPECT_EQ(SuperposedValue(inputs, shares, n, 1, 4, -9999.0), -9999.0);
    grids.sets = 1;  // only region 12 at column 4: B does not count
    n = RegionSharesOf(grids, regions.Set(), 1, 4, shares, nullptr);
    // The share of set 1 stays 0.5 although it is now the sole set. The result is 5 and not 10,
    // because shares are not scaled up to 1.
    EXPECT_NEAR(SuperposedValue(inputs, shares, n, 1, 4, -9999.0), 0.5 * 10, 1e-12);
}
}  // namespace

// ---------------------------------------------------------------------------
// the module

namespace
{
// Two regions, codes 3 (columns 1 and 2) and 7 (columns 3 and 4); column 2
// lies 0.2 in region 7, column 3 0.4 in region 3. Inputs A = 10 * row and
// B = 100 + column.
class SuperpositionModule : public torvi_test::ModuleTest
{
protected:
    SuperpositionModule()
    {
        // Code 3 is the first region and code 7 the second; the other codes keep order number 0.
        order_[3] = 1;
        order_[7] = 2;
        setup_.numRegions = 2;
        setup_.maxRegionCode = 7;
        // The set-up points to the array in this fixture, and maxRegionCode is its last index.
        // Both must change together when a region with a higher code is added.
        setup_.regionIndexByCode = order_;
        setup_.writeAsciiGrids = true;
        // The module finds the grids in the store by these names. The second argument fills the
        // grid, so columns 1 and 2 already lie in region 3 with weight 1, and the loop below sets
        // just the cells that differ.
        regions1_ = AddGrid("regression_regions", 3);
        weights1_ = AddGrid("regression_weights1", 1);
        // Code 0 with weight 0 means that a cell has no second region, which stays so for columns
        // 1 and 4.
        regions2_ = AddGrid("regression_regions2", 0);
        weights2_ = AddGrid("regression_weights2", 0);
        a_ = AddGrid("precip_a", 0);
        b_ = AddGrid("precip_b", 0);
        for (int r = 1; r <= kRows; ++r)
        {
            regions1_[r][3] = regions1_[r][4] = 7;
            weights1_[r][2] = 0.8;
            regions2_[r][2] = 7;
            weights2_[r][2] = 0.2;
            weights1_[r][3] = 0.6;
            regions2_[r][3] = 3;
            weights2_[r][3] = 0.4;
            for (int c = 1; c <= 4; ++c)
            {
                // A changes with the row and B with the column, so swapped indices or swapped
                // inputs change the sums: cell (2, 3) has A = 20 and B = 103, cell (3, 2) has 30
                // and 102.
                a_[r][c] = 10.0 * r;
                b_[r][c] = 100.0 + c;
            }
        }
    }

    static std::string Group(const std::string& grid, const std::string& regions, const std::string& weights)
    {
        return "   entityinputgrid = " + grid + ";  regions = " + regions + ";  weights = " + weights + ";\n";
    }
    static std::string Outputs(const std::string& statCode = "2001")
    {
        return "   outputgrid = sup.asc;  writecode = 1;  outputtable = sup.stat;  statcode = " + statCode +
               ";\n";
    }
    // A: 0.25 in region 3, 0.5 in region 7; B: 0.75 and 0.5.
    static std::string Entity(const std::string& name = "precipitation")
    {
        // The weights of the two inputs add up to 1 for each region, 0.25 + 0.75 and 0.5 + 0.5, as
        // the set-up demands.
        return name + " {\n" + Group("precip_a", "3 7", "0.25 0.5") + Group("precip_b", "3 7", "0.75 0.5") +
               Outputs() + "}\n";
    }
    static std::string Header(int count = 1)
    {
        // The first number switches the module on, and the count line must be the third line. The
        // count is not tied to the number of blocks that follow, which the error cases make use
        // of.
        return "1 flow control\n1440 minutes\nNumberOfEntities = " + std::to_string(count) + ";\n";
    }

    // Creates the module from the section body; the code it throws.
    int Make(const std::string& body)
    {
        Section("RegionalSuperposition", body);
        int ignored = 0;
        // When the constructor throws, the assignment does not happen and module_ keeps its old
        // value, null in these tests. The module may therefore be used after a result of 0 only.
        return torvi_test::CodeOf([&]
                                  { module_ = std::make_unique<RegionalSuperposition>(&ignored, setup_); });
    }

    void TearDown() override
    {
        // The module goes before the base class clears up, while the store and the set-up it was
        // built with are still there.
        module_.reset();
        ModuleTest::TearDown();
    }

    // Store index of a label (0 when absent).
    std::size_t FindIndex(const std::string& label) const
    {
        // Entries count from 1, which leaves 0 free to mean that the label is absent.
        for (std::size_t i = 1; i < store_.size(); ++i)
            if (store_[i].shortName == label) return i;
        return 0;
    }

    // Expected value of a cell of the entity above.
    double Expected(int r, int c) const
    {
        const double a = 10.0 * r, b = 100.0 + c;
        const double region3 = 0.25 * a + 0.75 * b, region7 = 0.5 * a + 0.5 * b;
        // Rows are columns 0 .. 4 of the grid, with 0 unused, and the two numbers are the shares
        // of region 3 and region 7. Cell (2, 3) gives 0.4 * 82.25 + 0.6 * 61.5 = 69.8. Column 5
        // has no row here and must not be asked for.
        const double shares[5][2] = {{0, 0}, {1.0, 0.0}, {0.8, 0.2}, {0.4, 0.6}, {0.0, 1.0}};
        return shares[c][0] * region3 + shares[c][1] * region7;
    }

    // Indexed by region code. It has to outlive the module, because setup_ holds a pointer to it.
    int order_[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    double** regions1_ = nullptr;
    double** weights1_ = nullptr;
    double** regions2_ = nullptr;
    double** weights2_ = nullptr;
    double** a_ = nullptr;
    double** b_ = nullptr;
    // Null until Make succeeds.
    std::unique_ptr<RegionalSuperposition> module_;
};
}  // namespace

TEST_F(SuperpositionModule, TwoInputsOverTwoRegionsGiveTheWeightedSums)
{
    ASSERT_EQ(Make(Header() + Entity()), 0) << Screen();
    ASSERT_EQ(module_->entities.size(), 1u);
    const cSuperposition& e = *module_->entities[0];
    EXPECT_EQ(e.Name(), "precipitation");
    // The output entry is an index into the store, where 0 would stand for no entry.
    ASSERT_GT(e.OutputEntry(), 0);
    EXPECT_EQ(store_[static_cast<std::size_t>(e.OutputEntry())].shortName, "precipitation");
    EXPECT_EQ(store_[static_cast<std::size_t>(e.OutputEntry())].fileName, "sup.asc");
    // The pointer is taken before the step and read again after it, so the step has to fill this
    // same grid in place.
    double** out = e.OutputGrid();
    EXPECT_EQ(out[1][1], 0.0);  // 0 in the catchment before the first step
    EXPECT_EQ(out[1][5], kNodata);

    module_->RunStep(StepDate{24, 1, 1, 2005});
    struct Case
    {
        int r, c;
        double value;
    };
    const Case cases[] = {
        {1, 1, 78.25},  // region 3 alone: 0.25 * 10 + 0.75 * 101
        {1, 2, 74.4},   // 0.8 * 79 + 0.2 * 56
        {2, 3, 69.8},   // 0.6 * 61.5 + 0.4 * 82.25
        {3, 4, 67.0},   // region 7 alone: 0.5 * 30 + 0.5 * 104
        {4, 2, 0.8 * (10 + 76.5) + 0.2 * (20 + 51)},
    };
    // These values are worked out by hand, so the comparison of all cells below does not rest on
    // Expected() alone.
    for (const Case& c : cases) EXPECT_NEAR(out[c.r][c.c], c.value, 1e-9) << c.r << "/" << c.c;
    for (int r = 1; r <= kRows; ++r)
    {
        for (int c = 1; c <= 4; ++c) EXPECT_NEAR(out[r][c], Expected(r, c), 1e-9) << r << "/" << c;
        EXPECT_EQ(out[r][5], kNodata);  // outside the catchment
    }
    module_->Release();
}

// Two entities with the same inputs run with one thread and then with four. The second step
// repeats the first on unchanged grids, so a difference could come from the thread count alone.
TEST_F(SuperpositionModule, ResultDoesNotDependOnTheThreadCount)
{
    ASSERT_EQ(Make(Header(2) + Entity("p1") + Entity("p2")), 0) << Screen();
    // Set after the module was made, so the step must read the region grid as it is now. Cell (2,
    // 2) loses its share of 0.8 and keeps 0.2 of region 7: 0.2 * (10 + 51) = 12.2.
    regions1_[2][2] = 5;  // no region: contributes 0 and warns once
    std::vector<std::vector<double>> grids;
    std::vector<std::string> logs;
    // The thread count holds for the whole process, so it is put back after the loop for the tests
    // that follow.
    const int saved = omp_get_max_threads();
    for (int threads : {1, 4})
    {
        omp_set_num_threads(threads);
        // Emptied before each step, so that every element of logs holds the messages of one step.
        ClearScreen();
        module_->RunStep(StepDate{24, 1, 1, 2005});
        std::vector<double> values;
        for (const auto& e : module_->entities)
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) values.push_back(e->OutputGrid()[r][c]);
        grids.push_back(values);
        logs.push_back(Screen());
    }
    omp_set_num_threads(saved);
    // Compared for exact equality, without a tolerance: the cells must not depend on how the rows
    // are shared out.
    EXPECT_EQ(grids[0], grids[1]);
    // one warning for the code, in the first step only
    EXPECT_EQ(torvi_test::CountOf(logs[0], "region code 5 in the region grids"), 1u) << logs[0];
    // The module remembers a code it has warned about. Both entities meet code 5 in both steps,
    // and still a single warning appears.
    EXPECT_EQ(torvi_test::CountOf(logs[1], "region code"), 0u) << logs[1];
    EXPECT_NEAR(module_->entities[1]->OutputGrid()[2][2], 0.2 * (0.5 * 20 + 0.5 * 102), 1e-9);
    module_->Release();
}

TEST_F(SuperpositionModule, OutputGridAndZoneMeansOfEveryStep)
{
    ASSERT_EQ(Make(Header() + Entity()), 0) << Screen();
    for (int day = 1; day <= 2; ++day)
    {
        if (day == 2)
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= 4; ++c) a_[r][c] += 4.0;  // region 3 + 1, region 7 + 2
        module_->RunStep(StepDate{24, day, 1, 2005});
        // The output follows the step it belongs to, as it writes the values that this step has
        // computed.
        module_->WriteStepOutput();
    }
    module_->FlushStatistics();
    // the grid of the last step, written under its file name
    const std::string grid = scratch_.Read("sup.asc");
    ASSERT_FALSE(grid.empty()) << Screen();
    std::istringstream in(grid);
    std::string word;
    // Passes over the twelve words of the grid's header, six keys with their values, so the next
    // number is cell (1, 1).
    for (int i = 0; i < 12; ++i) in >> word;
    double value = 0;
    in >> value;
    // Column 1 lies in region 3 alone and gains 0.25 * 4 = 1 on day 2, so 79.25 is expected. The
    // value 78.25 would be that of the first step.
    EXPECT_NEAR(value, Expected(1, 1) + 1.0, 1e-4);

    // zone means: zone 1 (columns 1, 2), zone 2 (columns 3, 4), catchment
    double zone1 = 0, zone2 = 0;
    for (int r = 1; r <= kRows; ++r)
    {
        // Divided by the 8 cells of a zone, two columns of four rows. The divisor must follow if
        // the number of rows changes.
        zone1 += (Expected(r, 1) + Expected(r, 2)) / 8.0;
        zone2 += (Expected(r, 3) + Expected(r, 4)) / 8.0;
    }
    // The table is read after the statistics are flushed and the module is released, not before.
    module_->Release();
    const std::vector<std::string> lines = torvi_test::SplitLines(scratch_.Read("sup.stat"));
    // Three heading lines and one row per day. Day 1 is therefore lines[3], which gives the index
    // 2 + day below.
    ASSERT_GE(lines.size(), 5u) << Screen();
    EXPECT_NE(lines[1].find("precipitation"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("RegionalSuperposition"), std::string::npos) << lines[1];
    for (int day = 1; day <= 2; ++day)
    {
        std::istringstream row(lines[static_cast<std::size_t>(2 + day)]);
        double y = 0, m = 0, d = 0, h = 0, z1 = 0, z2 = 0, total = 0;
        row >> y >> m >> d >> h >> z1 >> z2 >> total;
        EXPECT_EQ(d, day);
        // day 2: region 3 gains 1, region 7 gains 2, so columns 1 .. 4 gain 1, 1.2, 1.6 and 2
        const double gain1 = day == 2 ? (1.0 + 1.2) / 2 : 0.0, gain2 = day == 2 ? (1.6 + 2.0) / 2 : 0.0;
        // The gain of a zone is the mean of its columns. Column 2 gains 0.8 * 1 + 0.2 * 2 = 1.2
        // and column 3 gains 0.4 * 1 + 0.6 * 2 = 1.6, so zone 1 rises by 1.1 and zone 2 by 1.8.
        EXPECT_NEAR(z1, zone1 + gain1, 1e-3) << lines[static_cast<std::size_t>(2 + day)];
        EXPECT_NEAR(z2, zone2 + gain2, 1e-3);
        // The mean of the two zones is the catchment mean here because both have the same number
        // of cells.
        EXPECT_NEAR(total, (zone1 + gain1 + zone2 + gain2) / 2, 1e-3);
    }
}

// The text after the first two lines would stop an active module with 133. Switched off, the
// module must not look at it, and the calls of a time step must do nothing with an empty entity
// list.
TEST_F(SuperpositionModule, SwitchedOffItReadsNoEntities)
{
    ASSERT_EQ(Make("0 off\n1440\nNumberOfEntities = x;\nnot a block\n"), 0) << Screen();
    EXPECT_EQ(module_->IsActive(), 0);
    EXPECT_TRUE(module_->entities.empty());
    module_->RunStep(StepDate{24, 1, 1, 2005});
    module_->WriteStepOutput();
    module_->Release();
}

// The codes tell the kind of fault: 133 for the text of the section, 134 for region lists, 135 for
// weights and 33 for an input grid that is not in the store.
TEST_F(SuperpositionModule, SectionErrorsStopTheSetUpWithTheirCodes)
{
    struct Case
    {
        std::string body;
        int code;
        std::string message;
    };
    // Two valid groups whose weights add up to 1. Most cases replace one of them or an output key,
    // so the fault under test is the one that is met first.
    const std::string a = Group("precip_a", "3 7", "0.25 0.5");
    const std::string b = Group("precip_b", "3 7", "0.75 0.5");
    // With a count of 2 and one block, the second block is empty: its "{" is missing and its name
    // is blank, hence the two blanks in "entity  in". The count -1 is a readable number and fails
    // at the range check instead.
    const Case cases[] = {
        {Header() + "p {\n" + Group("precip_a", "7 3", "0.25 0.5") + b + Outputs() + "}\n", 134,
         "region on position 1 in the region list should have value 3\nbut was read as 7\n"
         "All regions must be listet in ascending order here\n"},
        {Header() + "p {\n" + Group("precip_a", "3 7", "0.6 0.5") + Group("precip_b", "3 7", "0.3 0.5") +
             Outputs() + "}\n",
         135,
         "\nerror reading weights for regions in RegionalSuperposition\nentity: p\nregion 1: The sum of all "
         "weights is not 1.0 but 0.9 \n"},
        {Header() + "p {\n" + Outputs() + "}\n", 135, "region 1: The sum of all weights is not 1.0 but 0 \n"},
        {"1\n1440\nEntities = 1;\n" + Entity(), 133,
         "could not read \"NumberOfEntities\" keyword in section [RegionalSuperposition]\n\n"},
        {"1\n1440\n", 133, "could not read \"NumberOfEntities\" keyword"},
        {Header(-1), 133, "the number of entries -1 is outside 0 .. 999"},
        {Header() + "p {\n" + a + b + "   outputgrid = sup.asc;  writecode = 1;  statcode = 1001;\n}\n", 133,
         "could not read \"outputtable\" keyword of entity p in section [RegionalSuperposition]"},
        {Header() + "p {\n" + a + b +
             "   outputgrid = s;  writecode = one;  outputtable = t;  statcode = 1;\n}\n",
         133, "could not read \"writecode\" keyword of entity p"},
        {Header() + "p {\n" + a + "   entityinputgrid = precip_b;  weights = 0.75 0.5;\n" + Outputs() + "}\n",
         133, "could not read \"regions\" keyword of entity p"},
        {Header(2) + Entity("p1"), 133, "could not read \"{\" keyword of entity  in section"},
        {Header() + "{\n" + a + b + Outputs() + "}\n", 133, "has no name"},
        {Header() + "p {\n" + Group("precip_c", "3 7", "0.25 0.5") + b + Outputs() + "}\n", 33,
         "precip_c not found in memory"},
        {Header() + "p {\n" + Group("precip_a", "3 7 12", "0.25 0.5 1") + b + Outputs() + "}\n", 134,
         "The number of regions here (3) does not equal the number of\nregions in the regiongrid (2)\n"},
        {Header() + "p {\n" + Group("precip_a", "3 7", "0.25") + b + Outputs() + "}\n", 135,
         "The number of regions (2) does not equal the number of weights (1)\n"},
    };
    for (const Case& c : cases)
    {
        ClearScreen();
        // The section of the last case is removed along with its messages, so Make starts from the
        // new body alone.
        control_.clear();
        EXPECT_EQ(Make(c.body), c.code) << c.body;
        EXPECT_NE(Screen().find(c.message), std::string::npos) << c.body << "\n---\n" << Screen();
        // an entity made before the failure leaves no grid behind
        for (const GridStoreEntry& e : store_) EXPECT_NE(e.shortName, "p1");
    }
}

TEST_F(SuperpositionModule, SwitchedOnWithoutRegionGridsStopsWith133)
{
    // An empty entry takes the place of the grid, so the lookup by name no longer finds it.
    store_[FindIndex("regression_weights2")] = GridStoreEntry{};
    EXPECT_EQ(Make(Header() + Entity()), 133);
    EXPECT_NE(Screen().find("the region grid \"regression_weights2\" is missing; it is needed within "
                            "RegionalSuperposition"),
              std::string::npos)
        << Screen();
    ClearScreen();
    control_.clear();
    // No regions and no table of order numbers, as without a region grid. The second weight grid
    // is still missing too, yet the message about the region grid is the one expected.
    setup_.numRegions = 0;
    setup_.regionIndexByCode = nullptr;
    EXPECT_EQ(Make(Header() + Entity()), 133);
    EXPECT_NE(Screen().find("needs the region grid \"regression_regions\""), std::string::npos) << Screen();
}

// A store without a free entry for the output grid: code 12 and the message
// as it stands, a plain entry without a FATAL level.
TEST_F(SuperpositionModule, FullGridStoreStopsWith12)
{
    // Giving a free entry a name is enough for it to count as in use. Entries start at 1, and
    // those that hold the input grids are left as they are.
    for (std::size_t i = 1; i < store_.size(); ++i)
        if (!store_[i].InUse()) store_[i].shortName = "taken" + std::to_string(i);
    EXPECT_EQ(Make(Header() + Entity()), 12);
    // The level is looked up in the log file and not in the screen copy, so the file has to be
    // closed before it is read.
    log_->Close();
    const std::string diag = torvi_test::ReadTextFile(dir_ + "diag.xml");
    EXPECT_NE(diag.find("level=\"4\" description= \"no free grid anymore, allowed number of grids is 1000!"),
              std::string::npos)
        << diag;
    EXPECT_EQ(diag.find("FATAL"), std::string::npos);
}
}  // namespace superpositiontest
