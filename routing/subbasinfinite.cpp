// The states of a routing subbasin after its step: every one must be a
// finite number, or the discharge of the subbasin and of every subbasin
// below it, the tables and the storage content file would carry a value
// that means nothing.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "kernel/errors.h"
#include "kernel/finitecheck.h"
#include "kernel/riverlinks.h"
#include "routing/abfluss.h"
#include "routing/subbasin.h"

namespace routing
{
namespace
{
// Appends to `what` the element and value of the first of `values` (indices
// first .. last) that is not finite; false when there is one.
bool AllFinite(const std::vector<double>& values, std::size_t first, std::size_t last,
               const std::string& element, std::string& what)
{
    // Both ends count, and the size caps the upper one, so callers may pass size() as last; an
    // empty vector passes as finite.
    for (std::size_t i = first; i <= last && i < values.size(); ++i)
        if (!std::isfinite(values[i]))
        {
            std::ostringstream t;
            t << element << " (value " << i << ") holds " << values[i];
            what = t.str();
            return false;
        }
    return true;
}
}  // namespace

// Returns an empty text when all is finite, otherwise the text for the first bad value. Each group
// is looked at only while those before it were finite, so a finding is never overwritten by a
// later one.
std::string routingclass::NonFiniteState() const
{
    const RoutingArrays& a = *arrays_;
    const int S = a.subSteps;
    std::string what;
    // The slot picks the delay register in the routing arrays, while the storages belong to the
    // channel itself; channels that share a slot or subbasins that share a channel are therefore
    // told apart by `element`.
    const auto channelOf = [&](int c, int slot, const std::string& element)
    {
        const Channel& ch = channels_.GetChannel(c);
        // Register values run from 1 to registerLength + S, the same range WriteSubbasinState
        // writes; element 0 is not part of it.
        const std::size_t end = static_cast<std::size_t>(ch.table.registerLength + S);
        for (int tr = 0; tr <= T_; ++tr)
            if (!AllFinite(a.registers[static_cast<std::size_t>(tr)][static_cast<std::size_t>(slot)], 1, end,
                           "the delay register " + std::string(tr == 0 ? "of the water" : "of a tracer") +
                               " of " + element,
                           what))
                return false;
        return AllFinite(ch.qaus, 0, ch.qaus.size(), "the storage outflows of " + element, what) &&
               AllFinite(ch.qausFlood, 0, ch.qausFlood.size(), "the flood plain's outflows of " + element,
                         what) &&
               AllFinite(ch.qvzuq, 0, ch.qvzuq.size(), "the flood-plain shares of " + element, what);
    };
    bool finite = true;
    for (int c = 1; finite && c <= counts_.nOL + counts_.nSumTrib; ++c)
    {
        // One channel can take water from several subbasins, each with its own register slot, so
        // the zone of the channel joins the list and every code is checked.
        std::vector<int> codes = channels_.SumtribCodes(c);
        codes.push_back(channels_.ChannelZone(c));
        for (int code : codes)
        {
            const int z = a.ZoneIndex(code);
            // The test of `finite` must stay in this inner loop: without it a later sound code
            // would set the flag back to true and lose the finding. Codes without a positive zone
            // index have no slot to check.
            if (finite && z > 0)
                finite = channelOf(c, z, "the channel from subbasin " + std::to_string(code));
        }
    }
    // Inflow channels are numbered after the others, and their slots lie after the zones: with 5
    // zones, inflow number 2 uses slot 7.
    for (int i = 1; finite && i <= counts_.nZL; ++i)
        finite = channelOf(
            counts_.nOL + counts_.nSumTrib + i, a.zones + inflowNumber_[static_cast<std::size_t>(i)],
            "the channel of inflow " + std::to_string(inflowNumber_[static_cast<std::size_t>(i)]));
    if (!finite) return what;
    const int z = channels_.OwnZoneIndex();
    // The arrays are indexed by tracer first, so the outlet's values are gathered here; the index
    // in the message is then the tracer, 0 for water.
    std::vector<double> outlet(static_cast<std::size_t>(T_) + 1);
    for (int tr = 0; tr <= T_; ++tr)
        outlet[static_cast<std::size_t>(tr)] =
            a.qgRouting[static_cast<std::size_t>(tr)][static_cast<std::size_t>(z)];
    if (!AllFinite(outlet, 0, outlet.size(), "the outflow at the outlet (0: water, mm; tracers after it)",
                   what))
        return what;
    for (int p = 1; p <= counts_.nSP; ++p)
    {
        const Reservoir& r = reservoirs_[static_cast<std::size_t>(p)];
        const std::string element = "reservoir " + std::to_string(p);
        if (!AllFinite(r.state, 0, r.state.size(),
                       "the storage of " + element + " (0: volume, m3; tracers after it)", what) ||
            !AllFinite(std::vector<double>{r.outflow}, 0, 0, "the release of " + element + ", m3/s", what))
            return what;
    }
    for (int n = 1; n <= counts_.nAL; ++n)
        if (!AllFinite(abstractions_[static_cast<std::size_t>(n)].state, 0,
                       abstractions_[static_cast<std::size_t>(n)].state.size(),
                       "the state of abstraction " + std::to_string(n), what))
            return what;
    if (riverflow_ != nullptr)
        ForEachChannelZone(
            [&](int zone, int)
            {
                // A return leaves only this call, not the walk over the zones, so a filled `what`
                // makes the remaining calls do nothing.
                if (!what.empty() || zone <= 0) return;
                const riverflow_table& rec = riverflow_[zone];
                // water and the tracers 1 .. 9 the record holds, discharge, speed
                std::vector<double> v(rec.flow_mm, rec.flow_mm + std::min(T_, 9) + 1);
                // The index in the message follows this order: with 2 tracers, values 0 to 2 are
                // flows, 3 the discharge and 4 the speed.
                v.push_back(rec.flowm3s);
                v.push_back(rec.speed);
                // The result is not needed, since `what` itself carries the finding to the return
                // below.
                AllFinite(v, 0, v.size(), "the river exchange record of zone " + std::to_string(zone), what);
            });
    return what;
}
}  // namespace routing

void abflussmodellklasse::ThrowIfNotFinite(int k, const StepDate& date)
{
    const std::string what = subbasins_[k]->NonFiniteState();
    if (what.empty()) return;
    ThrowFatal(*log, kNonFiniteStateCode, "in modul routing_model: subbasin ",
               subbasins_[k]->Channels().Code(), ": ", what,
               ", not a finite number, after its routing in the step of ", StepText(date),
               ": its discharge and that of every subbasin below it would carry it on; the run stops here");
}
