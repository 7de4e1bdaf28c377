// Block-wise reader of dated tables (see timeseriesfile.h).
#include "kernel/timeseriesfile.h"

#include <algorithm>
#include <climits>
#include <sstream>

#include "kernel/errors.h"
#include "kernel/textreaders.h"
#include "kernel/valuerange.h"

namespace
{

// Fewer bytes than this before the end of the file hold no further row; they
// are trailing blanks and line feeds.
constexpr std::int64_t kMinimumRowBytes = 10;

constexpr std::ios_base::openmode kReadMode = std::ios_base::in | std::ios_base::binary;

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// The rest of the current line into `rest` (without its line feed), up to
// textscan::kMaxLineLength characters; false when the stream has ended
// before any character. A longer line is refused (textscan::RefuseLongLine).
bool ReadRestOfLine(std::istream& in, std::string& rest, const std::string& fileName, bool keep)
{
    rest.clear();
    std::size_t length = 0;
    bool any = false;
    for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get())
    {
        any = true;
        if (c == '\n') return true;
        if (++length > textscan::kMaxLineLength) textscan::RefuseLongLine(in, fileName);
        if (keep) rest.push_back(static_cast<char>(c));
    }
    return any;
}

const char* const kDateFields[4] = {"year", "month", "day", "hour"};

// Where a row could not be read: the byte offset of the word that failed
// (-1: the file ended within the row) and why. The offsets are taken only
// with `noteOffsets` (each costs the stream a seek): a row that fails is read
// a second time with them, for its message.
struct RowFailure
{
    bool noteOffsets = false;
    std::int64_t rowStart = -1;  // of the row's first word (-1: none)
    std::int64_t offset = -1;
    std::string why;
};

// Passes over the blanks before the next word; false at the end of the
// stream. With `note` the word's offset goes into `offset`, else 0 marks that
// a word follows.
bool NextWordAt(std::istream& in, std::int64_t& offset, bool note)
{
    in >> std::ws;
    if (!in.good()) return false;
    if (!note)
    {
        offset = 0;
        return true;
    }
    const std::streampos at = in.tellg();
    if (at == std::streampos(-1)) return false;
    offset = static_cast<std::int64_t>(at);
    return true;
}

// The four date fields of a row (year, month, day, hour), each read as every
// integer the model reads: a whole number within int, the date the owner
// takes ("2001", "24.0"); a field with a fraction, running on into letters or
// beyond int ("24.5", "1x", "1e10") is a read error, never its leading digits
// with the rest taken as the row's first value, nor a date the owner would
// hold cut short.
bool ReadDate(std::istream& in, std::int64_t* date, RowFailure& failure)
{
    std::string word;
    for (int k = 0; k < 4; ++k)
    {
        failure.offset = -1;
        if (!NextWordAt(in, failure.offset, failure.noteOffsets) || !(in >> word))
        {
            failure.offset = -1;
            failure.why = "the file ends before its " + std::string(kDateFields[k]);
            in.setstate(std::ios_base::failbit);
            return false;
        }
        const textscan::IntegerScan s = textscan::WholeWordInteger(word, INT_MIN, INT_MAX);
        if (s.result != textscan::IntegerWord::Read)
        {
            failure.why = "the " + std::string(kDateFields[k]) + " " +
                          textscan::IntegerRefusal(word, s, ValueRange{INT_MIN, INT_MAX}.Text());
            in.setstate(std::ios_base::failbit);
            return false;
        }
        date[k] = s.value;
    }
    return true;
}

// The values of a row; on failure the offset and the word of the value.
bool ReadValues(std::istream& in, double* values, int columns, RowFailure& failure)
{
    for (int c = 0; c < columns; ++c)
    {
        failure.offset = -1;
        if (NextWordAt(in, failure.offset, failure.noteOffsets) && in >> values[c]) continue;
        failure.why = "value " + std::to_string(c + 1) + " of the row is no number";
        if (failure.offset < 0) failure.why = "the file ends before value " + std::to_string(c + 1);
        return false;
    }
    return true;
}

// A data row: its date and its values.
bool ReadRow(std::istream& in, std::int64_t* date, double* values, int columns, RowFailure& failure)
{
    if (!NextWordAt(in, failure.rowStart, failure.noteOffsets))
    {
        failure.rowStart = -1;
        failure.why = "the file ends in blanks where a row would begin";
        return false;
    }
    return ReadDate(in, date, failure) && ReadValues(in, values, columns, failure);
}
}  // namespace

TimeSeriesFile::TimeSeriesFile(const std::string& fileName, std::size_t budget) { Open(fileName, budget); }

TimeSeriesFile::TimeSeriesFile(const std::string& fileName, int mode, std::size_t budget)
{
    Open(fileName, mode, budget);
}

TimeSeriesFile::~TimeSeriesFile()
{
    Clear();
    if (is_open()) close();
}

int TimeSeriesFile::Open(const std::string& fileName, int /*mode*/, std::size_t budget)
{
    return Open(fileName, budget);
}

int TimeSeriesFile::Open(const std::string& fileName, std::size_t budget)
{
    if (status_ != kUnopened) return 0;

    fileName_ = fileName;
    budget_ = budget;
    clear();
    std::ifstream::open(fileName_, kReadMode);
    if (!is_open())
    {
        status_ = kCannotOpen;
        return kCannotOpen;
    }

    // Header: every line up to the first one that begins with a digit.
    int headerLines = 0;
    while (!IsDigit(peek()))
    {
        std::string skipped;
        if (!ReadRestOfLine(*this, skipped, fileName_, false) || eof() || fail())
        {
            // The file ended before any data row.
            close();
            status_ = kReadError;
            return kReadError;
        }
        ++headerLines;
    }

    // First data row: its offset is where the first block starts; the number
    // of values that can be read from the rest of its line fixes the columns.
    const std::streampos firstRow = tellg();
    if (firstRow == std::streampos(-1))
    {
        close();
        status_ = kReadError;
        throw ModelError{202};
    }
    nextOffset_ = static_cast<std::int64_t>(firstRow);

    std::int64_t firstDate[4] = {0, 0, 0, 0};
    std::string rest;
    RowFailure bad;
    bad.noteOffsets = true;
    if (!ReadDate(*this, firstDate, bad) && bad.offset >= 0)
    {
        // a date word that is no date: a read error the owner reports
        NoteFailure(nextOffset_, bad.offset, bad.why);
        close();
        status_ = kReadError;
        currentRow_ = -1;
        return kReadError;
    }
    if (fail() || !ReadRestOfLine(*this, rest, fileName_, true))
    {
        close();
        status_ = kReadError;
        throw ModelError{201};
    }
    std::istringstream line(rest);
    columns_ = 0;
    for (double value; line >> value;) ++columns_;

    clear();
    seekg(0, std::ios_base::end);
    const std::streampos fileEnd = tellg();
    fileLength_ = fileEnd == std::streampos(-1) ? 0 : static_cast<std::int64_t>(fileEnd);
    close();

    // As many rows as the budget holds: four 4-byte date fields and 8 bytes a
    // value per row. A budget too small for one row still reads row by row.
    const std::size_t rowBytes = 8 * static_cast<std::size_t>(columns_) + 16;
    rowsPerBlock_ = std::max<std::int64_t>(1, static_cast<std::int64_t>(budget_ / rowBytes));
    dates_.assign(static_cast<std::size_t>(rowsPerBlock_) * 4, 0);
    values_.assign(static_cast<std::size_t>(rowsPerBlock_) * static_cast<std::size_t>(columns_), 0.0);
    blockSize_ = rowsPerBlock_;
    currentRow_ = -1;

    status_ = kMoreBlocks;
    const std::int64_t rows = Refill();
    if (rows == 0 && status_ != kReadError) status_ = kReadError;  // the data row is too short to hold a row
    return headerLines;
}

void TimeSeriesFile::NoteFailure(std::int64_t rowStart, std::int64_t wordOffset, const std::string& why)
{
    // the row as the user counts it: the line of the word (or of the row's
    // start where the file ends within it), header lines included
    const std::int64_t at = wordOffset >= 0 ? wordOffset : rowStart;
    std::int64_t line = 1;
    clear();
    seekg(0);
    for (std::int64_t i = 0; at >= 0 && i < at; ++i)
    {
        const int c = get();
        if (c == std::char_traits<char>::eof()) break;
        if (c == '\n') ++line;
    }
    std::string word;
    clear();
    if (wordOffset >= 0)
    {
        // (its first 100 characters: enough to know it by)
        seekg(wordOffset);
        for (int c = get(); c != std::char_traits<char>::eof() && !textscan::IsBlank(static_cast<char>(c)) &&
                            word.size() < 100;
             c = get())
            word.push_back(static_cast<char>(c));
    }
    errorPlace_ = "row " + std::to_string(line) + " (" + why;
    // (a value's word is named after the reason; a date word's reason names it)
    if (wordOffset >= 0 && why.find(word) == std::string::npos) errorPlace_ += ": " + word;
    errorPlace_ += ")";
}

std::string TimeSeriesFile::ErrorPlace() const
{
    if (!errorPlace_.empty()) return errorPlace_;
    return "row " + std::to_string(currentRow_) + " or before";
}

std::int64_t TimeSeriesFile::Refill()
{
    clear();
    std::ifstream::open(fileName_, kReadMode);
    if (!is_open())
    {
        // The file vanished or became unreadable since it was opened.
        status_ = kReadError;
        currentRow_ = 0;
        blockSize_ = 0;
        return 0;
    }
    seekg(nextOffset_);

    std::int64_t rows = 0;
    bool endReached = false;
    while (true)
    {
        // A full block whose end is also the file's end is the last block.
        const std::streampos at = tellg();
        if (at == std::streampos(-1) || fileLength_ - static_cast<std::int64_t>(at) < kMinimumRowBytes)
        {
            endReached = true;
            break;
        }
        if (rows >= rowsPerBlock_) break;

        std::int64_t* date = &dates_[static_cast<std::size_t>(rows) * 4];
        double* values = values_.data() + static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns_);
        RowFailure bad;
        if (!ReadRow(*this, date, values, columns_, bad))
        {
            // the row once more, noting where its words stand, for the message
            clear();
            seekg(at);
            RowFailure placed;
            placed.noteOffsets = true;
            ReadRow(*this, date, values, columns_, placed);
            NoteFailure(placed.rowStart >= 0 ? placed.rowStart : fileLength_, placed.offset, placed.why);
            // Only the rows before the failing one count as read.
            status_ = kReadError;
            blockSize_ = rows;
            currentRow_ = rows;
            close();
            return rows;
        }
        ++rows;
    }

    status_ = endReached ? kLastBlock : kMoreBlocks;
    const std::streampos pos = tellg();
    nextOffset_ = pos == std::streampos(-1) ? fileLength_ : static_cast<std::int64_t>(pos);
    close();
    if (rows > 0)
    {
        blockSize_ = rows;
        currentRow_ = 0;
    }
    return rows;
}

void TimeSeriesFile::ReadNextBlock()
{
    if (Refill() == 0 && status_ != kReadError)
        status_ = kPastEnd;  // no row beyond the previous block, which stays current
}

void TimeSeriesFile::NextRow()
{
    if (status_ == kUnopened || status_ == kCannotOpen || status_ == kReadError) return;
    if (currentRow_ < blockSize_ - 1)
    {
        ++currentRow_;
        return;
    }
    if (status_ == kMoreBlocks)
        ReadNextBlock();
    else
        status_ = kPastEnd;
}

void TimeSeriesFile::SetRow(std::int64_t row)
{
    if (row >= -1 && row <= blockSize_) currentRow_ = row;
}

void TimeSeriesFile::MoveRow(std::int64_t offset) { SetRow(currentRow_ + offset); }

void TimeSeriesFile::Reload()
{
    if (status_ == kMoreBlocks) ReadNextBlock();
}

void TimeSeriesFile::GetDate(int& year, int& month, int& day, int& hour) const
{
    if (!RowInBlock())
    {
        year = month = day = hour = static_cast<int>(kMissing);
        return;
    }
    const std::int64_t* date = &dates_[static_cast<std::size_t>(currentRow_) * 4];
    year = static_cast<int>(date[0]);
    month = static_cast<int>(date[1]);
    day = static_cast<int>(date[2]);
    hour = static_cast<int>(date[3]);
}

double TimeSeriesFile::GetValue(int column) const
{
    if (column < 0 || column >= columns_ || !RowInBlock()) return kMissing;
    return values_[static_cast<std::size_t>(currentRow_) * static_cast<std::size_t>(columns_) +
                   static_cast<std::size_t>(column)];
}

void TimeSeriesFile::Clear()
{
    std::vector<std::int64_t>().swap(dates_);
    std::vector<double>().swap(values_);
    rowsPerBlock_ = 0;
    blockSize_ = 0;
    currentRow_ = -1;
}
