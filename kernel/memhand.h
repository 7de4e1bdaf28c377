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

class DiagnosticsLog;

class memory_handling
{
public:
    static constexpr long long kMaxBlockBytes = 2147480000LL;

    explicit memory_handling(DiagnosticsLog* log = nullptr) : log(log) {}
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

// Owner of a matrix made by memory_handling::matrix: frees it with the same
// bounds when it goes out of scope.
class OwnedMatrix
{
public:
    OwnedMatrix() = default;
    OwnedMatrix(memory_handling& mh, long rows, long cols) { Allocate(mh, rows, cols); }
    ~OwnedMatrix() { Reset(); }
    OwnedMatrix(const OwnedMatrix&) = delete;
    OwnedMatrix& operator=(const OwnedMatrix&) = delete;
    OwnedMatrix(OwnedMatrix&& o) noexcept { *this = std::move(o); }
    OwnedMatrix& operator=(OwnedMatrix&& o) noexcept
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
    void Allocate(memory_handling& mh, long rows, long cols)
    {
        Reset();
        mh_ = &mh;
        rows_ = rows;
        cols_ = cols;
        data_ = mh.matrix(1, rows, 1, cols, 0);
    }
    void Reset()
    {
        if (data_ && mh_)
            mh_->FreeMatrix(data_, 1, rows_, 1, cols_);
        data_ = nullptr;
    }
    double** get() const { return data_; }
    double* operator[](long r) const { return data_[r]; }
    explicit operator bool() const { return data_ != nullptr; }
    long rows() const { return rows_; }
    long cols() const { return cols_; }

private:
    memory_handling* mh_ = nullptr;
    double** data_ = nullptr;
    long rows_ = 0, cols_ = 0;
};
