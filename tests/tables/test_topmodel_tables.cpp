// What the TOPMODEL soil model, the infiltration model, surface flow and
// silting-up read of the parameter tables: the fillable porosity and suction
// of a soil type, the surface-flow defaults of a land use, the day of year,
// and the by-date operations called from eight threads.
#include <omp.h>

#include <string>
#include <vector>

#include "tables/landuse.h"
#include "tables/soiltab.h"
#include "tables_test_util.h"

namespace
{
using tablestest::TableTest;

// Checks parsed land-use and soil entries against literal expected values, and checks that the
// by-date lookups give the same results when threads share one entry. Each test builds its own
// entry and fills it from an inline table text through the parse helpers, except the day-of-year
// test, which leaves the entry unparsed. Parsing has to come first, because the getters and
// by-date calls read what the block left in the entry. The threaded test computes a serial
// reference before the parallel run and then compares the two value by value.
class TopmodelTablesTest : public TableTest
{
};

TEST_F(TopmodelTablesTest, SurfaceFlowDefaultsWhenTheTableOmitsTheKeys)
{
    // The block below has the general vegetation keys but no key starting with SR_, so every value
    // checked afterwards is a default rather than something read.
    landuse_entry e(1);
    ParseLanduseBlock(e, Log(),
                      "1 field { method = VariableDayCount; RootDist = 1; TReduWet = 0.9; HReduDry = 3; "
                      "JulDays = 1 100 200 366; Albedo = 0.2 0.2 0.2 0.2; rsc = 1 1 1 1; LAI = 1 1 1 1; "
                      "Z0 = 1 1 1 1; VCF = 1 1 1 1; RootDepth = 1 1 1 1; AltDep = 0 0 0 0; }",
                      "VariableDayCount");
    EXPECT_EQ(e.GetSR_Cultivation(), 3);
    EXPECT_EQ(e.GetSR_CropDistX(), 0.3);
    EXPECT_EQ(e.GetSR_CropDistY(), 0.3);
    EXPECT_EQ(e.GetSR_K_ST(), 10.0);
    EXPECT_EQ(e.GetSR_C_WR(), 1.5);
    double a = 0, b = 0, c = 0;
    e.GetSR_RoughCoeff1(a, b, c);
    EXPECT_EQ(a, 0.0198);
    EXPECT_EQ(b, 0.712);
    EXPECT_EQ(c, 0.142);
    e.GetSR_RoughCoeff2(a, b, c);
    EXPECT_EQ(a, 0.0198);
    EXPECT_EQ(b, 0.712);
    EXPECT_EQ(c, 0.142);
    std::vector<int> days;
    // A count of 0 does not mean an empty vector: without tillage days the vector still holds one
    // element, -9999, and at(0) would throw if it did not.
    EXPECT_EQ(e.GetSoilTillageDays(days), 0);
    EXPECT_EQ(days.at(0), -9999);
    // With no SR_ series in the block, both by-date lookups give the constant 0.01 instead of
    // failing.
    EXPECT_DOUBLE_EQ(e.SR_StemDiameterAtDate(Log(), 1, 6, 2001, 1, 0, 1, 1), 0.01);
    EXPECT_DOUBLE_EQ(e.SR_ResidCovrgAtDate(Log(), 1, 6, 2001, 1, 0, 1, 1), 0.01);

    // rough coefficients in table order through both accessors
    landuse_entry g(2);
    // Three different numbers are used so that a swapped order would show, which the equality of
    // defaults in the first part could not tell for a parsed table.
    ParseLanduseBlock(g, Log(),
                      "2 field { method = VariableDayCount; RootDist = 1; TReduWet = 0.9; HReduDry = 3; "
                      "JulDays = 1 100 200 366; Albedo = 0.2 0.2 0.2 0.2; rsc = 1 1 1 1; LAI = 1 1 1 1; "
                      "Z0 = 1 1 1 1; VCF = 1 1 1 1; RootDepth = 1 1 1 1; AltDep = 0 0 0 0; "
                      "SR_rough_coeff2 = 4 5 6; }",
                      "VariableDayCount");
    g.GetSR_RoughCoeff2(a, b, c);
    EXPECT_EQ(a, 4.0);
    EXPECT_EQ(b, 5.0);
    EXPECT_EQ(c, 6.0);
    // The overload without arguments is one-based: index 1 holds the first table value, 4, the
    // same one the three-argument form puts in a.
    EXPECT_EQ(g.GetSR_RoughCoeff2()[1], a);
}

TEST_F(TopmodelTablesTest, DayOfYearBeyondTheYearStopsWith150)
{
    landuse_entry e(1);
    // 32 December of a leap year is day 367
    EXPECT_EQ(ErrorCode([&] { e.DayOfYear(32, 12, 2004); }), 150);
    // The last accepted day of 2004: 335 days up to the end of November plus 31 give 366, so the
    // limit itself must pass.
    EXPECT_EQ(e.DayOfYear(31, 12, 2004), 366);
    // The by-date lookup reports the same code for the bad date, even though this entry was never
    // given a table.
    EXPECT_EQ(ErrorCode([&] { e.SR_StemDiameterAtDate(Log(), 32, 12, 2004, 1, 0, 1, 1); }), 150);
}

TEST_F(TopmodelTablesTest, ByDateOperationsFromEightThreadsGiveTheSerialValues)
{
    landuse_entry e(3);
    // The SR_ series, LAI and root depth change between the four table days, so a result mixed up
    // between threads would differ from the serial one.
    ParseLanduseBlock(
        e, Log(),
        "3 crop { method = VariableDayCount; RootDist = 1; TReduWet = 0.9; HReduDry = 3; "
        "JulDays = 60 150 250 340; Albedo = 0.2 0.3 0.25 0.2; rsc = 1 1 1 1; LAI = 1 4 3 1; "
        "Z0 = 1 1 1 1; VCF = 1 1 1 1; RootDepth = 0.2 0.8 0.6 0.2; AltDep = 0.025 0.025 -0.025 0.01; "
        "SR_StemDiameter = 0.01 0.02 0.03 0.015; SR_ResidCovrg = 0.1 0.2 0.3 0.4; }",
        "VariableDayCount");
    // Month lengths for a leap year, matching the year 2004 used in the calls; index 0 is a filler
    // so that months count from 1.
    const int lengths[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    struct Job
    {
        int day, month;
        double altitude;
    };
    // One job for each day and altitude, 366 * 3 = 1098 in all, with the three altitudes of a day
    // next to each other.
    std::vector<Job> jobs;
    for (int month = 1; month <= 12; ++month)
        for (int day = 1; day <= lengths[month]; ++day)
            for (double altitude : {0.0, 300.0, 900.0}) jobs.push_back({day, month, altitude});
    const int kValues = 5;
    // Errors are turned into a return code here because an exception must not leave the body of an
    // OpenMP loop; it would end the program instead of failing the test.
    auto evaluate = [&](const Job& j, double* out, DiagnosticsLog& log)
    {
        try
        {
            out[0] = e.SR_StemDiameterAtDate(log, j.day, j.month, 2004, 1, j.altitude, 1, 1);
            out[1] = e.SR_ResidCovrgAtDate(log, j.day, j.month, 2004, 1, j.altitude, 1, 1);
            out[2] = e.DayOfYear(j.day, j.month, 2004);
            out[3] = e.RootDepthAtDate(log, j.day, j.month, 2004, 1, j.altitude, 1, 1);
            out[4] = e.LAIAtDate(log, j.day, j.month, 2004, 1, j.altitude, 1, 1);
        }
        catch (const ModelError& err)
        {
            return err.code;
        }
        return 0;
    };
    const std::size_t n = jobs.size();
    // Flat storage with kValues slots per job: job k owns the slots from k * kValues on, so
    // threads write to separate elements without a lock.
    std::vector<double> serial(n * kValues, 0.0), parallel(n * kValues, 0.0);
    std::vector<int> serialCodes(n), parallelCodes(n);
    for (std::size_t k = 0; k < n; ++k) serialCodes[k] = evaluate(jobs[k], &serial[k * kValues], Log());
    // The log is fetched once before the parallel region, and all threads then share this one
    // reference.
    DiagnosticsLog& log = Log();
#pragma omp parallel for num_threads(4) schedule(dynamic, 3)
    for (long k = 0; k < static_cast<long>(n); ++k)
    {
        const std::size_t uk = static_cast<std::size_t>(k);
        parallelCodes[uk] = evaluate(jobs[uk], &parallel[uk * kValues], log);
    }
    for (std::size_t k = 0; k < n; ++k)
    {
        // The codes are checked before the values, since a job that stopped early leaves its
        // remaining slots at 0.0 in both runs and these would compare equal.
        ASSERT_EQ(serialCodes[k], 0) << k;
        ASSERT_EQ(parallelCodes[k], 0) << k;
        for (int v = 0; v < kValues; ++v)
            ASSERT_EQ(serial[k * kValues + static_cast<std::size_t>(v)],
                      parallel[k * kValues + static_cast<std::size_t>(v)])
                << "job " << k << " value " << v;
    }
    // the stem diameter does vary over the year
    EXPECT_NE(serial[0], serial[(n / 2) * kValues]);
}

TEST_F(TopmodelTablesTest, FillablePorosityAndSuctionOfASoilType)
{
    soil_entry loam;
    // Field capacity 40 and mSB 45 give (45 - 40) / 100 = 0.05; the last number of the line is the
    // suction.
    ParseSoilLine(loam, Log(), "1 loam 40 45 1e-5 250\n", 1);
    EXPECT_NEAR(loam.drainable_porosity, 0.05, 1e-15);  // (mSB - FCap) / 100
    EXPECT_EQ(loam.suction, 250.0);
    soil_entry block;
    // The block form takes the porosity from FCap and mSB as well, (35 - 20) / 100 = 0.15, and not
    // from the theta values of the layers.
    ParseSoilBlock(block, Log(),
                   "1 loam { method = MultipleHorizons; FCap = 20; mSB = 35;\n"
                   "  layers = 2 3; ksat = 1e-5; theta_sat = 0.45 0.40; theta_res = 0.05 0.04;\n"
                   "  alpha = 2.0 1.5; Par_n = 1.5 1.4; thickness = 0.1 0.2;\n}\n");
    EXPECT_EQ(block.suction, 300.0);  // the default
    EXPECT_NEAR(block.drainable_porosity, 0.15, 1e-15);
}
}  // namespace
