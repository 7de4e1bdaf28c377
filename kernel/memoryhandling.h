// memory_handling: root of the model classes. Allocates the 1-based grids of
// doubles in which all cell data lives.
//
// A matrix is a table of row pointers (rows first..last, columns 0..lastColumn);
// consecutive rows lie back to back in a few large blocks, so a cell loop over
// a row walks contiguous memory. Three-level arrays (stacks of grids) hold one
// contiguous block per first-level index, the innermost index running fastest.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

class DiagnosticsLog;

class memory_handling
{
public:
    static constexpr long long kMaxBlockBytes = 2147480000LL;

    explicit memory_handling(DiagnosticsLog* logSink = nullptr) : log(logSink) {}
    virtual ~memory_handling() = default;

    // Three-level array a[i][j][k], i in first1..last1, j in first2..last2,
    // k in 0..last3; zeroed. The first-level table has max(reserve, last1) + 1
    // entries.
    virtual double*** matrix3d(long first1, long last1, long first2, long last2, long last3, long reserve);
    virtual void Free3DMatrix(double*** a, long first1, long last1);

    // Matrix m[r][c], r in first..last, c in 0..lastColumn; zeroed. The first
    // column argument is ignored: rows always start at column 0.
    virtual double** matrix(long first, long last, long firstColumn, long lastColumn, long reserve);
    virtual void FreeMatrix(double** m, long first, long last, long firstColumn, long lastColumn);

    virtual void* AllocateOrFail(std::size_t bytes, int code);
    [[noreturn]] virtual void ReportAllocationError(int code);
    // Number of halvings of x until it is at most 1.
    virtual double HalvingCount(double x);

    int initialised = 0;
    DiagnosticsLog* log = nullptr;  // borrowed, owned by the entry point
    std::string moduleName;

protected:
    [[noreturn]] void Fatal(int code, const char* text);
    // Visits the blocks of a matrix in allocation order: fn(firstRow, rowCount).
    template <class Fn>
    void ForEachBlock(long first, long last, long lastColumn, Fn fn);
};

// Owner of a grid (double**, made by memory_handling::matrix with rows
// 1 .. rows) or a stack of grids (double***, made by matrix3d with levels
// 0 .. levels): frees it with the same bounds when it goes out of scope,
// unless release() handed it on. One type for both, so that every grid or
// stack a function makes and may lose on an error path has an owner:
//     OwnedMatrix grid(mh, nrows, ncols);
//     OwnedStack stack(mh, nrows, ncols, levels);
template <class Block>
class OwnedBlock
{
    static_assert(std::is_same_v<Block, double**> || std::is_same_v<Block, double***>,
                  "a grid (double**) or a stack (double***)");
    static constexpr bool kStack = std::is_same_v<Block, double***>;

public:
    OwnedBlock() = default;
    OwnedBlock(memory_handling& mh, long rows, long cols, long levels = 0)
    {
        Allocate(mh, rows, cols, levels);
    }
    ~OwnedBlock() { Reset(); }
    OwnedBlock(const OwnedBlock&) = delete;
    OwnedBlock& operator=(const OwnedBlock&) = delete;
    OwnedBlock(OwnedBlock&& o) noexcept { *this = std::move(o); }
    OwnedBlock& operator=(OwnedBlock&& o) noexcept
    {
        if (this != &o)
        {
            Reset();
            mh_ = o.mh_;
            data_ = o.data_;
            rows_ = o.rows_;
            cols_ = o.cols_;
            o.data_ = nullptr;
        }
        return *this;
    }
    // `levels` counts for a stack only (levels 0 .. levels).
    void Allocate(memory_handling& mh, long rows, long cols, long levels = 0)
    {
        Reset();
        mh_ = &mh;
        rows_ = rows;
        cols_ = cols;
        if constexpr (kStack)
            data_ = mh.matrix3d(1, rows, 1, cols, levels, 0);
        else
            data_ = mh.matrix(1, rows, 1, cols, 0);
        (void)levels;
    }
    void Reset()
    {
        if (data_ && mh_)
        {
            if constexpr (kStack)
                mh_->Free3DMatrix(data_, 1, rows_);
            else
                mh_->FreeMatrix(data_, 1, rows_, 1, cols_);
        }
        data_ = nullptr;
    }
    // Hands the block on; the owner forgets it.
    Block release()
    {
        Block d = data_;
        data_ = nullptr;
        return d;
    }
    Block get() const { return data_; }
    auto operator[](long r) const { return data_[r]; }
    explicit operator bool() const { return data_ != nullptr; }
    long rows() const { return rows_; }
    long cols() const { return cols_; }

private:
    memory_handling* mh_ = nullptr;
    Block data_ = nullptr;
    long rows_ = 0, cols_ = 0;
};
using OwnedMatrix = OwnedBlock<double**>;
using OwnedStack = OwnedBlock<double***>;
