/*
 * Tracks how much river water the soil cells draw from each subbasin's channel within a step.
 * BeginRiverStep has to run before the first booking, since it zeroes the sums that bookings add
 * to. RiverLinkZone turns a grid code into a record index, with 0 meaning no valid link.
 */
#include "kernel/riverlinks.h"

#include <algorithm>
#include <cstring>

RiverRoutingLink ReadRoutingLink(const riverflow_table& record)
{
    // Copying the bytes avoids reading a double through an integer pointer, which the aliasing
    // rules forbid.
    RiverRoutingLink link{};
    std::memcpy(&link, &record.routingLinkStorage, sizeof link);
    return link;
}

void WriteRoutingLink(riverflow_table& record, const RiverRoutingLink& link)
{
    std::memcpy(&record.routingLinkStorage, &link, sizeof link);
}

void BeginRiverStep(riverflow_table* records, int zoneCount)
{
    if (!records) return;
    for (int z = 0; z <= zoneCount; ++z)
    {
        records[z].infiltrationTaken = 0.0;
        records[z].spare = 0.0;
    }
}

void RiverRecords::BeginStep() { BeginRiverStep(Data(), ZoneCount()); }

int RiverLinkZone(long code, int maxZoneCode, const int* zoneIndexByCode)
{
    if (code < 1 || code > maxZoneCode || zoneIndexByCode == nullptr) return 0;
    const int zone = zoneIndexByCode[code];
    return zone >= 1 ? zone : 0;
}

std::string InvalidRiverLinkMessage(long code)
{
    const std::string c = std::to_string(code);
    return "FATAL: \n\n -------- error! ---------------------------------------------\n\nThere is a river "
           "link \"" +
           c +
           "\" from the river link grid\nwhich is not valid for the current routing structure -> there is no "
           "routing \ndescription for a river with code " +
           c + "\n" + "Please check your River link grid if there are cells defined as routing link " + c +
           " and replace those values by nodata (-9999).\n" +
           "-------------------------------------------------------------\n\n";
}

// Shares its named critical section with BookRiverInfiltration. The result is only a snapshot that
// another thread's booking can outdate.
double FreeRiverFlow(const riverflow_table& record)
{
    double free = 0.0;
#pragma omp critical(torvi_river_record)
    free = record.flowm3s - record.infiltrationTaken;
    return free;
}

double BookRiverInfiltration(riverflow_table& record, double wanted)
{
    double booked = 0.0;
#pragma omp critical(torvi_river_record)
    {
        // With flow 5, taken 4.5 and wanted 2, this books 0.5; the next cell gets 0. A negative
        // request also books 0.
        booked = std::max(0.0, std::min(wanted, record.flowm3s - record.infiltrationTaken));
        record.infiltrationTaken += booked;
    }
    return booked;
}
