// Soil table: "MultipleHorizons" blocks with the horizon-to-layer expansion
// and conductivity decay, one-line entries of both model kinds, the
// "[soil_table]" reader, the van Genuchten / Mualem look-ups, frozen-soil
// fractions and layer heat capacities.
#include <cmath>
#include <string>
#include <vector>

#include "tables/soiltab.h"
#include "tables_test_util.h"

namespace
{
using tablestest::TableTest;

// Two horizons of 2 and 3 layers; one ksat value serves both.
const char* const kLoamBlock =
    "1 loam { method = MultipleHorizons;\n"
    "  layers = 2 3; ksat = 1e-5; theta_sat = 0.45 0.40; theta_res = 0.05 0.04;\n"
    "  alpha = 2.0 1.5; Par_n = 1.5 1.4; thickness = 0.1 0.2;\n"
    "}\n";

// One-line entry of torvi-richards: code, name, FCap, mSB, ksat_topmodel,
// suction, method, theta_sat, theta_res, alpha, n, layers, d, maxratio,
// k_reduction.
const char* const kLoamLine = "1 loam 25 35 1e-5 300 1 0.45 0.05 2.0 1.5 4 0.2 10 0.5\n";

class SoilTest : public TableTest
{
protected:
    soil_entry Block(const std::string& text)
    {
        soil_entry s;
        ParseSoilBlock(s, Log(), text);
        return s;
    }
    // The loam block with extra keys before the closing brace.
    static std::string LoamWith(const std::string& extra)
    {
        std::string text = kLoamBlock;
        text.insert(text.rfind('}'), extra);
        return text;
    }
    static std::string Replaced(std::string text, const std::string& from, const std::string& to)
    {
        text.replace(text.find(from), from.size(), to);
        return text;
    }
};

// ---------------------------------------------------------------------------
// blocks

TEST_F(SoilTest, HorizonsExpandToLayers)
{
    soil_entry s = Block(LoamWith("SU_PAR03 = 0.7; PMacroThresh = 3.6;"));
    EXPECT_EQ(s.code, 1);
    EXPECT_EQ(s.name, "loam");
    EXPECT_EQ(s.horizon_count, 2);
    EXPECT_EQ(s.horizon_layers, (std::vector<int>{5, 2, 3}));
    EXPECT_EQ(s.layer_count, 5);
    EXPECT_EQ(s.ksat, std::vector<double>(6, 1e-5));  // the last value read serves the second horizon
    EXPECT_EQ(s.theta_sat, (std::vector<double>{0.45, 0.45, 0.45, 0.40, 0.40, 0.40}));
    EXPECT_EQ(s.theta_res, (std::vector<double>{0.05, 0.05, 0.05, 0.04, 0.04, 0.04}));
    EXPECT_EQ(s.thickness, (std::vector<double>{0.1, 0.1, 0.1, 0.2, 0.2, 0.2}));
    EXPECT_NEAR(s.total_depth, 0.8, 1e-12);
    EXPECT_EQ(s.EvapMaxDepth, 0.1);
    EXPECT_EQ(s.ThicknessScaling, 1.0);
    EXPECT_NEAR(s.Par_m[2], 1.0 - 1.0 / 1.5, 1e-15);
    EXPECT_NEAR(s.Par_m[3], 1.0 - 1.0 / 1.4, 1e-15);
    EXPECT_EQ(s.Par_tau, std::vector<double>(6, 0.5));
    EXPECT_EQ(s.k_recession, std::vector<double>(6, 1.0));
    EXPECT_EQ(s.DryDensity, std::vector<double>(6, -1.0));
    EXPECT_EQ(s.DryThermalConduct, std::vector<double>(6, -1.0));
    EXPECT_NEAR(s.PMacroThresh, 1e-6, 1e-18);
    EXPECT_EQ(s.MacroCapacity, 0.0);
    EXPECT_EQ(s.CapacityRedu, 1.0);
    EXPECT_EQ(s.MacroDepth, 1.0);
    EXPECT_EQ(s.KMinFrozenSoil, -1.0);
    EXPECT_EQ(s.log_KMinFrozenSoil, -20.0);
    EXPECT_EQ(s.maxratio, 1000.0);
    EXPECT_EQ(s.FCap, 25.0);
    EXPECT_EQ(s.mSB, 35.0);
    EXPECT_NEAR(s.drainable_porosity, 0.1, 1e-15);
    EXPECT_EQ(s.ksat_topmodel, 1e-5);
    EXPECT_EQ(s.suction, 300.0);
    EXPECT_EQ(s.MaxInterflowDepth, 2.0);
    EXPECT_EQ(s.grain_fractions[2], 0.3334);
    EXPECT_EQ(s.SU_PAR[3], 0.7);
    EXPECT_EQ(s.SU_PAR[4], 0.0);
    EXPECT_EQ(s.k_table_size, 30);
    EXPECT_EQ(s.suction_table_size, 30);
    ASSERT_EQ(s.theta_suction_table.size(), 6u);
    EXPECT_EQ(s.k_rel_table[5].size(), 31u);
    ASSERT_EQ(s.liquid_saturation_table.size(), 6u);
    EXPECT_EQ(s.freezing_shift_table[3].size(), 1001u);
    // each layer's tables follow its own horizon's parameters
    EXPECT_NEAR(s.ThetaFromSuction(1, 0.0), 0.45, 1e-15);
    EXPECT_NEAR(s.ThetaFromSuction(4, 0.0), 0.40, 1e-15);
    EXPECT_NEAR(s.ThetaFromSuction(4, 150.0), 0.04, 1e-15);
}

TEST_F(SoilTest, ConductivityDecaysWithinHorizonsDownToTheInterflowDepth)
{
    soil_entry s = Block(
        "2 decay { method = MultipleHorizons; layers = 2 2; ksat = 1 1; theta_sat = 0.4; theta_res = 0.05;"
        " alpha = 1; Par_n = 1.3; thickness = 0.2 0.5; k_recession = 0.5 0.25; MaxInterflowDepth = 1.0; }");
    ASSERT_EQ(s.ksat.size(), 5u);
    // layer middles 0.1, 0.3, 0.65 and 1.15 m below the surface; 0.1, 0.3,
    // 0.25 and 0.75 m below the top of their horizon
    EXPECT_NEAR(s.ksat[1], std::pow(0.5, 0.1), 1e-12);
    EXPECT_NEAR(s.ksat[2], std::pow(0.5, 0.3), 1e-12);
    EXPECT_NEAR(s.ksat[3], std::pow(0.25, 0.25), 1e-12);
    EXPECT_EQ(s.ksat[4], 1.0);  // below the interflow depth
}

TEST_F(SoilTest, ListKeysMatchWholeKeys)
{
    soil_entry s = Block(LoamWith("ksat_topmodel = 3e-6; Xalpha = 9;"));
    EXPECT_EQ(s.ksat, std::vector<double>(6, 1e-5));
    EXPECT_EQ(s.ksat_topmodel, 3e-6);
    EXPECT_EQ(s.alpha[1], 2.0);
    // A list key written twice: the last one counts; a scalar: the first.
    soil_entry twice = Block(LoamWith("ksat = 2e-5 3e-5; FCap = 20; FCap = 30;"));
    EXPECT_EQ(twice.ksat, (std::vector<double>{2e-5, 2e-5, 2e-5, 3e-5, 3e-5, 3e-5}));
    EXPECT_EQ(twice.FCap, 20.0);
}

TEST_F(SoilTest, ThicknessScalingAndFrozenSoilMinimum)
{
    soil_entry s = Block(LoamWith("ThicknessScaling = 2;"));
    EXPECT_EQ(s.thickness, (std::vector<double>{0.2, 0.2, 0.2, 0.4, 0.4, 0.4}));
    EXPECT_NEAR(s.total_depth, 1.6, 1e-12);
    EXPECT_EQ(s.EvapMaxDepth, 0.1);  // the first thickness before scaling
    EXPECT_NE(Screen().find("Soil layers for landuse 1 will be scaled by a factor of 2"), std::string::npos);
    EXPECT_EQ(Block(LoamWith("ThicknessScaling = 2; EvapMaxDepth = 0.3;")).EvapMaxDepth, 0.3);

    struct Case
    {
        const char* extra;
        double kMin, logKMin;
    } cases[] = {{"KMinFrozenSoil = 0;", 0.0, -27.631},
                 {"KMinFrozenSoil = 1e-8;", 1e-8, std::log(1e-8)},
                 {"", -1.0, -20.0}};
    for (const Case& c : cases)
    {
        soil_entry k = Block(LoamWith(c.extra));
        EXPECT_EQ(k.KMinFrozenSoil, c.kMin) << c.extra;
        EXPECT_NEAR(k.log_KMinFrozenSoil, c.logKMin, 1e-12) << c.extra;
    }
}

TEST_F(SoilTest, GrainSizeDistributionIsChecked)
{
    struct Case
    {
        const char* fractions;
        const char* message;  // "" = accepted; "-" = only the generic message
    } cases[] = {
        {"0.5 0.3 0.2 0 0 0 0", ""},
        {"0.5 0.3 0.3 0 0 0 0",
         "sum of all fractions (sand, silt, clay, stones1..4) must be 1.0\n soil type: 1"},
        {"0 0.5 0.5 0 0 0 0", "fraction of sand must be > 0 \nsoil type: 1"},
        {"0.6 0.5 -0.1 0 0 0 0", "all grain size fractions must be >= 0 (sand must be >0)\nsoil type: 1"},
        {"0.5 0.5", "-"},
        {"0.5 0.5 x 0 0 0 0", "-"},
    };
    for (const Case& c : cases)
    {
        const std::string text = LoamWith(std::string("GrainSizeDist = ") + c.fractions + ";");
        const int before = FatalCount();
        soil_entry s;
        const int code = ErrorCode([&] { ParseSoilBlock(s, Log(), text); });
        if (!*c.message)
        {
            EXPECT_EQ(code, 0) << c.fractions;
            EXPECT_EQ(s.grain_fractions[0], 0.5);
            EXPECT_EQ(s.grain_fractions[2], 0.2);
            continue;
        }
        EXPECT_EQ(code, 29) << c.fractions;
        EXPECT_EQ(FatalCount() - before, *c.message == '-' ? 1 : 2) << c.fractions;
        if (*c.message != '-')
        {
            EXPECT_NE(Screen().find(std::string("Grainsize distribution: ") + c.message), std::string::npos)
                << c.fractions;
        }
        EXPECT_NE(
            Screen().find("Soil table code 1: some values could not be read\n" + text.substr(text.find('{'))),
            std::string::npos);
    }
}

TEST_F(SoilTest, BadBlocksFail)
{
    const std::string loam = kLoamBlock;
    struct Case
    {
        const char* what;
        std::string text;
    } cases[] = {
        {"missing alpha", Replaced(loam, "alpha = 2.0 1.5;", "")},
        {"missing layers", Replaced(loam, "layers = 2 3;", "")},
        {"bad value", Replaced(loam, "theta_sat = 0.45 0.40", "theta_sat = 0.45 abc")},
        {"empty list", Replaced(loam, "ksat = 1e-5", "ksat = ")},
        {"no layer in a horizon", Replaced(loam, "layers = 2 3", "layers = 2 0")},
        {"bad scalar", LoamWith("maxratio = big;")},
        {"empty dry-soil list", LoamWith("DryDensity = ;")},
    };
    for (const Case& c : cases)
    {
        const int before = FatalCount();
        EXPECT_EQ(ErrorCode([&] { Block(c.text); }), 29) << c.what;
        EXPECT_EQ(FatalCount() - before, 1) << c.what;
        EXPECT_NE(Screen().find("Soil table code 1: some values could not be read\n" +
                                c.text.substr(c.text.find('{'))),
                  std::string::npos)
            << c.what;
    }

    const std::string other = Replaced(loam, "MultipleHorizons", "SingleHorizon");
    EXPECT_EQ(ErrorCode([&] { Block(other); }), 29);
    EXPECT_NE(Screen().find("soil table definition method unknown " + other), std::string::npos);

    const std::string noBrace = "4 sand MultipleHorizons layers = 2;";
    EXPECT_EQ(ErrorCode([&] { Block(noBrace); }), 29);
    EXPECT_NE(Screen().find("Soil table code 4: some values could not be read\n" + noBrace),
              std::string::npos);
}

// Every value of a block that feeds the soil column, its heat or its
// macropores is held to its range at the set-up, naming the horizon the
// value was written for, the key, the value, the range and its unit. Each
// of these ran two days of the example to exit 0 before (negative
// capacities and conductivities, densities of 1e30).
TEST_F(SoilTest, ValuesOutsideTheirRangesStopWith30NamingHorizonKeyValueRangeAndUnit)
{
    struct Case
    {
        const char* extra;    // keys added to the loam block (a list key takes its last occurrence)
        const char* message;  // null: accepted
    } cases[] = {
        {"DryDensity = 1500 1e30;",
         "soil type 1: DryDensity of layer 3 is 1e+30, outside 10 .. 5000 kg/m3 (a negative value takes "
         "dTModRhoDrySoil of [heat_transfer]); layer 3 lies in horizon 2"},
        {"DryDensity = 0;", "soil type 1: DryDensity of layer 1 is 0, outside 10 .. 5000 kg/m3"},
        {"DryHeatCapacity = 0 800;",
         "soil type 1: DryHeatCapacity of layer 1 is 0, outside 100 .. 10000 J/(kg K) (a negative value "
         "takes dTModCDrySoil of [heat_transfer]); layer 1 lies in horizon 1"},
        {"DryThermalConduct = 0.5 1e300;",
         "soil type 1: DryThermalConduct of layer 3 is 1e+300, outside 0.001 .. 100 W/(m K)"},
        {"Par_tau = 1e30;", "soil type 1: Par_tau of layer 1 is 1e+30, outside -10 .. 10"},
        {"KMinFrozenSoil = 5;", "soil type 1: KMinFrozenSoil is 5, outside 0 .. 1 m/s"},
        {"maxratio = -1;", "soil type 1: maxratio is -1, outside 1 .. 1e+12"},
        {"EvapMaxDepth = -1;", "soil type 1: EvapMaxDepth is -1, outside 0 .. 1000 m"},
        {"MaxInterflowDepth = -1;", "soil type 1: MaxInterflowDepth is -1, outside 0 .. 1000 m"},
        {"MacroCapacity = -1000;", "soil type 1: MacroCapacity is -1000, outside 0 .. 1e+06 mm/h"},
        {"PMacroThresh = -1;", "soil type 1: PMacroThresh is -1, outside 0 .. 1e+06 mm/h"},
        {"CapacityRedu = -1;", "soil type 1: CapacityRedu is -1, outside 0 .. 1000"},
        {"MacroDepth = -1;", "soil type 1: MacroDepth is -1, outside 0 .. 1000 m"},
        {"k_recession = 1 -2;",
         "soil type 1: k_recession of layer 3 is -2, outside 0 (excluded) .. 1000; layer 3 lies in horizon "
         "2"},
        {"ksat = 1e-5 -1e-6;",
         "soil type 1: ksat of layer 3 is -1e-06, outside 0 (excluded) .. 1 m/s; layer 3 lies in horizon 2"},
        // a negative dry value or frozen-soil minimum takes the heat model's
        {"DryDensity = -1; DryHeatCapacity = -1 -5; DryThermalConduct = -1; KMinFrozenSoil = -1;", nullptr},
        {"DryDensity = 10 5000; DryHeatCapacity = 100 10000; DryThermalConduct = 0.001 100; MacroCapacity = "
         "0; PMacroThresh = 1e6; CapacityRedu = 0; MacroDepth = 0; KMinFrozenSoil = 0;",
         nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.extra);
        soil_entry s;
        const int code = ErrorCode([&] { ParseSoilBlock(s, Log(), LoamWith(c.extra)); });
        if (!c.message)
        {
            EXPECT_EQ(code, 0) << Screen();
            continue;
        }
        EXPECT_EQ(code, 30);
        EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
    }
    // the macropore values are kept in m/s after the check
    const soil_entry s = Block(LoamWith("PMacroThresh = 36; MacroCapacity = 3.6;"));
    EXPECT_DOUBLE_EQ(s.PMacroThresh, 1e-5);
    EXPECT_DOUBLE_EQ(s.MacroCapacity, 1e-6);
}

// The TOPMODEL conductivity and suction: a conductivity of -1 m/s once ran
// to 0 with 551 956 m3/s at the example's outlet.
TEST_F(SoilTest, TopmodelConductivityAndSuctionOutsideTheirRangesFailWith30)
{
    struct Case
    {
        std::string text;
        int code;
        const char* message;
    } cases[] = {
        {LoamWith("ksat_topmodel = -1;"), 30, "soil type 1: ksat_topmodel is -1, outside 0 .. 1\n"},
        {LoamWith("ksat_topmodel = 1e30;"), 30, "soil type 1: ksat_topmodel is 1e+30, outside 0 .. 1\n"},
        {LoamWith("suction = -5;"), 30, "soil type 1: suction is -5, outside 0 .. 100000\n"},
        {Replaced(kLoamLine, "1e-5 300", "-1e-5 300"), 30,
         "soil type 1: ksat_topmodel is -1e-05, outside 0 .. 1"},
        // a sealed soil without suction, and the ends of the ranges
        {LoamWith("ksat_topmodel = 0; suction = 0;"), 0, nullptr},
        {LoamWith("ksat_topmodel = 1; suction = 1e5;"), 0, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const bool oneLine = c.text.find('{') == std::string::npos;
        EXPECT_EQ(ErrorCode(
                      [&]
                      {
                          soil_entry s;
                          if (oneLine)
                              ParseSoilLine(s, Log(), c.text, 1);
                          else
                              Block(c.text);
                      }),
                  c.code)
            << Screen();
        if (c.message)
        {
            EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
        }
    }
}

// ---------------------------------------------------------------------------
// one-line entries

TEST_F(SoilTest, OneLineEntriesOfBothModelKinds)
{
    soil_entry top;
    ParseSoilLine(top, Log(), "3 sand 20 35 1e-5 250\n", 1);
    EXPECT_EQ(top.code, 3);
    EXPECT_EQ(top.name, "sand");
    EXPECT_EQ(top.FCap, 20.0);
    EXPECT_EQ(top.mSB, 35.0);
    EXPECT_EQ(top.ksat_topmodel, 1e-5);
    EXPECT_EQ(top.suction, 250.0);
    EXPECT_NEAR(top.drainable_porosity, 0.15, 1e-15);
    EXPECT_EQ(top.layer_count, 0);

    soil_entry s;
    ParseSoilLine(s, Log(), kLoamLine, 2);
    EXPECT_EQ(s.method, 1);
    EXPECT_EQ(s.layer_count, 4);
    EXPECT_EQ(s.maxratio, 10.0);
    EXPECT_EQ(s.k_reduction, 0.5);
    ASSERT_EQ(s.thickness.size(), 5u);
    EXPECT_EQ(s.thickness[0], 0.2);
    EXPECT_EQ(s.thickness[1], 0.05);
    EXPECT_NEAR(s.thickness[2], 0.15, 1e-15);
    EXPECT_EQ(s.thickness[3], 0.2);
    EXPECT_EQ(s.thickness[4], 0.2);
    EXPECT_NEAR(s.total_depth, 0.6, 1e-12);
    const double depths[5] = {0, 0.025, 0.125, 0.3, 0.5};  // conductivity depths of layers 1..4
    for (int i = 1; i <= 4; ++i)
        EXPECT_NEAR(s.ksat[static_cast<std::size_t>(i)], 1e-5 * std::pow(0.5, depths[i]), 1e-18) << i;
    EXPECT_EQ(s.theta_sat, std::vector<double>(5, 0.45));
    EXPECT_EQ(s.Par_n, std::vector<double>(5, 1.5));
    EXPECT_NEAR(s.Par_m[4], 1.0 / 3.0, 1e-15);
    EXPECT_EQ(s.Par_tau, std::vector<double>(5, 0.5));
    EXPECT_EQ(s.horizon_layers, (std::vector<int>{4, 4}));
    EXPECT_EQ(s.k_rel_table.size(), 5u);
    EXPECT_NEAR(s.ThetaFromSuction(3, 150.0), 0.05, 1e-15);

    // Below 2 m the conductivity stays that of the layer above.
    soil_entry deep;
    ParseSoilLine(deep, Log(), "1 loam 25 35 1e-5 300 1 0.45 0.05 2.0 1.5 12 0.2 10 0.5\n", 2);
    EXPECT_NEAR(deep.ksat[11], 1e-5 * std::pow(0.5, 1.9), 1e-18);
    EXPECT_EQ(deep.ksat[12], deep.ksat[11]);
}

TEST_F(SoilTest, BadOneLineEntriesFailWith30)
{
    struct Case
    {
        const char* line;
        const char* message;  // the message before the generic one, or ""
    } cases[] = {
        {"1 loam 25 35 1e-5 300 2 0.45 0.05 2.0 1.5 4 0.2 10 0.5\n",
         "error reading soil parameters for soil type 1: only old method 1 (van-Genuchten Parameter) is "
         "supported in Torvi newer than 6.4.\nUse the new soil type table format instead."},
        {"1 loam 25 35 1e-5 300 1 0.45 0.05 2.0 1.5 4 0.05 10 0.5\n",
         "\nerror soil type 1:\nthickness of single layers (here 0.05 m)\nhas to be at minimum twice as "
         "thick "
         "as the\nthickness of the top layer (here 0.05 m)"},
        {"1 loam 25 35 1e-5 300 1 0.45 0.05 2.0 1.5 1 0.2 10 0.5\n",
         "soil type 1: an entry in one line needs"},
        {"1 loam 25 35 1e-5 300 1 0.45\n", ""},
        {"1 loam 25 x 1e-5 300 1 0.45 0.05 2.0 1.5 4 0.2 10 0.5\n", ""},
        // a layer count with a fraction is named (it was "some values could not be read" alone)
        {"1 loam 25 35 1e-5 300 1 0.45 0.05 2.0 1.5 4.5 0.2 10 0.5\n",
         "error in control file, [soil_table] number of layers of soil type 1: 4.5 is the real number 4.5, "
         "not an integer; the setting takes a whole number, such as 2, 2.0 or 2e0"},
        // a conductivity ratio below 1, which once ran to 0
        {"1 loam 25 35 1e-5 300 1 0.45 0.05 2.0 1.5 4 0.2 -1 0.5\n",
         "soil type 1: maxratio is -1, outside 1 .. 1e+12"},
    };
    for (const Case& c : cases)
    {
        const int before = FatalCount();
        soil_entry s;
        s.code = 1;
        EXPECT_EQ(ErrorCode([&] { ParseSoilLine(s, Log(), c.line, 2); }), 30) << c.line;
        EXPECT_EQ(FatalCount() - before, *c.message ? 2 : 1) << c.line;
        if (*c.message)
        {
            EXPECT_NE(Screen().find(c.message), std::string::npos) << c.line;
        }
        EXPECT_NE(Screen().find(std::string("soil table code 1: some values could not be read\n") + c.line),
                  std::string::npos)
            << c.line;
    }
    // torvi-topmodel needs only the first six values.
    soil_entry s;
    EXPECT_EQ(ErrorCode([&] { ParseSoilLine(s, Log(), cases[3].line, 1); }), 0);
}

// ---------------------------------------------------------------------------
// the section reader

TEST_F(SoilTest, ReaderTakesBothFormsInFileOrder)
{
    const std::string text =
        std::string("[landuse_table]\n0\n[soil_table]\n3 soil types\n") +
        "7 loam { method = MultipleHorizons;\n  layers = 1 3; ksat = 1e-5; theta_sat = 0.45; theta_res = "
        "0.05;\n"
        "  alpha = 2; Par_n = 1.5; thickness = 0.1 0.3;\n}\n" +
        "8 silt 25 35 1e-5 300 1 0.45 0.05 2.0 1.5 4 0.2 10 0.5\n" +
        "9 clay { method = MultipleHorizons; layers = 4; ksat = 1e-6; theta_sat = 0.5; theta_res = 0.1; "
        "alpha = 1; Par_n = 1.2; thickness = 0.2; }\n" +
        "[next_section]\n";
    std::vector<soil_entry> table = ReadSoilTable(Reader(text), 2);
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[0].code, 3);
    EXPECT_EQ(table[1].code, 7);
    EXPECT_EQ(table[2].code, 8);
    EXPECT_EQ(table[3].code, 9);
    EXPECT_EQ(table[1].horizon_layers, (std::vector<int>{4, 1, 3}));
    EXPECT_NEAR(table[3].total_depth, 0.8, 1e-12);

    // no entries: nothing after the count is read
    std::vector<soil_entry> empty = ReadSoilTable(Reader("[soil_table]\n0\nnot an entry\n"), 2);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].code, 0);

    // torvi-topmodel reads the six values of one-line entries
    std::vector<soil_entry> top =
        ReadSoilTable(Reader("[soil_table]\n2\n3 sand 20 35 1e-5 250\n4 silt 25 40 1e-6 "
                             "300 1 0.45 0.05 2.0 1.5 4 0.2 10 0.5\n"),
                      1);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[2].layer_count, 0);
}

TEST_F(SoilTest, ReaderErrors)
{
    auto block = [](int code, int layers)
    {
        return std::to_string(code) + " s { method = MultipleHorizons; layers = " + std::to_string(layers) +
               "; ksat = 1e-5; theta_sat = 0.4; theta_res = 0.05; alpha = 1; Par_n = 1.3; thickness = 0.1; "
               "}\n";
    };
    EXPECT_EQ(ErrorCode([&] { ReadSoilTable(Reader("[soil_table]\n2\n" + block(1, 10) + block(2, 12)), 2); }),
              30);
    EXPECT_NE(
        Screen().find("the numbers of soil layers has to be equal for all soil types\n(here: soil type 2: 12 "
                      "layers, but soil type 1: 10 layers)\n\n"),
        std::string::npos);
    EXPECT_EQ(ErrorCode([&] { ReadSoilTable(Reader("[landuse_table]\n0\n"), 2); }), 17);
    EXPECT_EQ(ErrorCode([&] { ReadSoilTable(Reader("[soil_table]\n2\n" + block(1, 4)), 2); }), 30);
    EXPECT_EQ(
        ErrorCode(
            [&]
            { ReadSoilTable(Reader("[soil_table]\n1\n1 s { method = MultipleHorizons; layers = 2;\n"), 2); }),
        29);
    EXPECT_EQ(ErrorCode([&] { ReadSoilTable(Reader("[soil_table]\n-2\n"), 2); }), 30);
}

// ---------------------------------------------------------------------------
// hydraulic functions

class SoilHydraulics : public SoilTest
{
protected:
    void SetUp() override
    {
        SoilTest::SetUp();
        s.layer_count = 1;
        s.theta_sat.assign(2, 0.45);
        s.theta_res.assign(2, 0.05);
        s.alpha.assign(2, 2.0);
        s.Par_n.assign(2, 1.5);
        s.Par_m.assign(2, 1.0 / 3.0);
        s.Par_tau.assign(2, 0.5);
        s.BuildHydraulicTables(0);
        s.BuildHydraulicTables(1);
    }
    static double Se(double psi) { return std::pow(1.0 / (1.0 + std::pow(2.0 * psi, 1.5)), 1.0 / 3.0); }
    soil_entry s;
};

TEST_F(SoilHydraulics, WaterContentAndSuction)
{
    const std::vector<double>& points = s.suction_points[1];
    const std::vector<double>& theta = s.theta_suction_table[1];
    ASSERT_EQ(points.size(), 31u);
    EXPECT_EQ(points[1], 0.0);
    EXPECT_EQ(points[30], 150.0);
    EXPECT_EQ(theta[30], 0.05);

    // ends of the range
    EXPECT_EQ(s.ThetaFromSuction(1, 150.0), 0.05);
    EXPECT_EQ(s.ThetaFromSuction(1, 1e6), 0.05);
    EXPECT_EQ(s.ThetaFromSuction(1, 0.0), 0.45);
    EXPECT_EQ(s.ThetaFromSuction(1, -1.0), 0.45);
    EXPECT_EQ(s.SuctionFromTheta(1, 0.05), 150.0);
    EXPECT_EQ(s.SuctionFromTheta(1, 0.01), 150.0);
    EXPECT_NEAR(s.SuctionFromTheta(1, 0.45), 0.0, 1e-12);
    EXPECT_EQ(s.SuctionFromTheta(1, 0.5), 0.0);

    // the two first, narrow intervals give the value of the point below
    EXPECT_EQ(s.ThetaFromSuction(1, 0.0007), theta[2]);
    EXPECT_EQ(s.ThetaFromSuction(1, 0.0005), theta[1]);
    EXPECT_EQ(s.ThetaFromSuction(1, 0.001), theta[2]);

    // the retention curve at a point and linear between points
    EXPECT_NEAR(s.ThetaFromSuction(1, 1.2), 0.05 + 0.4 * Se(1.2), 1e-14);
    EXPECT_NEAR(s.ThetaFromSuction(1, 1.4), 0.5 * (theta[19] + theta[20]), 1e-14);

    // inverse to each other at the points from 0.002 on
    for (int k = 4; k <= 30; ++k)
    {
        const std::size_t uk = static_cast<std::size_t>(k);
        EXPECT_NEAR(s.ThetaFromSuction(1, points[uk]), theta[uk], 1e-14) << points[uk];
        EXPECT_NEAR(s.SuctionFromTheta(1, theta[uk]), points[uk], 1e-9 * (1 + points[uk])) << points[uk];
    }
    // field capacity is kept with the tables
    EXPECT_EQ(s.FieldCapacity(1), s.ThetaFromSuction(1, 3.45));
    EXPECT_EQ(s.FieldCapacity(1), theta[22]);

    // between two points the suction is interpolated in water content
    const double mid = 0.5 * (theta[19] + theta[20]);
    EXPECT_NEAR(s.SuctionFromTheta(1, mid), 1.4, 1e-12);
}

TEST_F(SoilHydraulics, RelativeConductivity)
{
    const std::vector<double>& theta = s.theta_k_table[1];
    const std::vector<double>& k = s.k_rel_table[1];
    EXPECT_EQ(k[30], 0.0);
    EXPECT_NEAR(k[1], 1.0, 1e-15);
    const double se = Se(1.2);
    const double f = 1.0 - std::pow(1.0 - std::pow(se, 3.0), 1.0 / 3.0);
    EXPECT_NEAR(k[19], std::sqrt(se) * f * f, 1e-14);

    EXPECT_NEAR(s.RelativeConductivity(1, 1.0, 0.45), 1.0, 1e-12);
    EXPECT_EQ(s.RelativeConductivity(1, 1.0, 0.6), 1.0);
    EXPECT_EQ(s.RelativeConductivity(1, 1.0, 0.04), 0.0);
    EXPECT_EQ(s.RelativeConductivity(1, 0.01, 0.4), 0.0);  // the cap counts
    EXPECT_EQ(s.RelativeConductivity(1, 0.3, 0.4), s.RelativeConductivity(1, 1.0, 0.3));
    EXPECT_EQ(s.RelativeConductivity(1, 0.4, 0.3), s.RelativeConductivity(1, 1.0, 0.3));
    for (int p = 2; p <= 29; ++p)
    {
        const std::size_t up = static_cast<std::size_t>(p);
        if (theta[up] < theta[up - 1])
        {
            EXPECT_NEAR(s.RelativeConductivity(1, 1.0, theta[up]), k[up], 1e-14) << p;
        }
    }
    // increasing with the water content
    double previous = -1;
    for (double w = 0.05; w <= 0.45; w += 0.01)
    {
        const double kr = s.RelativeConductivity(1, 1.0, w);
        EXPECT_GE(kr, previous) << w;
        previous = kr;
    }
    // halfway between two table points
    EXPECT_NEAR(s.RelativeConductivity(1, 1.0, 0.5 * (theta[19] + theta[20])), 0.5 * (k[19] + k[20]), 1e-14);
}

// The brackets of the look-ups against the bisection over elements 1..30 that
// defines them, at the points, one step beside them and between them, on the
// table rows and on a decreasing row with flat runs.
TEST_F(SoilHydraulics, BracketsMatchTheBisection)
{
    auto bisect = [](const std::vector<double>& row, double v, bool decreasing)
    {
        int lo = 1, hi = 30;
        while (hi - lo > 1)
        {
            const int mid = (lo + hi) / 2;
            const double x = row[static_cast<std::size_t>(mid)];
            if (decreasing ? x > v : x < v)
                lo = mid;
            else
                hi = mid;
        }
        return lo;
    };
    std::vector<double> flat = s.theta_k_table[1];
    for (std::size_t j = 5; j <= 8; ++j) flat[j] = flat[4];  // equal neighbours
    flat[20] = flat[19];
    // a row that rises somewhere (an odd parameter set) keeps the bisection
    std::vector<double> rising = s.theta_k_table[1];
    std::swap(rising[10], rising[11]);
    for (const std::vector<double>* row : {&s.theta_k_table[1], &s.theta_suction_table[1], &flat, &rising})
    {
        const std::vector<double>& x = *row;
        BracketIndex index;
        index.Build(x.data());
        std::vector<double> values;
        for (std::size_t j = 1; j <= 30; ++j)
            for (double v : {x[j], std::nextafter(x[j], 1.0), std::nextafter(x[j], 0.0),
                             j < 30 ? 0.5 * (x[j] + x[j + 1]) : x[j]})
                values.push_back(v);
        for (int b = 0; b <= 4 * BracketIndex::kBuckets; ++b)  // across every bucket
            values.push_back(x[30] + (x[1] - x[30]) * b / (4.0 * BracketIndex::kBuckets));
        for (double v : values)
            if (v < x[1] && v > x[30])
            {
                const int expected = bisect(x, v, true);
                EXPECT_EQ(DecreasingBracket(x.data(), v), expected) << v;
                EXPECT_EQ(index.Bracket(x.data(), v), expected) << v;
            }
    }
    // the look-ups of the soil entry take the index built with the tables
    ASSERT_EQ(s.suction_index.size(), s.theta_suction_table.size());
    ASSERT_EQ(s.k_index.size(), s.theta_k_table.size());
    EXPECT_GT(s.k_index[1].scale, 0.0);
    const std::vector<double>& p = s.suction_points[1];
    for (std::size_t j = 1; j <= 30; ++j)
        for (double v : {p[j], std::nextafter(p[j], 1e9), std::nextafter(p[j], -1.0),
                         j < 30 ? 0.5 * (p[j] + p[j + 1]) : p[j]})
            if (v > p[1] && v < p[30])
            {
                EXPECT_EQ(IncreasingBracket(p.data(), v), bisect(p, v, false)) << j << " " << v;
            }
}

TEST_F(SoilHydraulics, FrozenSoilFractions)
{
    s.liquid_saturation_table.assign(2, {});
    s.liquid_saturation_slope.assign(2, {});
    s.freezing_shift_table.assign(2, {});
    const double x = 1.25;
    s.BuildFreezingTables(1, x);
    const std::vector<double>& S = s.liquid_saturation_table[1];
    const std::vector<double>& D = s.liquid_saturation_slope[1];
    ASSERT_EQ(S.size(), 1001u);  // steps of 0.01 degC down to -10
    EXPECT_EQ(S[0], 1.0);
    EXPECT_EQ(D[0], 0.0);
    // at -1 degC: u = |x * T * alpha| = 2.5
    const double u = 2.5;
    EXPECT_NEAR(S[100], std::pow(1.0 + std::pow(u, 1.5), -1.0 / 3.0), 1e-14);
    EXPECT_NEAR(D[100],
                1.0 / 3.0 * 1.5 * 2.0 * x * std::pow(u, 0.5) * std::pow(1.0 + std::pow(u, 1.5), -4.0 / 3.0),
                1e-14);

    double fraction[2], slope[2], temperature[2], theta[2] = {0, 0.3};
    auto at = [&](double t)
    {
        temperature[1] = t;
        s.LiquidWaterFraction(0, fraction, slope, temperature, theta);
    };
    at(0.1);
    EXPECT_EQ(fraction[1], 1.0);
    EXPECT_EQ(slope[1], 0.0);
    for (double t : {-10.0, -12.0})
    {
        at(t);
        EXPECT_EQ(fraction[1], 0.0) << t;
        EXPECT_EQ(slope[1], 0.0) << t;
    }
    at(-1.0);
    const double warm = fraction[1];
    at(-4.0);
    EXPECT_GT(fraction[1], 0.0);
    EXPECT_LE(warm, 1.0);
    EXPECT_LT(fraction[1], warm);  // less liquid water the colder it is
    EXPECT_GE(slope[1], 0.0);
    theta[1] = 0.05;  // a dry layer freezes its water at the same rule
    at(-4.0);
    EXPECT_GE(fraction[1], 0.0);
    EXPECT_LE(fraction[1], 1.0);
}

// The temperature of a liquid fraction is the exact inverse of the
// liquid-fraction look-up, at every saturation (the shift by saturation
// included); fractions of 0 and 1 keep the temperature given, and a fraction
// the curve reaches only below the coldest table temperature gives that one.
TEST_F(SoilHydraulics, TemperatureOfALiquidFractionInvertsTheLookUp)
{
    s.liquid_saturation_table.assign(2, {});
    s.liquid_saturation_slope.assign(2, {});
    s.freezing_shift_table.assign(2, {});
    s.BuildFreezingTables(1, 1.22);
    double fraction[2], slope[2], temperature[2], theta[2];
    auto fractionAt = [&](double t, double th)
    {
        temperature[1] = t;
        theta[1] = th;
        s.LiquidWaterFraction(0, fraction, slope, temperature, theta);
        return fraction[1];
    };
    int tested = 0;
    for (double th : {0.06, 0.2, 0.35, 0.45})
    {
        EXPECT_GE(s.FreezingShiftAt(1, th), 0.0);
        for (double f : {0.95, 0.7, 0.5, 0.35, 0.25})
        {
            const double t = s.TemperatureOfLiquidFraction(1, f, th, 5.0);
            if (t <= s.frozen_limit) continue;  // beyond the tables at this saturation
            ++tested;
            EXPECT_LT(t, 0.0) << th << " " << f;
            EXPECT_NEAR(fractionAt(t, th), f, 1e-12) << th << " " << f;
        }
    }
    EXPECT_GE(tested, 12);
    // the saturation shifts the curve: one fraction, two temperatures
    EXPECT_NE(s.TemperatureOfLiquidFraction(1, 0.5, 0.1, 0.0),
              s.TemperatureOfLiquidFraction(1, 0.5, 0.45, 0.0));
    for (double f : {0.0, 1.0}) EXPECT_EQ(s.TemperatureOfLiquidFraction(1, f, 0.3, -2.5), -2.5) << f;
    // below the reach of the tables: the coldest table temperature, or a colder one kept
    const double tiny = 0.5 * fractionAt(s.frozen_limit + 1e-9, 0.3);
    EXPECT_EQ(s.TemperatureOfLiquidFraction(1, tiny, 0.3, -4.0), s.frozen_limit);
    EXPECT_EQ(s.TemperatureOfLiquidFraction(1, tiny, 0.3, -15.0), -15.0);
    EXPECT_EQ(fractionAt(s.frozen_limit, 0.3), 0.0);
    // a layer without frozen-soil tables keeps the temperature
    EXPECT_EQ(s.TemperatureOfLiquidFraction(5, 0.5, 0.3, -1.0), -1.0);
}

// A temperature or water content that is not a finite number never becomes
// a table index: the layer counts as unfrozen (NaN, +inf) or frozen through
// (-inf), and the results stay finite numbers.
TEST_F(SoilHydraulics, FrozenSoilLookUpOfANonFiniteTemperatureOrWaterContent)
{
    s.liquid_saturation_table.assign(2, {});
    s.liquid_saturation_slope.assign(2, {});
    s.freezing_shift_table.assign(2, {});
    s.BuildFreezingTables(1, 1.22);
    const double nan = std::nan(""), inf = HUGE_VAL;
    struct Case
    {
        double temperature, theta, fraction;  // fraction < 0: any value in 0 .. 1
    };
    const Case cases[] = {{nan, 0.3, 1.0},   {inf, 0.3, 1.0}, {-inf, 0.3, 0.0},
                          {-4.0, nan, -1},   {-4.0, inf, -1}, {-4.0, -inf, -1},
                          {-4.0, 1e308, -1}, {nan, nan, 1.0}, {-1e308, 0.3, 0.0}};
    for (const Case& c : cases)
    {
        double fraction[2] = {-7, -7}, slope[2] = {-7, -7}, temperature[2] = {0, c.temperature},
               theta[2] = {0, c.theta};
        s.LiquidWaterFraction(0, fraction, slope, temperature, theta);
        ASSERT_TRUE(std::isfinite(fraction[1]) && std::isfinite(slope[1])) << c.temperature << " " << c.theta;
        if (c.fraction >= 0)
            EXPECT_EQ(fraction[1], c.fraction) << c.temperature << " " << c.theta;
        else
            EXPECT_TRUE(fraction[1] >= 0.0 && fraction[1] <= 1.0) << c.temperature << " " << c.theta;
    }
}

TEST_F(SoilHydraulics, LayerHeatCapacity)
{
    s.layer_count = 2;
    s.DryDensity = {-1, 1500, 1600};
    s.DryHeatCapacity = {-1, 800, 900};
    const double a = 1000, b = 4.2, c0 = 2.1, c20 = 1.9;
    double temperature[3] = {0, -10, -25}, fraction[3] = {0, 0.5, 0.2}, theta[3] = {0, 0.3, 0.4},
           extra[3] = {0, 1, 2}, capacity[3] = {0, 0, 0};
    s.LayerHeatCapacity(0, temperature, capacity, fraction, extra, a, b, c0, c20, theta);
    EXPECT_NEAR(capacity[1], 0.3 * a * (0.5 * b + 0.5 * (c0 + c20) / 2) + 1500 * 800 + 1, 1e-6);
    EXPECT_NEAR(capacity[2], 0.4 * a * (0.2 * b + 0.8 * c20) + 1600 * 900 + 2, 1e-6);

    // Snow layers lie below index 1 of the same arrays (negative offset): the
    // ice term uses the temperature of that same element.
    double t2[5] = {0, -10, 5, 0, 0}, f2[5] = {0, 0.5, 0.5, 0, 0}, th2[5] = {0, 0.3, 0.3, 0, 0},
           e2[5] = {0, 0, 0, 0, 0}, c2[5] = {0, 0, 0, 0, 0};
    const int base = 2, offset = -2;  // layers 1 and 2 at elements 1 and 2 of the arrays
    s.LayerHeatCapacity(offset, t2 + base, c2 + base, f2 + base, e2 + base, a, b, c0, c20, th2 + base);
    EXPECT_NEAR(c2[1], 0.3 * a * (0.5 * b + 0.5 * 2.0) + 1500 * 800, 1e-6);
    EXPECT_NEAR(c2[2], 0.3 * a * (0.5 * b + 0.5 * c0) + 1600 * 900, 1e-6);
}
}  // namespace
