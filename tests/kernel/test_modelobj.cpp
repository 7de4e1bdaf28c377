// Model-object base: control-file sections and values, the fixed error
// reports, running statistics, the log file and the string helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "kernel/modelobj.h"
#include "kernel_test_util.h"
#include "setup_access.h"

using kerneltest::CodeOf;
using torvi_test::ReadTextFile;

namespace
{
// Drives a modelobject through small control files written into a scratch directory and compares
// its results, error codes and screen text, then tests the free string helpers. A typical case
// writes a text, opens it, seeks the [snow_model] section so that the stream stands on the line
// after the header, and lets one reader consume values from there. Fatal reports arrive as
// exceptions that CodeOf turns into a number, with 0 meaning the call ended normally. The messages
// collect in screen_, which loops over several cases mostly clear before each read. The order
// open, seek, read matters, because each reader continues at the stream's current position.
class ModelObjectTest : public kerneltest::LoggedScratchTest
{
protected:
    // The module name set here turns up in the expected messages below, as in "snownot found!" or
    // "(snow)", so changing it breaks those texts.
    void SetUp() override
    {
        control_ = dir_ + "control.txt";
        obj_ = std::make_unique<modelobject>(log_.get(),
                                             torvi_test::FilesSetup(control_, false, false, "in/", "out/"));
        obj_->moduleName = "snow";
    }
    void TearDown() override
    {
        // The object was handed the raw log pointer, so it is destroyed first, while the log still
        // exists and is open. One test below closes the log itself before this runs, so Close must
        // also accept a second call.
        obj_.reset();
        log_->Close();
    }
    // Writes the control file and opens it as the object's control file.
    void UseControlFile(const std::string& text)
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before OpenControlFile reads it. Binary mode keeps "\r\n" and a missing last
        // line end exactly as the case wrote them.
        std::ofstream(control_, std::ios::binary) << text;
        ASSERT_TRUE(obj_->OpenControlFile());
    }
    // The rest of the current line of the control file (what the next read sees).
    std::string NextLine()
    {
        // fgets keeps the line end, so expected lines are written with "\n" or "\r\n". A line of
        // more than 255 characters would come back in pieces. At the end of the file the marker
        // "<EOF>" is returned instead, which keeps this apart from an empty line ("\n").
        char buf[256];
        if (!std::fgets(buf, sizeof buf, obj_->controlFile)) return "<EOF>";
        return buf;
    }

    std::string control_;
    std::unique_ptr<modelobject> obj_;
};

TEST_F(ModelObjectTest, ConstructionSetsDefaults)
{
    EXPECT_EQ(obj_->processCount, 1);
    EXPECT_EQ(obj_->processNumber, 0);
    EXPECT_EQ(obj_->Setup().controlFile, control_);
    EXPECT_EQ(obj_->Setup().inputDirectory, "in/");
    EXPECT_EQ(obj_->Setup().outputDirectory, "out/");
    EXPECT_EQ(obj_->controlFile, nullptr);
    // Index 0 is a filler so that months count from 1; February has 28 days in the default table.
    const int lengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int m = 1; m <= 12; ++m) EXPECT_EQ(obj_->monthLengths[m], lengths[m]) << m;
    // A StepDate lists hour, day, month, year. The key weighs them 1, 250, 7750 (31 * 250) and
    // 93000 (12 * 7750): 4, 3, 2, 2001 gives 186093000 + 15500 + 750 + 4 = 186109254.
    obj_->SetEndDate(StepDate{4, 3, 2, 2001});
    EXPECT_EQ(obj_->EndKey(), 2001 * 93000 + 2 * 7750 + 3 * 250 + 4);
    obj_->SetEndDate(StepDate{6, 5, 8, 2017});
    EXPECT_EQ(obj_->EndKey(), 187644256);
    EXPECT_EQ(TimeKey(StepDate{23, 31, 12, 2000}), 2000 * 93000 + 12 * 7750 + 31 * 250 + 23);
    // Keys must sort like the dates even over a year's end: hour 23 on 31 December 2000 is
    // 186100773, and hour 0 on 1 January 2001 is 186101000, so the later step is larger by 227.
    EXPECT_LT(TimeKey(StepDate{23, 31, 12, 2000}), TimeKey(StepDate{0, 1, 1, 2001}));
}

struct SectionCase
{
    const char* name;
    const char* text;
    const char* section;
    // The return value of SeekSection, 1 or 0. With 0 the entry in nextLine is not looked at,
    // because the position after a failed search is not part of the test.
    int found;
    const char* nextLine;  // the line the stream stands at afterwards
};

TEST_F(ModelObjectTest, SectionSearchTable)
{
    // The section name must equal the whole first word of a line, brackets and case included; text
    // after it is ignored. A header on the last line counts only if a line end follows it:
    // "[snow_model]\n" is found and leaves the stream at the end of the file, while "[snow_model]"
    // without the line end is not found.
    const SectionCase cases[] = {
        {"header with comment", "[a]\n1\n[snow_model] # snow and glacier\n0.5 melt\n", "[snow_model]", 1,
         "0.5 melt\n"},
        {"blank lines and indentation", "\n\n   [snow_model]\n7\n", "[snow_model]", 1, "7\n"},
        {"header as second word", "x [snow_model]\n7\n", "[snow_model]", 0, ""},
        {"second word, later first word", "x [snow_model]\n1\n[snow_model]\n2\n", "[snow_model]", 1, "2\n"},
        {"case matters", "[Snow_Model]\n1\n", "[snow_model]", 0, ""},
        {"brackets belong to the name", "snow_model\n1\n", "[snow_model]", 0, ""},
        {"prefix is not a match", "[snow_model2]\n1\n", "[snow_model]", 0, ""},
        {"last line without line end", "[a]\n1\n[snow_model]", "[snow_model]", 0, ""},
        {"last line with line end", "[a]\n1\n[snow_model]\n", "[snow_model]", 1, "<EOF>"},
        {"empty file", "", "[snow_model]", 0, ""},
        {"CRLF line ends", "[a]\r\n1\r\n[snow_model]\r\n3\r\n", "[snow_model]", 1, "3\r\n"},
        {"search starts from the top", "[b]\n1\n[a]\n2\n", "[b]", 1, "1\n"},
    };
    for (const SectionCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        UseControlFile(c.text);
        // a first search moves the stream; every search starts from the top
        obj_->SeekSection("[a]", false);
        // In the last case the search for "[a]" has already passed "[b]", so "[b]" is found only
        // because the search rewinds the stream first.
        EXPECT_EQ(obj_->SeekSection(c.section, false), c.found);
        if (c.found)
        {
            EXPECT_EQ(NextLine(), c.nextLine);
        }
        obj_->CloseControlFile();
    }
    // The screen text is not cleared between the cases, so this one check covers all the searches
    // of the loop, those for "[a]" included.
    EXPECT_EQ(screen_.str(), "");  // a missing section without report is silent
}

TEST_F(ModelObjectTest, MissingSectionWithReportEndsWith17)
{
    UseControlFile("[a]\n1\nx [snow_model]\n");
    // The third line of the text does contain the name, but as its second word, so the search runs
    // to the end of the file. With the report flag set, that ends in code 17 instead of a return
    // value of 0.
    EXPECT_EQ(CodeOf([&] { obj_->SeekSection("[snow_model]", true); }), 17);
    EXPECT_EQ(screen_.str(), "error in control file, [snow_model]; (EOF)not found!\n");
    // The log is closed before its file is read back, so that whatever was still buffered has
    // reached the disk.
    log_->Close();
    EXPECT_NE(
        ReadTextFile(dir_ + "diag.xml")
            .find(
                "<line level=\"0\" description= \"error in control file, [snow_model]; (EOF)not found!\"/>"),
        std::string::npos);
}

TEST_F(ModelObjectTest, ValueReadingKeepsTheRestOfTheLine)
{
    // Each read takes its value and then the remainder of that line, line end included, into rest;
    // the next read therefore starts on a fresh line. After "12" the rest is " # method\n", and
    // the blank line before 0.25 is skipped by the next read.
    UseControlFile("[snow_model]\n12 # method\n\n  0.25\ttemperature threshold\n3 4 pair\nsnow.grd name\n9");
    ASSERT_EQ(obj_->SeekSection("[snow_model]", true), 1);
    std::string rest;
    int method = 0;
    EXPECT_EQ(obj_->ReadControlValue(obj_->controlFile, "%d", &method, "method for ", rest), 1);
    EXPECT_EQ(method, 12);
    EXPECT_EQ(rest, " # method\n");
    double threshold = 0;  // blank line and indentation are skipped
    EXPECT_EQ(obj_->ReadControlValue(obj_->controlFile, "%lf", &threshold, "threshold for ", rest), 1);
    EXPECT_EQ(threshold, 0.25);
    EXPECT_EQ(rest, "\ttemperature threshold\n");
    long a = 0, b = 0;
    // The return value is the number of values converted, so a complete pair gives 2 where the
    // single reads give 1.
    EXPECT_EQ(obj_->ReadControlPair(obj_->controlFile, "%ld %ld", &a, &b, "pair for ", rest), 2);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 4);
    EXPECT_EQ(rest, " pair\n");
    std::string word;
    EXPECT_EQ(obj_->ReadControlWord(obj_->controlFile, word, "grid for ", rest), 1);
    EXPECT_EQ(word, "snow.grd");
    EXPECT_EQ(rest, " name\n");
    int last = 0;  // the last value of a file without a line end
    EXPECT_EQ(obj_->ReadControlValue(obj_->controlFile, "%d", &last, "last for ", rest), 1);
    EXPECT_EQ(last, 9);
    EXPECT_EQ(rest, "");
}

TEST_F(ModelObjectTest, MissingValueShowsNextWordAndEndsWith17)
{
    UseControlFile("[snow_model]\nabc def\n");
    ASSERT_EQ(obj_->SeekSection("[snow_model]", true), 1);
    std::string rest;
    int v = 0;
    EXPECT_EQ(
        CodeOf([&] { obj_->ReadControlValue(obj_->controlFile, "%d", &v, "time interval for ", rest); }), 17);
    // For a single value the report first shows the next word of the file ("abc", not the whole
    // line) and then the fatal line. That line joins description, "; ", module name and "not
    // found!" without further blanks, which is why it reads "snownot found!".
    EXPECT_EQ(screen_.str(),
              "--> In .\n  Next line in Torvi control file: \n"
              "abc\n"
              "error in control file, time interval for ; snownot found!\n");
}

TEST_F(ModelObjectTest, MissingPairReportsOnlyTheFatalLine)
{
    // The first number of the pair converts and the second does not; a half-read pair is treated
    // as missing. Unlike the single read, the pair read shows no next word, and the comparison of
    // the whole screen text pins that down.
    UseControlFile("[snow_model]\n1 x\n");
    ASSERT_EQ(obj_->SeekSection("[snow_model]", true), 1);
    std::string rest;
    double a = 0, b = 0;
    EXPECT_EQ(CodeOf(
                  [&] {
                      obj_->ReadControlPair(obj_->controlFile, "%lf %lf", &a, &b,
                                            "flow control parameter for ", rest);
                  }),
              17);
    EXPECT_EQ(screen_.str(), "error in control file, flow control parameter for ; snownot found!\n");
}

TEST_F(ModelObjectTest, UnboundedStringFormatsAreRefused)
{
    UseControlFile("[snow_model]\nword\n");
    ASSERT_EQ(obj_->SeekSection("[snow_model]", true), 1);
    std::string rest;
    // Eight bytes fit the "%7s" below exactly: up to seven characters and the terminating zero.
    char buf[8];
    // Without a width these conversions could write past the end of any buffer, so they end in an
    // exception and not in a control-file error. The refusal comes before the stream is touched:
    // the "%7s" read after the loop still finds "word".
    for (const char* format : {"%s", "%[^\n]", "%ls"})
        EXPECT_THROW(obj_->ReadControlValue(obj_->controlFile, format, buf, "x", rest), std::invalid_argument)
            << format;
    EXPECT_EQ(obj_->ReadControlValue(obj_->controlFile, "%7s", buf, "x", rest), 1);  // with a width: allowed
    EXPECT_STREQ(buf, "word");
}

// The typed reads follow the positional reader: values after blank lines,
// the rest of the line (with text glued to the number) kept for the caller.
TEST_F(ModelObjectTest, TypedReadsKeepTheRestOfTheLine)
{
    // The typed reads return the value itself and leave the remainder of the line in the member
    // restBuffer, which the next read overwrites. A character such as ";" ends a number, so
    // "-3;comment" gives -3 and ";comment\n", whereas a letter directly after an integer is
    // refused, as the next test shows.
    UseControlFile("[snow_model]\n12 # method\n\n  0.25\tthreshold\n-3;comment\nsnow.grd name\n1e3\n9");
    ASSERT_EQ(obj_->SeekSection("[snow_model]", true), 1);
    EXPECT_EQ(obj_->ReadInt("method for ", 0, 20), 12);
    EXPECT_EQ(obj_->restBuffer, " # method\n");
    EXPECT_EQ(obj_->ReadDouble("threshold for "), 0.25);
    EXPECT_EQ(obj_->restBuffer, "\tthreshold\n");
    EXPECT_EQ(obj_->ReadInt("shift for "), -3);
    EXPECT_EQ(obj_->restBuffer, ";comment\n");
    EXPECT_EQ(obj_->ReadWord("grid for "), "snow.grd");
    EXPECT_EQ(obj_->restBuffer, " name\n");
    // Reals may carry limits too; 1e3 lies within 0 .. 10000 and is accepted in exponent form.
    EXPECT_EQ(obj_->ReadDouble("depth for ", 0.0, 1e4), 1000.0);
    EXPECT_EQ(obj_->ReadInt("last for "), 9);  // the last value of a file without a line end
    EXPECT_EQ(obj_->restBuffer, "");
}

// Malformed, missing, out-of-range and non-finite values stop with 17; the
// message names the value read and, for a range, the limits.
TEST_F(ModelObjectTest, TypedReadsRejectBadValuesWith17)
{
    struct Case
    {
        // An empty value leaves " rest" as the line, so the reader meets a word that is no number
        // and reports a missing value.
        const char* value;
        bool integer;
        // The word is quoted as written in the file, so "-1e999" appears as such although it is
        // too large for a double. Non-finite reals are refused even when the caller gives no
        // limits.
        const char* message;  // part of the screen text
    } cases[] = {
        {"1.5", true, "value for: 1.5 is the real number 1.5, not an integer"},
        {"2x", true,
         "value for: 2x is not an integer: the number 2 runs on into \"x\"; the setting takes a "
         "whole number, such as 2, 2.0 or 2e0 (snow)"},
        {"2x", false, "Next line in Torvi control file: \n2x\n"},
        {"abc", false, "Next line in Torvi control file: \nabc\n"},
        {"", true, "error in control file, value for ; snownot found!"},
        {"99999999999", true, "value for: 99999999999 is outside -2147483648 .. 2147483647 (snow)"},
        {"7", true, "value for: 7 is outside 0 .. 5 (snow)"},
        {"nan", false, "value for: nan is outside"},
        {"inf", false, "value for: inf is outside"},
        {"-1e999", false, "value for: -1e999 is outside"},
        {"5.5", false, "value for: 5.5 is outside 0 .. 5 (snow)"},
    };
    for (const Case& c : cases)
    {
        screen_.str("");
        UseControlFile(std::string("[snow_model]\n") + c.value + " rest\n");
        ASSERT_EQ(obj_->SeekSection("[snow_model]", true), 1);
        // Whether limits are passed follows from the expected text: a message containing "0 .. 5"
        // selects the calls with 0 and 5. A new case with limits has to keep to these two numbers,
        // or the read runs without them.
        const bool limited = std::string(c.message).find("0 .. 5") != std::string::npos;
        const int code = CodeOf(
            [&]
            {
                if (c.integer)
                    limited ? obj_->ReadInt("value for ", 0, 5) : obj_->ReadInt("value for ");
                else
                    limited ? obj_->ReadDouble("value for ", 0.0, 5.0) : obj_->ReadDouble("value for ");
            });
        EXPECT_EQ(code, 17) << c.value;
        EXPECT_NE(screen_.str().find(c.message), std::string::npos) << c.value << ": " << screen_.str();
    }
}

// An integer setting written as a real number: one whose value is whole
// ("1.0", "1e0", "3.2e1", "1e3") is taken as that integer, as control files
// write it; any other value ("2.5", "1e-3") is refused naming the setting,
// where every integer reader took the integer of its leading digits (1e3
// sub-steps ran as 1, 3.2e1 was refused as "3").
TEST_F(ModelObjectTest, IntegersWrittenAsRealsAreTakenOnlyWhenWhole)
{
    struct Case
    {
        const char* value;
        // Because 0 marks a refusal here, a valid zero such as "0.0" cannot be added to this table
        // without another marker.
        long long expected;  // refused when 0
    } cases[] = {{"1.0", 1}, {"1e0", 1},    {"-3.00", -3},    {"1000.0", 1000},
                 {"7", 7},   {"3.2e1", 32}, {"32e-0", 32},    {"1e3", 1000},
                 {"2.5", 0}, {"-0.5", 0},   {"12.000001", 0}, {"1e-3", 0}};
    enum Reader
    {
        kIntValue,
        kLongValue,
        kTypedInt,
        kPairFirst,
        kPairSecond
    };
    // Each word goes through five ways of reading, so that the readers cannot drift apart in what
    // they accept. A pair is tested with the word in either place and a plain 4 in the other.
    for (const Case& c : cases)
        for (const Reader reader : {kIntValue, kLongValue, kTypedInt, kPairFirst, kPairSecond})
        {
            SCOPED_TRACE(std::string(c.value) + " reader " + std::to_string(reader));
            screen_.str("");
            const std::string line = reader == kPairSecond  ? std::string("4 ") + c.value
                                     : reader == kPairFirst ? std::string(c.value) + " 4"
                                                            : std::string(c.value);
            UseControlFile("[snow_model]\n" + line + " rest\n");
            ASSERT_EQ(obj_->SeekSection("[snow_model]", true), 1);
            std::string rest;
            // Wide enough for the int and the long results alike, so that one comparison after the
            // switch serves all readers.
            long long read = 0;
            const int code = CodeOf(
                [&]
                {
                    int i = 0, other = 0;
                    long l = 0;
                    switch (reader)
                    {
                        case kIntValue:
                            obj_->ReadControlValue(obj_->controlFile, "%d", &i, "sub-steps for ", rest);
                            read = i;
                            break;
                        case kLongValue:
                            obj_->ReadControlValue(obj_->controlFile, "%ld", &l, "sub-steps for ", rest);
                            read = l;
                            break;
                        case kTypedInt:
                            read = obj_->ReadInt("sub-steps for ");
                            // The typed read keeps the remainder in the object; copying it lets
                            // the check of rest below treat it like the positional reads.
                            rest = obj_->restBuffer;
                            break;
                        case kPairFirst:
                            obj_->ReadControlPair(obj_->controlFile, "%d %d", &i, &other, "sub-steps for ",
                                                  rest);
                            read = i;
                            break;
                        case kPairSecond:
                            // The format without a blank must work like "%d %d", since a numeric
                            // conversion skips leading blanks anyway.
                            obj_->ReadControlPair(obj_->controlFile, "%d%d", &other, &i, "sub-steps for ",
                                                  rest);
                            read = i;
                            break;
                    }
                });
            if (c.expected == 0)
            {
                EXPECT_EQ(code, 17);
                // The description is passed as "sub-steps for " but the message reads "sub-steps
                // for:", so the trailing blank is dropped before the colon. The "not found!"
                // message keeps it.
                EXPECT_NE(
                    screen_.str().find(std::string("sub-steps for: ") + c.value + " is the real number "),
                    std::string::npos)
                    << screen_.str();
                EXPECT_NE(screen_.str().find(", not an integer; the setting takes a whole number"),
                          std::string::npos)
                    << screen_.str();
                continue;
            }
            EXPECT_EQ(code, 0) << screen_.str();
            EXPECT_EQ(read, c.expected);
            // The whole word must be consumed, not just its leading digits: for "3.2e1" a rest of
            // ".2e1 rest\n" would mean that the reader had stopped at 3.
            EXPECT_EQ(rest, " rest\n");
        }
}

// Every integer reader of the control file takes the same words: a whole
// number, or the set-up stops naming the setting and the word. Before, the
// positional readers kept the digits before a letter and passed the rest on
// as the line's comment: "0x7D1" as a statistics code ran as 0, "0x20"
// sub-steps were refused as "0 is outside 1 .. 1440", "30 0x0A" as a control
// point was column 0; the pair's head "30.0" was "not found".
TEST_F(ModelObjectTest, IntegerWordsAreWholeNumbersInEveryReader)
{
    struct Case
    {
        const char* word;
        int expected;         // the value taken, when `refusal` is empty
        // A non-empty text means the word must be refused; then `expected` is not compared. The
        // number named is the longest one the word begins with: for "1.5.2" that is 1.5, with ".2"
        // left over. "1e10" is whole but beyond int, so it gets the range message and not the one
        // about real numbers.
        const char* refusal;  // part of the message after "<description>: "
    } cases[] = {
        {"2001", 2001, ""},
        {"+7", 7, ""},
        {"2001.0", 2001, ""},
        {"3.2e1", 32, ""},
        {"-4E0", -4, ""},
        {"0x7D1", 0, "0x7D1 is not an integer: the number 0 runs on into \"x7D1\""},
        {"0x20", 0, "0x20 is not an integer: the number 0 runs on into \"x20\""},
        {"0x0A", 0, "0x0A is not an integer"},
        {"2001x", 0, "2001x is not an integer: the number 2001 runs on into \"x\""},
        {"12_5", 0, "12_5 is not an integer"},
        {"1.5.2", 0, "1.5.2 is not an integer: the number 1.5 runs on into \".2\""},
        {"0.9", 0, "0.9 is the real number 0.9, not an integer"},
        {".5", 0, ".5 is the real number 0.5, not an integer"},
        {"2.5e-1", 0, "2.5e-1 is the real number 0.25, not an integer"},
        {"1e10", 0, "1e10 is outside -2147483648 .. 2147483647"},
        {"99999999999", 0, "99999999999 is outside -2147483648 .. 2147483647"},
    };
    enum Reader
    {
        kValue,      // ReadControlValue "%d"
        kTyped,      // ReadInt
        kPairHead,   // ReadControlPair "%d %d", first
        kPairTail,   // ReadControlPair "%d%d", second
        kNameCode,   // ReadNameAndCode (the statistics line of a file and its code)
        kValueWord,  // ReadIntValueWord
        kLineScan,   // ScanControlInteger on a line already read
    };
    for (const Case& c : cases)
        for (const Reader reader : {kValue, kTyped, kPairHead, kPairTail, kNameCode, kValueWord, kLineScan})
        {
            SCOPED_TRACE(std::string(c.word) + " reader " + std::to_string(reader));
            screen_.str("");
            const std::string word = c.word;
            // The word is placed where the reader looks for its integer: first or second of a
            // pair, after a file name, or alone on the line.
            const std::string line = reader == kPairHead   ? word + " 4"
                                     : reader == kPairTail ? "4 " + word
                                     : reader == kNameCode ? "etp.stat " + word
                                                           : word;
            UseControlFile("[snow_model]\n" + line + " rest\n");
            ASSERT_EQ(obj_->SeekSection("[snow_model]", true), 1);
            // No case expects -1, so a reader that returns normally without storing a value fails
            // the comparison.
            int value = -1;
            const int code = CodeOf(
                [&]
                {
                    std::string rest, name;
                    int other = 0;
                    std::size_t pos = 0;
                    switch (reader)
                    {
                        case kValue:
                            obj_->ReadControlValue(obj_->controlFile, "%d", &value, "code", rest);
                            break;
                        case kTyped:
                            value = obj_->ReadInt("code");
                            break;
                        case kPairHead:
                            obj_->ReadControlPair(obj_->controlFile, "%d %d", &value, &other, "code", rest);
                            break;
                        case kPairTail:
                            obj_->ReadControlPair(obj_->controlFile, "%d%d", &other, &value, "code", rest);
                            break;
                        case kNameCode:
                            obj_->ReadNameAndCode("code", name, value);
                            break;
                        case kValueWord:
                            // A refusal is thrown from inside the macro's argument and passes
                            // through it to CodeOf, so the expectation on the return value applies
                            // only to accepted words.
                            EXPECT_TRUE(obj_->ReadIntValueWord(obj_->controlFile, value, "code"));
                            break;
                        case kLineScan:
                            // This reader works on a string and an offset instead of the stream,
                            // so it gets the line itself, without a line end. The object supplies
                            // the error report.
                            EXPECT_TRUE(ScanControlInteger(*obj_, line + " rest", pos, value, "code", false));
                            break;
                    }
                });
            if (*c.refusal)
            {
                EXPECT_EQ(code, 17) << screen_.str();
                EXPECT_NE(screen_.str().find(std::string("code: ") + c.refusal), std::string::npos)
                    << screen_.str();
                continue;
            }
            EXPECT_EQ(code, 0) << screen_.str();
            EXPECT_EQ(value, c.expected);
        }
}

// A word that does not begin with a number stays a missing value for the
// positional readers (the next-line report) and is left to the caller of
// the word and line readers; only where a value must stand is it refused.
TEST_F(ModelObjectTest, WordsWithoutANumberAreMissingValues)
{
    UseControlFile("[snow_model]\nabc rest\n");
    ASSERT_EQ(obj_->SeekSection("[snow_model]", true), 1);
    int value = 5;
    EXPECT_FALSE(obj_->ReadIntValueWord(obj_->controlFile, value, "code"));
    EXPECT_EQ(value, 5);
    std::size_t pos = 0;
    // The last argument decides about a word that is no number: true leaves it to the caller by
    // returning false, false stops with 17. A line of blanks returns false in either case tested
    // here and leaves pos at 0, so "nothing there" is not an error at this level.
    EXPECT_FALSE(ScanControlInteger(*obj_, "abc rest", pos, value, "code", true));
    EXPECT_FALSE(ScanControlInteger(*obj_, "   ", pos, value, "code", false));
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(CodeOf([&] { ScanControlInteger(*obj_, "abc rest", pos, value, "code", false); }), 17);
    EXPECT_NE(screen_.str().find("code: abc is not an integer; the setting takes a whole number"),
              std::string::npos)
        << screen_.str();
    // a range given: the word as written and that range
    const ValueRange steps{1, 10000};
    screen_.str("");
    // Assigning in the argument resets the offset and still passes pos by reference. Both 1e9,
    // which fits an int, and 1e30, which does not, are reported against the caller's 1 .. 10000
    // and not against the limits of int.
    EXPECT_EQ(CodeOf([&] { ScanControlInteger(*obj_, "1e9", pos = 0, value, "sub-steps", false, &steps); }),
              17);
    EXPECT_NE(screen_.str().find("sub-steps: 1e9 is outside 1 .. 10000 (snow)"), std::string::npos)
        << screen_.str();
    screen_.str("");
    EXPECT_EQ(CodeOf([&] { ScanControlInteger(*obj_, "1e30", pos = 0, value, "sub-steps", false, &steps); }),
              17);
    EXPECT_NE(screen_.str().find("sub-steps: 1e30 is outside 1 .. 10000 (snow)"), std::string::npos)
        << screen_.str();
    EXPECT_TRUE(ScanControlInteger(*obj_, " 24.0 # hourly", pos = 0, value, "sub-steps", false, &steps));
    EXPECT_EQ(value, 24);
    // The offset ends directly behind the word: the blank is index 0 and "24.0" takes 1 to 4, so
    // pos is 5 and the caller can go on with " # hourly".
    EXPECT_EQ(pos, 5u);
}

// A file name with its code: read as the pair read of a scanf format was,
// the code a whole integer; a fault writes the control-file error alone.
TEST_F(ModelObjectTest, NameAndCodeReadsTheWordAndAWholeInteger)
{
    UseControlFile("[snow_model]\n  discharge.stat\t2001   routed discharge\nnext\n");
    ASSERT_EQ(obj_->SeekSection("[snow_model]", true), 1);
    std::string name;
    int code = 0;
    // Leading blanks and the tab between the words are skipped, but the blanks after the code stay
    // in restBuffer. The line end is consumed with them, so the next line read is "next".
    obj_->ReadNameAndCode("name of the Qstatfiles for ", name, code);
    EXPECT_EQ(name, "discharge.stat");
    EXPECT_EQ(code, 2001);
    EXPECT_EQ(obj_->restBuffer, "   routed discharge\n");
    EXPECT_EQ(NextLine(), "next\n");

    struct Case
    {
        const char* line;
        // The comparison is exact, so a missing code must not bring up the "Next line in Torvi
        // control file" text that a single value read shows.
        const char* screen;  // the whole screen text
    } cases[] = {
        {"q.stat\n", "error in control file, statistics of ; snownot found!\n"},
        {"q.stat x\n", "error in control file, statistics of ; snownot found!\n"},
        {"q.stat 2001x\n",
         "error in control file, statistics of: 2001x is not an integer: the number 2001 runs on into "
         "\"x\"; "
         "the setting takes a whole number, such as 2, 2.0 or 2e0 (snow)\n"},
        {"q.stat 1.5\n",
         "error in control file, statistics of: 1.5 is the real number 1.5, not an integer; the setting "
         "takes "
         "a whole number, such as 2, 2.0 or 2e0 (snow)\n"},
        {"q.stat 99999999999\n",
         "error in control file, statistics of: 99999999999 is outside -2147483648 .. 2147483647 (snow)\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        screen_.str("");
        // The file is opened anew for each case without closing it first, so OpenControlFile has
        // to start on the new text whatever the previous, failed read left behind.
        UseControlFile(std::string("[snow_model]\n") + c.line);
        ASSERT_EQ(obj_->SeekSection("[snow_model]", true), 1);
        EXPECT_EQ(CodeOf([&] { obj_->ReadNameAndCode("statistics of ", name, code); }), 17);
        EXPECT_EQ(screen_.str(), c.screen);
    }
}

// The positional reader checks its numbers too: an integer beyond its type
// (not wrapped to a small count) or a non-finite real stops with 17 naming
// the number; values in range keep the text glued to them for the caller.
TEST_F(ModelObjectTest, PositionalNumbersOutsideTheirTypeEndWith17)
{
    struct Case
    {
        const char* format;
        const char* value;
        const char* message;  // part of the screen text; empty: read succeeds
    } cases[] = {
        {"%d", "4294967300", "[landuse_table]: 4294967300 is outside -2147483648 .. 2147483647\n"},
        {"%d", "-2147483649", "[landuse_table]: -2147483649 is outside -2147483648 .. 2147483647"},
        {"%d", "2147483647", ""},
        {"%d", "-2147483648", ""},
        {"%i", "0x100000000", "[landuse_table]: 0x100000000 is outside"},
        {"%ld", "123456789012345678901", "[landuse_table]: 123456789012345678901 is outside"},
        {"%lf", "nan", "[landuse_table]: nan is outside finite numbers"},
        {"%lf", "-inf", "[landuse_table]: -inf is outside finite numbers"},
        {"%lf", "1e999", "[landuse_table]: 1e999 is outside finite numbers"},
        {"%lf", "1e300", ""},
    };
    for (const Case& c : cases)
    {
        screen_.str("");
        // "#x" directly behind the number is not part of it. Accepted values must hand it back
        // untouched, and refused ones must name the number without it.
        UseControlFile(std::string("[snow_model]\n") + c.value + "#x\n");
        ASSERT_EQ(obj_->SeekSection("[snow_model]", true), 1);
        std::string rest;
        // The conversions write an int, a long or a double into this memory. It is not read back,
        // since only code, message and rest are checked.
        long long target[2] = {0, 0};  // room for every conversion
        const int code = CodeOf(
            [&] { obj_->ReadControlValue(obj_->controlFile, c.format, target, "[landuse_table]", rest); });
        if (*c.message)
        {
            EXPECT_EQ(code, 17) << c.value;
            EXPECT_NE(screen_.str().find(c.message), std::string::npos) << c.value << ": " << screen_.str();
        }
        else
        {
            EXPECT_EQ(code, 0) << c.value << ": " << screen_.str();
            EXPECT_EQ(rest, "#x\n") << c.value;
        }
    }
}

TEST_F(ModelObjectTest, WriteAndReadErrors)
{
    // without a system error nothing is added; after a failed write its reason
    errno = 0;
    EXPECT_EQ(CodeOf([&] { obj_->WriteError("grid.asc", 4); }), 18);
    EXPECT_EQ(CodeOf([&] { obj_->ReadError("table", 9); }), 19);
    errno = ENOSPC;
    EXPECT_EQ(CodeOf([&] { obj_->WriteError("/out/etr.asc", 2); }), 18);
    // Screen text of all three calls, in order. Only the last one was made with errno set, so only
    // its line ends with the system's reason in brackets.
    EXPECT_EQ(screen_.str(),
              "write error grid.asc ! (4)\nread error table ! (9)\n"
              "write error /out/etr.asc ! (2) (No space left on device)\n");
}

struct StatCase
{
    const char* name;
    std::vector<double> values;
    double weight;
    // In the order in which GetStatistics hands them back. Here count is the sum of the weights,
    // not the number of values.
    double count, minimum, maximum, sum, mean, deviation;
};

TEST_F(ModelObjectTest, RunningStatistics)
{
    // Weights scale count and sum: 5, 6, 7 at 0.3 give 0.9 and 5.4, and the mean stays 6. The
    // deviation divides by count - 1: for 1, 2, 3 it is sqrt((1 + 0 + 1) / 2) = 1. In the cases
    // with a count of 2 or less it is the nodata value. Without values, bounds and sum are 0 and
    // only mean and deviation are nodata.
    const StatCase cases[] = {
        {"1 2 3", {1, 2, 3}, 1.0, 3, 1, 3, 6, 2, 1},
        {"weights below one", {5, 6, 7}, 0.3, 0.9, 5, 7, 5.4, 6, -9999},
        {"two values", {5, 7}, 1.0, 2, 5, 7, 12, 6, -9999},
        {"none", {}, 1.0, 0, 0, 0, 0, -9999, -9999},
        {"nodata + 1 not counted", {-9998, 4, 4, 4}, 1.0, 3, 4, 4, 12, 4, 0},
        {"decreasing", {3, 2, 1}, 1.0, 3, 1, 3, 6, 2, 1},
    };
    for (const StatCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The argument is the nodata value, here -9999. The call also clears what the previous
        // case added, so the cases do not depend on their order.
        obj_->ResetStatistics(-9999);
        for (double v : c.values) obj_->AddToStatistics(v, c.weight);
        double count, mn, mx, sum, mean, dev;
        obj_->GetStatistics(count, mn, mx, sum, mean, dev);
        // Weighted results carry rounding from 0.3 and are compared with tolerance; the bounds are
        // copies of input values and must match exactly.
        EXPECT_DOUBLE_EQ(count, c.count);
        EXPECT_EQ(mn, c.minimum);
        EXPECT_EQ(mx, c.maximum);
        EXPECT_DOUBLE_EQ(sum, c.sum);
        EXPECT_DOUBLE_EQ(mean, c.mean);
        EXPECT_DOUBLE_EQ(dev, c.deviation);
    }
}

TEST_F(ModelObjectTest, StatisticsFirstValueSetsBothBoundsEvenWithWeightZero)
{
    obj_->ResetStatistics(-9999);
    // Weight 0 leaves the count at 0 but still sets the bounds. If a count of 0 were taken to mean
    // "no value yet", the 8 that follows would replace both bounds and the minimum would be 8
    // instead of -3.
    obj_->AddToStatistics(-3, 0.0);
    obj_->AddToStatistics(8, 1.0);
    double count, mn, mx, sum, mean, dev;
    obj_->GetStatistics(count, mn, mx, sum, mean, dev);
    EXPECT_EQ(mn, -3);
    EXPECT_EQ(mx, 8);
    EXPECT_EQ(count, 1);
}

TEST_F(ModelObjectTest, InterpolateLinear)
{
    struct Case
    {
        double x1, y1, x2, y2, x, expected;
    } cases[] = {{0, 10, 10, 20, 5, 15},
                 {3, 7, 3, 9, 4, 7},
                 {0, 0, 1, 1, 2, 2},
                 {0, 0, 1, 1, -1, -1},
                 {10, 20, 0, 10, 5, 15}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(obj_->InterpolateLinear(c.x1, c.y1, c.x2, c.y2, c.x), c.expected);
}

TEST_F(ModelObjectTest, LogFileEntriesTakeTwoLines)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // WriteLogFile puts its file into the current directory, so the test moves into the scratch
    // directory. It moves back before any check of the content, because a failing ASSERT returns
    // at once and would leave later tests in the wrong place.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    obj_->WriteLogFile("first entry");
    obj_->WriteLogFile("second");
    ASSERT_EQ(chdir(cwd), 0);
    std::istringstream in(ReadTextFile(dir_ + "modell_0.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Two entries of two lines each, so the second call appends and does not replace the first.
    ASSERT_EQ(lines.size(), 4u);
    // The time itself varies, so only its shape is checked: 24 characters without the line end, a
    // blank after the weekday and a colon after the hour.
    EXPECT_EQ(lines[0].size(), 24u);  // ctime form: "Wed Jun 30 21:49:08 1993"
    EXPECT_EQ(lines[0][3], ' ');
    EXPECT_EQ(lines[0][13], ':');
    EXPECT_EQ(lines[1], ": first entry");
    EXPECT_EQ(lines[3], ": second");
}

TEST_F(ModelObjectTest, ReleaseWritesItsMessage)
{
    UseControlFile("[a]\n");
    // Release closes the control file and resets its pointer but does not end the object's life;
    // TearDown still destroys it afterwards, so both must work in this order.
    obj_->Release();
    EXPECT_EQ(screen_.str(), "deleting module snow\n");
    EXPECT_EQ(obj_->controlFile, nullptr);
}

TEST(StringHelpers, PrependDirectory)
{
    struct Case
    {
        const char* name;
        // A name that starts with "/" or "~" is kept as it is; a "~" further inside does not
        // count. No slash is added, as the directory brings its own, and an empty name yields the
        // bare directory.
        const char* expected;
    } cases[] = {{"grid.asc", "in/grid.asc"},
                 {"sub/grid.asc", "in/sub/grid.asc"},
                 {"/abs/grid.asc", "/abs/grid.asc"},
                 {"~/grid.asc", "~/grid.asc"},
                 {"a~b/c", "in/a~b/c"},
                 {"", "in/"}};
    const std::string dir = "in/";
    for (const Case& c : cases)
    {
        std::string name = c.name;
        PrependDirectory(&dir, name);
        EXPECT_EQ(name, c.expected) << c.name;
        name = c.name;
        // A null directory means that none is set, and the name stays as it is, the empty one
        // included.
        PrependDirectory(nullptr, name);
        EXPECT_EQ(name, c.name);
    }
    std::string longName(3000, 'x');  // no fixed limit on the joined name
    PrependDirectory(dir, longName);
    EXPECT_EQ(longName.size(), 3003u);
}

TEST(StringHelpers, Tokenize)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::string delimiters;
        bool keepEmptyLast;
        std::vector<std::string> expected;
    } cases[] = {
        {"runs of blanks", "red green  blue", " ", false, {"red", "green", "blue"}},
        {"leading and trailing", "  red green ", " ", false, {"red", "green"}},
        {"empty last kept", "red;green;", ";", true, {"red", "green", ""}},
        {"empty last dropped", "red;green;", ";", false, {"red", "green"}},
        {"quoted part", "one \"two three\" four", " ", false, {"one", "\"two three\"", "four"}},
        {"escaped quote", R"(a "b\"c d" e)", " ", false, {"a", R"("b\"c d")", "e"}},
        {"escaped backslash closes", R"(a "b\\" c)", " ", false, {"a", R"("b\\")", "c"}},
        {"unclosed quote", "a \"b c", " ", true, {"a", "\"b c"}},
        {"char after quote skipped", "\"ab\"xcd e", " ", false, {"\"ab\"", "cd", "e"}},
        {"quote as delimiter", "a\"b", "\"", false, {"a", "b"}},
        {"delimiters only, keep", ";", ";", true, {"", ""}},
        {"delimiters only", ";;", ";", false, {}},
        {"empty, keep", "", ";", true, {""}},
        {"empty", "", ";", false, {}},
        {"several delimiters", "a,b;c", ",;", false, {"a", "b", "c"}},
    };
    for (const Case& c : cases)
    {
        // Tokens are appended to what the vector already holds, and the return value is the size
        // of the whole vector, not the number added. The entry "before" makes both visible.
        std::vector<std::string> tokens{"before"};
        std::size_t n = Tokenize(c.text, c.delimiters, tokens, c.keepEmptyLast);
        std::vector<std::string> expected{"before"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(tokens, expected) << c.name;
        EXPECT_EQ(n, expected.size()) << c.name;
    }
}

TEST(StringHelpers, SubstringOffsetAndKeepSubstring)
{
    EXPECT_EQ(SubstringOffset("xy.z", "."), 2u);
    EXPECT_EQ(SubstringOffset(".z", "."), 0u);
    // No match gives 0, the same as a match at the start, so the result alone cannot tell a caller
    // whether the text was found.
    EXPECT_EQ(SubstringOffset("xyz", "."), 0u);

    struct Case
    {
        const char* text;
        // The count is that of the characters after the first one: start 1, count 2 keeps indices
        // 1 to 3, "orn", and count 0 keeps one character. A count past the end is cut there, a
        // start equal to the length gives an empty string, and a negative start or count leaves
        // the text unchanged.
        long start, count;
        const char* expected;
    } cases[] = {{"morning", 1, 2, "orn"},      {"morning", 0, 0, "m"},        {"morning", 4, 10, "ing"},
                 {"morning", -1, 2, "morning"}, {"morning", 1, -2, "morning"}, {"morning", 7, 1, ""}};
    for (const Case& c : cases)
    {
        std::string buf = c.text;
        // The string is changed in place and returned by reference; comparing addresses shows that
        // no copy is handed back.
        EXPECT_EQ(&KeepSubstring(buf, c.start, c.count), &buf);
        EXPECT_EQ(buf, c.expected) << c.start << "," << c.count;
    }
}

}  // namespace
