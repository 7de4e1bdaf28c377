// The soil model's section "[unsatzon_model]" of the storage content file:
// the subbasin parameters (for checking only) and the contents of the
// flow-time zones and linear storages, for water and every tracer. The soil
// state itself travels in the state grids and stacks.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/errors.h"
#include "kernel/modelobj.h"
#include "kernel/statecheck.h"
#include "kernel/storagefile.h"
#include "kernel/stringformat.h"
#include "kernel/textreaders.h"
#include "soil/unsatcfg.h"
#include "soil/unsatrunoff.h"

namespace
{
// Writes the values of one subbasin row with its separator after each value, then the label.
void WriteRow(std::FILE* f, const std::vector<double>& values, int count, const char* format,
              const char* label)
{
    // Subbasins count from 1, so element 0 is left out. A vector that ends early is padded with 0,
    // which keeps the row at exactly count values: with count = 3 and a vector of size 3, elements
    // 1 and 2 are written and then a 0. ReadStorageSection puts in the same 0 when it compares, so
    // both sides agree.
    for (int i = 1; i <= count; ++i)
        std::fprintf(f, format,
                     static_cast<std::size_t>(i) < values.size() ? values[static_cast<std::size_t>(i)] : 0.0);
    std::fputs(label, f);
}

// Writes "FATAL: error in storage file content reading ..." and throws 71.
[[noreturn]] void StorageMismatchError(DiagnosticsLog& log, const std::string& label, double controlValue,
                                       double storageValue)
{
    ThrowFatal(log, 71, "error in storage file content reading ", label,
               ":\nvalue in actual control is:   ", controlValue,
               "\nbut value in storage file is: ", storageValue, "\nTorvi throws...");
}

// Reads one value of the open storage file and compares it with the model's (71 on mismatch).
void CheckStorageValue(DiagnosticsLog& log, std::FILE* file, double value, const std::string& label)
{
    double v = 0.0;
    // v brings back the number found in the file, so that the message can show it beside the
    // model's value.
    if (!storagefile::ReadMatching(file, value, v)) StorageMismatchError(log, label, value, v);
}
}  // namespace

// The layout lives in one lambda, which WriteSection is given together with the file name and the
// section's title. ReadStorageSection reads by position and skips the texts in brackets, so a row
// added, moved or dropped here needs the same change there, and section files written before it no
// longer fit.
void SubbasinRunoffState::WriteStorageSection(const std::string& directory, const std::string& fileName,
                                              bool append, const SubbasinParameters& parameters,
                                              const ZoneRecord* zoneTable, DiagnosticsLog& log,
                                              stateset::StateSet* set) const
{
    std::string name = fileName;
    PrependDirectory(directory, name);
    const auto body = [&](std::FILE* f)
    {
        const int n = subbasins;
        std::fprintf(f, "%d (number of subasins)\n", n);
        // Written without decimals, while the reader compares with the code cut to an int; the two
        // agree as long as the codes are whole numbers.
        for (int i = 1; i <= n; ++i) std::fprintf(f, "%.0f\t", zoneTable[i].f(3));
        std::fputs("(code)\n", f);
        // The parameter rows use %g, which keeps six significant digits: 0.123456789 goes out as
        // 0.123457. That is enough here because these values are only compared on reading and
        // never taken over into the model.
        WriteRow(f, parameters.kelsqd, n, "%g ", "(kelsqd in min)\n");
        WriteRow(f, parameters.kelsqi, n, "%g ", "(kelsqi in min)\n");
        WriteRow(f, parameters.channelDensity, n, "%g ", "(drainage density)\n");
        WriteRow(f, parameters.inverseKelsqlat, n, "%g ",
                 "(inverse recession constant for baseflow [needed when using no groundwater model])\n");
        WriteRow(f, parameters.qbReduction, n, "%g ",
                 "(max. baseflow [needed when using no groundwater model])\n");
        WriteRow(f, parameters.snowRunoffFraction, n, "%g ", "(surface runoff fraction of snowmelt)\n");
        std::fprintf(f, "%d (number of tracers)\n", tracers);
        // Index 0 is the runoff itself, so there is one block more than there are tracers: with
        // tracers = 2 the blocks are 0, 1 and 2.
        for (int t = 0; t <= tracers; ++t)
        {
            std::fprintf(f, "%d (0=runoff, 1...9 = tracers)\n", t);
            for (int j = 1; j <= n; ++j)
            {
                const std::size_t tj = static_cast<std::size_t>(t), uj = static_cast<std::size_t>(j);
                const int m = maxzeit[uj];
                // The zone count stands beside the subbasin number so that the reader can refuse a
                // file with another number of flow-time zones before it fills any record of this
                // subbasin.
                std::fprintf(f, "%d %d (zone %d and maxzeit)\n", j, m, j);
                for (int k = 1; k <= m && HasZones(); ++k)
                {
                    const FlowZoneRecord& d = zonesQD[tj][uj][static_cast<std::size_t>(k)];
                    const FlowZoneRecord& q = zonesQI[tj][uj][static_cast<std::size_t>(k)];
                    // 17 significant digits: a warm start continues with the same numbers
                    std::fprintf(
                        f,
                        "%.17lg %.17lg %.17lg %.17lg %.17lg (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                        d.n, d.sx, d.zonenwert, d.rel, d.relCellSum);
                    // Each zone k gives a QD line followed by a QI line, so a subbasin with 3
                    // zones has six lines here before its two storage values. The reader
                    // alternates in the same way.
                    std::fprintf(
                        f,
                        "%.17lg %.17lg %.17lg %.17lg %.17lg (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                        q.n, q.sx, q.zonenwert, q.rel, q.relCellSum);
                }
                std::fprintf(f, "%.17g (QDd[%d][%d])\n", QDd.At(t, j), t, j);
                std::fprintf(f, "%.17g (QIi[%d][%d])\n", QIi.At(t, j), t, j);
            }
        }
        std::fputs("\n", f);
    };
    // the run has ended; a section not saved keeps the states from their place
    if (!storagefile::WriteSection(set, name, append, "[unsatzon_model]", body))
        storagefile::ReportUnsaved(set, log, name, "[unsatzon_model]", errno,
                                   "ERROR: the storage content file ", name,
                                   " cannot be written: the section [unsatzon_model] is not saved");
}

// Walks through the section in the order in which it was written. Counts, codes and parameters are
// only compared; the zone records and the QDd and QIi values are the only things stored. The
// arrays and zones must already have their final size, which is why InitTracers allocates them
// first. A mismatch throws at once, so blocks read before it have already replaced the model's
// values.
void SubbasinRunoffState::ReadStorageSection(const std::string& directory, const std::string& fileName,
                                             const SubbasinParameters& parameters,
                                             const ZoneRecord* zoneTable, DiagnosticsLog& log)
{
    std::string name = fileName;
    PrependDirectory(directory, name);
    FilePtr file(textscan::OpenNamed(name, "rt"));
    if (!file)
        ThrowFatal(log, 64, "error opening storage content file ", name, FileAccessReason(name, errno));
    std::FILE* f = file.get();
    if (!storagefile::FindSection(f, "[unsatzon_model]"))
        ThrowFatal(log, 71, "error locking for the section [unsatzon_model] in ", name);

    const int n = subbasins;
    // For lines that hold a single number: the rest of the line, with its explaining text, is
    // skipped even if no number was found.
    auto readInt = [&](int& v)
    {
        const bool ok = storagefile::ReadInt(f, v);
        textscan::SkipRestOfLine(f);
        return ok;
    };
    int count = 0;
    if (!readInt(count) || count != n) StorageMismatchError(log, "number of subbasins", n, count);
    for (int i = 1; i <= n; ++i)
    {
        int code = 0;
        const int expected = static_cast<int>(zoneTable[i].f(3));
        // All codes share one line, so the plain ReadInt is used; readInt would throw away the
        // codes after the first.
        if (!storagefile::ReadInt(f, code) || code != expected)
            StorageMismatchError(log, "subbasin code", expected, code);
    }
    // Passes over the closing "(code)", which would otherwise be met when the first kelsqd value
    // is read.
    textscan::SkipRestOfLine(f);
    // The order must be that of the six WriteRow calls, and labels must keep the same order as
    // rows, since both are indexed by row. The labels appear only in the error message; a mismatch
    // in kelsqd, for example, is reported as "m".
    const std::vector<double>* rows[] = {&parameters.kelsqd,         &parameters.kelsqi,
                                         &parameters.channelDensity, &parameters.inverseKelsqlat,
                                         &parameters.qbReduction,    &parameters.snowRunoffFraction};
    const char* const labels[] = {"m", "kelsqi", "flussdichte", "kelsqlat", "Q0", "SR_Anteil"};
    for (int row = 0; row < 6; ++row)
    {
        for (int i = 1; i <= n; ++i)
        {
            const std::vector<double>& v = *rows[row];
            CheckStorageValue(log, f,
                              static_cast<std::size_t>(i) < v.size() ? v[static_cast<std::size_t>(i)] : 0.0,
                              labels[row]);
        }
        textscan::SkipRestOfLine(f);
    }
    int tracersRead = 0;
    // The result of the read is kept so that the message can tell "no number" from a count that
    // was read but differs.
    const bool tracerCountRead = readInt(tracersRead);
    if (!tracerCountRead || tracersRead != tracers)
        storagefile::TracerCountMismatch(log, 71, name, "[unsatzon_model]", tracers,
                                         tracerCountRead ? std::to_string(tracersRead) : "no number");
    for (int t = 0; t <= tracers; ++t)
    {
        // Starts at -1 because 0 is a valid index, that of the runoff.
        int index = -1;
        if (!readInt(index) || index != t) StorageMismatchError(log, "actual tracers(0=runoff)", t, index);
        for (int j = 1; j <= n; ++j)
        {
            const std::size_t tj = static_cast<std::size_t>(t), uj = static_cast<std::size_t>(j);
            int zone = 0, zones = 0;
            // Counts the numbers found: 0 for none, 1 for the subbasin number alone, 2 for both.
            // For j = 3 the line "3 12 (zone 3 and maxzeit)" gives 2, with zone = 3 and zones =
            // 12. If the second number is missing the result is 1, the first check below passes
            // and the error is reported for maxzeit.
            const int got = !storagefile::ReadInt(f, zone) ? 0 : storagefile::ReadInt(f, zones) ? 2 : 1;
            textscan::SkipRestOfLine(f);
            if (got < 1 || zone != j) StorageMismatchError(log, "actual zone", j, zone);
            if (got < 2 || zones != maxzeit[uj])
                StorageMismatchError(log, "maxzeit of actual subbasin", maxzeit[uj], zones);
            for (int k = 1; k <= maxzeit[uj]; ++k)
            {
                for (auto* zonesOf : {&zonesQD, &zonesQI})
                {
                    FlowZoneRecord& r = (*zonesOf)[tj][uj][static_cast<std::size_t>(k)];
                    // The numbers go straight into the live record, so a line that breaks off has
                    // already overwritten its first fields when the error is thrown. At the end of
                    // the file fscanf returns the negative EOF, which the message shows as 0
                    // fields.
                    const int fields = std::fscanf(f, "%lf %lf %lf %lf %lf", &r.n, &r.sx, &r.zonenwert,
                                                   &r.rel, &r.relCellSum);
                    if (fields < 5)
                        StorageMismatchError(log,
                                             zonesOf == &zonesQD ? "number of fields for zonal statistics QD"
                                                                 : "number of fields for zonal statistics QI",
                                             5, fields < 0 ? 0 : fields);
                    // The %lf conversion also accepts "nan" and "inf", so five converted fields do
                    // not yet mean five usable numbers. All five are checked under one name with
                    // tracer, subbasin and zone, such as zoneFZT_QD[0][3][2].
                    for (double v : {r.n, r.sx, r.zonenwert, r.rel, r.relCellSum})
                        CheckStorageFileValue(log, "", name,
                                              FormatText(zonesOf == &zonesQD ? "zoneFZT_QD[%d][%d][%d]"
                                                                             : "zoneFZT_QI[%d][%d][%d]",
                                                         t, j, k),
                                              v);
                    textscan::SkipRestOfLine(f);
                }
            }
            // QDd comes before QIi, as written. Here the value is read into a local variable and
            // checked before it reaches the array, unlike the fields of the zone records.
            for (RunoffArray* a : {&QDd, &QIi})
            {
                double v = 0.0;
                if (std::fscanf(f, "%lf", &v) != 1)
                    StorageMismatchError(log, a == &QDd ? "QDd" : "QIi", 0.0, 0.0);
                CheckStorageFileValue(log, "", name,
                                      FormatText(a == &QDd ? "QDd[%d][%d]" : "QIi[%d][%d]", t, j), v);
                a->At(t, j) = v;
                textscan::SkipRestOfLine(f);
            }
        }
    }
}
