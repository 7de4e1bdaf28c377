// Routing descriptions: keyword counts, the block of descriptions and the
// elements of one description with their checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "kernel/errors.h"
#include "routing/descriptions.h"
#include "routing_fixture.h"

namespace
{
using routing::ParseDescription;

using routingtest::File;

// Ten " = value" pairs, the full set of channel parameters to put right after an element. Order
// matters: the fourth value (20) is read as widthFlood, the eighth (0.004) as slope and the ninth
// (3000) as length. The leading blank keeps the code before it apart from the first "=".
const char* kTen = " = 2 = 4 = 5 = 20 = 1.5 = 25 = 12 = 0.004 = 3000 = 12";

// Parse and Block hand back the result and let a ModelError through; Code and BlockCode run the
// same call and turn the error into its number, so a table of cases can compare plain integers.
class DescriptionTest : public torvi_test::RoutingTest
{
protected:
    DescriptionTest()
    {
        // zones of codes 1..6 (index = code), no code 7
        index_ = {0, 1, 2, 3, 4, 5, 6, 0};
        // The limits hold a pointer to the fixture's own vector, so index_ has to live as long as
        // limits_, and a change to index_ in a test is seen by the next Parse without setting the
        // pointer again.
        limits_.codeToIndex = &index_;
        limits_.zones = 6;
        // With two inflows, ZL 3 is the first inflow number refused as too high.
        limits_.inflows = 2;
    }
    routing::RoutingDescription Parse(const std::string& text)
    {
        return ParseDescription(text, limits_, *log_, "routing_model");
    }
    // Returns 0 when the text parses. Only ModelError is caught, so another kind of exception
    // fails the test instead of passing as a code.
    int Code(const std::string& text)
    {
        try
        {
            Parse(text);
        }
        catch (const ModelError& e)
        {
            return e.code;
        }
        return 0;
    }
    routing::DescriptionBlock Block(const std::string& text)
    {
        // The reader takes a C file handle, so the text goes through a scratch file first.
        File f(std::fopen(scratch_.Write("block.txt", text).c_str(), "r"));
        return routing::ReadDescriptionBlock(f.get(), *log_);
    }
    int BlockCode(const std::string& text)
    {
        try
        {
            Block(text);
        }
        catch (const ModelError& e)
        {
            return e.code;
        }
        return 0;
    }
    std::vector<int> index_;
    routing::DescriptionLimits limits_;
};

TEST_F(DescriptionTest, CountSubstringCountsOverlappingMatches)
{
    // The two matches start at positions 0 and 2 and share the middle "A". A search that went on
    // behind each whole match would find just one here, and two instead of three in "aaaa".
    EXPECT_EQ(routing::CountSubstring("ALALAL", "ALA"), 2);
    EXPECT_EQ(routing::CountSubstring("aaaa", "aa"), 3);
    EXPECT_EQ(routing::CountSubstring("SUMTRIB 3&4&5 (", "&"), 2);
    EXPECT_EQ(routing::CountSubstring("no keyword", "TG"), 0);
    // a keyword inside a word counts too
    EXPECT_EQ(routing::CountSubstring("SPILLWAY GOAL", "AL"), 1);
}

TEST_F(DescriptionTest, BlockCountsAndJoinsDescriptionLines)
{
    // Two descriptions, each opened by a TG line and continued by indented element lines. The
    // unindented line "end of the block" closes the second one.
    const std::string text = std::string("TG 3 (upper) = 20 = 1\n") + "  OL 1" + kTen + "\n" +
                             "  SUMTRIB 4&5 (" + kTen + "\n" + "  ZL 1 = constant 0.2" + kTen + "\n" +
                             "TG 6 = 60 = 1\n" + "  OL 3" + kTen + "\n" + "  AL 1 = intern ...\n" +
                             "  SP 1 = ...\n" + "end of the block\n" + "[next_section]\n";
    const routing::DescriptionBlock b = Block(text);
    ASSERT_EQ(b.texts.size(), 2u);
    // Lines are joined without their line breaks, while the indent of each continuation line
    // stays. That indent is what separates the "1" at the end of the TG line from the following
    // "OL".
    EXPECT_EQ(b.texts[1], std::string("TG 6 = 60 = 1") + "  OL 3" + kTen + "  AL 1 = intern ...  SP 1 = ...");
    EXPECT_EQ(b.totals.ol, 2);
    EXPECT_EQ(b.totals.sumtrib, 1);
    EXPECT_EQ(b.totals.amp, 1);
    EXPECT_EQ(b.totals.zl, 1);
    EXPECT_EQ(b.totals.al, 1);
    EXPECT_EQ(b.totals.sp, 1);
    b.LogCounts(*log_);
    EXPECT_NE(Screen().find("number inbetween areas (routings)    : 2"), std::string::npos);
    // Two OL, one SUMTRIB and one "&" make 2 + 1 + 1 = 4 tributaries. Tributaries 4 and 5 share
    // the SUMTRIB channel, which leaves 3 channels in the last line checked.
    EXPECT_NE(Screen().find("number tributaries  total      (OL)  : 4"), std::string::npos);
    EXPECT_NE(Screen().find(" - flowing into another at the start : 2"), std::string::npos);
    EXPECT_NE(Screen().find("so the total of routingchannels is   : 3"), std::string::npos);
}

TEST_F(DescriptionTest, BlockErrors)
{
    // no line after the last description line, end of file inside the block
    EXPECT_EQ(BlockCode("TG 3 = 1 = 1\nOL 1 = 1\n"), 38);
    // The same block without a final line break, so the end of the file comes directly behind the
    // last value.
    EXPECT_EQ(BlockCode("TG 3 = 1 = 1\nOL 1 = 1"), 38);
    EXPECT_NE(Screen().find("error reading a routing description from control file! (eof reached)."),
              std::string::npos);
    // The start of the line has 13 characters, so 13 + 1190 = 1203 exceeds the limit of 1200. The
    // "end" line rules out the end-of-file error as the cause.
    EXPECT_EQ(BlockCode("TG 3 = 1 = 1 " + std::string(1190, 'x') + "\nend\n"), 40);
    EXPECT_NE(Screen().find("string is too long (max. 1200 chars):\nTG 3"), std::string::npos);
    // an empty block is allowed
    EXPECT_EQ(BlockCode("no description\n"), 0);
    EXPECT_TRUE(Block("no description\n").texts.empty());
}

TEST_F(DescriptionTest, ElementsInTheirOrderWithTheirValues)
{
    // The elements stand in nearly the reverse of the order in which they are numbered. The member
    // e runs through the kinds as OL, SUMTRIB, ZL, AL, SP, whatever their place in the text: OL 1
    // gets 1, SUMTRIB 3, the first ZL 4, AL 6 and SP 7.
    const routing::RoutingDescription d =
        Parse(std::string("TG 6 (outlet) = 60.5 = 1.2") + " SP 1 = reservoir" + " AL 2 = extern x.out" +
              " ZL 2 = extern inflow.txt 3 7" + kTen + " ZL 1 = constant 0.25" + kTen + " SUMTRIB 4&5&2 (" +
              kTen + " OL 1" + kTen + " OL 3 = 1 = 2 = 3 = 4 = 5 = 6 = 7 = 8 = 9 = 10");
    EXPECT_EQ(d.code, 6);
    EXPECT_DOUBLE_EQ(d.area, 60.5);
    EXPECT_DOUBLE_EQ(d.factor, 1.2);
    ASSERT_EQ(d.ol.size(), 2u);
    EXPECT_EQ(d.ol[0].e, 1);
    EXPECT_EQ(d.ol[0].code, 1);
    EXPECT_EQ(d.ol[1].code, 3);
    // The values 1 to 10 equal their own positions, so a shifted assignment shows up at once.
    EXPECT_DOUBLE_EQ(d.ol[1].parameters.kMain, 1);
    EXPECT_DOUBLE_EQ(d.ol[1].parameters.slope, 8);
    EXPECT_DOUBLE_EQ(d.ol[1].parameters.area, 10);
    ASSERT_EQ(d.sumtrib.size(), 1u);
    EXPECT_EQ(d.sumtrib[0].e, 3);
    EXPECT_EQ(d.sumtrib[0].code, 4);
    // The first code of the list goes to the member code, the others follow here in text order,
    // unsorted.
    EXPECT_EQ(d.sumtrib[0].furtherCodes, (std::vector<int>{5, 2}));
    EXPECT_DOUBLE_EQ(d.sumtrib[0].parameters.length, 3000);
    ASSERT_EQ(d.zl.size(), 2u);
    // Within one kind the text order counts, not the number: ZL 2 is written before ZL 1 and comes
    // first.
    EXPECT_EQ(d.zl[0].channel.e, 4);
    EXPECT_EQ(d.zl[0].channel.code, 2);
    EXPECT_EQ(d.zl[0].mode, 4);
    EXPECT_EQ(d.zl[0].file, "inflow.txt");
    EXPECT_EQ(d.zl[0].startRow, 3);
    EXPECT_EQ(d.zl[0].column, 7);
    EXPECT_EQ(d.zl[1].mode, 1);
    EXPECT_DOUBLE_EQ(d.zl[1].Q, 0.25);
    // The discharge 0.25 belongs to the mode and must not be taken as the first of the ten channel
    // values; widthFlood would then be off by one.
    EXPECT_DOUBLE_EQ(d.zl[1].channel.parameters.widthFlood, 20);
    ASSERT_EQ(d.al.size(), 1u);
    EXPECT_EQ(d.al[0].e, 6);
    EXPECT_EQ(d.al[0].text.rfind("AL 2 = extern", 0), 0u);
    ASSERT_EQ(d.sp.size(), 1u);
    EXPECT_EQ(d.sp[0].e, 7);
    EXPECT_EQ(d.sp[0].text.rfind("SP 1 = reservoir", 0), 0u);
}

TEST_F(DescriptionTest, SumtribListEndsAtTheFirstBlank)
{
    const routing::RoutingDescription d = Parse(std::string("TG 6 = 1 = 1 SUMTRIB 3 & 4 (") + kTen);
    ASSERT_EQ(d.sumtrib.size(), 1u);
    EXPECT_EQ(d.sumtrib[0].code, 3);
    EXPECT_TRUE(d.sumtrib[0].furtherCodes.empty());
    // The "&" is counted over the text even though the list ended before it, so this count can
    // exceed the number of further codes read.
    EXPECT_EQ(d.counts.amp, 1);
}

TEST_F(DescriptionTest, ChecksOfCodesNumbersAndModes)
{
    struct Case
    {
        // An owned string, since most texts are put together at run time; the message is only a
        // part of the expected screen output.
        std::string text;
        int code;
        const char* message;
    };
    const std::string ten = kTen;
    // A wrong subbasin or tributary code or area gives 41, a wrong inflow 42, and a missing or
    // unusable channel value 38. For an infinite area factor the sign decides the message: -inf
    // already fails the "above 0" check, inf the one for finite numbers. 4294967302 is 2^32 + 6
    // and would wrap to the valid code 6 in 32 bits.
    const Case cases[] = {
        {"TG 7 = 1 = 1", 41, "there is no subbasin with code 7"},
        {"TG 99 = 1 = 1", 41, "there is no subbasin with code 99"},
        {"TG 6 = 0 = 1", 41, "must be above 0"},
        {"TG 6 = 1 = 1 OL 3" + ten + " OL 6" + ten, 41,
         "subbasin 6: code of tributary 2 (6) is equal to subbasin code!\nIt is not allowed to rout the "
         "outflow of a subbasin back into \nthe same subbasin. Use a reservoir instead.\n"},
        {"TG 6 = 1 = 1 OL 7" + ten, 41, "there cant be a tributary with code 7 for no subbasin"},
        {"TG 6 = 1 = 1 SUMTRIB 3&7 (" + ten, 41, "there cant be a tributary with code 7"},
        {"TG 6 = 1 = 1 SUMTRIB 3&6 (" + ten, 41, "code of tributary 1 (6) is equal to subbasin code!"},
        {"TG 6 = 1 = 1 SUMTRIB 1&2&3&4&5&1&2&3&4&5&1 (" + ten, 41, "more than 10 tributaries"},
        {"TG 6 = 1 = 1 ZL 3 = intern" + ten, 42,
         "there is/are only 2 inflow(s) for the entire basin,\n but the codes ranges from 1 to at least 3! "
         "in routing_model"},
        {"TG 6 = 1 = 1 ZL 0 = intern" + ten, 42, "below 1"},
        {"TG 6 = 1 = 1 ZL 1 = foo" + ten, 42, "the modus \"foo\" is not supported for inflow 1"},
        {"TG 6 = 1 = 1 OL 3 = 2 = 4", 38, "subbasin 6: missing \"=\" before a value of OL 3"},
        // Numbers that are missing, not a number, beyond int or not finite.
        // Before, an area written "nan" went into the subbasin (the check of
        // the area against the zone grid let it pass), a constant inflow "nan"
        // was routed, and codes beyond int wrapped to other codes (OL
        // 4294967299 was tributary 3).
        {"TG x = 1 = 1", 41,
         "error reading the subbasin code after TG in the routing description:\nTG x = 1 = 1"},
        // an integer word beyond int, or no whole number, named in the one message shape
        // (before: "error reading the subbasin code after TG" and the line)
        {"TG 4294967302 = 1 = 1", 41,
         "error in control file, the subbasin code after TG in the routing description: 4294967302 is "
         "outside -2147483648 .. 2147483647"},
        {"TG 6.5 = 1 = 1", 41,
         "the subbasin code after TG in the routing description: 6.5 is the real number 6.5, not an integer"},
        {"TG 6 = nan = 1", 41, "subbasin 6: the area (nan) and the area factor (1) must be finite numbers"},
        {"TG 6 = 1 = inf", 41, "subbasin 6: the area (1) and the area factor (inf) must be finite numbers"},
        {"TG 6 = 1 = -inf", 41, "subbasin 6: the area (1) and the area factor (-inf) must be above 0"},
        {"TG 6 = x = 1", 38, "subbasin 6: no number after \"=\" for the subbasin area"},
        {"TG 6 = 1 = 1 OL 3 = 2 = 4 = 5 = nan = 1.5 = 25 = 12 = 0.004 = 3000 = 12", 38,
         "subbasin 6, OL 3: the width of the flood plain nan is not a number of at most 1e+07"},
        {"TG 6 = 1 = 1 OL 3 = 2 = 4 = 5 = 20 = 1.5 = 25 = 12 = 0.004 = 1e999 = 12", 38,
         "subbasin 6, OL 3: the channel length inf is not a number of at most 1e+07"},
        {"TG 6 = 1 = 1 OL 4294967299" + ten, 41,
         "the tributary code after OL in the routing description: 4294967299 is outside"},
        {"TG 6 = 1 = 1 SUMTRIB 3&4294967297 (" + ten, 41,
         "a tributary code after \"&\" in the routing description: 4294967297 is outside"},
        {"TG 6 = 1 = 1 SUMTRIB 3&4x (" + ten, 41,
         "a tributary code after \"&\" in the routing description: 4x is not an integer: the number 4 runs "
         "on "
         "into \"x\""},
        {"TG 6 = 1 = 1 ZL 1 = constant nan" + ten, 42, "error reading the discharge of inflow 1"},
        {"TG 6 = 1 = 1 ZL 1 = constant 1e999" + ten, 42, "error reading the discharge of inflow 1"},
        {"TG 6 = 1 = 1 ZL 1 = extern q.txt 1 99999999999" + ten, 42,
         "the start row and column of inflow 1 in the routing description: 99999999999 is outside"},
        {"TG 6 = 1 = 1 ZL 1 = extern q.txt 1.5 5" + ten, 42,
         "the start row and column of inflow 1 in the routing description: 1.5 is the real number 1.5"},
        {"TG 6 = 1 = 1 ZL 99999999999 = intern" + ten, 42,
         "the inflow number after ZL in the routing description: 99999999999 is outside"},
    };
    for (const Case& c : cases)
    {
        // Without emptying the screen, a message left by an earlier case could satisfy the search
        // below.
        screen_.str("");
        EXPECT_EQ(Code(c.text), c.code) << c.text;
        EXPECT_NE(Screen().find(c.message), std::string::npos) << c.text << "\n" << Screen();
    }
}

}  // namespace
