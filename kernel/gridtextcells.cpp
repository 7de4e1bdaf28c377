// The cell values of a text grid read in parallel: the fast path of the
// grid reader for plain numbers in a regular file.
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel/gridfileparts.h"

using namespace gridfile;

namespace
{
// The cell values of a text grid are read in sections of at least 1 MiB (some
// 130 000 cells), up to four per thread so that a thread slowed down by other
// work on the machine holds up the others less; text of one section is read
// by the calling thread alone.
constexpr std::int64_t kMinSectionBytes = std::int64_t{1} << 20;
constexpr int kSectionsPerThread = 4;

// Reads up to `want` bytes at `offset`; gives the number read (0 at the end of
// the file), or -1 when the read fails.
std::int64_t ReadAt(int fd, char* to, std::size_t want, std::int64_t offset)
{
    std::size_t got = 0;
    while (got < want)
    {
        const ssize_t n =
            pread(fd, to + got, want - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(got);
}

// Calls onWord(first, last) for each white-space separated word that begins in
// bytes [begin, end) of the file, reading it through `buf` a piece at a time
// (a word that begins before `begin` belongs to the section before). Gives
// false when a read fails or onWord gives false.
template <class OnWord>
bool ForEachWordOfSection(int fd, std::int64_t dataStart, std::int64_t begin, std::int64_t end,
                          std::vector<char>& buf, OnWord&& onWord)
{
    bool inForeignWord = false;  // the section begins inside the word before it
    if (begin > dataStart)
    {
        char before;
        if (ReadAt(fd, &before, 1, begin - 1) != 1) return false;
        inForeignWord = !IsBlank(before);
    }
    std::int64_t at = begin;  // file offset of the next byte to read
    std::size_t kept = 0;     // bytes of an unfinished word at the front of buf
    while (true)
    {
        if (kept == buf.size()) buf.resize(buf.size() * 2);  // one word fills the buffer
        std::size_t want = buf.size() - kept;
        if (at >= end) want = std::min<std::size_t>(want, 4096);  // only the end of the last word is missing
        const std::int64_t got = ReadAt(fd, buf.data() + kept, want, at);
        if (got < 0) return false;
        at += got;
        const bool last = static_cast<std::size_t>(got) < want;
        const char* p = buf.data();
        const char* e = buf.data() + kept + got;
        if (inForeignWord)
        {
            while (p < e && !IsBlank(*p)) ++p;
            inForeignWord = p == e;
        }
        kept = 0;
        while (true)
        {
            while (p < e && IsBlank(*p)) ++p;
            if (p == e || at - (e - p) >= end) break;  // no more words that begin in the section
            const char* q = p;
            while (q < e && !IsBlank(*q)) ++q;
            if (q == e && !last)
            {
                kept = static_cast<std::size_t>(e - p);  // read on until the word is whole
                std::memmove(buf.data(), p, kept);
                break;
            }
            if (!onWord(p, q)) return false;
            p = q;
        }
        if (last || (kept == 0 && at >= end)) return true;
    }
}
}  // namespace

namespace gridfile
{
std::int64_t ReadPlainTextCells(std::FILE* f, std::int64_t dataStart, double** grid, int ncols,
                                std::int64_t total)
{
    const int fd = fileno(f);
    struct stat st;
    if (dataStart < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < dataStart) return -1;
    const std::int64_t bytes = static_cast<std::int64_t>(st.st_size) - dataStart;
    const int threads = omp_get_max_threads();
    const std::int64_t sections = std::clamp<std::int64_t>(
        bytes / kMinSectionBytes, 1, threads > 1 ? std::int64_t{kSectionsPerThread} * threads : 1);
    auto sectionStart = [&](std::int64_t k)
    { return dataStart + bytes / sections * k + std::min(k, bytes % sections); };
    // first[k]: index of the first number of section k; words[k]: its numbers
    std::vector<std::int64_t> first(static_cast<std::size_t>(sections) + 1, 0);
    std::vector<std::int64_t> words(static_cast<std::size_t>(sections), 0);
    std::vector<char> ok(static_cast<std::size_t>(sections), 1);
#pragma omp parallel if (sections > 1)
    {
        std::vector<char> buf(static_cast<std::size_t>(kMinSectionBytes));
        // The numbers of each section but the last are counted first.
#pragma omp for schedule(dynamic, 1)
        for (std::int64_t k = 0; k < sections - 1; ++k)
        {
            std::int64_t n = 0;
            ok[static_cast<std::size_t>(k)] =
                ForEachWordOfSection(fd, dataStart, sectionStart(k), sectionStart(k + 1), buf,
                                     [&](const char*, const char*)
                                     {
                                         ++n;
                                         return true;
                                     });
            words[static_cast<std::size_t>(k)] = n;
        }
#pragma omp single
        for (std::int64_t k = 0; k < sections; ++k)
            first[static_cast<std::size_t>(k) + 1] =
                first[static_cast<std::size_t>(k)] + words[static_cast<std::size_t>(k)];
#pragma omp for schedule(dynamic, 1)
        for (std::int64_t k = 0; k < sections; ++k)
        {
            const std::size_t ks = static_cast<std::size_t>(k);
            std::int64_t i = first[ks];
            // a failed count, or cells that are all filled already (the numbers of
            // the last section are counted in this pass: they tell a file that
            // holds more values than its header declares)
            if (!ok[ks] || (i >= total && k < sections - 1)) continue;
            int row = static_cast<int>(i / ncols) + 1;
            int col = static_cast<int>(i % ncols) + 1;
            std::int64_t n = 0;
            ok[ks] = ForEachWordOfSection(fd, dataStart, sectionStart(k), sectionStart(k + 1), buf,
                                          [&](const char* p, const char* q)
                                          {
                                              ++n;
                                              if (i >= total)
                                                  return true;  // numbers beyond the grid are only counted
                                              double v;
                                              auto res = std::from_chars(p, q, v);
                                              if (res.ec != std::errc() || res.ptr != q) return false;
                                              grid[row][col] = v;
                                              if (++col > ncols)
                                              {
                                                  col = 1;
                                                  ++row;
                                              }
                                              ++i;
                                              return true;
                                          });
            words[ks] = n;
        }
    }
    for (char good : ok)
        if (!good) return -1;
    const std::int64_t found =
        first[static_cast<std::size_t>(sections) - 1] + words[static_cast<std::size_t>(sections) - 1];
    return found >= total ? found : -1;
}
}  // namespace gridfile
