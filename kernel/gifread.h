// Reading GIF images as model input grids.
//
// Some meteorological inputs come as GIF images (radar composites and the
// like) instead of station values. Only the colour index of each pixel
// matters: index 255 means no data, every other index is a class value that
// is resampled bilinearly onto the model grid and then converted to a
// physical value by a two-branch exponential law.
//
// The file is untrusted input: every read is checked, every pixel write is
// bounded to the raster, and the LZW decoder rejects codes it cannot know.
// Format errors are thrown as GifFormatError carrying the text.
#pragma once

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

class modelobject;

// A format error of a GIF file; what() is the text that goes into the
// "error reading GIF" message.
class GifFormatError : public std::runtime_error
{
public:
    explicit GifFormatError(const std::string& text) : std::runtime_error(text) {}
};

class GifReader
{
public:
    // Largest logical screen (width × height) the reader accepts; a larger
    // one is reported as a format error instead of exhausting memory.
    static constexpr long long kMaxPixels = 50000000LL;

    // No file access.
    explicit GifReader(const std::string& fileName);
    ~GifReader();
    GifReader(const GifReader&) = delete;
    GifReader& operator=(const GifReader&) = delete;

    // Reads signature and logical screen descriptor: width is the number of
    // raster columns, height the number of rows. Closes the file again.
    void ReadHeader(int& width, int& height);

    // Reads the whole file and writes every pixel into `raster` (rows
    // 1..height, columns 1..width as given by ReadHeader, row 1 at the top).
    // Index 255 becomes -9999, every other index its number. Raster cells
    // that no image covers stay -9999. Throws GifFormatError.
    void Decode(double** raster);

    // Bilinear resampling of the raster (georeferenced by its lower-left
    // corner x0/y0 and cell size s) onto the model grid; the sampled point of
    // a model cell is its lower-left corner. Cells whose mask value is -9999
    // or less take the mask value; cells next to a no-data pixel get -9999.
    void ResampleToGrid(double** raster, int width, int height, double x0, double y0, double s, int rows,
                        int cols, double xll, double yll, double cs, double** target, double** mask);

    // Converts class values to physical values in place: 0 stays 0,
    // v <= threshold gives f1*exp(x1*v), threshold < v <= 250 gives
    // f2*exp(x2*v), v > 250 gives -9999; cells of -9999 or less stay.
    void MapByteValues(double** grid, int rows, int cols, double f1, double x1, double f2, double x2,
                       int threshold);

private:
    // Checked reads: a short read throws "unexpected end of file".
    std::uint8_t ReadByte();
    std::uint16_t ReadWord();
    void Skip(std::size_t count);
    void SkipSubBlocks();
    void Open();
    void Close();
    void ReadScreenDescriptor(int& width, int& height, bool& globalTable, int& tableBits);
    void DecodeImage(double** raster);
    void DecodeLzw(const std::vector<std::uint8_t>& data, int minCodeSize, double** raster, int left, int top,
                   int imageWidth, int imageHeight);

    std::string fileName_;
    std::ifstream in_;
    long long offset_ = 0;  // bytes read since the start of the file
    int width_ = 0;         // logical screen, from ReadHeader
    int height_ = 0;
    bool haveHeader_ = false;
};

// Decodes the GIF image at `path` (directory already prepended) and maps it
// onto `grid` (rows 1..obj.nrows, columns 1..obj.ncols) using the object's
// image georeference and mapping parameters. A format error writes
// "FATAL: error reading GIF <path> (<text>)" and throws code 22.
void ReadGifIntoGrid(modelobject& obj, const std::string& path, double** grid);
