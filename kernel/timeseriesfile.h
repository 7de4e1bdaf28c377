// TimeSeriesFile: block-wise reader of a dated table (observed discharge,
// inflows, abstractions of discharge routing).
//
// File layout: header lines (every line up to the first line that begins with
// a digit), then rows of year, month, day, hour and a fixed number of values,
// separated by white space. The number of values is fixed by the first data
// row. Reading stops before a row when fewer than 10 bytes remain, so trailing
// blanks and line feeds are ignored. Missing values are ordinary numbers
// (-9999) and are passed on unchanged; years are returned as written.
//
// Only as many rows as the byte budget allows are held in memory at once; the
// next block is read when the current row moves past the end of the block. The
// file is opened only while a block is read, so many readers can exist side by
// side without holding open files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

class TimeSeriesFile : public std::ifstream
{
public:
    // Values of Status().
    enum
    {
        kUnopened = 0,    // not yet opened
        kMoreBlocks = 1,  // open; the file holds rows beyond the current block
        kLastBlock = 2,   // the current block holds the file's last rows
        kCannotOpen = 3,  // the file cannot be opened
        kPastEnd = 4,     // a move past the last row was asked for
        kReadError = 5,   // a read or format error (or no data row at all)
    };

    // Value returned by GetValue for a column that does not exist.
    static constexpr double kMissing = -9999.0;

    TimeSeriesFile() = default;
    // Opens at once (see Open). May throw ModelError{201} or {202}.
    TimeSeriesFile(const std::string& fileName, std::size_t budget);
    // Same, with an open-mode argument that is ignored (the file is always read).
    TimeSeriesFile(const std::string& fileName, int mode, std::size_t budget);
    ~TimeSeriesFile() override;

    TimeSeriesFile(const TimeSeriesFile&) = delete;
    TimeSeriesFile& operator=(const TimeSeriesFile&) = delete;

    // Scans the file, sizes the block from the byte budget (rows per block =
    // budget / (8 × columns + 16), at least 1) and reads the first block.
    // Returns the number of header lines; 3 (status 3) when the file cannot be
    // opened, 5 (status 5) when no data row follows the header; does nothing
    // and returns 0 unless the status is 0. The status tells these apart.
    // Throws ModelError{202} when the byte offset of the first data row cannot
    // be taken and ModelError{201} when its line cannot be copied for counting
    // (the file ends within its date or right after it). A date word of the
    // row that is no whole number within int is a read error (status 5,
    // ErrorPlace names the row and the word).
    int Open(const std::string& fileName, std::size_t budget);
    int Open(const std::string& fileName, int mode, std::size_t budget);

    // Moves to the next row, reading the next block when needed; past the last
    // row the status becomes 4 and the current row stays. Does nothing while
    // the status is 0, 3 or 5.
    void NextRow();
    // Sets the current row if -1 <= row <= block size, else nothing changes.
    void SetRow(std::int64_t row);
    // Adds the offset to the current row under the same bounds.
    void MoveRow(std::int64_t offset);
    // Reads the next block if the status is 1.
    void Reload();

    // Date of the current row, as written in the file. Outside the block the
    // four fields are set to -9999.
    void GetDate(int& year, int& month, int& day, int& hour) const;
    // Value of the 0-based value column of the current row; -9999 for a column
    // that does not exist (or a current row outside the block).
    double GetValue(int column) const;

    // Releases the block.
    void Clear();

    int Status() const { return status_; }
    int Columns() const { return columns_; }
    std::int64_t CurrentRow() const { return currentRow_; }
    std::int64_t BlockSize() const { return blockSize_; }
    const std::string& FileName() const { return fileName_; }
    // Where a read error (status 5) arose, for the owner's message, the row
    // counted as the user counts the file's lines (header lines included):
    // "row 7 (the day 1.5 is the real number 1.5, not an integer)", "row 9
    // (value 2 of the row is no number: x)", "row 12 (the file ends before
    // its hour)"; without a row read in error "row <current row> or before".
    std::string ErrorPlace() const;

private:
    // Reads the next block from the first unread row on; returns the number
    // of rows read (status 5 and the failing row as current row on a read
    // error).
    std::int64_t Refill();
    // Refill for a block after the first; a block without any row means the
    // previous one was the last (status 4, previous block kept).
    void ReadNextBlock();
    bool RowInBlock() const { return currentRow_ >= 0 && currentRow_ < blockSize_; }
    // Keeps ErrorPlace for a row that could not be read: the row starts at
    // rowStart, the failing word at wordOffset (-1: the file ended first).
    void NoteFailure(std::int64_t rowStart, std::int64_t wordOffset, const std::string& why);

    std::string fileName_;
    std::size_t budget_ = 0;
    int status_ = kUnopened;
    int columns_ = 0;
    std::int64_t rowsPerBlock_ = 0;  // capacity of the block
    std::int64_t blockSize_ = 0;     // rows in the current block
    std::int64_t currentRow_ = -1;
    std::int64_t fileLength_ = 0;
    std::int64_t nextOffset_ = 0;      // byte offset of the first row not yet read
    std::vector<std::int64_t> dates_;  // 4 per row: year, month, day, hour
    std::vector<double> values_;       // columns_ per row
    std::string errorPlace_;           // of the last read error (ErrorPlace)
};
