// GIF grid reader: decoding of generated images (a small LZW encoder below
// writes the fixtures), resampling onto the model grid, the mapping of class
// values, the exact format-error texts, and hostile or truncated files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kernel/gifread.h"
#include "kernel/modelobj.h"
#include "setup_access.h"
#include "testutil.h"

using torvi_test::ScratchDir;

namespace
{
using Bytes = std::vector<std::uint8_t>;

// ---- minimal GIF encoder for the fixtures ---------------------------------

class BitWriter
{
public:
    // Appends the low size bits of code, lowest bit first, so a code may straddle two bytes. Codes
    // 4, 1, 2 at 3 bits give 0x8C 0x00: the first byte takes 4, 1 and the two lower bits of 2, the
    // second byte takes its top bit, and seven zero bits are left as padding.
    void Put(int code, int size)
    {
        for (int b = 0; b < size; ++b)
        {
            // Position 0 means the last byte is full or none exists yet. The new byte starts as
            // zero, so only the set bits have to be written.
            if (bit_ == 0) out_.push_back(0);
            if ((code >> b) & 1) out_.back() |= static_cast<std::uint8_t>(1u << bit_);
            bit_ = (bit_ + 1) & 7;
        }
    }
    const Bytes& bytes() const { return out_; }

private:
    Bytes out_;
    // Position of the next free bit in the last byte of out_, always 0 to 7. It is 0 both before
    // the first byte and after a full one.
    int bit_ = 0;
};

// Standard GIF LZW: variable code size up to 12 bits, a clear code when the
// table is full, end-of-information at the end.
Bytes LzwEncode(const Bytes& pixels, int minCodeSize)
{
    BitWriter bw;
    const int clear = 1 << minCodeSize;
    const int eoi = clear + 1;
    int next = eoi + 1;
    int size = minCodeSize + 1;
    std::map<std::pair<int, int>, int> dict;
    bw.Put(clear, size);
    if (!pixels.empty())
    {
        int prefix = pixels[0];
        for (std::size_t i = 1; i < pixels.size(); ++i)
        {
            const int c = pixels[i];
            auto it = dict.find({prefix, c});
            if (it != dict.end())
            {
                prefix = it->second;
                continue;
            }
            bw.Put(prefix, size);
            // Codes end at 4095, the largest 12-bit value. While there is room, the string just
            // ended plus the new pixel gets the next number.
            if (next < 4096)
            {
                dict[{prefix, c}] = next++;
                // A decoder can add an entry only after it has read the following code, so it runs
                // one entry behind the encoder. The width therefore grows once code 1 << size has
                // been given out, not one entry earlier: from 9 to 10 bits after entry 512, when
                // the decoder has just stored 511. Growing sooner would put the two out of step.
                if (next > (1 << size) && size < 12) ++size;
            }
            else
            {
                // The clear code still goes out in the old width; only after it do the dictionary,
                // the next code and the width return to their start values. The pair that found no
                // room is not stored.
                bw.Put(clear, size);
                dict.clear();
                next = eoi + 1;
                size = minCodeSize + 1;
            }
            prefix = c;
        }
        // The loop writes a string only when the next pixel ends it, so the last string is still
        // pending here.
        bw.Put(prefix, size);
    }
    bw.Put(eoi, size);
    return bw.bytes();
}

// Data sub-blocks of at most 255 bytes and the terminating empty block.
Bytes SubBlocks(const Bytes& data)
{
    Bytes out;
    for (std::size_t i = 0; i < data.size(); i += 255)
    {
        const std::size_t n = std::min<std::size_t>(255, data.size() - i);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + n));
    }
    out.push_back(0);
    return out;
}

// Appends GIF parts to b in the order of the calls, and most methods return the builder so that
// calls can be chained. Nothing checks the order or the sizes, which lets the tests build broken
// files with the same tools.
struct GifBuilder
{
    Bytes b;

    // Low byte first, as GIF stores its 16-bit numbers: 300 becomes 0x2C 0x01.
    void Word(int v)
    {
        b.push_back(static_cast<std::uint8_t>(v & 0xFF));
        b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
    void Raw(const Bytes& bytes) { b.insert(b.end(), bytes.begin(), bytes.end()); }
    GifBuilder& Header(int width, int height, bool globalTable = true)
    {
        for (char c : std::string("GIF89a")) b.push_back(static_cast<std::uint8_t>(c));
        Word(width);
        Word(height);
        // In this byte bit 7 announces the table and the low three bits n give 2^(n+1) entries:
        // 0xF7 has n = 7, so 256 entries of 3 bytes must follow. The table's colours do not matter
        // to the tests, which compare colour indices.
        b.push_back(globalTable ? 0xF7 : 0x00);  // 256-colour table
        b.push_back(0);
        b.push_back(0);
        if (globalTable)
            for (int i = 0; i < 256 * 3; ++i) b.push_back(static_cast<std::uint8_t>(i));
        return *this;
    }
    GifBuilder& GraphicControl()
    {
        // The third byte counts the four data bytes, and the last 0x00 closes the block.
        // FormatErrorTexts uses the same layout with 0x07 in place of this last byte.
        Raw({0x21, 0xF9, 0x04, 0x01, 0x0A, 0x00, 0xFF, 0x00});
        return *this;
    }
    GifBuilder& Comment(const std::string& text)
    {
        Raw({0x21, 0xFE});
        Raw(SubBlocks(Bytes(text.begin(), text.end())));
        return *this;
    }
    GifBuilder& Application()
    {
        // 0x0B is the length of the 11-character identifier. A sub-block of three bytes and the
        // empty block follow it.
        Raw({0x21, 0xFF, 0x0B});
        for (char c : std::string("NETSCAPE2.0")) b.push_back(static_cast<std::uint8_t>(c));
        Raw({0x03, 0x01, 0x00, 0x00, 0x00});
        return *this;
    }
    GifBuilder& PlainText()
    {
        // 0x0C announces the 12 bytes up to the end of this list; the text itself follows in
        // ordinary sub-blocks.
        Raw({0x21, 0x01, 0x0C, 0, 0, 0, 0, 10, 0, 10, 0, 8, 8, 1, 0});
        Raw(SubBlocks(Bytes{'h', 'i'}));
        return *this;
    }
    // Left and top count from 0, while the decoded raster counts from 1. The pixels run row by row
    // from the top, and their number is not compared with width × height.
    GifBuilder& Image(int left, int top, int width, int height, const Bytes& pixels, int minCodeSize = 8,
                      bool localTable = false)
    {
        b.push_back(0x2C);
        Word(left);
        Word(top);
        Word(width);
        Word(height);
        // 0x81 has the table flag and n = 1, so 2^2 = 4 colours or 12 bytes follow. A reader that
        // did not skip them would take 0x55 for the minimum code size.
        b.push_back(localTable ? 0x81 : 0x00);  // 4-colour local table
        if (localTable)
            for (int i = 0; i < 12; ++i) b.push_back(0x55);
        b.push_back(static_cast<std::uint8_t>(minCodeSize));
        Raw(SubBlocks(LzwEncode(pixels, minCodeSize)));
        return *this;
    }
    GifBuilder& Trailer()
    {
        b.push_back(0x3B);
        return *this;
    }
};

// One image that covers the whole screen. The global table has 256 entries whatever the minimum
// code size, so pixels may use any index below 1 << minCodeSize.
Bytes SimpleGif(int width, int height, const Bytes& pixels, int minCodeSize = 8)
{
    GifBuilder g;
    g.Header(width, height).Image(0, 0, width, height, pixels, minCodeSize).Trailer();
    return g.b;
}

// Binary mode keeps bytes such as 0x0A unchanged on every platform. The stream closes on return,
// so the file is complete when the caller opens it, and a name used again replaces the earlier
// file.
std::string WriteFile(const ScratchDir& dir, const std::string& name, const Bytes& bytes)
{
    const std::string path = dir.File(name);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Deterministic pseudo-random colour indices.
Bytes NoisePixels(int count, int modulo, std::uint32_t seed)
{
    Bytes p(static_cast<std::size_t>(count));
    for (auto& v : p)
    {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>((seed >> 16) % static_cast<unsigned>(modulo));
    }
    return p;
}

// Index 255 is the class without data; every other index stands for its own value.
double Expected(std::uint8_t index) { return index == 255 ? -9999.0 : index; }

// Decodes a file with the reader; the raster is width × height as the
// logical screen says.
struct Decoded
{
    // Declared before raster, which is allocated through it, so that it is destroyed after raster.
    memory_handling mh;
    OwnedMatrix raster;
    int width = 0, height = 0;
};

// The header has to be read first because it gives the size of the raster. The result lives on the
// heap, so mh stays at one address while the pointer is handed on. When a step throws, the
// half-built result is freed.
std::unique_ptr<Decoded> DecodeFile(const std::string& path)
{
    auto d = std::make_unique<Decoded>();
    GifReader reader(path);
    reader.ReadHeader(d->width, d->height);
    d->raster.Allocate(d->mh, d->height, d->width);
    reader.Decode(d->raster.get());
    return d;
}

// Text of the format error the file gives, empty when it decodes.
std::string DecodeError(const std::string& path)
{
    try
    {
        DecodeFile(path);
    }
    catch (const GifFormatError& e)
    {
        return e.what();
    }
    return "";
}

// ---- decoding ----------------------------------------------------------------

struct DecodeCase
{
    const char* name;
    int width, height, minCodeSize;
    Bytes pixels;
};

TEST(GifDecode, ImagesRoundTripThroughTheEncoder)
{
    Bytes ramp(12 * 7);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(i % 9);
    Bytes withNodata = {0, 1, 2, 255, 254, 3};
    Bytes noise = NoisePixels(100 * 90, 256, 7);  // fills the code table, needs clear codes
    // The constant field makes the encoder use a code at once after defining it: it writes 17,
    // stores the pair as 258 and next writes 258, which a decoder has not stored yet and must
    // build from the previous string.
    const std::vector<DecodeCase> cases = {
        {"single pixel", 1, 1, 8, {42}},
        {"no data index", 3, 2, 8, withNodata},
        {"constant field (string-in-table case)", 40, 30, 8, Bytes(1200, 17)},
        {"ramp", 12, 7, 8, ramp},
        {"four colours, minimum code size 2", 16, 9, 2, NoisePixels(16 * 9, 4, 3)},
        {"noise with full table", 100, 90, 8, noise},
    };
    ScratchDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path =
            WriteFile(dir, "img.gif", SimpleGif(c.width, c.height, c.pixels, c.minCodeSize));
        auto d = DecodeFile(path);
        ASSERT_EQ(d->width, c.width);
        ASSERT_EQ(d->height, c.height);
        // Differences are counted, so a wrong decoder gives one failure per image instead of up to
        // 9000. The size assertions before this keep the raster indices in range.
        int wrong = 0;
        for (int r = 1; r <= c.height; ++r)
            for (int col = 1; col <= c.width; ++col)
                wrong += d->raster[r][col] !=
                         Expected(c.pixels[static_cast<std::size_t>((r - 1) * c.width + col - 1)]);
        EXPECT_EQ(wrong, 0);
    }
}

TEST(GifDecode, ExtensionsBeforeTheImageAreSkipped)
{
    // Indices stay below 200, so none is the no-data index 255 and the raster can be compared with
    // the pixels directly.
    const Bytes pixels = NoisePixels(6 * 5, 200, 11);
    GifBuilder g;
    g.Header(6, 5).GraphicControl().Comment("radar composite").Application().PlainText();
    g.Image(0, 0, 6, 5, pixels, 8, /*localTable=*/true).Comment("after").Trailer();
    ScratchDir dir;
    auto d = DecodeFile(WriteFile(dir, "ext.gif", g.b));
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 6; ++c)
            EXPECT_EQ(d->raster[r][c], pixels[static_cast<std::size_t>((r - 1) * 6 + c - 1)]);
}

TEST(GifDecode, LaterImagesOverwriteAndUncoveredPixelsHaveNoData)
{
    // A full first image, then a 2×2 image at column 3, row 2 (0-based 2/1).
    GifBuilder g;
    // Offsets 2 and 1 become raster columns 3 to 4 and rows 2 to 3, so pixel (3,5) next to the
    // small image must keep its 1. No colour table is written: the raster holds indices, not
    // colours.
    g.Header(5, 4, false).Image(0, 0, 5, 4, Bytes(20, 1)).Image(2, 1, 2, 2, Bytes{7, 8, 9, 10}).Trailer();
    ScratchDir dir;
    auto d = DecodeFile(WriteFile(dir, "two.gif", g.b));
    EXPECT_EQ(d->raster[1][3], 1);
    EXPECT_EQ(d->raster[2][3], 7);
    EXPECT_EQ(d->raster[2][4], 8);
    EXPECT_EQ(d->raster[3][3], 9);
    EXPECT_EQ(d->raster[3][4], 10);
    EXPECT_EQ(d->raster[3][5], 1);

    // A partial image alone leaves the rest of the screen without data.
    GifBuilder p;
    // The image covers columns 2 to 3 and rows 2 to 3 only; row 1 and column 1 are never drawn.
    p.Header(3, 3, false).Image(1, 1, 2, 2, Bytes{4, 5, 6, 7}).Trailer();
    auto e = DecodeFile(WriteFile(dir, "part.gif", p.b));
    EXPECT_EQ(e->raster[1][1], -9999.0);
    EXPECT_EQ(e->raster[3][1], -9999.0);
    EXPECT_EQ(e->raster[2][2], 4);
    EXPECT_EQ(e->raster[3][3], 7);
}

// ---- format errors -------------------------------------------------------------

TEST(GifDecode, FormatErrorTexts)
{
    struct Case
    {
        const char* name;
        Bytes block;  // inserted between the screen descriptor and the image
        std::string text;
    };
    // The texts are compared in full, including the line break at the end of the first one. Labels
    // are printed in hexadecimal without a leading zero, and an unknown block introducer gives the
    // same text as an unknown extension label.
    const std::vector<Case> cases = {
        {"graphic control without terminator",
         {0x21, 0xF9, 0x04, 0, 0, 0, 0, 0x07},
         "Graphics COntrol extension found, but block end not found as 0x00 after 4 bytes\n"},
        {"unknown extension label 0x02", {0x21, 0x02, 0x00}, "invalid extension type ID \"0x2\" found"},
        {"unknown extension label 0xAB", {0x21, 0xAB, 0x00}, "invalid extension type ID \"0xAB\" found"},
        {"unknown block introducer", {0x42}, "invalid extension type ID \"0x42\" found"},
    };
    ScratchDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GifBuilder g;
        g.Header(2, 2);
        g.Raw(c.block);
        g.Image(0, 0, 2, 2, Bytes{1, 2, 3, 4}).Trailer();
        EXPECT_EQ(DecodeError(WriteFile(dir, "bad.gif", g.b)), c.text);
    }
}

// Hand-made LZW streams (minimum code size 2: clear 4, end 5, first free 6,
// codes of 3 bits at the start).
Bytes Codes3(const std::vector<int>& codes)
{
    BitWriter bw;
    for (int c : codes) bw.Put(c, 3);
    return bw.bytes();
}

Bytes HandMadeGif(const Bytes& lzw, int minCodeSize = 2, int width = 4, int height = 1)
{
    GifBuilder g;
    g.Header(width, height, false);
    // Width and height fill only the low byte of their fields, so both must be at most 255. The
    // last 0 says that no local colour table follows.
    g.Raw({0x2C, 0, 0, 0, 0, static_cast<std::uint8_t>(width), 0, static_cast<std::uint8_t>(height), 0, 0});
    g.b.push_back(static_cast<std::uint8_t>(minCodeSize));
    g.Raw(SubBlocks(lzw));
    g.Trailer();
    return g.b;
}

TEST(GifHostile, MalformedStreamsGiveAFormatError)
{
    struct Case
    {
        const char* name;
        Bytes file;
        std::string textPart;
    };
    GifBuilder huge;
    // DecodeFile sizes the raster from the header alone, and 65535 × 65535 doubles would take
    // about 34 GB.
    huge.Header(65535, 65535, false).Trailer();
    GifBuilder empty;
    empty.Header(0, 7, false).Trailer();
    GifBuilder outside;
    // Columns 2 to 5 on a screen that has only 0 to 3; the 16 pixels fit the image size, so the
    // position is the one thing wrong.
    outside.Header(4, 4, false).Image(2, 0, 4, 4, Bytes(16, 1)).Trailer();
    // After clear and index 1 the next free code is 6. Code 6 would still be valid as the string
    // being defined, 7 is one too far. Directly after a clear code there is no previous string, so
    // there even 6 is an error.
    const std::vector<Case> cases = {
        {"code beyond the next free code", HandMadeGif(Codes3({4, 1, 7, 5})), "beyond the next free code 6"},
        {"table code before any index", HandMadeGif(Codes3({4, 6, 5})), "where a colour index was expected"},
        {"minimum code size 9", HandMadeGif(Codes3({4, 1, 5}), 9), "minimum code size 9"},
        {"minimum code size 0", HandMadeGif(Codes3({4, 1, 5}), 0), "minimum code size 0"},
        {"huge logical screen", huge.b, "too large"},
        {"empty logical screen", empty.b, "empty logical screen"},
        {"image outside the logical screen", outside.b, "exceeds the logical screen"},
        {"missing trailer",
         []
         {
             Bytes b = SimpleGif(2, 2, {1, 2, 3, 4});
             b.pop_back();
             return b;
         }(),
         "unexpected end of file"},
    };
    ScratchDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string text = DecodeError(WriteFile(dir, "hostile.gif", c.file));
        EXPECT_NE(text.find(c.textPart), std::string::npos) << text;
    }
}

TEST(GifHostile, StreamWithoutEndCodeKeepsDecodedPixels)
{
    // Codes 4 (clear), 1, 2 and the zero bits that pad the last byte (two
    // more codes 0); then the data ends: the other six pixels stay without data.
    ScratchDir dir;
    // The sub-blocks and the trailer are intact here and only the code stream stops early, which
    // is tolerated. A file that itself ends early is an error, as EveryTruncationIsAFormatError
    // demands.
    auto d = DecodeFile(WriteFile(dir, "short.gif", HandMadeGif(Codes3({4, 1, 2}), 2, 10, 1)));
    const double expected[] = {1, 2, 0, 0, -9999, -9999, -9999, -9999, -9999, -9999};
    for (int c = 1; c <= 10; ++c) EXPECT_EQ(d->raster[1][c], expected[c - 1]) << "column " << c;
}

TEST(GifHostile, MoreCodesThanPixelsStayInsideTheRaster)
{
    // A 2×2 image whose stream holds 64 pixels: the surplus is dropped.
    ScratchDir dir;
    GifBuilder g;
    g.Header(2, 2, false);
    g.Raw({0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 8});
    g.Raw(SubBlocks(LzwEncode(Bytes(64, 9), 8)));
    g.Trailer();
    auto d = DecodeFile(WriteFile(dir, "many.gif", g.b));
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c) EXPECT_EQ(d->raster[r][c], 9);
}

TEST(GifHostile, EveryTruncationIsAFormatError)
{
    GifBuilder g;
    g.Header(9, 8).GraphicControl().Comment("x").Image(0, 0, 9, 8, NoisePixels(72, 256, 5)).Trailer();
    ScratchDir dir;
    // Starts with the empty file and stops one byte short of the whole, where only the trailer is
    // missing. The complete file is left out because it decodes.
    for (std::size_t n = 0; n < g.b.size(); ++n)
    {
        const Bytes cut(g.b.begin(), g.b.begin() + static_cast<long>(n));
        const std::string text = DecodeError(WriteFile(dir, "cut.gif", cut));
        EXPECT_FALSE(text.empty()) << "file cut to " << n << " bytes decoded without error";
    }
}

TEST(GifHostile, CorruptedBytesNeverEscapeAsOtherFailures)
{
    // Every byte after the colour table is replaced by a few values; the
    // decoder either succeeds or reports a format error.
    GifBuilder g;
    g.Header(7, 6, false).GraphicControl().Image(0, 0, 7, 6, NoisePixels(42, 256, 9)).Trailer();
    ScratchDir dir;
    const std::uint8_t values[] = {0x00, 0x01, 0x0B, 0x2C, 0x3B, 0x7F, 0xFF};
    int failures = 0;
    // Starts behind the six signature bytes, at the screen width. The screen has no colour table,
    // so nearly every position carries structure or image data.
    for (std::size_t pos = 6; pos < g.b.size(); ++pos)
    {
        for (std::uint8_t v : values)
        {
            Bytes bad = g.b;
            bad[pos] = v;
            const std::string path = WriteFile(dir, "corrupt.gif", bad);
            try
            {
                DecodeFile(path);
            }
            catch (const GifFormatError&)
            {
                // Other exceptions are not caught and would end the test as a failure. The count
                // shows that the changes do reach the checks: a 0 in the low byte of the width,
                // for example, makes the screen empty.
                ++failures;
            }
        }
    }
    EXPECT_GT(failures, 0);
}

// ---- resampling and mapping ------------------------------------------------------

// A 3 × 3 raster (row 1 at the top) with lower-left corner (100, 200) and
// 10 m cells; cell centres at x = 105, 115, 125 and y = 225 (row 1), 215, 205.
class GifResample : public ::testing::Test
{
protected:
    void SetUp() override
    {
        raster_.Allocate(mh_, 3, 3);
        // The 55 in the middle keeps the field from being a plane. With 50 the average of two
        // diagonal neighbours would equal that of all four, and wrong weights could go unnoticed.
        const double values[3][3] = {{10, 20, 30}, {40, 55, 60}, {70, 80, 90}};
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c) raster_[r][c] = values[r - 1][c - 1];
        target_.Allocate(mh_, 1, 1);
    }
    // One model cell of size 1 whose lower-left corner is (x, y).
    double Sample(double x, double y, double** mask = nullptr)
    {
        GifReader reader("unused.gif");
        reader.ResampleToGrid(raster_.get(), 3, 3, 100, 200, 10, 1, 1, x, y, 1, target_.get(), mask);
        return target_[1][1];
    }
    memory_handling mh_;
    OwnedMatrix raster_, target_;
};

TEST_F(GifResample, BilinearBetweenCentresAndEdgesContinue)
{
    struct Case
    {
        const char* name;
        double x, y, expected;
    };
    // In the quarter steps x = 107.5 lies 0.25 of the way from column 1 to 2, and y = 212.5 lies
    // 0.75 of the way from row 3 up to row 2. Hence 70 has the weight 0.75 · 0.25, and the sum is
    // 50.9375. Outside the outermost centres the coordinate is held at the edge.
    const Case cases[] = {
        {"on the centre of the middle cell", 115, 215, 55},
        {"on the centre of the top-left cell", 105, 225, 10},
        {"half way between two columns", 110, 215, (40 + 55) / 2.0},
        {"half way between two rows", 115, 210, (80 + 55) / 2.0},
        {"middle of four centres", 120, 220, (55 + 60 + 20 + 30) / 4.0},
        {"quarter steps", 107.5, 212.5,
         0.75 * 0.25 * 70 + 0.25 * 0.25 * 80 + 0.75 * 0.75 * 40 + 0.25 * 0.75 * 55},
        {"west of the image: edge column", 50, 215, 40},
        {"far south-east of the image: corner", 1e4, -1e4, 90},
        {"north of the image: top row", 125, 400, 30},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(Sample(c.x, c.y), c.expected, 1e-8);
    }
}

TEST_F(GifResample, NoDataNeighbourAndMask)
{
    raster_[2][2] = -9999;
    EXPECT_EQ(Sample(110, 210), -9999.0);  // between the four lower-left centres
    EXPECT_EQ(Sample(125, 225), 30);       // the top-right centre does not touch it
    OwnedMatrix mask(mh_, 1, 1);
    mask[1][1] = -9999;
    // With a valid value back in the middle, only the mask can cause the no data that follows. A
    // mask value other than no data, here 3, lets the sample through.
    raster_[2][2] = 50;
    EXPECT_EQ(Sample(115, 215, mask.get()), -9999.0);
    mask[1][1] = 3;
    EXPECT_EQ(Sample(115, 215, mask.get()), 50);
}

TEST(GifMapping, TwoBranchExponentialLaw)
{
    const double f1 = 8.916787e-5, x1 = 0.0767528404, f2 = 6.0e-6, x2 = 0.098;
    const int threshold = 127;
    struct Case
    {
        double in, out;
    };
    // The threshold belongs to the first branch and 250 to the second; anything above 250 has no
    // data. Zero stays 0 although the first branch would give f1, and the negative inputs come
    // back unchanged. Fractions occur because values are interpolated before they are mapped.
    const Case cases[] = {
        {0, 0},
        {1, f1 * std::exp(x1 * 1)},
        {127, f1 * std::exp(x1 * 127)},
        {127.5, f2 * std::exp(x2 * 127.5)},
        {250, f2 * std::exp(x2 * 250)},
        {250.5, -9999},
        {251, -9999},
        {-9999, -9999},
        {-10000, -10000},
    };
    memory_handling mh;
    OwnedMatrix grid(mh, 1, static_cast<long>(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) grid[1][i + 1] = cases[i].in;
    GifReader("unused.gif")
        .MapByteValues(grid.get(), 1, static_cast<int>(std::size(cases)), f1, x1, f2, x2, threshold);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_DOUBLE_EQ(grid[1][i + 1], cases[i].out) << "input " << cases[i].in;
}

// ---- through the model object --------------------------------------------------

class GifModelObject : public ::testing::Test
{
protected:
    void SetUp() override
    {
        log_ = std::make_unique<DiagnosticsLog>(dir_.File("diag.xml"), 4, screen_);
        obj_ = std::make_unique<torvi_test::SetupAccess<modelobject>>(
            log_.get(), torvi_test::FilesSetup(dir_.File("control.txt"), true, false, dir_.Path() + "/",
                                               dir_.Path() + "/"));
        // A 2 × 3 model grid of 10 m cells, lower-left corner (1000, 2000).
        obj_->EditSetup(
            [](CommonSetup& s)
            {
                s.nrows = 2;
                s.ncols = 3;
                s.xllcorner = 1000;
                s.yllcorner = 2000;
                s.cellsize = 10;
                s.nodata = -9999;
            });
        // one exponential branch: a class value v becomes e^(0.1 v)
        obj_->gifF1 = 1;
        obj_->gifX1 = 0.1;
        // 250 is also the highest class that is mapped, so the second branch, whose factor is 0,
        // is not reached until a test lowers the threshold.
        obj_->gifThreshold = 250;
        obj_->gifF2 = 0;
        obj_->gifX2 = 0;
    }
    // The model object holds a pointer to the log, so it goes first.
    void TearDown() override { obj_.reset(); }

    ScratchDir dir_;
    std::ostringstream screen_;
    std::unique_ptr<DiagnosticsLog> log_;
    std::unique_ptr<torvi_test::SetupAccess<modelobject>> obj_;
};

// Image of 10 m pixels placed so that every model cell corner lies on a pixel
// centre: corner (1000, 2000) is the centre of the bottom-left pixel.
Bytes AlignedImage()
{
    // 4 × 3 pixels, row 1 at the top
    const Bytes pixels = {1, 2,  3,   4,  //
                          5, 6,  7,   8,  //
                          9, 10, 255, 12};
    return SimpleGif(4, 3, pixels);
}

TEST_F(GifModelObject, ImageResampledAndMapped)
{
    const std::string path = WriteFile(dir_, "radar.gif", AlignedImage());
    // With its corner at (995, 1995) the image has its bottom-left pixel centre at (1000, 2000),
    // so each sample falls on one centre and the class values arrive without mixing.
    obj_->SetImageGeoreference(nullptr, 995, 1995, 10);
    obj_->gifF1 = 2;
    obj_->gifX1 = 0.1;
    obj_->gifThreshold = 5;
    obj_->gifF2 = 3;
    obj_->gifX2 = 0.01;
    memory_handling mh;
    OwnedMatrix grid(mh, 2, 3);
    ReadGifIntoGrid(*obj_, path, grid.get());
    // model row 2 (south) corners sit on image row 3, row 1 on image row 2;
    // classes up to 5 take the first branch, above it the second
    EXPECT_DOUBLE_EQ(grid[1][1], 2 * std::exp(0.1 * 5));
    EXPECT_DOUBLE_EQ(grid[1][2], 3 * std::exp(0.01 * 6));
    // The pixel with 7 lies directly above the no-data pixel and still keeps its value, while its
    // neighbour to the east spoils cell (2,2) even at weight 0. The two directions differ when a
    // sample falls exactly on a centre.
    EXPECT_DOUBLE_EQ(grid[1][3], 3 * std::exp(0.01 * 7));
    EXPECT_DOUBLE_EQ(grid[2][1], 3 * std::exp(0.01 * 9));
    EXPECT_EQ(grid[2][2], -9999.0);  // its eastern neighbour is the no-data pixel
    EXPECT_EQ(grid[2][3], -9999.0);  // the no-data pixel itself
}

TEST_F(GifModelObject, ReadGridReadsGifWithMaskAndMapping)
{
    const std::string path = WriteFile(dir_, "radar.gif", AlignedImage());
    OwnedMatrix mask(*obj_, 2, 3);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) mask[r][c] = 1;
    // The four pixels around this cell's corner are 7, 8, 3 and 4, all valid, so its no data can
    // come from the mask alone.
    mask[1][3] = -9999;
    // Half a pixel further west and south: every sample lies between four centres.
    obj_->SetImageGeoreference(mask.get(), 990, 1990, 10);
    double** grid = nullptr;
    // The bare file name is enough because SetUp passes the scratch directory as path. ReadGrid
    // allocates the grid for the null pointer, and the test has to free it.
    obj_->ReadGrid("radar.gif", &grid, 0, true, false, 0, false, true);
    ASSERT_NE(grid, nullptr);
    // corner (1000, 2000) lies between the centres of pixels (3,1) (3,2) (2,1) (2,2)
    EXPECT_NEAR(grid[2][1], std::exp(0.1 * (9 + 10 + 5 + 6) / 4.0), 1e-12);
    EXPECT_EQ(grid[2][2], -9999.0);  // touches the no-data pixel
    EXPECT_EQ(grid[2][3], -9999.0);
    EXPECT_NEAR(grid[1][1], std::exp(0.1 * (5 + 6 + 1 + 2) / 4.0), 1e-12);
    EXPECT_NEAR(grid[1][2], std::exp(0.1 * (6 + 7 + 2 + 3) / 4.0), 1e-12);
    EXPECT_EQ(grid[1][3], -9999.0);  // masked
    obj_->FreeMatrix(grid, 1, 2, 1, 3);
}

TEST_F(GifModelObject, FormatErrorsBecomeCode22WithMessage)
{
    struct Case
    {
        const char* name;
        Bytes block;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"graphic control",
         {0x21, 0xF9, 0x04, 0, 0, 0, 0, 0x07},
         "Graphics COntrol extension found, but block end not found as 0x00 after 4 bytes\n"},
        {"extension label", {0x21, 0x02, 0x00}, "invalid extension type ID \"0x2\" found"},
    };
    obj_->SetImageGeoreference(nullptr, 995, 1995, 10);
    memory_handling mh;
    OwnedMatrix grid(mh, 2, 3);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GifBuilder g;
        g.Header(4, 3).Raw(c.block);
        g.Image(0, 0, 4, 3, Bytes(12, 1)).Trailer();
        const std::string path = WriteFile(dir_, "bad.gif", g.b);
        // Clears the output of the previous case, since the whole text is compared below.
        screen_.str("");
        try
        {
            ReadGifIntoGrid(*obj_, path, grid.get());
            ADD_FAILURE() << "no error";
        }
        catch (const ModelError& e)
        {
            EXPECT_EQ(e.code, 22);
        }
        EXPECT_EQ(screen_.str(), "error reading GIF " + path + " (" + c.text + ")\n");
    }
}

TEST_F(GifModelObject, TruncatedFileThroughReadGridIsCode22)
{
    Bytes b = AlignedImage();
    // The cut takes the trailer, the empty block and seven of the 16 code bytes. The length byte
    // still promises 16, so the file ends inside a sub-block.
    b.resize(b.size() - 9);
    WriteFile(dir_, "cut.gif", b);
    obj_->SetImageGeoreference(nullptr, 995, 1995, 10);
    double** grid = nullptr;
    try
    {
        obj_->ReadGrid("cut.gif", &grid, 0, true, false, 0, false, true);
        ADD_FAILURE() << "no error";
    }
    catch (const ModelError& e)
    {
        EXPECT_EQ(e.code, 22);
    }
    EXPECT_NE(screen_.str().find("error reading GIF "), std::string::npos) << screen_.str();
    EXPECT_NE(screen_.str().find("unexpected end of file"), std::string::npos) << screen_.str();
}

}  // namespace
