/*
 * Hands out zeroed tables of doubles whose rows are cut from a few shrinking blocks, and gives
 * them back. One routine derives the block split from the row bounds and the row width, and
 * allocation and release both run it. The split is stored nowhere, so a matrix must be freed with
 * the numbers it was made with. Three-level arrays skip the split and keep each block's start in
 * entry 0. A failure is logged when there is a log and then leaves as a ModelError.
 */
#include "kernel/memoryhandling.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "kernel/errors.h"

void memory_handling::Fatal(int code, const char* text)
{
    if (log) LogMessage(*log, text);
    throw ModelError{code};
}

double memory_handling::HalvingCount(double x)
{
    if (!(x > 1.0)) return 0.0;  // at most 1 already (or not a number)
    // frexp leaves the exponent unspecified for an infinite value, so infinity is returned before
    // the split.
    if (std::isinf(x)) return x;
    // x = m * 2^e with m in [0.5, 1): halving e - 1 times leaves m * 2 in (1, 2)
    // unless m is exactly 0.5 (a power of two), which e - 1 halvings bring to 1.
    int e = 0;
    const double m = std::frexp(x, &e);
    // 5 is 0.625 * 2^3 and gives 3 (2.5, 1.25, 0.625); 8 is 0.5 * 2^4 and also gives 3 (4, 2, 1).
    return static_cast<double>(m == 0.5 ? e - 1 : e);
}

template <class Fn>
void memory_handling::ForEachBlock(long first, long last, long lastColumn, Fn fn)
{
    const long long R = (static_cast<long long>(lastColumn) + 1) * 8;
    if (R + 24 > kMaxBlockBytes) Fatal(1, "FATAL: too long matrix rows");
    if (last < first) return;
    // The first size counts one row more than there is. With R = 800 and rows 1 to 1000, T is
    // 800800, which lies below 2^20, so the first block takes (2^19 - 24) / 800 = 655 rows. The
    // next takes 327, and the 18 rows left (14400 bytes, under a tenth of T) go into one last
    // block.
    const long long T = (static_cast<long long>(last) - first + 2) * R;
    const long long tenth = static_cast<long long>(T * 0.1);
    long current = first;
    long long S = T;
    while (current <= last)
    {
        // 2^p >= S + 24 > 2^(p-1); S stays below 2^62 for any allocatable matrix
        const int p = std::min(62, static_cast<int>(std::ceil(HalvingCount(static_cast<double>(S + 24)))));
        const long long pow_p = 1LL << p;
        const long long pow_half = p > 0 ? (1LL << (p - 1)) : 0;
        // The remaining rows go into a single block when they are a small tail, or when the halved
        // size could not hold even one row.
        if ((S <= tenth && pow_p < kMaxBlockBytes) || R + 24 > pow_half)
        {
            fn(current, last - current + 1);
            return;
        }
        long long blockSize = std::min(pow_half - 24, kMaxBlockBytes);
        long rows = static_cast<long>(std::max<long long>(1, blockSize / R));
        rows = std::min<long>(rows, last - current + 1);
        fn(current, rows);
        current += rows;
        S = (static_cast<long long>(last) - current + 1) * R;
        if (S <= 0) return;
    }
}

double** memory_handling::matrix(long first, long last, long /*firstColumn*/, long lastColumn, long reserve)
{
    // A row of no cells (a broken size read from a file) would leave every
    // write into it outside the block.
    if (lastColumn < 1)
        Fatal(1, ("FATAL: memory allocation error in matrix(): " + std::to_string(lastColumn) + " columns")
                     .c_str());
    const long long R = (static_cast<long long>(lastColumn) + 1) * 8;
    if (R + 24 > kMaxBlockBytes) Fatal(1, "FATAL: too long matrix rows");
    // The table is indexed by the row number itself, so entries below first, or above last when
    // reserve is larger, stay null.
    const long entries = std::max(reserve, last) + 1;
    auto** table =
        static_cast<double**>(std::calloc(static_cast<std::size_t>(std::max(entries, 1L)), sizeof(double*)));
    if (!table) Fatal(1, "FATAL: memory allocation error 1 in matrix()");
    const std::size_t rowDoubles = static_cast<std::size_t>(lastColumn) + 1;
    ForEachBlock(first, last, lastColumn,
                 [&](long row, long count)
                 {
                     auto* block = static_cast<double*>(
                         std::calloc(static_cast<std::size_t>(count) * rowDoubles, sizeof(double)));
                     if (!block) Fatal(1, "FATAL: memory allocation error 2 in matrix()");
                     for (long r = 0; r < count; ++r)
                         table[row + r] = block + static_cast<std::size_t>(r) * rowDoubles;
                 });
    return table;
}

void memory_handling::FreeMatrix(double** m, long first, long last, long /*firstColumn*/, long lastColumn)
{
    if (!m) return;
    // The block starts are found again by repeating the split, so m[row] at those rows must still
    // hold the pointer that matrix() put there.
    ForEachBlock(first, last, lastColumn, [&](long row, long) { std::free(m[row]); });
    std::free(m);
}

double*** memory_handling::matrix3d(long first1, long last1, long first2, long last2, long last3,
                                    long reserve)
{
    if (last2 < 1 || last3 < 0)
        Fatal(1, ("FATAL: memory allocation error in 3_d_matrix(): " + std::to_string(last2) + " columns, " +
                  std::to_string(last3) + " levels")
                     .c_str());
    const long entries = std::max(reserve, last1) + 1;
    auto*** top = static_cast<double***>(
        std::calloc(static_cast<std::size_t>(std::max(entries, 1L)), sizeof(double**)));
    if (!top) Fatal(1, "FATAL: memory allocation error (1) in 3_d_matrix()");
    const std::size_t inner = static_cast<std::size_t>(last3) + 1;
    for (long i = first1; i <= last1; ++i)
    {
        auto** ptrs =
            static_cast<double**>(std::calloc(static_cast<std::size_t>(last2) + 1, sizeof(double*)));
        if (!ptrs) Fatal(1, "FATAL: memory allocation error (2) in 3_d_matrix()");
        auto* block =
            static_cast<double*>(std::calloc((static_cast<std::size_t>(last2) + 1) * inner, sizeof(double)));
        if (!block) Fatal(1, "FATAL: memory allocation error (3) in 3_d_matrix()");
        // Entry 0 keeps the block start even when first2 is above 0, because Free3DMatrix frees
        // through it. Row j starts at j * inner: with last3 = 3, row 2 starts at element 8.
        ptrs[0] = block;
        for (long j = first2; j <= last2; ++j) ptrs[j] = block + static_cast<std::size_t>(j) * inner;
        top[i] = ptrs;
    }
    return top;
}

void memory_handling::Free3DMatrix(double*** a, long first1, long last1)
{
    if (!a) return;
    for (long i = first1; i <= last1; ++i)
    {
        if (a[i])
        {
            std::free(a[i][0]);
            std::free(a[i]);
        }
    }
    std::free(a);
}

void* memory_handling::AllocateOrFail(std::size_t bytes, int code)
{
    // calloc may return null for zero bytes, which would look like a failure, so at least one byte
    // is asked for.
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p) ReportAllocationError(code);
    return p;
}

void memory_handling::ReportAllocationError(int code)
{
    if (log) LogMessage(*log, "FATAL: memory allocation error in ", moduleName, " (", code, ")");
    // The caller's code appears only in the message; the exception carries 81.
    throw ModelError{81};
}
