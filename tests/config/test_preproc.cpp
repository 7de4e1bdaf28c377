// Control-file preprocessor: "$set" symbols, comments, joining marks and the
// preprocessed copy "<control file>.$$$".
#include <gtest/gtest.h>

#include <filesystem>

#include "config/defltuzr.h"
#include "config_test_util.h"

using configtest::CapturedLog;
using configtest::CodeOf;
using configtest::CountOf;
using configtest::ReadFile;
using configtest::ScratchDir;

namespace
{
// Runs the preprocessor over small control files and compares the copy it leaves, the error code
// and the log. A case's text goes to a scratch directory, CompileSymbols resolves it and hands
// back the path of the copy through its second argument, and the copy is then read from disk. A
// second table counts the notices about symbols that share a value, while single tests cover
// failures, large inputs and a direct call of SubstituteSymbols. The log is built on the scratch
// directory and the configuration on log and grid store, so they are declared in that order.
struct PreprocCase
{
    const char* name;
    std::string input;
    std::string copy;     // expected copy when code is 0
    int code;             // expected error code
    const char* message;  // expected in the screen output (may be empty)
};
void PrintTo(const PreprocCase& c, std::ostream* os) { *os << c.name; }

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// Definitions $d1 .. $dn, each doubling the previous symbol's value.
std::string DoublingChain(int n)
{
    std::string text = "$set $d0 = " + Repeat('x', 1000) + "\n";
    for (int k = 1; k <= n; ++k)
        text += "$set $d" + std::to_string(k) + " = $d" + std::to_string(k - 1) + "//$d" +
                std::to_string(k - 1) + "\n";
    return text + "v $d" + std::to_string(n) + "\n";
}

const PreprocCase kCases[] = {
    {"PlainFileLosesCommentsAndJoiningMarks",
     "[section]\n# a comment line\nx = 1 // joined\npath//file\n  # indented comment\n",
     "[section]\nx = 1  joined\npathfile\n  \n", 0, ""},
    {"CommentBehindText", "x = 5 # note\nx=5#note\ngrid a#b.asc\n", "x = 5 \nx=5\ngrid a\n", 0, ""},
    {"SymbolUsesEarlierSymbol", "$set $a = 10\n$set $b = $a\nv $b\n", "v 10\n", 0, ""},
    {"ThreeLevelsOfDirectories",
     "$set $root = /data/\n$set $run = $root//run1/\n$set $out = $run//out/\nfile $out//q.txt\n",
     "file /data/run1/out/q.txt\n", 0, ""},
    {"SeveralReferencesOnOneLine", "$set $x = 1\n$set $y = 2\nv $x $y $x\n", "v 1 2 1\n", 0, ""},
    {"ReferenceEndsAtJoiningMarkAndSemicolon", "$set $dir = /d/\nf $dir//file\ng $dir;\n",
     "f /d/file\ng /d/;\n", 0, ""},
    {"JoiningMarkInsideValue", "$set $p = /data//x\nf $p\n", "f /datax\n", 0, ""},
    {"FirstDefinitionWins", "$set $a = 1\n$set $a = 2\nv $a\n", "v 1\n", 0, ""},
    {"CommentBehindDefinition", "$set $a = 7 # the answer\nv $a\n", "v 7\n", 0, ""},
    {"IndentedDefinitionIsKept", "  $set $a = 1 # c\nv $a\n", "  $set $a = 1 \nv 1\n", 0, ""},
    {"UseBeforeDefinition", "$set $b = $a\n$set $a = 10\n", "", 17, "undefined symbol at line 1:\n"},
    {"NoBlanksAroundEquals", "$set $a=5\nv $a\n", "", 17, "undefined symbol at line 2:\n v $a"},
    {"NamesAreCaseSensitive", "$set $A = 1\nv $a\n", "", 17, "undefined symbol at line 2:"},
    {"LoneDollar", "x\ncost $ 5\n", "", 17, "undefined symbol at line 2:\n cost $ 5"},
    {"LineNumbersCountCommentsAndEmptyLines", "# c\n\nx\n y $q\n", "", 17, "undefined symbol at line 4:"},
    {"SelfReferringSymbol", "$set $a = x$a\nv $a\n", "", 17, "symbol $a refers to itself at line 1"},
    {"LineOf1199CharactersIsOneLine", Repeat('a', 1199) + "\nv $u\n", "", 17, "undefined symbol at line 2:"},
    {"LongerLineCountsPerPiece", Repeat('a', 1300) + "\nv $u\n", "", 17, "undefined symbol at line 3:"},
    {"LongLineCopiedWhole", Repeat('a', 1199) + "\n" + Repeat('b', 2500) + "\nend\n",
     Repeat('a', 1199) + "\n" + Repeat('b', 2500) + "\nend\n", 0, ""},
    {"LastLineWithoutLineEnd", "$set $a = 3\nv $a", "v 3", 0, ""},
    {"ChainedDoublingStopsAtTheLengthBound", DoublingChain(30), "", 17,
     "symbol $d10 expands line 12 beyond 1048576 characters"},
    {"ChainedDoublingBelowTheBoundIsKept", DoublingChain(9), "v " + Repeat('x', 512000) + "\n", 0, ""},
};

class PreprocTable : public ::testing::TestWithParam<PreprocCase>
{
};

TEST_P(PreprocTable, CopyAndErrors)
{
    const PreprocCase& c = GetParam();
    ScratchDir dir;
    CapturedLog log(dir);
    const std::string path = dir.Write("run.ctl", c.input);
    std::vector<GridStoreEntry> store(kGridStoreSize);
    // Starts at a value other than 0, so the check below shows that the constructor has set it.
    int err = -1;
    defaultini config(err, log.log.get(), path, nullptr, 0, 2, store.data());
    ASSERT_EQ(err, 0);

    std::string copyPath;
    const int code = CodeOf([&] { config.CompileSymbols(path, copyPath); });
    EXPECT_EQ(code, c.code) << log.Screen();
    // After an error the copy may be partial or absent, so it is compared on success alone.
    if (c.code == 0)
    {
        EXPECT_EQ(copyPath, path + ".$$$");
        EXPECT_EQ(ReadFile(copyPath), c.copy);
    }
    if (*c.message)
    {
        EXPECT_NE(log.Screen().find(c.message), std::string::npos) << log.Screen();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PreprocTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PreprocCase>& info) { return info.param.name; });

// Two symbols with the same value that is not a number get one INFO per
// earlier symbol; numbers and infinities are never compared.
struct CollisionCase
{
    const char* name;
    std::string definitions;
    // Counts pairs, not symbols: with three equal values the second matches one earlier symbol and
    // the third matches two, which makes 3.
    std::size_t infos;
};
void PrintTo(const CollisionCase& c, std::ostream* os) { *os << c.name; }

// Values are compared after substitution, so "$b = $a" collides with $a. "inf" is treated as a
// number and therefore gives no notice.
const CollisionCase kCollisions[] = {
    {"SamePathTwice", "$set $in = /data/run/\n$set $out = /data/run/\n", 1},
    {"SamePathThreeTimes", "$set $a = /d/\n$set $b = /d/\n$set $c = /d/\n", 3},
    {"SameNumber", "$set $a = 100\n$set $b = 100\n", 0},
    {"SameInfinity", "$set $a = inf\n$set $b = inf\n", 0},
    {"DifferentPaths", "$set $a = /d/\n$set $b = /e/\n", 0},
    {"SameAfterSubstitution", "$set $a = /d/\n$set $b = $a\n", 1},
};

class PreprocCollisions : public ::testing::TestWithParam<CollisionCase>
{
};

TEST_P(PreprocCollisions, InfoPerEqualEarlierSymbol)
{
    const CollisionCase& c = GetParam();
    ScratchDir dir;
    CapturedLog log(dir);
    // The definitions leave nothing in the copy, so the added "x" must be its whole content.
    const std::string path = dir.Write("run.ctl", c.definitions + "x\n");
    std::vector<GridStoreEntry> store(kGridStoreSize);
    int err = -1;
    defaultini config(err, log.log.get(), path, nullptr, 0, 2, store.data());
    std::string copyPath;
    ASSERT_EQ(CodeOf([&] { config.CompileSymbols(path, copyPath); }), 0);
    EXPECT_EQ(ReadFile(copyPath), "x\n");
    EXPECT_EQ(CountOf(log.Screen(), "possible error in control file!"), c.infos) << log.Screen();
    // The diagnostics file is read back below, so the log is closed first to have its entries
    // written out.
    log.log->Close();
    // INFO entries are level 3 in the diagnostics file.
    EXPECT_EQ(CountOf(ReadFile(dir.File("diag.xml")),
                      "<line level=\"3\" description= \";-- WARNING --;possible error"),
              c.infos);
}

INSTANTIATE_TEST_SUITE_P(Cases, PreprocCollisions, ::testing::ValuesIn(kCollisions),
                         [](const ::testing::TestParamInfo<CollisionCase>& info) { return info.param.name; });

// The earlier symbol is named first, and the text spans several lines, so the line breaks belong
// to what is compared.
TEST(Preproc, CollisionMessageNamesBothSymbolsAndTheValue)
{
    ScratchDir dir;
    CapturedLog log(dir);
    const std::string path = dir.Write("run.ctl", "$set $in = /data/run/\n$set $out = /data/run/\n");
    std::vector<GridStoreEntry> store(kGridStoreSize);
    int err = -1;
    defaultini config(err, log.log.get(), path, nullptr, 0, 2, store.data());
    std::string copyPath;
    config.CompileSymbols(path, copyPath);
    EXPECT_NE(
        log.Screen().find("content of symbol $in is the same as symbol $out, \n (which is: /data/run/).\n"
                          "this may lead to collusions!"),
        std::string::npos)
        << log.Screen();
}

// The failure must come before the copy is created, so no "$$$" file may appear beside the absent
// one.
TEST(Preproc, MissingControlFileGives28)
{
    ScratchDir dir;
    CapturedLog log(dir);
    std::vector<GridStoreEntry> store(kGridStoreSize);
    int err = -1;
    const std::string path = dir.File("absent.ctl");
    defaultini config(err, log.log.get(), path, nullptr, 0, 2, store.data());
    std::string copyPath;
    EXPECT_EQ(CodeOf([&] { config.CompileSymbols(path, copyPath); }), 28);
    EXPECT_NE(log.Screen().find("error opening " + path), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path + ".$$$"));
}

TEST(Preproc, CopyBegunBeforeAnUndefinedSymbolStaysOnDisk)
{
    ScratchDir dir;
    CapturedLog log(dir);
    const std::string path = dir.Write("run.ctl", "first\nsecond\nthird $nowhere\nfourth\n");
    std::vector<GridStoreEntry> store(kGridStoreSize);
    int err = -1;
    defaultini config(err, log.log.get(), path, nullptr, 0, 2, store.data());
    std::string copyPath;
    EXPECT_EQ(CodeOf([&] { config.CompileSymbols(path, copyPath); }), 17);
    EXPECT_EQ(ReadFile(path + ".$$$"), "first\nsecond\n");
}

// The symbol table has no fixed size, and names and values no fixed length.
TEST(Preproc, ManySymbolsAndLongNamesAndValues)
{
    ScratchDir dir;
    CapturedLog log(dir);
    std::string text;
    // Many of these names begin with another one, such as $s2, $s25 and $s250 with $s2500. Names
    // must be matched whole, or "$s2500" would come out as 2 followed by "500".
    for (int i = 1; i <= 2500; ++i) text += "$set $s" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    // With its "$" the name has 401 characters, and the value below has 702 with its slashes.
    const std::string longName = "$" + Repeat('n', 400);
    const std::string longValue = "/" + Repeat('v', 700) + "/";
    text += "$set " + longName + " = " + longValue + "\n";
    text += "first $s1 last $s2500\nfile " + longName + "//q.txt\n";
    const std::string path = dir.Write("run.ctl", text);
    std::vector<GridStoreEntry> store(kGridStoreSize);
    int err = -1;
    defaultini config(err, log.log.get(), path, nullptr, 0, 2, store.data());
    std::string copyPath;
    ASSERT_EQ(CodeOf([&] { config.CompileSymbols(path, copyPath); }), 0) << log.Screen();
    EXPECT_EQ(ReadFile(copyPath), "first 1 last 2500\nfile " + longValue + "q.txt\n");
}

// Calls the substitution directly with hand-made tables, so no control file is written. As in the
// configuration's other lists, index 0 is a filler and the symbols start at 1.
TEST(Preproc, SubstituteSymbolsUsesOnlyTheFirstCountSymbols)
{
    ScratchDir dir;
    CapturedLog log(dir);
    std::vector<GridStoreEntry> store(kGridStoreSize);
    int err = -1;
    defaultini config(err, log.log.get(), dir.File("x.ctl"), nullptr, 0, 2, store.data());
    const std::vector<std::string> names = {"", "$a", "$b"};
    const std::vector<std::string> values = {"", "1", "2"};
    std::string line = " v $a $b\n";
    EXPECT_EQ(config.SubstituteSymbols(line, 1, names, values, 2), " v 1 2\n");
    line = " v $b\n";
    // With a count of 1 the search ends at $a, so $b is undefined although the vectors hold it.
    // The 9 is just the line number to be shown in the message.
    EXPECT_EQ(CodeOf([&] { config.SubstituteSymbols(line, 9, names, values, 1); }), 17);
    EXPECT_NE(log.Screen().find("undefined symbol at line 9:\n v $b"), std::string::npos);
}
}  // namespace
