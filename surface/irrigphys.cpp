/*
 * Turns irrigation rules into water amounts in two stages: what one cell asks for in a step, then
 * what reservoirs and channels give each zone. CellDemand picks the rule by the entry's method and
 * passes the work to ScheduledAmount or ControlledAmount. Zone demands built by the caller enter
 * SurfaceWaterSupply together with a plan from ServingPlanOf, which fixes the serving order and
 * the downstream links. No state is kept between calls: the amount in progress comes in with the
 * cell, and the supply changes the caller's water arrays and river records in place.
 */
#include "surface/irrigphys.h"

#include <algorithm>
#include <cstring>

#include "kernel/riverlinks.h"

namespace irrig
{
double ScheduledAmount(const std::vector<std::int64_t>& months, const std::vector<std::int64_t>& days,
                       const std::vector<double>& amounts, int rows, std::int64_t month, std::int64_t day,
                       double dtMinutes)
{
    // Rows count from 1, so element 0 is skipped and the shortest column limits the search; empty
    // columns give -1 and the loop does not run.
    const int n =
        std::min<int>(rows, static_cast<int>(std::min({months.size(), days.size(), amounts.size()})) - 1);
    for (int k = 1; k <= n; ++k)
        if (months[static_cast<std::size_t>(k)] == month && days[static_cast<std::size_t>(k)] == day)
            return amounts[static_cast<std::size_t>(k)] * dtMinutes / 1440.0;
    return 0.0;
}

double ScheduledAmount(const std::vector<IrrigationEvent>& events, std::int64_t month, std::int64_t day,
                       double dtMinutes)
{
    for (const IrrigationEvent& e : events)
        if (e.month == month && e.day == day) return e.amount * dtMinutes / 1440.0;
    return 0.0;
}

// An amount in progress is returned unchanged, not recomputed from the remaining deficit. A new
// one spreads the fill-up over a day: 0.30 - 0.20 over 0.5 m is 50 mm, so a 60-minute step brings
// about 2.08 mm.
double ControlledAmount(bool dry, const CellState& cell, double dtMinutes)
{
    const double previous = cell.amountInProgress;
    if (!dry)
    {
        // the trigger no longer holds: a daily (or longer) step ends the
        // irrigation, a shorter one goes on until the upper threshold
        if (dtMinutes >= 1440.0 || cell.rootWater >= cell.highWater) return 0.0;
        return previous;
    }
    if (previous != 0.0) return previous;  // irrigation in progress
    return std::max(0.0, (cell.highWater - cell.rootWater) * cell.rootDepth * 1000.0 * dtMinutes / 1440.0);
}

// An upper bound, not a demand: dates, thresholds and the pumping cap are ignored. With 1 m roots,
// methods 3 and 4 give 1000 mm per day, or 41.7 mm in an hourly step.
double LargestStepAmount(const irrigation_entry& e, double deepestRoot, double dtMinutes)
{
    double perDay = 0.0;  // mm per day
    switch (e.method)
    {
        case 1:
        case 2:
            for (double a : e.amount) perDay = std::max(perDay, a);
            for (const std::vector<IrrigationEvent>* events : {&e.commonYearEvents, &e.leapYearEvents})
                for (const IrrigationEvent& event : *events) perDay = std::max(perDay, event.amount);
            break;
        case 3:
        case 4:
            perDay = std::max(0.0, deepestRoot) * 1000.0;
            break;
        default:
            break;
    }
    return perDay * dtMinutes / 1440.0;
}

double CellDemand(const irrigation_entry& e, const CellState& cell, const StepDate& date, double dtMinutes)
{
    const std::int64_t year = date.year, month = date.month, day = date.day;
    double amount = 0.0;
    switch (e.method)
    {
        case 1:
            amount = ScheduledAmount(e.month, e.day, e.amount, e.rows, month, day, dtMinutes);
            break;
        case 2:
            // The table rows serve only when both event lists are empty; with one list filled, the
            // year's schedule decides, even if it has no events.
            amount = e.commonYearEvents.empty() && e.leapYearEvents.empty()
                         ? ScheduledAmount(e.month, e.day, e.amount, e.rows, month, day, dtMinutes)
                         : ScheduledAmount(e.ScheduleOfYear(year), month, day, dtMinutes);
            break;
        case 3:
            amount = ControlledAmount(cell.rootWater < cell.lowWater, cell, dtMinutes);
            break;
        case 4:
            amount = ControlledAmount(cell.etrToEtp < e.min_ETR_ETP, cell, dtMinutes);
            break;
        default:
            amount = 0.0;  // methods above 4: no rule
            break;
    }
    // The outer max turns a negative pumping limit into 0 instead of a negative demand.
    if (e.origin == 1) amount = std::max(0.0, std::min(amount, cell.maxPumping));
    return amount;
}

ServingPlan ServingPlanOf(const int* tributaryZones, const int* downstreamZone, int zones)
{
    ServingPlan plan;
    plan.downstream.assign(static_cast<std::size_t>(std::max(zones, 0)) + 1, 0);
    std::vector<char> listed(plan.downstream.size(), 0);
    if (tributaryZones != nullptr)
        for (int i = 1; i <= 2 * zones; ++i)
        {
            // The list may name a zone twice; only its first place counts, since serving it again
            // would take its water twice. With 3 zones and the list 2, 0 the order becomes 2, 1,
            // 3.
            const int u = tributaryZones[i];
            if (u == 0) break;  // end of the list
            if (u < 1 || u > zones || listed[static_cast<std::size_t>(u)]) continue;
            listed[static_cast<std::size_t>(u)] = 1;
            plan.order.push_back(u);
        }
    for (int z = 1; z <= zones; ++z)
        if (!listed[static_cast<std::size_t>(z)]) plan.order.push_back(z);
    if (downstreamZone != nullptr)
        for (int z = 1; z <= zones; ++z)
        {
            const int w = downstreamZone[z];
            // Links to the zone itself or out of range become 0, which ends the walk downstream.
            plan.downstream[static_cast<std::size_t>(z)] = w >= 1 && w <= zones && w != z ? w : 0;
        }
    return plan;
}

namespace
{
bool RoutingLinkSet(const riverflow_table& r)
{
    std::int32_t first = 0;
    std::memcpy(&first, &r.routingLinkStorage, sizeof first);
    return first != 0;
}

// Lowers a river record by the channel water taken: `mm` over a zone of
// share `share` of the catchment (km2).
void LowerRiver(riverflow_table& r, double mm, double share, double area, double dt)
{
    if (!RoutingLinkSet(r)) return;
    // 1 mm over 1 km2 is 1000 m3 and dt is in minutes, hence the 0.06: 6 mm over a tenth of 100
    // km2 in a day lowers the flow by about 0.69 m3/s.
    r.flowm3s -= area * mm * share / (dt * 0.06);
    r.flow_mm[0] = r.channelValue != 0.0 ? r.flowm3s / r.channelValue * dt * 0.06 : 0.0;
    if (r.flowm3s < 0.0 || r.flow_mm[0] < 0.0)
    {
        r.flowm3s = 0.0;
        r.flow_mm[0] = 0.0;
    }
}
}  // namespace

double AppliedFraction(double demand, double reservoirShare, double satisfied)
{
    if (demand <= 0.0) return 1.0;
    return std::clamp((reservoirShare + satisfied * (demand - reservoirShare)) / demand, 0.0, 1.0);
}

SupplyResult SurfaceWaterSupply(const SupplyInput& in, const ServingPlan& plan, double* M, double* R,
                                riverflow_table* rivers)
{
    const int Z = in.zones;
    const std::size_t n = static_cast<std::size_t>(std::max(Z, 0)) + 1;
    SupplyResult out;
    out.reservoir.assign(n, 0.0);
    out.channel.assign(n, 0.0);
    out.satisfied.assign(n, 1.0);
    out.applied.assign(n, 1.0);
    const auto d = [&](int z) { return in.demand[static_cast<std::size_t>(z)]; };
    const auto f = [&](int z) { return in.share[static_cast<std::size_t>(z)]; };

    for (int z = 1; z <= Z; ++z)
        out.reservoir[static_cast<std::size_t>(z)] = R[z] > 0.0 ? std::min(d(z), R[z]) : 0.0;
    const auto A = [&](int z) { return out.reservoir[static_cast<std::size_t>(z)]; };

    for (int v : plan.order)
    {
        // M[v] has already lost what zones served earlier took upstream, so the plan's order
        // decides who gets scarce water.
        const double D = std::max(0.0, std::min(M[v], d(v) - A(v)));
        out.channel[static_cast<std::size_t>(v)] = D;
        if (rivers) LowerRiver(rivers[v], D, f(v), in.catchmentArea, in.dtMinutes);
        int steps = 0;
        // The step limit ends the walk even if the downstream links form a loop.
        for (int w = plan.downstream[static_cast<std::size_t>(v)]; w > 0 && steps < Z;
             w = plan.downstream[static_cast<std::size_t>(w)], ++steps)
        {
            // The same volume is a different depth in each zone: 5 mm from a share of 0.1 is 2.5
            // mm in a zone of share 0.2.
            if (f(w) > 0.0) M[w] = std::max(0.0, M[w] - D * f(v) / f(w));
            if (rivers) LowerRiver(rivers[w], D, f(v), in.catchmentArea, in.dtMinutes);
        }
    }

    for (int z = 1; z <= Z; ++z)
    {
        const double remaining = d(z) - A(z);
        double m = 1.0;
        // the channel water taken for the zone (equal to min(M, d - A) with
        // M after the zones upstream were served)
        if (d(z) > 0.0 && remaining > 1e-8)
            m = std::clamp(out.channel[static_cast<std::size_t>(z)] / remaining, 0.0, 1.0);
        out.satisfied[static_cast<std::size_t>(z)] = m;
        // R must still hold the available water here. The flag is also raised when the reservoir
        // alone falls short but the channels cover the rest.
        if (m < 1.0 || R[z] < d(z)) out.shortage = true;
    }
    for (int z = 1; z <= Z; ++z)
    {
        // From here the arrays change meaning, so they need fresh water amounts before another
        // call. With d = 10, A = 4 and 3 mm from the channels, M becomes 0.5, R becomes 4 and phi
        // is 0.7.
        M[z] = out.satisfied[static_cast<std::size_t>(z)];
        out.applied[static_cast<std::size_t>(z)] = AppliedFraction(d(z), A(z), M[z]);
        R[z] = A(z);
    }
    return out;
}
}  // namespace irrig
