// The one key = value scanner and its matching rules.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "kernel/modelobj.h"
#include "kernel/textreaders.h"
#include "kernel/timeseriesfile.h"
#include "kernel_test_util.h"

namespace
{
using textscan::FindKey;
using textscan::KeyMatch;
using textscan::KeyRule;

TEST(KeyScanner, MatchingRulesOfTheFormats)
{
    struct Case
    {
        const char* text;
        const char* key;
        KeyRule rule;
        KeyMatch::Result result;
        const char* value;  // text from the value start to the next ';' (Found only)
    } cases[] = {
        // anywhere: also inside a longer word, first '=' behind the key
        {"fill = 2; default = 5", "default", KeyRule::Anywhere, KeyMatch::Found, " 5"},
        {"mydefault = 7;", "default", KeyRule::Anywhere, KeyMatch::Found, " 7"},
        {"default 7", "default", KeyRule::Anywhere, KeyMatch::NoEquals, ""},
        {"x = 1", "default", KeyRule::Anywhere, KeyMatch::Absent, ""},
        {"a = 1; b = 2", "b", KeyRule::Anywhere, KeyMatch::Found, " 2"},
        // keyed line: the first '=' of the whole line
        {"x = 3 WriteAsciiGrids = 1", "WriteAsciiGrids", KeyRule::KeyedLine, KeyMatch::Found,
         " 3 WriteAsciiGrids = 1"},
        {"WriteAsciiGrids 1", "WriteAsciiGrids", KeyRule::KeyedLine, KeyMatch::NoEquals, ""},
        // whole keys: not inside a longer key, only blanks before '='
        {"ksat_h = 1; ksat = 2; ksat = 3;", "ksat", KeyRule::WholeKeyFirst, KeyMatch::Found, " 2"},
        {"ksat_h = 1; ksat = 2; ksat = 3;", "ksat", KeyRule::WholeKeyLast, KeyMatch::Found, " 3"},
        {"ksat = 2; ksat_h = 1;", "ksat", KeyRule::WholeKeyLast, KeyMatch::Found, " 2"},
        {"ksat\t= 4", "ksat", KeyRule::WholeKeyFirst, KeyMatch::Found, " 4"},
        {"ksat x = 4", "ksat", KeyRule::WholeKeyFirst, KeyMatch::Absent, ""},
        {"xksat = 4", "ksat", KeyRule::WholeKeyLast, KeyMatch::Absent, ""},
        {"anything = 1", "", KeyRule::WholeKeyFirst, KeyMatch::Absent, ""},
    };
    for (const Case& c : cases)
    {
        const std::string text = c.text;
        const KeyMatch m = FindKey(text, c.key, c.rule);
        EXPECT_EQ(m.result, c.result) << c.text << " / " << c.key;
        if (m.result != KeyMatch::Found) continue;
        std::string value;
        EXPECT_TRUE(textscan::KeyValueToSemicolon(text, c.key, c.rule, value));
        EXPECT_EQ(value, c.value) << c.text << " / " << c.key;
    }
}

TEST(KeyScanner, ValueAfterKeyIsNposForAnAbsentKey)
{
    EXPECT_EQ(textscan::ValueAfterKey("half_time = 12", "half_time"), 11u);
    EXPECT_EQ(textscan::ValueAfterKey("half = 12", "half_time"), std::string::npos);
    EXPECT_EQ(textscan::ValueAfterKey("half_time 12", "half_time"), std::string::npos);
}
TEST(KeyScanner, BlockValuesEndWithTheirSemicolonAndAreReadInTurn)
{
    // the entity blocks of special output and the region blocks of superposition
    const std::string text = "entity { ID = albedo; Symbol = ALB ; ID = temp;} weight = 0.5";
    std::size_t pos = 0;
    std::string value;
    ASSERT_TRUE(textscan::NextKeyValueToSemicolon(text, pos, "ID", value));
    EXPECT_EQ(value, " albedo");
    ASSERT_TRUE(textscan::NextKeyValueToSemicolon(text, pos, "Symbol", value));
    EXPECT_EQ(value, " ALB ");
    ASSERT_TRUE(textscan::NextKeyValueToSemicolon(text, pos, "ID", value));
    EXPECT_EQ(value, " temp");
    const std::size_t before = pos;
    EXPECT_FALSE(textscan::NextKeyValueToSemicolon(text, pos, "ID", value));      // no further key
    EXPECT_FALSE(textscan::NextKeyValueToSemicolon(text, pos, "weight", value));  // no ';' after it
    EXPECT_EQ(pos, before);
}
}  // namespace

// Numbers written inside a text: what each scan reads, where it leaves the
// position, and the text of a number out of range for the caller's message.
TEST(CheckedNumberScans, ValuesRangesAndPositions)
{
    using textscan::NumberWord;
    struct Case
    {
        const char* text;
        bool integer;
        NumberWord result;
        double value;         // Read only
        std::size_t end;      // position afterwards
        const char* written;  // Read and OutOfRange
    } cases[] = {
        {"  11&12 (", true, NumberWord::Read, 11, 4, "11"},
        {"-7", true, NumberWord::Read, -7, 2, "-7"},
        {"1.5", true, NumberWord::NotANumber, 0, 0, ""},  // not read as the integer before the point
        {"2x", true, NumberWord::NotANumber, 0, 0, ""},
        {"2.0;", true, NumberWord::Read, 2, 3, "2.0"},
        {" 2147483648 x", true, NumberWord::OutOfRange, 0, 11, "2147483648"},
        {"-99999999999999999999", true, NumberWord::OutOfRange, 0, 21, "-99999999999999999999"},
        {"   ", true, NumberWord::Missing, 0, 0, ""},
        {" x1", true, NumberWord::NotANumber, 0, 0, ""},
        {"4.79=1.0", false, NumberWord::Read, 4.79, 4, "4.79"},
        {" 1e-320", false, NumberWord::Read, 1e-320, 7, "1e-320"},
        {"nan = 3", false, NumberWord::OutOfRange, 0, 3, "nan"},
        {"-inf", false, NumberWord::OutOfRange, 0, 4, "-inf"},
        {"1e999;", false, NumberWord::OutOfRange, 0, 5, "1e999"},
        {"", false, NumberWord::Missing, 0, 0, ""},
        {"= 3", false, NumberWord::NotANumber, 0, 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        std::size_t pos = 0;
        std::string written;
        int i = 0;
        double d = 0.0;
        const NumberWord r = c.integer ? textscan::ScanCheckedInt(text, pos, i, written)
                                       : textscan::ScanCheckedFinite(text, pos, d, written);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(pos, c.end);
        if (r == NumberWord::Read)
        {
            EXPECT_EQ(c.integer ? i : d, c.value);
        }
        if (r == NumberWord::Read || r == NumberWord::OutOfRange)
        {
            EXPECT_EQ(written, c.written);
        }
        // the short forms read the same values and leave a number out of range where it stands
        std::size_t shortPos = 0;
        const bool read =
            c.integer ? textscan::ScanIntInRange(text, shortPos, i) : textscan::ScanFinite(text, shortPos, d);
        EXPECT_EQ(read, r == NumberWord::Read);
        EXPECT_EQ(shortPos, read ? c.end : 0u);
    }
}

// Integers as the control file writes them: a whole number, written with
// digits or as a real number whose value is whole; nothing is read as its
// leading digits ("0x7D1" was 0, "0.9" was 0, "3.2e1" was 3).
TEST(CheckedNumberScans, IntegersAreWholeNumbers)
{
    using textscan::IntegerWord;
    struct Case
    {
        const char* text;
        int base;
        IntegerWord result;
        long long value;  // Read only
        std::size_t end;  // after the number (not for Missing, NotANumber, RunsOn)
    } cases[] = {
        {"  2001 etp", 10, IntegerWord::Read, 2001, 6},
        {"12#note", 10, IntegerWord::Read, 12, 2},
        {"-3;", 10, IntegerWord::Read, -3, 2},
        {"11&12", 10, IntegerWord::Read, 11, 2},
        {"1.0", 10, IntegerWord::Read, 1, 3},
        {"1.", 10, IntegerWord::Read, 1, 2},
        {"3.2e1", 10, IntegerWord::Read, 32, 5},
        {"32e-0", 10, IntegerWord::Read, 32, 5},
        {"1e3 x", 10, IntegerWord::Read, 1000, 3},
        {"-0.0", 10, IntegerWord::Read, 0, 4},
        {"0x20", 0, IntegerWord::Read, 32, 4},  // "%i": hexadecimal
        {"017", 0, IntegerWord::Read, 15, 3},   // "%i": octal
        {"0.9", 10, IntegerWord::NotWhole, 0, 3},
        {".5", 10, IntegerWord::NotWhole, 0, 2},
        {"1e-3", 10, IntegerWord::NotWhole, 0, 4},
        {"1e-400", 10, IntegerWord::NotWhole, 0, 6},  // below the smallest double: still no whole number
                                                      // {"0x7D1", 10, IntegerWord::RunsOn, 0, 0},
        {"0x1p3", 0, IntegerWord::RunsOn, 0, 0},
        {"2x", 10, IntegerWord::RunsOn, 0, 0},
        {"1e", 10, IntegerWord::RunsOn, 0, 0},
        {"1.5.2", 10, IntegerWord::RunsOn, 0, 0},
        {"7_000", 10, IntegerWord::RunsOn, 0, 0},
        {"2147483648", 10, IntegerWord::OutOfRange, 0, 10},
        {"1e10", 10, IntegerWord::OutOfRange, 0, 4},
        {"1e30", 10, IntegerWord::OutOfRange, 0, 4},
        {"1e999", 10, IntegerWord::OutOfRange, 0, 5},
        {"   ", 10, IntegerWord::Missing, 0, 0},
        {"", 10, IntegerWord::Missing, 0, 0},
        {"abc", 10, IntegerWord::NotANumber, 0, 0},
        {"= 3", 10, IntegerWord::NotANumber, 0, 0},
        {"nan", 10, IntegerWord::NotANumber, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const textscan::IntegerScan s = textscan::ScanInteger(c.text, 0, INT_MIN, INT_MAX, c.base);
        EXPECT_EQ(s.result, c.result);
        if (s.result == IntegerWord::Read)
        {
            EXPECT_EQ(s.value, c.value);
        }
        if (c.end > 0)
        {
            EXPECT_EQ(s.end, c.end);
        }
    }
    // the word for a message, and a word that must be the number alone
    const std::string line = "  0x7D1 rest";
    EXPECT_EQ(textscan::ScanInteger(line, 0, INT_MIN, INT_MAX).Word(line), "0x7D1");
    EXPECT_EQ(textscan::WholeWordInteger("12#note", INT_MIN, INT_MAX).result, IntegerWord::RunsOn);
    EXPECT_EQ(textscan::WholeWordInteger("12.0", INT_MIN, INT_MAX).result, IntegerWord::Read);
    EXPECT_EQ(textscan::WholeWordInteger(std::string("12\0"
                                                     "3",
                                                     4),
                                         INT_MIN, INT_MAX)
                  .result,
              IntegerWord::RunsOn);
    EXPECT_EQ(textscan::ScanInteger(std::string("12\0"
                                                "3",
                                                4),
                                    0, INT_MIN, INT_MAX)
                  .result,
              IntegerWord::RunsOn);
    // the int scan takes the same words, and one beyond int is none: nothing saturates
    std::size_t pos = 0;
    int v = 0;
    EXPECT_FALSE(textscan::ScanIntInRange("0x7D1", pos, v));
    EXPECT_EQ(pos, 0u);
    EXPECT_FALSE(textscan::ScanIntInRange("0.9", pos, v));
    EXPECT_TRUE(textscan::ScanIntInRange(" 3.0 x", pos, v));
    EXPECT_EQ(v, 3);
    EXPECT_EQ(pos, 4u);
    EXPECT_FALSE(textscan::ScanIntInRange("-99999999999", pos = 0, v));
    EXPECT_FALSE(textscan::ScanIntInRange("2147483648", pos = 0, v));
    EXPECT_EQ(v, 3);
    EXPECT_EQ(pos, 0u);
    // the long scan of the date fields of station and regression files: a
    // whole real is its integer, "24.5" is none (it read 24 and left ".5" for
    // the first value of the row)
    long l = 0;
    EXPECT_TRUE(textscan::ScanLong("2001.0 1", pos = 0, l));
    EXPECT_EQ(l, 2001);
    EXPECT_EQ(pos, 6u);
    EXPECT_FALSE(textscan::ScanLong("24.5 3.0", pos = 0, l));
    EXPECT_EQ(pos, 0u);
    EXPECT_FALSE(textscan::ScanLong("24x", pos, l));
    EXPECT_FALSE(textscan::ScanLong("99999999999999999999", pos, l));
}

TEST(CheckedNumberScans, WholeWordsOfTheStream)
{
    using textscan::NumberWord;
    int i = 0;
    double d = 0.0;
    EXPECT_EQ(textscan::IntWordValue("2001", i), NumberWord::Read);
    EXPECT_EQ(i, 2001);
    EXPECT_EQ(textscan::IntWordValue("2001x", i), NumberWord::NotANumber);
    EXPECT_EQ(textscan::IntWordValue("1.5", i), NumberWord::NotANumber);
    EXPECT_EQ(textscan::IntWordValue("-2147483649", i), NumberWord::OutOfRange);
    // a whole real is that integer (the subbasin-code rows refused "11.0" and
    // "1.1e1", and called "1e10" no number where 2147483648 was out of range)
    for (const char* word : {"11.0", "1.1e1", "110e-1", "+11"})
    {
        i = 0;
        EXPECT_EQ(textscan::IntWordValue(word, i), NumberWord::Read) << word;
        EXPECT_EQ(i, 11) << word;
    }
    EXPECT_EQ(textscan::IntWordValue("1e10", i), NumberWord::OutOfRange);
    EXPECT_EQ(textscan::IntWordValue("0x1", i), NumberWord::NotANumber);
    EXPECT_EQ(textscan::FiniteWordValue("0.25", d), NumberWord::Read);
    EXPECT_EQ(d, 0.25);
    EXPECT_EQ(textscan::FiniteWordValue("inf", d), NumberWord::OutOfRange);
    EXPECT_EQ(textscan::FiniteWordValue("", d), NumberWord::NotANumber);
    // a zero byte inside a word is no end of it (a damaged storage file read
    // "0.1<NUL>23" as 0.1)
    EXPECT_EQ(textscan::FiniteWordValue(std::string("0.1\0"
                                                    "23",
                                                    6),
                                        d),
              NumberWord::NotANumber);
    EXPECT_EQ(textscan::FiniteWordValue(std::string("0.5\0", 4), d), NumberWord::NotANumber);
    EXPECT_EQ(textscan::IntWordValue(std::string("12\0"
                                                 "3",
                                                 4),
                                     i),
              NumberWord::NotANumber);
}

namespace
{
// ---- lines without end ------------------------------------------------------

class LongLineTest : public kerneltest::LoggedScratchTest
{
protected:
    ~LongLineTest() override { textscan::SetLongLineLog(nullptr); }
    // A file holding `text`, opened for reading.
    std::FILE* Open(const std::string& text)
    {
        path_ = scratch_.Write("long.txt", text);
        file_.reset(std::fopen(path_.c_str(), "r"));
        return file_.get();
    }
    std::string path_;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_{nullptr, &std::fclose};
};

// A line of the longest length passes; one character more is refused with
// the file's name, by each reader, before the line is kept whole.
TEST_F(LongLineTest, LinesUpToTheLimitPassLongerOnesAreRefused)
{
    const std::size_t limit = textscan::kMaxLineLength;
    std::string line;
    ASSERT_TRUE(textscan::ReadLine(Open(std::string(limit, 'a') + "\nb\n"), line));
    EXPECT_EQ(line.size(), limit);
    ASSERT_TRUE(textscan::ReadLine(file_.get(), line));
    EXPECT_EQ(line, "b");

    const std::string tooLong(limit + 1, '7');
    const auto refusal = [&](auto read)
    {
        std::FILE* f = Open(tooLong);
        try
        {
            read(f);
        }
        catch (const std::length_error& e)
        {
            return std::string(e.what());
        }
        return std::string("not refused");
    };
    const std::string named = "read error: a line of more than 1048576 characters (no line end) in file " +
                              std::filesystem::canonical(path_).string();
    EXPECT_EQ(refusal([&](std::FILE* f) { textscan::ReadLine(f, line); }), named);
    EXPECT_LE(line.size(), limit);
    EXPECT_EQ(refusal([&](std::FILE* f) { textscan::SkipRestOfLine(f); }), named);
    EXPECT_EQ(refusal([&](std::FILE* f) { textscan::ReadWord(f, line, 10); }), named);
}

// A file opened by its name and moved while it is read is named where it
// is now: the name it was opened under leads elsewhere (a stream closed
// without its name forgotten can leave such an entry, and a later stream at
// the same address can meet the reused inode of a removed file).
TEST_F(LongLineTest, AFileMovedWhileOpenIsNamedWhereItIsNow)
{
    const std::string opened = scratch_.Write("opened.txt", std::string(textscan::kMaxLineLength + 1, 'x'));
    const std::unique_ptr<std::FILE, FileCloser> f(textscan::OpenNamed(opened, "r"));
    ASSERT_TRUE(f);
    const std::string moved = scratch_.Path() + "/moved.txt";
    std::filesystem::rename(opened, moved);
    std::string line, message = "not refused";
    try
    {
        textscan::ReadLine(f.get(), line);
    }
    catch (const std::length_error& e)
    {
        message = e.what();
    }
    EXPECT_NE(message.find("in file " + std::filesystem::canonical(moved).string()), std::string::npos)
        << message;
}

// With the process's log the refusal is a FATAL message and code 19.
TEST_F(LongLineTest, RefusalGoesToTheLog)
{
    textscan::SetLongLineLog(log_.get());
    std::string line;
    std::FILE* f = Open(std::string(std::size_t{3} << 20, 'x'));
    EXPECT_EQ(torvi_test::CodeOf([&] { textscan::ReadLine(f, line); }), textscan::kLongLineCode);
    EXPECT_NE(screen_.str().find("a line of more than 1048576 characters (no line end) in file " +
                                 std::filesystem::canonical(path_).string()),
              std::string::npos)
        << screen_.str();
}
}  // namespace

namespace
{
// The refusal says what it knows of the line end: a line of more than the
// limit that ends is no line without end; a file that ends first has none; a
// device, which may never end, is not read on. A file opened under a name
// that is a link is named by that name, not by the link's target. The
// refusal used to say "(no line end)" for a line that ends and to name a
// linked file by its target (a link to /dev/zero named "/dev/zero").
TEST_F(LongLineTest, RefusalSaysWhetherTheLineEndsAndNamesTheFileAsOpened)
{
    namespace fs = std::filesystem;
    const std::size_t limit = textscan::kMaxLineLength;
    const std::string target = scratch_.Write("target.txt", "");
    const std::string link = (fs::path(target).parent_path() / "linked.txt").string();
    const std::string device = (fs::path(target).parent_path() / "device.txt").string();
    fs::create_symlink("/dev/zero", device);
    const struct
    {
        const char* what;
        std::string text;  // of the linked file (none: the link to /dev/zero)
        bool viaDevice;
        std::string message;
    } cases[] = {
        {"a long line that ends", std::string(limit + 10, 'x') + "\n2020 1 1 24 2\n", false,
         "read error: a line of more than 1048576 characters in file " + link},
        {"a long line at the end of the file", "head\n" + std::string(limit + 10, 'x'), false,
         "read error: a line of more than 1048576 characters (no line end) in file " + link},
        {"a device without line ends", "", true,
         "read error: no line end within 1048576 characters in file " + device},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        std::string name = device;
        if (!k.viaDevice)
        {
            scratch_.Write("target.txt", k.text);
            fs::remove(link);
            fs::create_symlink(target, link);
            name = link;
        }
        for (int reader = 0; reader < 2; ++reader)
        {
            const std::unique_ptr<std::FILE, FileCloser> f(textscan::OpenNamed(name, "r"));
            ASSERT_TRUE(f);
            std::string line;
            std::string message = "not refused";
            try
            {
                if (reader == 0)
                    while (textscan::ReadLine(f.get(), line))
                    {
                    }
                else
                    while (textscan::ReadWord(f.get(), line))
                    {
                    }
            }
            catch (const std::length_error& e)
            {
                message = e.what();
            }
            EXPECT_EQ(message, k.message) << "reader " << reader;
        }
        // the time-series tables read through a stream: the same words
        if (!k.viaDevice)
        {
            TimeSeriesFile table;
            std::string message = "not refused";
            try
            {
                table.Open(name, 100000);
            }
            catch (const std::length_error& e)
            {
                message = e.what();
            }
            EXPECT_EQ(message, k.message);
        }
    }
    // with the process's log: the message and code 19, unless a caller
    // that reports the refusal itself asks for quiet
    textscan::SetLongLineLog(log_.get());
    {
        const std::unique_ptr<std::FILE, FileCloser> f(textscan::OpenNamed(device, "r"));
        std::string line;
        EXPECT_EQ(torvi_test::CodeOf([&] { textscan::ReadLine(f.get(), line); }), textscan::kLongLineCode);
        EXPECT_NE(screen_.str().find("read error: no line end within 1048576 characters in file " + device),
                  std::string::npos)
            << screen_.str();
    }
    screen_.str("");
    {
        const std::unique_ptr<std::FILE, FileCloser> f(textscan::OpenNamed(device, "r"));
        const textscan::QuietLongLines quiet;
        std::string line;
        try
        {
            textscan::ReadLine(f.get(), line);
            ADD_FAILURE() << "not refused";
        }
        catch (const textscan::LongLineError& e)
        {
            EXPECT_EQ(e.end, textscan::LongLineEnd::Unknown);
        }
        EXPECT_EQ(screen_.str(), "");
    }
}
}  // namespace
