// The one key = value scanner and its matching rules.
#include <gtest/gtest.h>

#include <string>

#include "kernel/textreaders.h"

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
