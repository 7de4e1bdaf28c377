// The soil model's section "[unsatzon_model]" of the storage content file:
// the subbasin parameters (for checking only) and the contents of the
// flow-time zones and linear storages, for water and every tracer. The soil
// state itself travels in the state grids and stacks.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/statecheck.h"
#include "kernel/storagefile.h"
#include "kernel/stringformat.h"
#include "kernel/textreaders.h"
#include "soil/unsatzon.h"

namespace
{
// Writes the values of one subbasin row with its separator after each value, then the label.
void WriteRow(std::FILE* f, const std::vector<double>& values, int count, const char* format,
              const char* label)
{
    for (int i = 1; i <= count; ++i)
        std::fprintf(f, format,
                     static_cast<std::size_t>(i) < values.size() ? values[static_cast<std::size_t>(i)] : 0.0);
    std::fputs(label, f);
}
}  // namespace

void unsatzonmodellklasse::WriteUnsatzonStorage(bool append)
{
    if (!IsActive() || storageFileName.empty()) return;
    std::string name = storageFileName;
    PrependDirectory(Setup().outputDirectory, name);
    FilePtr file(std::fopen(name.c_str(), append ? "a" : "w"));
    if (!file)
    {
        // the run has ended; the state of the soil model cannot be kept
        LogMessage(*log, "ERROR: the storage content file ", name,
                   " cannot be written: the section [unsatzon_model] is not saved");
        return;
    }
    std::FILE* f = file.get();
    const SubbasinRunoffState& s = runoff;
    const int n = s.subbasins;
    std::fprintf(f, "[unsatzon_model]\n");
    std::fprintf(f, "%d (number of subasins)\n", n);
    for (int i = 1; i <= n; ++i) std::fprintf(f, "%.0f\t", Setup().zoneTable[i].f(3));
    std::fputs("(code)\n", f);
    WriteRow(f, subbasins.kelsqd, n, "%g ", "(kelsqd in min)\n");
    WriteRow(f, subbasins.kelsqi, n, "%g ", "(kelsqi in min)\n");
    WriteRow(f, subbasins.channelDensity, n, "%g ", "(drainage density)\n");
    WriteRow(f, subbasins.inverseKelsqlat, n, "%g ",
             "(inverse recession constant for baseflow [needed when using no groundwater model])\n");
    WriteRow(f, subbasins.qbReduction, n, "%g ",
             "(max. baseflow [needed when using no groundwater model])\n");
    WriteRow(f, subbasins.snowRunoffFraction, n, "%g ", "(surface runoff fraction of snowmelt)\n");
    std::fprintf(f, "%d (number of tracers)\n", s.tracers);
    for (int t = 0; t <= s.tracers; ++t)
    {
        std::fprintf(f, "%d (0=runoff, 1...9 = tracers)\n", t);
        for (int j = 1; j <= n; ++j)
        {
            const std::size_t tj = static_cast<std::size_t>(t), uj = static_cast<std::size_t>(j);
            const int m = s.maxzeit[uj];
            std::fprintf(f, "%d %d (zone %d and maxzeit)\n", j, m, j);
            for (int k = 1; k <= m && s.HasZones(); ++k)
            {
                const FlowZoneRecord& d = s.zonesQD[tj][uj][static_cast<std::size_t>(k)];
                const FlowZoneRecord& q = s.zonesQI[tj][uj][static_cast<std::size_t>(k)];
                // 17 significant digits: a warm start continues with the same numbers
                std::fprintf(
                    f, "%.17lg %.17lg %.17lg %.17lg %.17lg (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                    d.n, d.sx, d.zonenwert, d.rel, d.relCellSum);
                std::fprintf(
                    f, "%.17lg %.17lg %.17lg %.17lg %.17lg (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                    q.n, q.sx, q.zonenwert, q.rel, q.relCellSum);
            }
            std::fprintf(f, "%.17g (QDd[%d][%d])\n", s.QDd.At(t, j), t, j);
            std::fprintf(f, "%.17g (QIi[%d][%d])\n", s.QIi.At(t, j), t, j);
        }
    }
    std::fputs("\n", f);
    if (std::fclose(file.release()) != 0)
        LogMessage(*log, "ERROR: the storage content file ", name,
                   " cannot be written: the section [unsatzon_model] is not saved");
}

void unsatzonmodellklasse::CheckStorageValue(std::FILE* file, double value, const std::string& label)
{
    double v = 0.0;
    if (!storagefile::ReadMatching(file, value, v)) StorageMismatchError(label, value, v);
}

void unsatzonmodellklasse::ReadUnsatzonStorage()
{
    std::string name = storageFileName;
    PrependDirectory(Setup().inputDirectory, name);
    FilePtr file(std::fopen(name.c_str(), "rt"));
    if (!file) ThrowFatal(*log, 64, "error opening storage content file ", name);
    std::FILE* f = file.get();
    if (!storagefile::FindSection(f, "[unsatzon_model]"))
        ThrowFatal(*log, 71, "error locking for the section [unsatzon_model] in ", name);

    SubbasinRunoffState& s = runoff;
    const int n = s.subbasins;
    auto readInt = [&](int& v)
    {
        const bool ok = std::fscanf(f, "%d", &v) == 1;
        textscan::SkipRestOfLine(f);
        return ok;
    };
    int count = 0;
    if (!readInt(count) || count != n) StorageMismatchError("number of subbasins", n, count);
    for (int i = 1; i <= n; ++i)
    {
        int code = 0;
        const int expected = static_cast<int>(Setup().zoneTable[i].f(3));
        if (std::fscanf(f, "%d", &code) != 1 || code != expected)
            StorageMismatchError("subbasin code", expected, code);
    }
    textscan::SkipRestOfLine(f);
    const std::vector<double>* rows[] = {&subbasins.kelsqd,         &subbasins.kelsqi,
                                         &subbasins.channelDensity, &subbasins.inverseKelsqlat,
                                         &subbasins.qbReduction,    &subbasins.snowRunoffFraction};
    const char* const labels[] = {"m", "kelsqi", "flussdichte", "kelsqlat", "Q0", "SR_Anteil"};
    for (int row = 0; row < 6; ++row)
    {
        for (int i = 1; i <= n; ++i)
        {
            const std::vector<double>& v = *rows[row];
            CheckStorageValue(f,
                              static_cast<std::size_t>(i) < v.size() ? v[static_cast<std::size_t>(i)] : 0.0,
                              labels[row]);
        }
        textscan::SkipRestOfLine(f);
    }
    int tracersRead = 0;
    if (!readInt(tracersRead) || tracersRead != s.tracers)
        StorageMismatchError("number of tracers", s.tracers, tracersRead);
    for (int t = 0; t <= s.tracers; ++t)
    {
        int index = -1;
        if (!readInt(index) || index != t) StorageMismatchError("actual tracers(0=runoff)", t, index);
        for (int j = 1; j <= n; ++j)
        {
            const std::size_t tj = static_cast<std::size_t>(t), uj = static_cast<std::size_t>(j);
            int zone = 0, zones = 0;
            const int got = std::fscanf(f, "%d%d", &zone, &zones);
            textscan::SkipRestOfLine(f);
            if (got < 1 || zone != j) StorageMismatchError("actual zone", j, zone);
            if (got < 2 || zones != s.maxzeit[uj])
                StorageMismatchError("maxzeit of actual subbasin", s.maxzeit[uj], zones);
            for (int k = 1; k <= s.maxzeit[uj]; ++k)
            {
                for (auto* zonesOf : {&s.zonesQD, &s.zonesQI})
                {
                    FlowZoneRecord& r = (*zonesOf)[tj][uj][static_cast<std::size_t>(k)];
                    const int fields = std::fscanf(f, "%lf %lf %lf %lf %lf", &r.n, &r.sx, &r.zonenwert,
                                                   &r.rel, &r.relCellSum);
                    if (fields < 5)
                        StorageMismatchError(zonesOf == &s.zonesQD
                                                 ? "number of fields for zonal statistics QD"
                                                 : "number of fields for zonal statistics QI",
                                             5, fields < 0 ? 0 : fields);
                    for (double v : {r.n, r.sx, r.zonenwert, r.rel, r.relCellSum})
                        CheckStorageFileValue(*log, "", name,
                                              FormatText(zonesOf == &s.zonesQD ? "zoneFZT_QD[%d][%d][%d]"
                                                                               : "zoneFZT_QI[%d][%d][%d]",
                                                         t, j, k),
                                              v);
                    textscan::SkipRestOfLine(f);
                }
            }
            for (RunoffArray* a : {&s.QDd, &s.QIi})
            {
                double v = 0.0;
                if (std::fscanf(f, "%lf", &v) != 1)
                    StorageMismatchError(a == &s.QDd ? "QDd" : "QIi", 0.0, 0.0);
                CheckStorageFileValue(*log, "", name,
                                      FormatText(a == &s.QDd ? "QDd[%d][%d]" : "QIi[%d][%d]", t, j), v);
                a->At(t, j) = v;
                textscan::SkipRestOfLine(f);
            }
        }
    }
}
