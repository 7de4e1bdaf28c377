// Surface routing, level scheme: the water budget of every cell from the
// flow through its own four faces over a sub-time step, with the settled
// levels of the sweeps. A cell that would send more than it holds (sweeps
// stopped before they settled) has its outflows cut to its water; the cut
// stays on the surface and is booked as held-back outflow.
#include <algorithm>
#include <cstddef>

#include "kernel/cellloop.h"
#include "kernel/lateralloop.h"
#include "lateral/surfflux.h"
#include "lateral/surfhead.h"
#include "lateral/surfrout.h"
#include "lateral/surfstep.h"

namespace
{
// The four faces of a cell in the order north, east, south, west.
constexpr int kFaceRowOf[4] = {-1, 0, 1, 0};
constexpr int kFaceColOf[4] = {0, 1, 0, -1};
}  // namespace

surfaceroutingclass::CellBudget surfaceroutingclass::FaceBudget(const surfflow::HeadGrids& g, int r, int c,
                                                                double dt, const double* limit) const
{
    // the flow through the cell's four faces over dt, in mm of the cell:
    // what it holds at the start and receives (each inflow times the share
    // its source can send), and what it would send
    const std::size_t stride = static_cast<std::size_t>(Setup().ncols) + 2;
    const std::size_t at = static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c);
    // into the cell through its north, east, south and west faces
    const double rates[4] = {levelFaceS_[at - stride], -levelFaceE_[at], -levelFaceS_[at],
                             levelFaceE_[at - 1]};
    const double toMm = dt * 1000.0 / (g.Dx(r, c) * g.Dy(r, c));
    double in = 0.0, out = 0.0;
    for (int f = 0; f < 4; ++f)
    {
        const double q = rates[f];
        if (q > 0.0)
        {
            const double share = limit ? limit[static_cast<std::size_t>(r + kFaceRowOf[f]) * stride +
                                               static_cast<std::size_t>(c + kFaceColOf[f])]
                                       : 1.0;
            in += share * q;
        }
        else if (q < 0.0)
            out -= q;
    }
    CellBudget b;
    b.start = levelStart_[at];
    b.held = b.start + in * toMm;
    b.sent = out * toMm;
    return b;
}

double surfaceroutingclass::SendableShare(const CellBudget& b, bool river)
{
    // a river cell holds no water of its own to send; a land cell sends at
    // most what it holds
    if (!(b.sent > 0.0)) return 1.0;
    if (river) return 0.0;
    return surfflow::OutflowFactor(std::max(b.held, 0.0), b.sent);
}

void surfaceroutingclass::FaceBudgetPass(CellLoop& loop, double dt)
{
    // every cell's water changed by the flow through its faces with all
    // inflows, kept unless a cell sends more than it holds (the apply pass
    // then finds the shares and the water anew)
    const surfflow::HeadGrids g = HeadView();
    const std::size_t stride = static_cast<std::size_t>(Setup().ncols) + 2;
    loop.ForEachRowInTeam(
        [&](int r, ColumnSpan span)
        {
            unsigned char limited = 0;
            RowAccount& account = rowAccount_[static_cast<std::size_t>(r)];
            for (int c = span.first; c <= span.last; ++c)
            {
                if (!IsValidCell(r, c)) continue;
                const std::size_t at = static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c);
                levelStart_[at] = st_.surfaceStorage[r][c];
                const CellBudget b = FaceBudget(g, r, c, dt, nullptr);
                const double share = SendableShare(b, IsRiverCell(r, c));
                if (share < 1.0) limited = 1;
                CommitLevelBudget(r, c, b, share, true, account);
            }
            rowFlag_[static_cast<std::size_t>(r)] = limited;
        });
}

void surfaceroutingclass::CommitLevelBudget(int r, int c, const CellBudget& b, double share, bool settled,
                                            RowAccount& account)
{
    double S = 0.0;
    if (IsRiverCell(r, c))
    {
        // what stood on it and what flowed in
        st_.directflow[r][c] += b.held;
        if (share < 1.0) account.heldBack += b.sent;
    }
    else
    {
        st_.directflow[r][c] = 0.0;
        S = b.held - share * b.sent;
        if (share < 1.0)
        {
            account.heldBack += (1.0 - share) * b.sent;
            // all it holds leaves, as its neighbours receive it (what is
            // left is the division's rounding)
            if (settled) S = 0.0;
        }
        if (S < 0.0)
        {
            // more sent than held where the shares did not settle
            account.deficit -= S;
            S = 0.0;
        }
    }
    st_.surfaceStorage[r][c] = S;
    st_.head.data[r][c] = st_.headOld.data[r][c] = elevationGrid[r][c] + S / 1000.0;
}

bool surfaceroutingclass::AnyRowFlagged() const
{
    for (unsigned char f : rowFlag_)
        if (f) return true;
    return false;
}

void surfaceroutingclass::LimitOutflows(CellLoop& loop, double dt)
{
    // Each cell's share of its outflow from what it holds and receives, the
    // inflows counted with the shares of their sources, repeated until no
    // share changes (the shares only fall). Rarely needed: only where the
    // sweeps stopped before the levels settled.
    const surfflow::HeadGrids g = HeadView();
    const std::size_t stride = static_cast<std::size_t>(Setup().ncols) + 2;
    constexpr int kMostRounds = 100;
    // the shares with all inflows, as the face budget pass found them
    loop.ForEachRowInTeam(
        [&](int r, ColumnSpan span)
        {
            for (int c = span.first; c <= span.last; ++c)
            {
                if (!IsValidCell(r, c)) continue;
                const std::size_t at = static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c);
                levelLimit_[at] = SendableShare(FaceBudget(g, r, c, dt, nullptr), IsRiverCell(r, c));
            }
        });
    bool changed = true;
    for (int round = 1; changed && round <= kMostRounds; ++round)
    {
        loop.ForEachRowInTeam(
            [&](int r, ColumnSpan span)
            {
                unsigned char moved = 0;
                for (int c = span.first; c <= span.last; ++c)
                {
                    if (!IsValidCell(r, c)) continue;
                    const std::size_t at = static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c);
                    const CellBudget b = FaceBudget(g, r, c, dt, levelLimit_.data());
                    const double share = SendableShare(b, IsRiverCell(r, c));
                    levelLimitNext_[at] = share;
                    if (share != levelLimit_[at]) moved = 1;
                }
                rowFlag_[static_cast<std::size_t>(r)] = moved;
            });
        changed = loop.ValueOfOneThread(false,
                                        [&]
                                        {
                                            const bool any = AnyRowFlagged();
                                            levelLimit_.swap(levelLimitNext_);
                                            return any;
                                        });
    }
    // the shares the budgets were last found with (the same as the new ones
    // when they settled): a cell sends what its neighbours counted
    loop.OnOneThread(
        [&]
        {
            levelLimit_.swap(levelLimitNext_);
            levelLimitSettled_ = !changed;
        });
}
