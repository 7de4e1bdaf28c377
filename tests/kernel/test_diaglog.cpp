// Diagnostics log: screen copy, XML lines, levels, escaping and the fallback
// when the diagnostics file cannot be created.
#include <gtest/gtest.h>

#include <iomanip>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "testutil.h"

using torvi_test::DiagLine;
using torvi_test::ReadTextFile;
using torvi_test::ScratchDir;
using torvi_test::SplitLines;

namespace
{
// Each test opens its own log in a scratch directory with the maximum level it needs, writes
// messages and compares two results: the lines in the file, read through Body, and the raw copy in
// screen_. Open has to come first, since log_ is empty until then.
class DiagLogTest : public ::testing::Test
{
protected:
    void Open(int maxLevel)
    {
        path_ = dir_.File("diag.xml");
        log_ = std::make_unique<DiagnosticsLog>(path_, maxLevel, screen_);
    }

    // The message lines between the start line and the finish line (closes the log).
    std::vector<std::string> Body()
    {
        log_->Close();
        std::vector<std::string> lines = SplitLines(ReadTextFile(path_));
        // Five lines stand before the messages (the XML declaration, three lines of the Diag tag,
        // the start line) and two after them, so even an empty log has seven. An ASSERT is not
        // possible in a function that returns a value; the plain check below keeps the iterators
        // inside the vector.
        EXPECT_GE(lines.size(), 7u);
        if (lines.size() < 7) return {};
        return std::vector<std::string>(lines.begin() + 5, lines.end() - 2);
    }

    ScratchDir dir_;
    std::ostringstream screen_;
    // Declared after dir_ and screen_ and therefore destroyed before them, so the log can still
    // write its last lines when a test ends without closing it.
    std::unique_ptr<DiagnosticsLog> log_;
    std::string path_;
};

// --- escaping -------------------------------------------------------------

struct EscapeCase
{
    const char* text;
    const char* file;
};

// Each run of three or more hyphens shrinks to two, and a newline becomes ";". Bytes that form no
// valid UTF-8 are converted one by one: of the surrogate, \xed and \xa0 become Latin-1 characters,
// while \x80 is a control byte and gives "?". The text with \x01 is split into two literals
// because a hex escape would take the following "b" as one of its digits.
constexpr EscapeCase kEscapeCases[] = {
    {"a&b", "a&amp;b"},
    {"&amp;", "&amp;amp;"},  // "&" is replaced once, also inside an entity
    {"one\ntwo\n", "one;two;"},
    {"a<b>c", "a&lt;b&gt;c"},
    {"it's", "it&apos;s"},
    {"say \"hi\"", "say &quot;hi&quot;"},
    {"a--b", "a--b"},
    {"a---b", "a--b"},
    {"a----b", "a--b"},
    {"------", "--"},
    {"x---y-----z", "x--y--z"},
    {"<&>\n'\"", "&lt;&amp;&gt;;&apos;&quot;"},
    {"plain text", "plain text"},
    // bytes that are not UTF-8 are read as Latin-1, control characters become '?'
    {"Gew\xe4sser.ctl", "Gew\xc3\xa4sser.ctl"},
    {"caf\xc3\xa9 \xf0\x9f\x92\xa7", "caf\xc3\xa9 \xf0\x9f\x92\xa7"},  // valid UTF-8 stays
    {"a\x01"
     "b\rc\td\x7f",
     "a?b?c\td?"},
    {"\x80\x9f", "??"},                     // C1 control bytes
    {"\xc2\x85", "?"},                      // C1 control written as UTF-8
    {"end\xc3", "end\xc3\x83"},             // sequence cut short
    {"\xc0\xaf", "\xc3\x80\xc2\xaf"},       // overlong form
    {"\xed\xa0\x80", "\xc3\xad\xc2\xa0?"},  // surrogate
};

TEST(DiagLogEscape, TableOfCases)
{
    for (const EscapeCase& c : kEscapeCases)
        EXPECT_EQ(DiagnosticsLog::EscapeText(c.text), c.file) << "text: " << c.text;
}

// Sends every row through a whole message, so the prefix, the escaping and the end marker work
// together. Texts with newlines still give a single line in the file, which is why the number of
// lines equals the number of rows.
TEST_F(DiagLogTest, EscapedTextReachesTheFileAndTheScreenKeepsTheOriginal)
{
    Open(4);
    for (const EscapeCase& c : kEscapeCases) *log_ << "WARNING: " << c.text << "[end-entry]";
    std::vector<std::string> body = Body();
    // The loop below indexes kEscapeCases and body together, so a different count has to stop the
    // test here.
    ASSERT_EQ(body.size(), std::size(kEscapeCases));
    std::string expectedScreen;
    for (std::size_t i = 0; i < body.size(); ++i)
    {
        EXPECT_EQ(body[i], DiagLine(2, kEscapeCases[i].file)) << "text: " << kEscapeCases[i].text;
        // The screen gets the bytes as they came, without the prefix; the newline at the end comes
        // from the end marker.
        expectedScreen += std::string(kEscapeCases[i].text) + "\n";
    }
    EXPECT_EQ(screen_.str(), expectedScreen);
}

TEST_F(DiagLogTest, StringObjectsAreEscapedToo)
{
    Open(4);
    *log_ << "WARNING: error opening storage content file " << std::string("a<b") << "[end-entry]";
    EXPECT_EQ(Body(), std::vector<std::string>{DiagLine(2, "error opening storage content file a&lt;b")});
    EXPECT_EQ(screen_.str(), "error opening storage content file a<b\n");
}

// Characters arrive one at a time, so each has to be escaped on its own and still join the text
// before it without a gap.
TEST_F(DiagLogTest, CharItemsAreEscapedLikeText)
{
    Open(4);
    *log_ << "INFO: chars " << '<' << '&' << '"' << '\'' << '>' << 'x' << "[end-entry]";
    EXPECT_EQ(Body(), std::vector<std::string>{DiagLine(3, "chars &lt;&amp;&quot;&apos;&gt;x")});
    EXPECT_EQ(screen_.str(), "chars <&\"'>x\n");
}

// --- levels -----------------------------------------------------------------

struct LevelCase
{
    const char* first;  // first text item of the message
    int maxLevel;
    bool written;
    // Compared only in rows with written set; in the others it shows the level that kept the
    // message out of the file.
    int level;           // level of the written line
    const char* screen;  // screen line
};

// A message is written when its level is not above the maximum: INFO has level 3 and is left out
// at 2 but written at 3. Text without a prefix counts as DEBUG. SKIP lies above 4, the highest
// maximum used here, and so stays out of the file.
constexpr LevelCase kLevelCases[] = {
    {"FATAL: f", 0, true, 0, "f"},          {"ERROR: e", 0, false, 1, "e"},
    {"ERROR: e", 1, true, 1, "e"},          {"WARNING: w", 2, true, 2, "w"},
    {"INFO: i", 2, false, 3, "i"},          {"INFO: i", 3, true, 3, "i"},
    {"DEBUG: d", 3, false, 4, "d"},         {"DEBUG: d", 4, true, 4, "d"},
    {"no prefix", 4, true, 4, "no prefix"}, {"no prefix", 3, false, 4, "no prefix"},
    {"SKIP: s", 4, false, 5, "s"},
};

// The level comes from the first item whether the message begins with a text
// or with a string object (a FATAL built as std::string once went to the file
// as level 4 and was dropped with maximum level 0).
TEST(DiagLogLevels, MessageReachesTheFileUpToTheMaximumLevel)
{
    for (const LevelCase& c : kLevelCases)
        for (const bool asString : {false, true})
        {
            // All rows share the same EXPECT lines, so the trace is what tells which row and which
            // kind of first item failed.
            SCOPED_TRACE(std::string(c.first) + " with maximum level " + std::to_string(c.maxLevel) +
                         (asString ? " as string object" : " as text"));
            ScratchDir dir;
            std::ostringstream screen;
            {
                // The log lives in a block of its own: its destructor writes the finish line and
                // closes the file before the file is read below.
                DiagnosticsLog log(dir.File("d.xml"), c.maxLevel, screen);
                if (asString)
                    log << std::string(c.first) << " " << 42 << "[end-entry]";
                else
                    log << c.first << " " << 42 << "[end-entry]";
            }
            std::vector<std::string> lines = SplitLines(ReadTextFile(dir.File("d.xml")));
            std::vector<std::string> body(lines.begin() + 5, lines.end() - 2);
            std::string text = std::string(c.screen) + " 42";
            const std::vector<std::string> expected =
                c.written ? std::vector<std::string>{DiagLine(c.level, text)} : std::vector<std::string>{};
            EXPECT_EQ(body, expected);
            // The maximum level limits the file only; the screen shows the message in every row,
            // also where nothing was written.
            EXPECT_EQ(screen.str(), text + "\n");
        }
}

// Inside a message a string object is a name or value: a prefix in it neither
// changes the level nor opens a new line.
TEST_F(DiagLogTest, StringObjectInsideAMessageKeepsItsPrefix)
{
    Open(4);
    *log_ << std::string("WARNING: file ") << std::string("FATAL: x") << "[end-entry]";
    EXPECT_EQ(Body(), std::vector<std::string>{DiagLine(2, "file FATAL: x")});
}

// With maximum level 2 the INFO message is left out, and that has to hold for each type of item,
// since each could reach the file by itself. The width of 4 pads 7 to "   7" on the screen.
TEST_F(DiagLogTest, ItemsOfASkippedMessageStayOutOfTheFile)
{
    Open(2);
    *log_ << "INFO: value " << 3 << ' ' << 2.5 << std::string(" name") << std::setw(4) << 7 << "[end-entry]";
    *log_ << "WARNING: kept " << 1 << "[end-entry]";
    EXPECT_EQ(Body(), std::vector<std::string>{DiagLine(2, "kept 1")});
    EXPECT_EQ(screen_.str(), "value 3 2.5 name   7\nkept 1\n");
}

// Default formatting means six significant digits: 0.1 + 0.2 prints as 0.3 and 1234567.0 as
// 1.23457e+06. 4000000000 does not fit a signed 32-bit integer, so it would show a narrowing on
// the way.
TEST_F(DiagLogTest, NumbersFollowTheStreamDefaults)
{
    Open(4);
    *log_ << "INFO: " << 0.1 + 0.2 << ' ' << 1234567.0 << ' ' << 2.5f << ' ' << -7L << ' ' << 4000000000UL
          << ' ' << 12u << "[end-entry]";
    EXPECT_EQ(Body(), std::vector<std::string>{DiagLine(3, "0.3 1.23457e+06 2.5 -7 4000000000 12")});
}

// A number cannot carry a prefix, so as first item it opens a message of level 4, like text
// without a prefix.
TEST_F(DiagLogTest, MessageStartingWithANumberIsDebug)
{
    Open(4);
    *log_ << 5 << " cells"
          << "[end-entry]";
    EXPECT_EQ(Body(), std::vector<std::string>{DiagLine(4, "5 cells")});
}

// --- fatal messages -------------------------------------------------------------

// ThrowFatal writes the prefix: the items after it give the same line as one
// text that carried the prefix, whatever item comes first.
TEST_F(DiagLogTest, ThrowFatalWritesThePrefixItself)
{
    Open(4);
    const std::string file = "grids/dem.asc";
    // Runs the call and returns the code of the ModelError. The 0 for a call that did not throw
    // matches none of the expected codes.
    const auto code = [](auto&& throwing)
    {
        try
        {
            throwing();
        }
        catch (const ModelError& e)
        {
            return e.code;
        }
        return 0;
    };
    EXPECT_EQ(code([&] { ThrowFatal(*log_, 22, "error reading ", file, " in row ", 3); }), 22);
    EXPECT_EQ(code([&] { ThrowFatal(*log_, 33, file, ": ", 2.5, " ---- missing"); }), 33);
    // The first item is a number, which by itself would open a DEBUG message. The prefix that
    // ThrowFatal writes before it gives level 0.
    EXPECT_EQ(code([&] { ThrowFatal(*log_, 1, 7, " cells"); }), 1);
    *log_ << "FATAL: error reading grids/dem.asc in row " << 3 << "[end-entry]";
    // The last two lines check the claim from both sides: a number as first item still gives level
    // 0, and the message with a written prefix equals the first line. The four hyphens shrink to
    // two here and stay four on the screen.
    EXPECT_EQ(Body(),
              (std::vector<std::string>{DiagLine(0, "error reading grids/dem.asc in row 3"),
                                        DiagLine(0, "grids/dem.asc: 2.5 -- missing"), DiagLine(0, "7 cells"),
                                        DiagLine(0, "error reading grids/dem.asc in row 3")}));
    EXPECT_EQ(screen_.str(),
              "error reading grids/dem.asc in row 3\ngrids/dem.asc: 2.5 ---- missing\n7 cells\n"
              "error reading grids/dem.asc in row 3\n");
}

// The few messages that end the run with a text of their own keep it, and
// the level its opening gives.
TEST_F(DiagLogTest, AMessageWithoutThePrefixKeepsItsOwnLevel)
{
    Open(4);
    // The try block is the body of the loop, so the exception of the first text is caught before
    // the second one is tried.
    for (const char* text : {"ERROR: error closing run.ctl", "\nerror reading regions in superposition"}) try
        {
            ThrowFatalWithoutPrefix(*log_, 11, text);
        }
        catch (const ModelError& e)
        {
            EXPECT_EQ(e.code, 11);
        }
    // The second text begins with a newline and not with a known prefix, so it gets level 4, and
    // the newline appears as ";".
    EXPECT_EQ(Body(), (std::vector<std::string>{DiagLine(1, "error closing run.ctl"),
                                                DiagLine(4, ";error reading regions in superposition")}));
}

// --- SKIP, open lines, end marker -----------------------------------------------

TEST_F(DiagLogTest, SkipMessageIsScreenOnly)
{
    Open(4);
    *log_ << "SKIP: \n\nCtrl-C: cancel the model? " << 0 << "[end-entry]";
    EXPECT_TRUE(Body().empty());
    EXPECT_EQ(screen_.str(), "\n\nCtrl-C: cancel the model? 0\n");
}

// The WARNING line has no end marker when the SKIP message starts. It has to be ended at that
// point, or the INFO message would follow inside an unfinished line.
TEST_F(DiagLogTest, SkipClosesAnOpenWrittenLineFirst)
{
    Open(4);
    *log_ << "WARNING: open";
    *log_ << "SKIP: menu"
          << "[end-entry]";
    *log_ << "INFO: after"
          << "[end-entry]";
    EXPECT_EQ(Body(), (std::vector<std::string>{DiagLine(2, "open"), DiagLine(3, "after")}));
}

// A text with a prefix starts a new message even when the last one was not ended, unlike a string
// object inside a message. Only the file line is closed: the screen gets its newline from the end
// marker, hence "first 1second".
TEST_F(DiagLogTest, PrefixedTextClosesAnOpenMessage)
{
    Open(4);
    *log_ << "WARNING: first " << 1;
    *log_ << "ERROR: second"
          << "[end-entry]";
    EXPECT_EQ(Body(), (std::vector<std::string>{DiagLine(2, "first 1"), DiagLine(1, "second")}));
    EXPECT_EQ(screen_.str(), "first 1second\n");
}

TEST_F(DiagLogTest, CloseEndsAnOpenMessageBeforeTheFinishLine)
{
    Open(4);
    *log_ << "INFO: never ended";
    log_->Close();
    std::vector<std::string> lines = SplitLines(ReadTextFile(path_));
    // Seven lines of frame and one message: index 5 is the message, 6 the finish line and 7 the
    // closing tag.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[5], DiagLine(3, "never ended"));
    EXPECT_EQ(lines[7], "</Diag>");
    log_->Close();  // a second close writes nothing more
    EXPECT_EQ(SplitLines(ReadTextFile(path_)), lines);
    // xmllint may not be installed; this last check is then left out and the others still count.
    if (torvi_test::HaveXmllint())
    {
        EXPECT_TRUE(torvi_test::XmlWellFormed(path_));
    }
}

// The INFO message was never begun in the file at maximum level 1, so there is nothing to end when
// FATAL arrives. Ending it all the same would leave a stray line end before the first entry.
TEST_F(DiagLogTest, OpenMessageAboveTheMaximumLevelIsNotClosedInTheFile)
{
    Open(1);
    *log_ << "INFO: skipped and open";
    *log_ << "FATAL: stop"
          << "[end-entry]";
    EXPECT_EQ(Body(), std::vector<std::string>{DiagLine(0, "stop")});
}

// The marker is also recognised at the end of a longer text. "def" then opens a message of its own
// with level 4, which shows that the level of the ended one is not carried over.
TEST_F(DiagLogTest, EndMarkerInsideTheLastTextEndsTheMessage)
{
    Open(4);
    *log_ << "INFO: abc[end-entry]";
    *log_ << "def[end-entry]";
    EXPECT_EQ(Body(), (std::vector<std::string>{DiagLine(3, "abc"), DiagLine(4, "def")}));
    EXPECT_EQ(screen_.str(), "abc\ndef\n");
}

// The marker is the first item here, so it opens and ends a message at once: empty text, no
// prefix, level 4.
TEST_F(DiagLogTest, LoneEndMarkerGivesAnEmptyDebugLine)
{
    Open(4);
    *log_ << "[end-entry]";
    EXPECT_EQ(Body(), std::vector<std::string>{DiagLine(4, "")});
    EXPECT_EQ(screen_.str(), "\n");
}

TEST_F(DiagLogTest, LoneEndMarkerBelowDebugWritesNothingToTheFile)
{
    Open(3);
    *log_ << "[end-entry]";
    EXPECT_TRUE(Body().empty());
    EXPECT_EQ(screen_.str(), "\n");
}

// "snow_model" has ten characters, so a width of 20 puts ten blanks before it. The width is used
// up by that item and does not pad the text or the number after it.
TEST_F(DiagLogTest, WidthManipulatorRightAlignsTheNextItem)
{
    Open(4);
    *log_ << std::setw(20) << "snow_model"
          << " 01.01.2000 " << 12 << "[end-entry]";
    const std::string expected = "          snow_model 01.01.2000 12";
    EXPECT_EQ(Body(), std::vector<std::string>{DiagLine(4, expected)});
    EXPECT_EQ(screen_.str(), expected + "\n");
}

// --- file layout and fallback ------------------------------------------------------

TEST_F(DiagLogTest, FileLayoutIsWellFormedFewsPiDiagnostics)
{
    // Even at maximum level 0 the start and finish lines are written, although they carry level 3:
    // they belong to the frame of the file and are not filtered like messages.
    Open(0);
    *log_ << "FATAL: a \"quoted\" <name> & co --- done\n" << '<' << std::string("x&y") << "[end-entry]";
    *log_ << "INFO: not written"
          << "[end-entry]";
    log_->Close();
    const std::string text = ReadTextFile(path_);
    std::vector<std::string> lines = SplitLines(text);
    // Five lines of head, the FATAL message and two closing lines. The INFO message adds none.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "<?xml version='1.0' encoding='UTF-8'?>");
    EXPECT_EQ(lines[1], "<Diag version=\"1.2\" xmlns=\"http://www.wldelft.nl/fews/PI\" ");
    EXPECT_EQ(lines[2], "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" ");
    EXPECT_EQ(lines[3],
              "xsi:schemaLocation=\"http://www.wldelft.nl/fews/PI "
              "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd\">");
    const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)");
    // The time differs from run to run, so these two lines are matched against a pattern for the
    // date and time, while the other lines are compared literally.
    EXPECT_TRUE(
        std::regex_match(lines[4], std::regex("\t<line level=\"3\" description= \"Torvi start at " +
                                              std::string(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)") + "\"/>")))
        << lines[4];
    EXPECT_EQ(lines[5], DiagLine(0, "a &quot;quoted&quot; &lt;name&gt; &amp; co -- done;&lt;x&amp;y"));
    EXPECT_TRUE(
        std::regex_match(lines[6], std::regex("\t<line level=\"3\" description= \"Torvi finished at " +
                                              std::string(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)") + "\"/>")))
        << lines[6];
    EXPECT_EQ(lines[7], "</Diag>");
    EXPECT_EQ(text.back(), '\n');
    // The skip comes after the checks of the text, so those run on every machine and only the
    // check by xmllint is left out.
    if (!torvi_test::HaveXmllint()) GTEST_SKIP() << "xmllint not installed";
    std::string errors;
    EXPECT_TRUE(torvi_test::XmlWellFormed(path_, &errors)) << errors;
}

TEST_F(DiagLogTest, FileStaysWellFormedWithLatin1AndControlCharactersInTheText)
{
    Open(4);
    *log_ << "INFO: compiling symbols in control file "
          << "Gew\xe4sser.ctl"
          << "[end-entry]";
    *log_ << "WARNING: name with a bell \x07 and an escape \x1b[0m" << std::string("\x01\xff\xfe")
          << "[end-entry]";
    log_->Close();
    const std::string text = ReadTextFile(path_);
    EXPECT_NE(text.find("Gew\xc3\xa4sser.ctl"), std::string::npos);
    // XML 1.0 does not allow a bell character, not even as a character reference, so it must not
    // reach the file in its raw form.
    EXPECT_EQ(text.find('\x07'), std::string::npos);
    EXPECT_NE(screen_.str().find("Gew\xe4sser.ctl"), std::string::npos);  // the screen copy is untouched
    if (!torvi_test::HaveXmllint()) GTEST_SKIP() << "xmllint not installed";
    std::string errors;
    EXPECT_TRUE(torvi_test::XmlWellFormed(path_, &errors)) << errors;
}

TEST_F(DiagLogTest, FileIsCompleteUpToTheLastEndedMessage)
{
    Open(4);
    *log_ << "WARNING: ended"
          << "[end-entry]";
    *log_ << "INFO: still open";
    // Read while the log is open: the ended message is on disk already.
    EXPECT_EQ(SplitLines(ReadTextFile(path_)).back(), DiagLine(2, "ended"));
}

// A diagnostics file whose writes fail (a full device) keeps the failure
// with the system's reason, so that the program can end with a code; the
// screen copy goes on. A file that takes every write reports nothing.
TEST(DiagLogWriteFailure, AFailedWriteIsKeptWithItsReason)
{
    ScratchDir dir;
    struct Case
    {
        std::string file;
        bool failed;
        const char* reason;
    };
    // An empty result means the full device could be made; otherwise the text says why not and
    // serves as the skip message at the end.
    const std::string noDevice = torvi_test::MakeFullDevice(dir.File("full_device"));
    const Case cases[] = {{dir.File("full_device"), true, "No space left on device"},
                          {dir.File("d.xml"), false, ""}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        // Leaves out just the row that needs the device; the ordinary file is still checked before
        // the test reports itself as skipped.
        if (c.failed && !noDevice.empty()) continue;
        std::ostringstream screen;
        DiagnosticsLog log(c.file, 4, screen);
        LogMessage(log, "WARNING: the first message");
        LogMessage(log, "INFO: the second message");
        // The failure is asked for after closing, when the finish line and anything still buffered
        // have gone out too.
        log.Close();
        EXPECT_EQ(log.WriteFailed(), c.failed);
        EXPECT_EQ(log.WriteFailure(), c.reason);
        EXPECT_EQ(screen.str(), "the first message\nthe second message\n");
    }
    if (!noDevice.empty()) GTEST_SKIP() << noDevice;
}

// The default name is relative, so the test first moves into the scratch directory. An empty name
// is a valid choice and no error, which is why the screen stays empty.
TEST(DiagLogFallback, EmptyNameGivesTheDefaultFile)
{
    ScratchDir dir;
    torvi_test::WorkingDirectory cwd(dir.Path());
    std::ostringstream screen;
    {
        DiagnosticsLog log("", 4, screen);
        EXPECT_EQ(log.FileName(), "Torvi_Diag.xml");
    }
    EXPECT_TRUE(torvi_test::FileExists(dir.File("Torvi_Diag.xml")));
    EXPECT_EQ(screen.str(), "");
}

// The missing directory is not created. The log opens the default file in the working directory
// instead, reports both steps on the screen and is usable from then on, as FileGood and the
// closing tag show.
TEST(DiagLogFallback, NameInAMissingDirectoryFallsBackWithTwoWarnings)
{
    ScratchDir dir;
    torvi_test::WorkingDirectory cwd(dir.Path());
    std::ostringstream screen;
    {
        DiagnosticsLog log("no/such/dir/d.xml", 4, screen);
        EXPECT_EQ(log.FileName(), "Torvi_Diag.xml");
        EXPECT_TRUE(log.FileGood());
    }
    EXPECT_EQ(
        screen.str(),
        "(mpi-rank 0) \n ----- Warning -----\n error opening diagnostics output file no/such/dir/d.xml\n"
        "(mpi-rank 0) \nusing default name Torvi_Diag.xml in actual working directory\n"
        " -------------------\n\n\n");
    EXPECT_EQ(SplitLines(ReadTextFile(dir.File("Torvi_Diag.xml"))).back(), "</Diag>");
}

TEST(DiagLogFallback, NoWritableDefaultThrows320)
{
    ScratchDir dir;
    torvi_test::WorkingDirectory cwd(dir.Path());
    // A directory in the way of the default name (works for every user, root included).
    dir.Write("Torvi_Diag.xml/keep", "");
    // Declared outside the try block, so the text can still be read after the constructor has
    // thrown.
    std::ostringstream screen;
    try
    {
        DiagnosticsLog log("no/such/dir/d.xml", 4, screen);
        // Reached only when the constructor returns; without it a log that opened after all would
        // let the check of the code be passed over.
        FAIL() << "construction must fail";
    }
    catch (const ModelError& e)
    {
        EXPECT_EQ(e.code, 320);
    }
    EXPECT_NE(screen.str().find("(mpi-rank 0) Error opening diagnostics output file Torvi_Diag.xml\n"),
              std::string::npos)
        << screen.str();
}

}  // namespace
