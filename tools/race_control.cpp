// The two controls of tools/race_check.sh, built on the model's own team
// loops (kernel/cellloop.h) as the surface routing's closing account uses
// them: accounts per row written by the rows of a team loop, summed on one
// thread, then emptied for the next round on one thread.
//
//   race_control barrier   the sum on one thread with the barrier after it
//                          (OnOneThread) before the next one empties the
//                          accounts: race-free, but only the OpenMP runtime's
//                          race-detection support library tells the checker
//                          about the barriers; without it, and with threads
//                          that spin at the barriers (OMP_WAIT_POLICY=active;
//                          sleeping threads meet through mutexes the checker
//                          sees), the rows' writes and the sum's reads on
//                          another thread are reported.
//   race_control nowait    the sum on one thread while the others go on at
//                          once (OnOneThreadNoWait) to the next one, which
//                          empties the accounts (std::vector::assign): the
//                          race the closing account once had. The summing
//                          thread is held back until the accounts are emptied
//                          (a relaxed flag, which orders nothing for the
//                          checker), so that the two always fall on different
//                          threads and overlap.
//
// Prints the threads that wrote rows and the sum. Exit status 3 when fewer
// than two threads of the team wrote rows (nothing would then be shown), 2
// on a wrong argument.
#include <omp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "kernel/cellloop.h"

namespace
{
struct RowAccount
{
    double deficit = 0.0;
    double heldBack = 0.0;
};
}  // namespace

int main(int argc, char** argv)
{
    const bool nowait = argc == 2 && std::strcmp(argv[1], "nowait") == 0;
    if (argc != 2 || (!nowait && std::strcmp(argv[1], "barrier") != 0))
    {
        std::fprintf(stderr, "usage: race_control barrier|nowait\n");
        return 2;
    }
    const int rows = 64;
    CellDomain domain;
    domain.firstRow = 1;
    domain.lastRow = rows;
    domain.ncols = 8;
    CellLoop loop(domain);
    std::vector<RowAccount> accounts(rows + 2);
    std::vector<int> writer(rows + 2, -1);
    std::atomic<bool> emptied{false};
    double deficit = 0.0, heldBack = 0.0;
    int teamSize = 1;
    RunInTeam(loop,
              [&]
              {
                  loop.OnOneThread([&] { teamSize = omp_get_num_threads(); });
                  // the rows of every thread of the team (each row a little
                  // work, so that no thread takes all rows before the others
                  // start)
                  loop.ForEachRowInTeam(
                      [&](int r, ColumnSpan span)
                      {
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                          RowAccount& a = accounts[static_cast<std::size_t>(r)];
                          for (int c = span.first; c <= span.last; ++c)
                          {
                              a.deficit += 0.001 * c;
                              a.heldBack += 0.002 * r;
                          }
                          writer[static_cast<std::size_t>(r)] = omp_get_thread_num();
                      });
                  const auto sum = [&]
                  {
                      for (const RowAccount& a : accounts)
                      {
                          deficit += a.deficit;
                          heldBack += a.heldBack;
                      }
                  };
                  if (nowait)
                  {
                      loop.OnOneThreadNoWait(
                          [&]
                          {
                              // held back until another thread has emptied
                              // the accounts (a team of one has none)
                              while (teamSize > 1 && !emptied.load(std::memory_order_relaxed))
                                  std::this_thread::yield();
                              sum();
                          });
                  }
                  else
                  {
                      loop.OnOneThread(sum);
                  }
                  loop.OnOneThread(
                      [&]
                      {
                          accounts.assign(accounts.size(), RowAccount());
                          emptied.store(true, std::memory_order_relaxed);
                      });
              });
    std::set<int> writers;
    for (int r = 1; r <= rows; ++r) writers.insert(writer[static_cast<std::size_t>(r)]);
    std::printf("rows written by %zu of %d threads; sum %g %g\n", writers.size(), teamSize, deficit,
                heldBack);
    return writers.size() >= 2 ? 0 : 3;
}
