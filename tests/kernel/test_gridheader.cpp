// The header lines of a text grid as a refusal quotes them: each value's
// line, a line doubled or missing marked, and the first line of a file of no
// known format.
#include <gtest/gtest.h>

#include <string>

#include "kernel/gridheader.h"
#include "testutil.h"

namespace
{
const char* const kZoneHeaderLines =
    "ncols\t50\nnrows\t40\nxllcorner\t3512500.0\nyllcorner\t5312500.0\ncellsize\t100\n";
const char* const kZoneFirstRows = "-9999\t13\t13\n13\t12\t-9999\n";
}  // namespace

TEST(TextGridHeaderLines, ALineDoubledOrMissingIsQuotedWithTheLineOfEachValue)
{
    torvi_test::ScratchDir dir;
    const std::string whole = std::string(kZoneHeaderLines) + "nodata_value\t-9999\n" + kZoneFirstRows;
    struct Case
    {
        const char* name;
        std::string content;
        std::string quote;  // empty: nothing quoted
    };
    const Case cases[] = {
        // six header lines of six words: the values are what they seem
        {"sound", whole, ""},
        {"capitals", "NCOLS 3\nNROWS 2\nXLLCORNER 0\nYLLCORNER 0\nCELLSIZE 1\nNODATA_VALUE -9999\n1 2 3\n",
         ""},
        {"ncolsDoubled", "ncols\t50\n" + whole,
         "\nthe header is read by position, a word and a number for each value; the values came from these "
         "lines:\n  ncols 50 from line 1 \"ncols\t50\"\n  nrows 50 from line 2 \"ncols\t50\" (ncols again, "
         "as "
         "on line 1)\n  xllcorner 40 from line 3 \"nrows\t40\"\n  yllcorner 3512500.0 from line 4 "
         "\"xllcorner\t3512500.0\"\n  cellsize 5312500.0 from line 5 \"yllcorner\t5312500.0\"\n  "
         "nodata_value 100 from line 6 \"cellsize\t100\""},
        // the first row's values take the place of the header's last: not a header line
        {"nrowsMissing",
         "ncols\t3\nxllcorner\t0\nyllcorner\t0\ncellsize\t1\nnodata_value\t-9999\n" +
             std::string(kZoneFirstRows),
         "  nodata_value 13 from line 6 \"-9999\t13\t13\" (not a header line)"},
        // a line doubled after the header's six lines
        {"nodataLineDoubled",
         std::string(kZoneHeaderLines) + "nodata_value\t-9999\nnodata_value\t-9999\n" + kZoneFirstRows,
         "  nodata_value -9999 from line 6 \"nodata_value\t-9999\"\n  then line 7 \"nodata_value\t-9999\", a "
         "header line after the header (nodata_value again, as on line 6)"},
        {"endsInTheHeader", "ncols 3\nnrows 2\nxllcorner 0\n", "  yllcorner: none (the file ends)"},
        // the values are read by position whatever the lines: two on one line are quoted
        {"twoOnALine", "ncols 3 nrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 2 3\n",
         "  ncols 3 from line 1 \"ncols 3 nrows 2\" (not a header line)"},
        // a line cut when it is long
        {"longRow",
         "ncols 3\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n" + std::string(30, '1') + " " +
             std::string(40, '2') + "\n",
         "from line 6 \"" + std::string(30, '1') + " " + std::string(29, '2') + "...\" (not a header line)"},
        {"binary", std::string("\0\0\0\0\0\0\0\0", 8), ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string quote = TextGridHeaderLines(dir.Write(std::string(c.name) + ".asc", c.content));
        if (c.quote.empty())
            EXPECT_EQ(quote, "");
        else
            EXPECT_NE(quote.find(c.quote), std::string::npos) << quote;
    }
    EXPECT_EQ(TextGridHeaderLines(dir.File("missing.asc")), "");
}

TEST(FirstLineOfUnknownFormat, TheFirstLineOfTextIsQuotedAndBinaryIsNot)
{
    torvi_test::ScratchDir dir;
    EXPECT_EQ(FirstLineOfUnknownFormat(dir.Write("nrows.asc", std::string(kZoneHeaderLines).substr(9))),
              " (its first line is \"nrows\t40\", and an ascii grid begins with its \"ncols\" line)");
    EXPECT_EQ(FirstLineOfUnknownFormat(dir.Write("crlf.asc", "nrows 40\r\nxllcorner 0\r\n")),
              " (its first line is \"nrows 40\", and an ascii grid begins with its \"ncols\" line)");
    EXPECT_EQ(FirstLineOfUnknownFormat(dir.Write("binary.grd", std::string("\x01\x02\0\0nrows", 9))), "");
    EXPECT_EQ(FirstLineOfUnknownFormat(dir.Write("empty.asc", "")), "");
    EXPECT_EQ(FirstLineOfUnknownFormat(dir.File("missing.asc")), "");
}
