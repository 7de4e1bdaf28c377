// Station data, regression and grid-list files: header, start date, blocks,
// advance, end of the data and the dates of the records.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "meteo/stationfile.h"
#include "testutil.h"

using torvi_test::CodeOf;

namespace
{
class StationFileTest : public ::testing::Test
{
protected:
    StationFileTest()
        : dir_(scratch_.Path() + "/"), log_(std::make_unique<DiagnosticsLog>(dir_ + "diag.xml", 4, screen_))
    {
    }

    StationDataFile File(const std::string& name, const std::string& content, int extra = 0)
    {
        StationDataFile f;
        f.fileName = scratch_.Write(name, content);
        f.extraColumns = extra;
        return f;
    }

    torvi_test::ScratchDir scratch_;
    std::string dir_;
    std::ostringstream screen_;
    std::unique_ptr<DiagnosticsLog> log_;
};

const StepDate kStart{24, 1, 1, 2001};

const char* kThreeStations =
    "title row of any length\n"
    "YY MM DD HH k1 k2 500 650.5 1200 end of numbers 77\n"
    "YY MM DD HH k1 k2 3500000 3501000 3502000\n"
    "YY MM DD HH k1 k2 5300000 5301000 5302000\n"
    "YY MM DD HH k1 k2 A B C\n"
    "2000 12 31 24 a b 1 2 3\n"
    "2001 1 1 24 a b 1.5 2.0 -9999\n"
    "2001 1 2 24 a b 4 4 4\n"
    "2001 1 3 24 a b 5 6 1000\n"
    "\n"
    "2001 1 4 24 a b -5 -5 -9999\n";
}  // namespace

TEST_F(StationFileTest, HeaderWithAdditionalColumnsAndTheMissingValueRule)
{
    for (double bound : {999.0, 9999.0})
    {
        StationDataFile f = File("t.dat", kThreeStations);
        f.sectionLine = "t.dat AdditionalColumns=2 rest";
        ReadAdditionalColumns(*log_, "temperature", f);
        EXPECT_EQ(f.extraColumns, 2);
        ReadStationDescription(*log_, f, "temperature", bound);
        ASSERT_EQ(f.n, 3);  // "end" ends the count of row 2
        EXPECT_DOUBLE_EQ(f.altitude[2], 650.5);
        EXPECT_DOUBLE_EQ(f.x[3], 3502000);
        EXPECT_DOUBLE_EQ(f.y[1], 5300000);
        FindStartDate(*log_, f, "temperature", kStart, bound);
        EXPECT_DOUBLE_EQ(f.values[1], 1.5);
        EXPECT_DOUBLE_EQ(f.values[2], 2.0);
        // bound 999: -9999 is missing and stored as -1000; bound 9999: a valid value
        EXPECT_DOUBLE_EQ(f.values[3], bound == 999.0 ? -1000.0 : -9999.0);
        EXPECT_TRUE(SameDate(f.date, kStart));
    }
    EXPECT_NE(screen_.str().find("reading station description for temperature from "), std::string::npos);
    EXPECT_NE(screen_.str().find(" (3) Stationen "), std::string::npos);
}

// The count of "AdditionalColumns=" is a whole number of 0 or more, read as
// every integer: a whole real is that count; anything else stops the set-up
// with 17 naming the file and the word. Before, the word was read by a scan
// that saturated and turned what it could not read into 0 columns ("1.5",
// "2x" and "abc" ran with no station).
TEST_F(StationFileTest, AdditionalColumnsWordIsAWholeCountOrRefused)
{
    struct Case
    {
        const char* line;
        int columns;          // the count read (-1: refused)
        const char* message;  // the refusal's words after the file's place
    };
    const Case cases[] = {
        {"t.dat station data file", 0, ""},
        {"t.dat AdditionalColumns=1", 1, ""},
        {"t.dat AdditionalColumns=1.0 station data file", 1, ""},
        {"t.dat AdditionalColumns= 2e0;", 2, ""},
        {"t.dat AdditionalColumns=1.5", -1, ": 1.5 is the real number 1.5, not an integer"},
        {"t.dat AdditionalColumns=2x", -1, ": 2x is not an integer: the number 2 runs on into \"x\""},
        {"t.dat AdditionalColumns=abc", -1, ": abc is not an integer"},
        {"t.dat AdditionalColumns=", -1, ": (nothing) is not an integer"},
        {"t.dat AdditionalColumns=-1", -1, ": -1 is outside 0 .. 2147483647"},
        {"t.dat AdditionalColumns=3000000000", -1, ": 3000000000 is outside 0 .. 2147483647"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        screen_.str("");
        StationDataFile f;
        f.fileName = "t.dat";
        f.sectionLine = c.line;
        const int code = CodeOf([&] { ReadAdditionalColumns(*log_, "temperature", f); });
        if (c.columns >= 0)
        {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(f.extraColumns, c.columns);
            continue;
        }
        EXPECT_EQ(code, 17);
        EXPECT_NE(screen_.str().find(
                      std::string("AdditionalColumns= of the data file t.dat in [temperature]") + c.message),
                  std::string::npos)
            << screen_.str();
    }
}

// A count beyond the words of the header row, and a file that yields no
// station, stop the set-up with 49 naming the file and the count. Before, a
// count of 1e9 read 1e9 words per data row (the set-up did not end), and a
// file without a station ran with every value missing.
TEST_F(StationFileTest, ColumnsBeyondTheRowAndFilesWithoutAStationAreRefused)
{
    const std::string fourStations =
        "t\nYY MM DD HH 430 560 780 650\nYY MM DD HH 1 2 3 4\nYY MM DD HH 5 6 7 8\nYY MM DD HH a b c d\n"
        "2001 1 1 24 1 2 3 4\n";
    const std::string oneLabel =
        "t\nYY MM DD HH id 430 560\nYY MM DD HH id 1 2\nYY MM DD HH id 5 6\nYY MM DD HH id a b\n"
        "2001 1 1 24 x 1 2\n";
    struct Case
    {
        const std::string* text;
        const char* word;
        int columns;
        const char* message;  // after "error reading file <file>: "
    };
    const Case cases[] = {
        {&fourStations, "4", 4,
         "no station: row 2 holds no number after its 8 label words (AdditionalColumns=4), so the input "
         "would have no value to interpolate"},
        {&oneLabel, "1e9", 1000000000,
         "its header rows begin with 1000000004 label words (AdditionalColumns=1e9), but row 2 holds only 7 "
         "words"},
        // without the key the label word stands where the first altitude would
        {&oneLabel, "", 0, "no station: row 2 holds no number after its 4 label words, so the input"},
        {&oneLabel, "3", 3,
         "no station: row 2 holds no number after its 7 label words (AdditionalColumns=3)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.word);
        screen_.str("");
        StationDataFile f = File("t.dat", *c.text, c.columns);
        f.extraColumnsWord = c.word;
        EXPECT_EQ(CodeOf([&] { ReadStationDescription(*log_, f, "t", 999); }), 49);
        EXPECT_NE(screen_.str().find("error reading file " + f.fileName + ": " + c.message),
                  std::string::npos)
            << screen_.str();
    }
    // one label column read as one: both stations
    StationDataFile f = File("t.dat", oneLabel, 1);
    ReadStationDescription(*log_, f, "t", 999);
    ASSERT_EQ(f.n, 2);
    FindStartDate(*log_, f, "t", kStart, 999);
    EXPECT_DOUBLE_EQ(f.values[2], 2.0);
}

TEST_F(StationFileTest, RecordsAreReadInBlocksUntilTheEndDate)
{
    StationDataFile f = File("t.dat", kThreeStations, 2);
    ReadStationDescription(*log_, f, "t", 999);
    FindStartDate(*log_, f, "t", kStart, 999);
    f.capacity = 2;  // small blocks: the file is read again after every second record
    f.index = f.capacity + 1;
    const std::int64_t endKey = TimeKey(StepDate{24, 3, 1, 2001});

    ASSERT_TRUE(AdvanceStationFile(*log_, f, endKey, 999));
    EXPECT_EQ(f.date.day, 2);
    EXPECT_EQ(f.allEqual, 1);
    ASSERT_TRUE(AdvanceStationFile(*log_, f, endKey, 999));
    EXPECT_EQ(f.date.day, 3);
    EXPECT_DOUBLE_EQ(f.values[3], -1000.0);  // 1000 lies above the bound 999
    EXPECT_EQ(f.allEqual, 0);
    // the step with the end date was the last: the file is not advanced
    EXPECT_FALSE(AdvanceStationFile(*log_, f, endKey, 999));
    EXPECT_EQ(f.date.day, 3);
    EXPECT_DOUBLE_EQ(f.values[1], 5.0);
}

TEST_F(StationFileTest, DataEndingBeforeTheEndDateEndsTheFile)
{
    StationDataFile f = File("t.dat", kThreeStations, 2);
    ReadStationDescription(*log_, f, "t", 999);
    FindStartDate(*log_, f, "t", kStart, 999);
    const std::int64_t endKey = TimeKey(StepDate{24, 31, 12, 2001});
    int records = 0;
    while (AdvanceStationFile(*log_, f, endKey, 999)) ++records;
    EXPECT_EQ(records, 3);  // the blank row is passed over
    EXPECT_EQ(f.date.day, 4);
    EXPECT_EQ(f.allEqual, 1);  // -5 and -5, the missing value not counted
}

TEST_F(StationFileTest, RowOfZerosEndsTheDataAndTwoDigitYearsAreOfThe1900s)
{
    StationDataFile f = File("t.dat",
                             "t\nYY MM DD HH 500\nYY MM DD HH 1\nYY MM DD HH 2\nnames\n"
                             "99 12 31 24 1\n0 1 1 24 2\n0 0 0 0 9\n2000 1 2 24 3\n");
    ReadStationDescription(*log_, f, "t", 999);
    FindStartDate(*log_, f, "t", StepDate{24, 31, 12, 1999}, 999);
    const std::int64_t endKey = TimeKey(StepDate{0, 1, 1, 2100});
    ASSERT_TRUE(AdvanceStationFile(*log_, f, endKey, 999));
    EXPECT_EQ(f.date.year, 1900);  // year 0 with a month and day
    EXPECT_FALSE(AdvanceStationFile(*log_, f, endKey, 999));
    EXPECT_EQ(f.date.year, 1900);
}

TEST_F(StationFileTest, MissingStartDateStopsWith51AndShortHeaderWith49)
{
    StationDataFile f = File("t.dat", kThreeStations, 2);
    ReadStationDescription(*log_, f, "t", 999);
    EXPECT_EQ(CodeOf([&] { FindStartDate(*log_, f, "t", StepDate{12, 1, 1, 2001}, 999); }), 51);
    EXPECT_NE(screen_.str().find("dosnt contain date 1.1.2001, hour 12(feof)!"), std::string::npos);

    StationDataFile shortFile = File("s.dat", "title\nYY MM DD HH 1 2\nYY MM DD HH 1 2\n");
    EXPECT_EQ(CodeOf([&] { ReadStationDescription(*log_, shortFile, "t", 999); }), 49);
    StationDataFile noFile;
    noFile.fileName = dir_ + "absent.dat";
    EXPECT_EQ(CodeOf([&] { ReadStationDescription(*log_, noFile, "t", 999); }), 49);
    EXPECT_NE(screen_.str().find("error opening " + dir_ + "absent.dat"), std::string::npos);
    // coordinates missing for a station
    StationDataFile fewCoordinates =
        File("c.dat", "title\nYY MM DD HH 1 2 3\nYY MM DD HH 1 2\nYY MM DD HH 1 2 3\nnames\n");
    EXPECT_EQ(CodeOf([&] { ReadStationDescription(*log_, fewCoordinates, "t", 999); }), 49);
}

// A date number beyond what the step date holds (2^32 + 2001, which cut to
// 32 bits reads as 2001) makes the row bad rather than another date: the
// station file stops with 49 where the row stands before the start date, and
// a regression file whose only row holds it has no start date (51).
TEST_F(StationFileTest, DateNumbersBeyondTheStepDateAreBadRows)
{
    const std::string header = "title\nYY MM DD HH 500\nYY MM DD HH 1\nYY MM DD HH 2\nnames\n";
    for (const char* row : {"4294969297 1 1 24 7\n", "2001 4294967297 1 24 7\n", "2001 1 1 -4294967272 7\n"})
    {
        SCOPED_TRACE(row);
        StationDataFile f = File("wide.dat", header + row + "2001 1 1 24 3\n");
        ReadStationDescription(*log_, f, "t", 999);
        EXPECT_EQ(CodeOf([&] { FindStartDate(*log_, f, "t", kStart, 999); }), 49);
        EXPECT_NE(screen_.str().find("a data row does not begin with year, month, day and hour:\n" +
                                     std::string(row, std::strlen(row) - 1)),
                  std::string::npos);
    }
    RegressionFile r;
    r.fileName = scratch_.Write("wide.txt",
                                "jr mo dd hh a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy\n"
                                "4294967396 1 1 24 1 2 3 4 5 6 7 8 9 10 11\n");
    RegressionSet set;
    EXPECT_EQ(CodeOf([&] { FindRegressionStartDate(*log_, r, "x", StepDate{24, 1, 1, 2000}, set); }), 51);
}

TEST_F(StationFileTest, LongRowsAreReadWhole)
{
    std::string alt = "YY MM DD HH", xs = alt, ys = alt, row = "2001 1 1 24";
    const int n = 1500;  // rows far longer than 8000 characters
    for (int i = 1; i <= n; ++i)
    {
        alt += " 1234.5678";
        xs += " 3500000.25";
        ys += " 5300000.75";
        row += " " + std::to_string(i) + ".125";
    }
    StationDataFile f = File("long.dat", "t\n" + alt + "\n" + xs + "\n" + ys + "\nnames\n" + row + "\n");
    ReadStationDescription(*log_, f, "t", 1e6);
    ASSERT_EQ(f.n, n);
    FindStartDate(*log_, f, "t", kStart, 1e6);
    EXPECT_DOUBLE_EQ(f.values[n], n + 0.125);
    EXPECT_DOUBLE_EQ(f.y[n], 5300000.75);
}

TEST_F(StationFileTest, RegressionFileTextAndBinary)
{
    const std::string text =
        "jr mo dd hh a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy\n"
        "100 1 1 24 1 2 3 4 5 6 7 8 9 10 11\n"
        "100 1 2 24 11 12 13 14 15 16 17 18 19 20 21\n"
        "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
    RegressionFile t;
    t.fileName = scratch_.Write("r.txt", text);
    RegressionSet set;
    FindRegressionStartDate(*log_, t, "x", StepDate{24, 1, 1, 2000}, set);  // year 100 is 2000
    EXPECT_FALSE(t.binary);
    EXPECT_DOUBLE_EQ(set.a1, 1);
    EXPECT_DOUBLE_EQ(set.cy, 11);
    const std::int64_t endKey = TimeKey(StepDate{24, 31, 12, 2000});
    ASSERT_TRUE(AdvanceRegressionFile(*log_, t, endKey, true, set));
    EXPECT_EQ(t.date.day, 2);
    EXPECT_DOUBLE_EQ(set.h2, 16);
    EXPECT_FALSE(AdvanceRegressionFile(*log_, t, endKey, true, set));  // the row of zeros

    // binary: 15 eight-byte fields per record; a first upper-case J is no text header
    RegressionFile b;
    b.fileName = dir_ + "r.bin";
    {
        std::FILE* f = std::fopen(b.fileName.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (int day = 1; day <= 3; ++day)
        {
            const std::int64_t date[4] = {day == 1 ? 0x4A4A : 120, 1, day,
                                          24};  // 0x4A4A: "JJ" in its first bytes
            double c[11];
            for (int k = 0; k < 11; ++k) c[k] = day * 100 + k;
            std::fwrite(date, 8, 4, f);
            std::fwrite(c, 8, 11, f);
        }
        std::fclose(f);
    }
    FindRegressionStartDate(*log_, b, "x", StepDate{24, 2, 1, 2020}, set);  // year 120 is 2020
    EXPECT_TRUE(b.binary);
    EXPECT_DOUBLE_EQ(set.a1, 200);
    ASSERT_TRUE(AdvanceRegressionFile(*log_, b, endKey + 93000 * 30, true, set));
    EXPECT_DOUBLE_EQ(set.cx, 309);
    EXPECT_FALSE(AdvanceRegressionFile(*log_, b, endKey + 93000 * 30, true, set));  // end of the file

    RegressionFile missing;
    missing.fileName = t.fileName;
    EXPECT_EQ(CodeOf(
                  [&] {
                      FindRegressionStartDate(*log_, missing, "x", StepDate{24, 5, 1, 2000}, set);
                  }),
              51);
    EXPECT_NE(screen_.str().find("EOF reached: " + t.fileName + ", date 5.1.2000, 24. h not found!"),
              std::string::npos);
}

TEST_F(StationFileTest, GridListNamesOneGridPerRecord)
{
    GridListFile g;
    g.header.fileName =
        scratch_.Write("list.txt",
                       "list\nYY MM DD HH 250\nYY MM DD HH 3500000\nYY MM DD HH 5300000\nnames\n"
                       "2020 1 1 24 a.asc\n2020 1 2 24 -9999 rest\n2020 1 3 24 c.asc\n");
    ReadStationDescription(*log_, g.header, "x", 999);
    FindListStartDate(*log_, g, "x", StepDate{24, 1, 1, 2020});
    EXPECT_EQ(g.currentName, "a.asc");
    EXPECT_DOUBLE_EQ(g.header.altitude[1], 250);
    const std::int64_t endKey = TimeKey(StepDate{24, 3, 1, 2020});
    ASSERT_TRUE(AdvanceGridList(*log_, g, endKey));
    EXPECT_EQ(g.currentName, "-9999");
    ASSERT_TRUE(AdvanceGridList(*log_, g, endKey));
    EXPECT_EQ(g.currentName, "c.asc");
    EXPECT_FALSE(AdvanceGridList(*log_, g, endKey));
    EXPECT_FALSE(g.file);  // closed at the end
}

// A regression file that is gone when its next block is read: code 49, the
// binary form with its own message.
TEST_F(StationFileTest, RegressionFileGoneBeforeTheNextBlockStopsWith49)
{
    struct Case
    {
        bool binary;
        std::string message;  // after the file name's start
    };
    const Case cases[] = {{false, "FATAL: \nerror opening file "},
                          {true, "FATAL: error opening regression file "}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.binary ? "binary" : "text");
        screen_.str(std::string());
        RegressionFile f;
        f.fileName = dir_ + (k.binary ? "gone.bin" : "gone.txt");
        {
            std::FILE* out = std::fopen(f.fileName.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            if (k.binary)
            {
                const std::int64_t date[4] = {2001, 1, 1, 24};
                const double c[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
                std::fwrite(date, 8, 4, out);
                std::fwrite(c, 8, 11, out);
            }
            else
            {
                std::fputs(
                    "jr mo dd hh a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy\n2001 1 1 24 1 2 3 4 5 6 7 8 9 10 11\n",
                    out);
            }
            std::fclose(out);
        }
        RegressionSet set;
        FindRegressionStartDate(*log_, f, "x", kStart, set);
        ASSERT_EQ(f.binary, k.binary);
        std::remove(f.fileName.c_str());
        EXPECT_EQ(CodeOf(
                      [&] {
                          AdvanceRegressionFile(*log_, f, TimeKey(StepDate{24, 31, 12, 2001}), true, set);
                      }),
                  49);
        // (the screen copy shows the message without its level prefix)
        const std::string expected = k.message.substr(7) + f.fileName;
        EXPECT_NE(screen_.str().find(expected), std::string::npos) << screen_.str();
        EXPECT_EQ(screen_.str().find(f.fileName + " in binary mode") != std::string::npos, k.binary);
    }
}
