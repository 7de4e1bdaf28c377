// Surface routing: the soil model's tables, the step hooks and the runoff
// table for discharge routing.
#include "lateral/surfrout.h"

#include "kernel/errors.h"
#include "kernel/statistic.h"
#include "lateral/surfflux.h"

surfaceroutingclass::~surfaceroutingclass() { ReleaseOwnGrids(); }

void surfaceroutingclass::SetQBb(const SubbasinRunoffView& baseflow)
{
    // Keeps the pointer to the soil model's rows rather than copying values, so those rows must
    // stay alive while this object reads them.
    if (IsActive()) st_.QBb = baseflow.Rows();
}

void surfaceroutingclass::SetQIin(double** qiin)
{
    if (!IsActive() || !qiin || st_.QIin.Empty()) return;
    // Copies value by value, so qiin needs tracerCount + 1 rows of numZones + 1 entries; a null
    // qiin leaves the earlier inflow in place.
    for (int t = 0; t <= tracerCount; ++t)
        for (int s = 0; s <= Setup().numZones; ++s) st_.QIin.At(t, s) = qiin[t][s];
}

void surfaceroutingclass::SetQDin(double** qdin)
{
    if (!IsActive() || !qdin || st_.QDin.Empty()) return;
    for (int t = 0; t <= tracerCount; ++t)
        for (int s = 0; s <= Setup().numZones; ++s) st_.QDin.At(t, s) = qdin[t][s];
}

void surfaceroutingclass::SetRecessionConstants(const RecessionConstantsView& constants)
{
    if (!IsActive()) return;
    st_.kelsqd = constants.directRunoff;
    st_.kelsqi = constants.interflow;
}

double** surfaceroutingclass::GetQg()
{
    // An inactive module gives null, which callers must test; an active one without a table stops
    // with code 57 instead.
    if (!IsActive()) return nullptr;
    double** rows = st_.Qg.Rows();
    if (!rows)
        ThrowFatal(*log, 57,
                   "Qg (surface routing) not initialized (may be, tracer module not linked? -> "
                   "programmers error!)");
    if (!rows[0])
        ThrowFatal(*log, 57,
                   "Qg[0] (surface routing) not initialized (may be, tracer module not linked? -> "
                   "programmers error!)");
    return rows;
}

void surfaceroutingclass::BeginStep(const StepDate& date)
{
    if (!IsActive()) return;
    // The qualified call runs the base's step only; an unqualified one would dispatch to the
    // override and run a whole sub-step of surface flow.
    teilmodellklasse::RunStep(date);
    for (SurfaceStatistics& s : st_.stat) s.table.Reset();
    for (int t = 1; t <= tracerCount; ++t)
        if (tracers[static_cast<std::size_t>(t)] && tracers[static_cast<std::size_t>(t)]->statistics)
            tracers[static_cast<std::size_t>(t)]->statistics->ResetZoneSums();
    // Both tables are shifted for each of their tracer rows from subbasin 1 on. The size test
    // keeps a short row from being read past its end, and the cast cuts a fractional maxzeit, so
    // 3.7 becomes 3.
    for (FlowZoneTable* table : {&st_.zoneFZT_QD, &st_.zoneFZT_QI})
        for (auto& perTracer : *table)
            for (int s = 1; s <= Setup().numZones && s < static_cast<int>(perTracer.size()); ++s)
                ShiftFlowZones(perTracer[static_cast<std::size_t>(s)],
                               static_cast<int>(st_.maxzeit[static_cast<std::size_t>(s)]));
}
