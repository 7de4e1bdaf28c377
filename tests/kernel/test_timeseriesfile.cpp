// Time-series reader: header detection, block sizes from the byte budget,
// status values, refills across blocks, missing columns, read errors and the
// codes of a bad first data row. Fixture files are written into a fresh
// temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "kernel/errors.h"
#include "kernel/timeseriesfile.h"
#include "testutil.h"

namespace
{

class TimeSeriesFileTest : public ::testing::Test
{
protected:
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Hourly rows starting 2000-01-01 00h, one value column holding the row
    // number (0-based), preceded by a title and a column line.
    std::string WriteHourly(const std::string& name, int rows)
    {
        std::ostringstream s;
        s << "observed discharge at the outlet\nYY MM DD HH Q\n";
        for (int i = 0; i < rows; ++i)
            s << 2000 << ' ' << 1 + i / (24 * 31) % 12 << ' ' << 1 + i / 24 % 31 << ' ' << i % 24 << ' ' << i
              << '\n';
        return Write(name, s.str());
    }

    torvi_test::ScratchDir scratch_;
    std::filesystem::path dir_ = scratch_.Path();
};

TEST_F(TimeSeriesFileTest, HeaderLinesColumnsAndFirstRow)
{
    const std::string path = Write("q.txt",
                                   "inflow Lauterbach\n"
                                   "YY MM DD HH Q1 Q2 Q3\n"
                                   "1995 6 30 23 1.5 -9999 3.25\n"
                                   "95 7 1 0 4 5 6\n");
    TimeSeriesFile ts(path, 100000);
    EXPECT_EQ(ts.Status(), TimeSeriesFile::kLastBlock);
    EXPECT_EQ(ts.Columns(), 3);
    EXPECT_EQ(ts.FileName(), path);
    EXPECT_EQ(ts.CurrentRow(), 0);
    int y, m, d, h;
    ts.GetDate(y, m, d, h);
    EXPECT_EQ(y, 1995);
    EXPECT_EQ(m, 6);
    EXPECT_EQ(d, 30);
    EXPECT_EQ(h, 23);
    EXPECT_EQ(ts.GetValue(0), 1.5);
    EXPECT_EQ(ts.GetValue(1), -9999);  // missing values pass unchanged
    EXPECT_EQ(ts.GetValue(2), 3.25);
    EXPECT_EQ(ts.GetValue(3), -9999);
    EXPECT_EQ(ts.GetValue(-1), -9999);
    ts.NextRow();
    ts.GetDate(y, m, d, h);
    EXPECT_EQ(y, 95);  // years as written
    EXPECT_EQ(ts.GetValue(2), 6);

    // Default construction, then Open: it returns the number of header lines;
    // a second Open does nothing.
    TimeSeriesFile later;
    EXPECT_EQ(later.Status(), TimeSeriesFile::kUnopened);
    EXPECT_EQ(later.Open(path, 0, 1000000), 2);
    EXPECT_EQ(later.Status(), TimeSeriesFile::kLastBlock);
    EXPECT_EQ(later.Open(path, 0, 1000000), 0);
}

TEST_F(TimeSeriesFileTest, WalksThroughBlocksSizedFromTheBudget)
{
    const std::string path = WriteHourly("hourly.txt", 10000);
    TimeSeriesFile ts(path, 100000);  // 100000 / (8 + 16) = 4166 rows per block
    ASSERT_EQ(ts.Status(), TimeSeriesFile::kMoreBlocks);
    EXPECT_EQ(ts.BlockSize(), 4166);

    std::vector<std::int64_t> blockSizes{ts.BlockSize()};
    std::vector<int> blockStatus{ts.Status()};
    int expected = 0;
    int bad = 0;
    while (true)
    {
        int y, m, d, h;
        ts.GetDate(y, m, d, h);
        if (ts.GetValue(0) != expected || h != expected % 24) ++bad;
        ts.NextRow();
        if (ts.Status() == TimeSeriesFile::kPastEnd) break;
        ++expected;
        if (ts.CurrentRow() == 0)
        {
            blockSizes.push_back(ts.BlockSize());
            blockStatus.push_back(ts.Status());
        }
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(expected, 9999);
    EXPECT_EQ(blockSizes, (std::vector<std::int64_t>{4166, 4166, 1668}));
    EXPECT_EQ(blockStatus, (std::vector<int>{1, 1, 2}));
    // Past the end the current row stays on the last row, and 4 stays.
    EXPECT_EQ(ts.CurrentRow(), 1667);
    EXPECT_EQ(ts.GetValue(0), 9999);
    ts.NextRow();
    EXPECT_EQ(ts.Status(), TimeSeriesFile::kPastEnd);

    // One million bytes give 41666 rows per block for one column; three
    // columns take 40 bytes a row.
    TimeSeriesFile large(WriteHourly("large.txt", 41667), 1000000);
    EXPECT_EQ(large.BlockSize(), 41666);
    EXPECT_EQ(large.Status(), TimeSeriesFile::kMoreBlocks);
    const std::string three = Write("three.txt", "2000 1 1 0 1 2 3\n2000 1 1 1 1 2 3\n");
    TimeSeriesFile small(three, 1000);
    EXPECT_EQ(small.Columns(), 3);
    EXPECT_EQ(small.BlockSize(), 2);  // 25 would fit, the file has 2
}

TEST_F(TimeSeriesFileTest, FullLastBlockEndsTheFile)
{
    // 20 rows of three columns with 10 rows per block: the second block reaches
    // the end of the file, so it is the last one and no empty block follows.
    std::ostringstream s;
    for (int i = 0; i < 20; ++i) s << "2001 3 " << 1 + i << " 12 " << i << " 0.5 -1\n";
    const std::string path = Write("twenty.txt", s.str());
    TimeSeriesFile ts(path, 400);  // 400 / 40 = 10
    EXPECT_EQ(ts.Status(), TimeSeriesFile::kMoreBlocks);
    ts.SetRow(9);
    ts.NextRow();
    EXPECT_EQ(ts.Status(), TimeSeriesFile::kLastBlock);
    EXPECT_EQ(ts.CurrentRow(), 0);
    EXPECT_EQ(ts.BlockSize(), 10);
    EXPECT_EQ(ts.GetValue(0), 10);
    ts.SetRow(9);
    ts.NextRow();
    EXPECT_EQ(ts.Status(), TimeSeriesFile::kPastEnd);
    EXPECT_EQ(ts.GetValue(0), 19);
}

TEST_F(TimeSeriesFileTest, RowPositioningAndReload)
{
    const std::string path = WriteHourly("h.txt", 25);
    TimeSeriesFile ts(path, 10 * 24);  // 10 rows per block
    ASSERT_EQ(ts.BlockSize(), 10);

    ts.SetRow(-1);  // before the first row
    EXPECT_EQ(ts.CurrentRow(), -1);
    EXPECT_EQ(ts.GetValue(0), -9999);
    ts.NextRow();
    EXPECT_EQ(ts.GetValue(0), 0);
    ts.SetRow(-2);  // out of range: nothing changes
    ts.SetRow(11);
    EXPECT_EQ(ts.CurrentRow(), 0);
    ts.MoveRow(-1);
    EXPECT_EQ(ts.CurrentRow(), -1);
    ts.MoveRow(-1);
    EXPECT_EQ(ts.CurrentRow(), -1);
    ts.MoveRow(5);
    EXPECT_EQ(ts.GetValue(0), 4);
    ts.SetRow(10);  // the block size itself is a starting point
    ts.NextRow();   // reads the next block
    EXPECT_EQ(ts.Status(), TimeSeriesFile::kMoreBlocks);
    EXPECT_EQ(ts.GetValue(0), 10);
    ts.MoveRow(3);
    ts.MoveRow(-1);  // a step back
    EXPECT_EQ(ts.GetValue(0), 12);

    ts.Reload();  // next block at once
    EXPECT_EQ(ts.Status(), TimeSeriesFile::kLastBlock);
    EXPECT_EQ(ts.BlockSize(), 5);
    EXPECT_EQ(ts.GetValue(0), 20);
    ts.Reload();  // status 2: nothing to read
    EXPECT_EQ(ts.GetValue(0), 20);

    ts.Clear();
    EXPECT_EQ(ts.GetValue(0), -9999);
}

TEST_F(TimeSeriesFileTest, EndOfFileAndStatusValues)
{
    struct
    {
        const char* text;
        int status;
        int rows;  // status 2: rows reachable with NextRow; status 5: the current row
    } cases[] = {
        {"2000 1 1 0 1\n2000 1 1 1 2\n \n   \n\t", TimeSeriesFile::kLastBlock, 2},  // trailing blanks
        {"2000 1 1 0 1\n2000 1 1 1 2", TimeSeriesFile::kLastBlock, 2},              // no final line feed
        {"title\n2000 1 1 0 1 x\n", TimeSeriesFile::kLastBlock, 1},                 // count stops at text
        {"title only\n", TimeSeriesFile::kReadError, -1},
        {"title without line feed", TimeSeriesFile::kReadError, -1},
        {"", TimeSeriesFile::kReadError, -1},
        {"2000 1 1 0 1\n2000 1 1 1 A\n2000 1 1 2 3\n", TimeSeriesFile::kReadError, 1},  // letter
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        TimeSeriesFile ts(Write("case" + std::to_string(n++), c.text), 100000);
        EXPECT_EQ(ts.Status(), c.status);
        if (c.status == TimeSeriesFile::kLastBlock)
        {
            int rows = 1;
            for (ts.NextRow(); ts.Status() == TimeSeriesFile::kLastBlock; ts.NextRow()) ++rows;
            EXPECT_EQ(rows, c.rows);
            EXPECT_EQ(ts.Status(), TimeSeriesFile::kPastEnd);
        }
        else
        {
            EXPECT_EQ(ts.CurrentRow(), c.rows);
        }
    }

    TimeSeriesFile missing((dir_ / "absent.txt").string(), 100000);
    EXPECT_EQ(missing.Status(), TimeSeriesFile::kCannotOpen);
    TimeSeriesFile late;
    EXPECT_EQ(late.Open((dir_ / "absent.txt").string(), 100000), 3);
}

TEST_F(TimeSeriesFileTest, ReadErrorInLaterBlockStays)
{
    const std::string path = Write("bad.txt",
                                   "2000 1 1 0 1\n2000 1 1 1 2\n"
                                   "2000 1 1 2 3\n2000 1 1 3 four\n");
    TimeSeriesFile ts(path, 48);  // 2 rows per block
    ASSERT_EQ(ts.Status(), TimeSeriesFile::kMoreBlocks);
    ts.NextRow();
    ts.NextRow();  // the second block fails at its second row
    EXPECT_EQ(ts.Status(), TimeSeriesFile::kReadError);
    EXPECT_EQ(ts.CurrentRow(), 1);
    ts.NextRow();
    EXPECT_EQ(ts.Status(), TimeSeriesFile::kReadError);
}

// The date fields are whole numbers as every integer the model reads: a
// whole real is that field; one with a fraction makes the row unreadable.
// Before, "2000 1 1 1.5 2" read hour 1 and the value 0.5, and the row's own
// value became the next row's year.
TEST_F(TimeSeriesFileTest, DateFieldsWrittenAsWholeRealsAreThoseFields)
{
    const std::string path = Write("whole.txt", "2000.0 1 1 0 1\n2000 1e0 1 1.0 2\n");
    TimeSeriesFile ts(path, 100000);
    ASSERT_EQ(ts.Status(), TimeSeriesFile::kLastBlock);
    EXPECT_EQ(ts.Columns(), 1);
    int y, m, d, h;
    ts.NextRow();
    ts.GetDate(y, m, d, h);
    EXPECT_EQ(y, 2000);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(ts.GetValue(0), 2);

    const std::string fraction = Write("fraction.txt", "2000 1 1 0 1\n2000 1 1 1.5 2\n2000 1 1 2 3\n");
    TimeSeriesFile bad(fraction, 100000);
    EXPECT_EQ(bad.Status(), TimeSeriesFile::kReadError);
    EXPECT_EQ(bad.BlockSize(), 1);
}

TEST_F(TimeSeriesFileTest, BadFirstDataRowThrows201)
{
    // the first data row ends within its date or right after it
    for (const char* text : {"head\n2000 1 1 0", "2000 1 1"})
    {
        SCOPED_TRACE(text);
        const std::string path = Write("bad201", text);
        try
        {
            TimeSeriesFile ts(path, 100000);
            ADD_FAILURE() << "no error";
        }
        catch (const ModelError& e)
        {
            EXPECT_EQ(e.code, 201);
        }
    }
}

// A date word that is no whole number within int is a read error whose place
// names the row as the user counts the file's lines and the word, in the
// first data row as in any later one. Before, the first row threw 201 with
// no word, a later one named the row's index within the block ("row -1"
// where the first failed), and a day of 2147483648 or 1e10 was read and
// handed on cut to an int (-2147483648, or the start date never found).
TEST_F(TimeSeriesFileTest, DateWordsThatAreNoDateAreNamedWithTheirRow)
{
    struct Case
    {
        const char* rows;   // data rows after the two header lines
        const char* place;  // ErrorPlace
    };
    const Case cases[] = {
        {"2020 1 1.5 24 0.04\n", "row 3 (the day 1.5 is the real number 1.5, not an integer)"},
        {"0.9 1 1 24 0.04\n", "row 3 (the year 0.9 is the real number 0.9, not an integer)"},
        {"2020 0x10 1 24 0.04\n",
         "row 3 (the month 0x10 is not an integer: the number 0 runs on into \"x10\")"},
        {"2020 1 2147483648 24 0.04\n", "row 3 (the day 2147483648 is outside -2147483648 .. 2147483647)"},
        {"2020 1 1e10 24 0.04\n", "row 3 (the day 1e10 is outside -2147483648 .. 2147483647)"},
        {"2020 1 1 x 0.04\n", "row 3 (the hour x is not an integer)"},
        {"2020 1 1 24 0.04\n2020 1 2 24.5 0.04\n",
         "row 4 (the hour 24.5 is the real number 24.5, not an integer)"},
        {"2020 1 1 24 0.04\n2020 1 2 24 0.04\n\n2020 1 3 24 q\n",
         "row 6 (value 1 of the row is no number: q)"},
        {"2020 1 1 24 0.04\n2020 1 2 24 \n", "row 4 (the file ends before value 1)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rows);
        const std::string path = Write("inflow.dat", std::string("inflow\nYY MM DD HH Q\n") + c.rows);
        TimeSeriesFile ts(path, 100000);
        EXPECT_EQ(ts.Status(), TimeSeriesFile::kReadError);
        EXPECT_EQ(ts.ErrorPlace(), c.place);
    }
    // the whole reals and the widest dates that an int holds are dates
    const std::string path =
        Write("wide.dat", "inflow\nYY MM DD HH Q\n2020.0 1e0 2147483647 -2147483648 0.5\n2020 1 2 24 1\n");
    TimeSeriesFile ts(path, 100000);
    EXPECT_EQ(ts.Status(), TimeSeriesFile::kLastBlock);
    ts.SetRow(-1);
    ts.NextRow();
    int y = 0, m = 0, d = 0, h = 0;
    ts.GetDate(y, m, d, h);
    EXPECT_EQ(y, 2020);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(d, 2147483647);
    EXPECT_EQ(h, -2147483648);
}

TEST_F(TimeSeriesFileTest, UnseekableFileThrows202)
{
    // A pipe delivers the rows but has no byte offsets.
    const std::string path = (dir_ / "pipe").string();
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&path] { std::ofstream(path) << "header\n2000 1 1 0 5\n"; });
    int code = 0;
    try
    {
        TimeSeriesFile ts(path, 100000);
    }
    catch (const ModelError& e)
    {
        code = e.code;
    }
    writer.join();
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(code, 202);
}

}  // namespace

// A header or first row without line end (3 MiB) is refused, not read into
// memory whole.
TEST_F(TimeSeriesFileTest, LineWithoutEndIsRefused)
{
    for (const std::string& text :
         {std::string(std::size_t{3} << 20, 'x'), "2000 1 1 0 " + std::string(std::size_t{3} << 20, ' ')})
    {
        const std::string path = Write("endless.txt", text);
        TimeSeriesFile f;
        try
        {
            f.Open(path, 1000);
            ADD_FAILURE() << "not refused";
        }
        catch (const std::length_error& e)
        {
            EXPECT_EQ(std::string(e.what()),
                      "read error: a line of more than 1048576 characters (no line end) in file " + path);
        }
    }
}
