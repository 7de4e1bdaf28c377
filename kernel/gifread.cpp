/*
 * Turns a GIF file into physical values on the model grid. ReadGifIntoGrid drives the steps in a
 * fixed order: ReadHeader yields the size, a raster of that size is allocated, Decode fills it
 * with colour indices, ResampleToGrid interpolates them onto the grid and MapByteValues converts
 * the result in place. The file is opened once for the header and again for the pixels, with the
 * first size kept for comparison. Format errors travel as GifFormatError up to ReadGifIntoGrid,
 * which ends them as code 22.
 */
#include "kernel/gifread.h"

#include <cmath>
#include <cstdio>

#include "kernel/modelobj.h"

namespace
{
constexpr double kNoData = -9999.0;
constexpr int kMaxCodes = 4096;  // LZW codes are at most 12 bits wide
constexpr int kMaxCodeSize = 12;

std::string HexByte(unsigned value)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%X", value & 0xFFu);
    return buf;
}

std::string InvalidBlockText(unsigned value)
{
    return "invalid extension type ID \"0x" + HexByte(value) + "\" found";
}

// Raster index of a sampled position, clamped into 1..n (NaN and values far
// outside the image end up at the nearest edge).
int ClampIndex(double v, int n)
{
    // The negated test also catches NaN, which v < 1.0 would let through. Both limits come before
    // the cast because converting an out-of-range double to int is undefined.
    if (!(v >= 1.0)) return 1;
    if (v > static_cast<double>(n)) return n;
    return static_cast<int>(v);
}
}  // namespace

GifReader::GifReader(const std::string& fileName) : fileName_(fileName) {}

GifReader::~GifReader() { Close(); }

void GifReader::Open()
{
    Close();
    in_.clear();
    in_.open(fileName_, std::ios::binary);
    offset_ = 0;
    if (!in_.is_open()) throw GifFormatError("cannot open the file");
}

void GifReader::Close()
{
    if (in_.is_open()) in_.close();
}

std::uint8_t GifReader::ReadByte()
{
    // get() returns an int, so a data byte 0xFF stays distinct from end of file.
    const int c = in_.get();
    if (c == std::char_traits<char>::eof() || !in_)
        throw GifFormatError("unexpected end of file after " + std::to_string(offset_) + " bytes");
    ++offset_;
    return static_cast<std::uint8_t>(c);
}

std::uint16_t GifReader::ReadWord()
{
    // Two statements fix the order of the reads, which a single expression would leave
    // unspecified. The low byte comes first: 0x40 then 0x01 gives 0x0140 = 320.
    const unsigned lo = ReadByte();
    const unsigned hi = ReadByte();
    return static_cast<std::uint16_t>(lo | (hi << 8));
}

void GifReader::Skip(std::size_t count)
{
    if (count == 0) return;
    // Reaching the end of the file does not make ignore() fail, so gcount() is what reveals a
    // short skip.
    in_.ignore(static_cast<std::streamsize>(count));
    const auto got = in_.gcount();
    offset_ += got;
    if (static_cast<std::size_t>(got) != count || !in_)
        throw GifFormatError("unexpected end of file after " + std::to_string(offset_) + " bytes");
}

// Data sub-blocks (a length byte 1..255 and that many bytes) up to the first
// block of length 0.
void GifReader::SkipSubBlocks()
{
    for (;;)
    {
        const std::uint8_t n = ReadByte();
        if (n == 0) return;
        Skip(n);
    }
}

void GifReader::ReadScreenDescriptor(int& width, int& height, bool& globalTable, int& tableBits)
{
    width = ReadWord();
    height = ReadWord();
    const std::uint8_t packed = ReadByte();
    ReadByte();  // background colour index
    ReadByte();  // pixel aspect ratio
    globalTable = (packed & 0x80) != 0;
    // The low three bits hold n for a table of 2^(n+1) colours. With packed 0xF7 the table flag is
    // set and tableBits is 8, so Decode skips 3 << 8 = 768 bytes.
    tableBits = (packed & 0x07) + 1;
}

void GifReader::ReadHeader(int& width, int& height)
{
    Open();
    Skip(6);  // "GIF87a" / "GIF89a"; the format was recognised by the caller
    bool globalTable = false;
    int tableBits = 0;
    ReadScreenDescriptor(width, height, globalTable, tableBits);
    Close();
    if (width < 1 || height < 1)
        throw GifFormatError("empty logical screen of " + std::to_string(width) + " x " +
                             std::to_string(height) + " pixels");
    if (static_cast<long long>(width) * height > kMaxPixels)
        throw GifFormatError("logical screen of " + std::to_string(width) + " x " + std::to_string(height) +
                             " pixels is too large");
    width_ = width;
    height_ = height;
    haveHeader_ = true;
}

void GifReader::Decode(double** raster)
{
    if (!haveHeader_)
    {
        int w = 0, h = 0;
        ReadHeader(w, h);
    }
    Open();
    Skip(6);
    int width = 0, height = 0, tableBits = 0;
    bool globalTable = false;
    ReadScreenDescriptor(width, height, globalTable, tableBits);
    // The raster was sized from the first pass, so a file replaced since then is refused before
    // any pixel is written.
    if (width != width_ || height != height_)
        throw GifFormatError("logical screen size changed while reading");
    if (globalTable) Skip(3u << tableBits);  // colours play no part, only the indices

    // Pixels that no image covers carry no data.
    for (int r = 1; r <= height_; ++r)
        for (int c = 1; c <= width_; ++c) raster[r][c] = kNoData;

    // Only the trailer ends this loop normally; a file that stops without one ends in the
    // exception from ReadByte. Images are drawn in file order, so where two overlap the later one
    // wins, even with its no-data pixels.
    for (;;)
    {
        const std::uint8_t introducer = ReadByte();
        if (introducer == 0x3B)  // trailer
            break;
        if (introducer == 0x21)
        {
            const std::uint8_t label = ReadByte();
            switch (label)
            {
                case 0xF9:  // graphic control: fixed block, then its terminator
                {
                    const std::uint8_t n = ReadByte();
                    Skip(n);
                    if (ReadByte() != 0x00)
                        throw GifFormatError(
                            "Graphics COntrol extension found, but block end not found as 0x00 after " +
                            std::to_string(static_cast<unsigned>(n)) + " bytes\n");
                    break;
                }
                case 0x01:  // plain text: header block, then text sub-blocks
                {
                    const std::uint8_t n = ReadByte();
                    Skip(n);
                    SkipSubBlocks();
                    break;
                }
                case 0xFE:  // comment
                case 0xFF:  // application
                    SkipSubBlocks();
                    break;
                default:
                    throw GifFormatError(InvalidBlockText(label));
            }
        }
        else if (introducer == 0x2C)
        {
            DecodeImage(raster);
        }
        else
        {
            throw GifFormatError(InvalidBlockText(introducer));
        }
    }
    Close();
}

void GifReader::DecodeImage(double** raster)
{
    const int left = ReadWord();
    const int top = ReadWord();
    const int imageWidth = ReadWord();
    const int imageHeight = ReadWord();
    const std::uint8_t packed = ReadByte();
    if (packed & 0x80) Skip(3u << ((packed & 0x07) + 1));  // local colour table, not needed
    // Each term is at most 65535, so the int sums cannot overflow.
    if (left + imageWidth > width_ || top + imageHeight > height_)
        throw GifFormatError("image of " + std::to_string(imageWidth) + " x " + std::to_string(imageHeight) +
                             " pixels at " + std::to_string(left) + "/" + std::to_string(top) +
                             " exceeds the logical screen of " + std::to_string(width_) + " x " +
                             std::to_string(height_) + " pixels");
    const int minCodeSize = ReadByte();
    if (minCodeSize < 2 || minCodeSize > 8)
        throw GifFormatError("invalid LZW minimum code size " + std::to_string(minCodeSize));

    // The sub-blocks are joined first because a code may straddle two of them. Reading up to the
    // zero-length block also leaves the stream at the next introducer, even if DecodeLzw stops
    // early.
    std::vector<std::uint8_t> data;
    for (;;)
    {
        const std::uint8_t n = ReadByte();
        if (n == 0) break;
        const std::size_t start = data.size();
        data.resize(start + n);
        in_.read(reinterpret_cast<char*>(data.data() + start), n);
        const auto got = in_.gcount();
        offset_ += got;
        if (got != n || !in_)
            throw GifFormatError("unexpected end of file after " + std::to_string(offset_) + " bytes");
    }
    DecodeLzw(data, minCodeSize, raster, left, top, imageWidth, imageHeight);
}

// LZW decoding as the GIF standard defines it. The code table holds for each
// code its prefix code (-1 for the single-index codes), its last index, its
// first index and its length; a code's indices are written by following the
// prefix chain from the last pixel of the string back to the first, so no
// decoded string is stored.
void GifReader::DecodeLzw(const std::vector<std::uint8_t>& data, int minCodeSize, double** raster, int left,
                          int top, int imageWidth, int imageHeight)
{
    // With a minimum code size of 8 the single-index codes are 0..255, clear is 256, end is 257
    // and the first free code is 258, read with 9 bits.
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;
    std::vector<int> prefix(kMaxCodes, -1);
    std::vector<std::uint8_t> suffix(kMaxCodes, 0);
    std::vector<std::uint8_t> first(kMaxCodes, 0);
    std::vector<int> length(kMaxCodes, 0);
    for (int i = 0; i < clearCode; ++i)
    {
        suffix[i] = first[i] = static_cast<std::uint8_t>(i);
        length[i] = 1;
    }

    const long long total = static_cast<long long>(imageWidth) * imageHeight;
    long long pixel = 0;

    // Pixel p of the image lies at its position inside the logical screen;
    // the image descriptor was checked to lie inside it.
    auto put = [&](long long p, std::uint8_t index)
    {
        // The last string may run past the image; its surplus pixels are dropped here.
        if (p >= total) return;
        // In an image 10 pixels wide at left 5, top 2, pixel 23 goes to row 2 + 2 + 1 = 5 and
        // column 5 + 3 + 1 = 9.
        const long long row = top + p / imageWidth + 1;
        const long long col = left + p % imageWidth + 1;
        if (row < 1 || row > height_ || col < 1 || col > width_) return;
        raster[row][col] = index == 255 ? kNoData : static_cast<double>(index);
    };
    auto emit = [&](int code)
    {
        const int n = length[code];
        if (n < 1 || n > kMaxCodes) throw GifFormatError("corrupt LZW code table");
        int c = code;
        for (int k = n - 1; k >= 0; --k)
        {
            if (c < 0 || c >= kMaxCodes) throw GifFormatError("corrupt LZW code table");
            put(pixel + k, suffix[c]);
            c = prefix[c];
        }
        pixel += n;
    };

    const std::size_t totalBits = data.size() * 8;
    std::size_t bitPos = 0;
    int codeSize = minCodeSize + 1;
    int nextCode = endCode + 1;
    // -1 means that no string precedes the next code, as at the start and after a clear code. Data
    // without a leading clear code is therefore accepted too.
    int previous = -1;

    while (pixel < total)
    {
        if (bitPos + static_cast<std::size_t>(codeSize) > totalBits)
            break;  // data ended without end-of-information: the rest stays no data
        int code = 0;
        // Bits are taken lowest first, and a code may cross byte boundaries. With 3-bit codes the
        // byte 0x44 (01000100) gives 4, then 0, and its top two bits begin the third code.
        for (int b = 0; b < codeSize; ++b, ++bitPos)
            if ((data[bitPos >> 3] >> (bitPos & 7)) & 1) code |= 1 << b;

        if (code == clearCode)
        {
            // Old entries stay in the table, but resetting nextCode puts them out of reach: a code
            // at or above it is either built anew or refused.
            codeSize = minCodeSize + 1;
            nextCode = endCode + 1;
            previous = -1;
            continue;
        }
        if (code == endCode) break;
        if (previous < 0)
        {
            // Clear and end codes were handled above, so a code that passes this test is a plain
            // colour index. It adds no table entry because there is no preceding string to extend.
            if (code > endCode)
                throw GifFormatError("LZW code " + std::to_string(code) +
                                     " found where a colour index was expected");
            emit(code);
            previous = code;
            continue;
        }
        if (code < nextCode)
        {
            emit(code);
            // Once 4096 codes exist the table is frozen, and decoding goes on with the known ones
            // until a clear code arrives.
            if (nextCode < kMaxCodes)
            {
                prefix[nextCode] = previous;
                suffix[nextCode] = first[code];
                first[nextCode] = first[previous];
                length[nextCode] = length[previous] + 1;
                ++nextCode;
            }
        }
        else if (code == nextCode && nextCode < kMaxCodes)
        {
            // the string of the previous code followed by its own first index
            prefix[nextCode] = previous;
            // The code refers to the entry being defined right now, so the entry must be filled
            // before emit. With minimum code size 2, the codes 4, 1, 6 lead here: 6 is the next
            // free code, becomes the string 1 1, and three pixels of index 1 result.
            suffix[nextCode] = first[previous];
            first[nextCode] = first[previous];
            length[nextCode] = length[previous] + 1;
            ++nextCode;
            emit(code);
        }
        else
        {
            throw GifFormatError("LZW code " + std::to_string(code) + " beyond the next free code " +
                                 std::to_string(nextCode));
        }
        previous = code;
        // The width grows as soon as the next free code no longer fits: with 3-bit codes, when
        // nextCode reaches 8. It stays at 12 bits even when nextCode reaches 4096.
        if (nextCode == (1 << codeSize) && codeSize < kMaxCodeSize) ++codeSize;
    }
}

void GifReader::ResampleToGrid(double** raster, int width, int height, double x0, double y0, double s,
                               int rows, int cols, double xll, double yll, double cs, double** target,
                               double** mask)
{
    for (int r = rows; r >= 1; --r)
    {
        for (int c = 1; c <= cols; ++c)
        {
            if (mask && mask[r][c] <= kNoData)
            {
                target[r][c] = mask[r][c];
                continue;
            }
            // lower-left corner of the model cell
            const double x = xll + (c - 1) * cs;
            const double y = yll + (rows - r) * cs;
            // raster column whose centre lies at or left of x, raster row
            // whose centre lies at or below y (row 1 is the top row)
            const double jd = 1.0 + std::floor((x - (x0 + s / 2)) / s);
            // Rows count from the top while y grows upwards, hence the subtraction. For height 10,
            // y0 = 0, s = 2 and y = 6, floor(2.5) = 2 gives row 8, whose centre is at y = 5, so e
            // becomes 0.5.
            const double id = height - std::floor((y - (y0 + s / 2)) / s);
            const int j = ClampIndex(jd, width);
            const int j2 = ClampIndex(jd + 1.0, width);
            const int i = ClampIndex(id, height);
            // Beyond the image edge both indices of a pair clamp to the same pixel. The weights
            // add up to 1, so that pixel's value comes out whatever the distance.
            const int iu = ClampIndex(id - 1.0, height);
            const double l1 = raster[i][j];
            const double u1 = raster[iu][j];
            const double l2 = raster[i][j2];
            const double u2 = raster[iu][j2];
            // One missing neighbour is enough, even one with weight 0, because -9999 must not be
            // blended into a class value.
            if (l1 <= kNoData || u1 <= kNoData || l2 <= kNoData || u2 <= kNoData)
            {
                target[r][c] = kNoData;
                continue;
            }
            const double d = (x - (x0 + (j - 0.5) * s)) / s;
            const double yc = y0 + (height - i + 0.5) * s;
            const double e = (y - yc) / s;
            target[r][c] = (1 - d) * (1 - e) * l1 + d * (1 - e) * l2 + (1 - d) * e * u1 + d * e * u2;
        }
    }
}

void GifReader::MapByteValues(double** grid, int rows, int cols, double f1, double x1, double f2, double x2,
                              int threshold)
{
    for (int r = 1; r <= rows; ++r)
    {
        for (int c = 1; c <= cols; ++c)
        {
            const double v = grid[r][c];
            if (v <= kNoData) continue;
            // Zero needs its own branch, since f1 * exp(0) would give f1. Only an exact 0 takes
            // it; an interpolated 0.25 goes through the exponential law.
            if (v == 0.0)
                grid[r][c] = 0.0;
            else if (v <= threshold)
                grid[r][c] = f1 * std::exp(x1 * v);
            else if (v <= 250.0)
                grid[r][c] = f2 * std::exp(x2 * v);
            else
                grid[r][c] = kNoData;
        }
    }
}

void ReadGifIntoGrid(modelobject& obj, const std::string& path, double** grid)
{
    try
    {
        // Written so that NaN is refused too; ResampleToGrid divides by this size. Thrown inside
        // the try block, it is reported like an error in the file.
        if (!(obj.gifCellSize > 0.0))
            throw GifFormatError("image cell size " + std::to_string(obj.gifCellSize) + " is not positive");
        GifReader reader(path);
        int width = 0, height = 0;
        reader.ReadHeader(width, height);
        OwnedMatrix raster(obj, height, width);
        reader.Decode(raster.get());
        reader.ResampleToGrid(raster.get(), width, height, obj.gifX0, obj.gifY0, obj.gifCellSize,
                              obj.Setup().nrows, obj.Setup().ncols, obj.Setup().xllcorner,
                              obj.Setup().yllcorner, obj.Setup().cellsize, grid, obj.gifMask);
        reader.MapByteValues(grid, obj.Setup().nrows, obj.Setup().ncols, obj.gifF1, obj.gifX1, obj.gifF2,
                             obj.gifX2, obj.gifThreshold);
    }
    catch (const GifFormatError& e)
    {
        // Without a log no message can be written and the bare code is thrown below. Other
        // exception types pass through unchanged.
        if (obj.log) ThrowFatal(*obj.log, 22, "error reading GIF ", path, " (", e.what(), ")");
        throw ModelError{22};
    }
}
