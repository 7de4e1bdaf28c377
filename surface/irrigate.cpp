#include "surface/irrigate.h"

irrigationclass::irrigationclass(int* errorOut, const CommonSetup& setup, irrigation_entry* table,
                                 const std::string& section)
    : teilmodellklasse(setup, section, errorOut, 1, true), irrigationTable(table)
{
    ConstructGuarded(errorOut, [&] { StopIfUnbuilt("irrigation"); });
}

void irrigationclass::RequireRoutingArray(const void* array, const char* detail) const
{
    // Irrigation water from the channels is booked by discharge routing.
    if (IsActive() && array == nullptr)
        ThrowFatal(*log, 60, "FATAL: if irrigation is modelled, also routing has to be modelled!", detail);
}

void irrigationclass::SetRiverflowTable(riverflow_table* table)
{
    if (IsActive()) riverflow = table;
}

void irrigationclass::SetQg(double** runoff)
{
    if (IsActive()) qg = runoff;
}

void irrigationclass::LinkSoilTracerStorage() {}

void irrigationclass::SetMaxIrrig(double** fromChannels, double** fromReservoirs)
{
    RequireRoutingArray(fromChannels, "\n(Adress of array maxirrig[] is NULL\n");
    RequireRoutingArray(fromReservoirs, "\n(Adress of array maxirrigFromReservoirs[] is NULL\n");
    if (IsActive())
    {
        maxIrrig = fromChannels;
        maxIrrigFromReservoirs = fromReservoirs;
    }
}

void irrigationclass::SetRoutingTarget(int** targets)
{
    RequireRoutingArray(targets, " \n(Adress of array routing-target is NULL)\n");
    if (IsActive()) routingTarget = targets;
}

void irrigationclass::SetAbfrel(double** arrays)
{
    RequireRoutingArray(arrays, " \n(Adress of array abfrel is NULL)\n");
    if (IsActive()) abfrel = arrays;
}

void irrigationclass::RunStep(int stepHour, int stepDay, int stepMonth, int stepYear)
{
    if (!IsActive()) return;
    teilmodellklasse::RunStep(stepHour, stepDay, stepMonth, stepYear);
}

void irrigationclass::Release()
{
    riverflow = nullptr;
    qg = nullptr;
    maxIrrig = maxIrrigFromReservoirs = nullptr;
    routingTarget = nullptr;
    abfrel = nullptr;
    teilmodellklasse::Release();
}
