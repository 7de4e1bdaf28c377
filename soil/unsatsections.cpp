// The soil model's sections of the control file: "[unsatzon_model]" with
// its subbasin block, and the companion sections "[heat_transfer]",
// "[unsatzon_tuning]" and "[permafrost]", read by the module's reader into
// the plain records of soil/unsatcfg.h.
#include "soil/unsatsections.h"

#include <cstdio>

#include "kernel/errors.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/modelobj.h"
#include "kernel/stringformat.h"
#include "kernel/teilmod.h"
#include "kernel/textreaders.h"
#include "kernel/valuerange.h"

// The test for an open control file comes first, so ReadWord is not handed a null stream; a
// missing file and an unreadable name end in the same error. The code is then read from the same
// stream, directly behind the name.
void ReadSoilStatisticsLine(modelobject& m, StatisticsLine& line, const std::string& description)
{
    // a file name and a statistics code on one line (the code read as every
    // integer setting is, "2.5" refused rather than read as 2)
    if (!m.controlFile || !textscan::ReadWord(m.controlFile, line.name, 1200))
        m.ControlFileError(description, m.moduleName);
    m.ReadControlValue(m.controlFile, "%d", &line.code, description, m.restBuffer);
}

void ReadSoilGridLine(modelobject& m, GridFileLine& line, const std::string& nameDescription,
                      const std::string& codeDescription)
{
    line.name = m.ReadWord(nameDescription);
    line.writeCode = m.ReadInt(codeDescription);
}

// Does nothing when no file is open, so a second call is harmless. The member is set to null
// before fclose because a stream must not be used again after fclose, even when the close fails;
// the fatal error then leaves no stale pointer behind.
void CloseSectionFileOrFail(modelobject& m)
{
    if (!m.controlFile) return;
    std::FILE* f = m.controlFile;
    m.controlFile = nullptr;
    if (std::fclose(f) != 0)
        ThrowFatal(*m.log, 11, "control file \"", m.Setup().controlFile, "\" cannot be closed");
}

void ReopenSectionFile(modelobject& m)
{
    if (!m.OpenControlFile()) ThrowFatal(*m.log, 28, "error opening ", m.Setup().controlFile);
}

// Values are recognised by position alone, so the order of the reads is the order of the lines in
// the control file, and a read added or moved here shifts every later value. The caller must have
// the file open and placed at the first value. The copy f and the readers of m work on the same
// stream, so each goes on where the other stopped.
void ReadUnsatModelSection(modelobject& m, const RankedZones& soilZones, UnsatModelSettings& s,
                           SubbasinParameters& subbasins)
{
    std::FILE* f = m.controlFile;
    s.method = m.ReadInt(" methode of ");
    s.surfaceWaterInteraction = m.ReadInt(" surface water interaction parameter of ");
    s.pond = m.ReadInt(" pond parameter of ");
    s.drainage = m.ReadInt(" drainage parameter of ");
    s.clay = m.ReadInt(" clay parameter ");
    s.claySaturatedConductivity = m.ReadDouble(" k_sat. for clay  ");
    s.iniGwLevel = m.ReadDouble(" ini_gw_level  ");
    // The index pairs a record with its description, so the order of both arrays must follow the
    // order of the lines in the file.
    for (int i = 0; i < kStatCount; ++i)
        ReadSoilStatisticsLine(m, s.statistics[static_cast<std::size_t>(i)], kUnsatStatisticsDescriptions[i]);
    for (int i = 0; i < kGridCount; ++i)
        ReadSoilGridLine(m, s.grids[static_cast<std::size_t>(i)], kUnsatGridNameDescriptions[i],
                         kUnsatGridCodeDescriptions[i]);
    m.ReadControlPair(f, "%d %d", &s.controlRow, &s.controlColumn, "control_row/column for control point in ",
                      m.restBuffer);
    const char* pointDescriptions[kPointCount] = {
        "Name of the Qbottom-file in ",    "Name of the Theta-file in ",
        "Name of the hhyd-file in ",       "Name of the Otherdata file in ",
        "Name of the etr-detail file in ", "Name of the interflow file in "};
    for (int i = 0; i < kPointCount; ++i)
    {
        std::string& name = s.pointFiles[static_cast<std::size_t>(i)];
        name = m.ReadWord(pointDescriptions[i]);
        PrependDirectory(m.Setup().outputDirectory, name);
    }

    const std::string& name = m.moduleName;
    // Zero passes, as the message allows for "0 0": with 50 rows, 0 to 50 are accepted, while -1
    // and 51 stop with 8.
    if (s.controlRow < 0 || s.controlRow > m.Setup().nrows)
        ThrowFatal(*m.log, 8, "in modul ", name, ":\n", "row index (", s.controlRow,
                   ") for output-cell must be between ", 1, " and ", m.Setup().nrows,
                   " (Input as row col) or 0 0 ");
    if (s.controlColumn < 0 || s.controlColumn > m.Setup().ncols)
        ThrowFatal(*m.log, 9, "in modul ", name, ":\n", "column index (", s.controlColumn,
                   ") for output-cell must be between ", 1, " and ", m.Setup().ncols,
                   " (Input as row col) or 0 0 ");
    // Checked before the rest is read, because the method also decides whether the sub-step lines
    // at the end of the section are expected.
    if (s.method != 2 && s.method != 3)
        ThrowFatal(*m.log, 91, "in modul ", name, ":\n", "invalid method (", s.method, ")\n",
                   "possible values are:\n 2 for Finite Differences with fixed timestep\n 3 for Finite "
                   "Differences with dynamically calculated timestep\n");

    SubbasinZones zones;
    zones.count = soilZones.count;
    zones.highestCode = soilZones.highestCode;
    // Borrowed from soilZones, which must stay unchanged while zones is in use.
    zones.indexByCode = soilZones.indexByCode.data();
    // Zones count from 1, so there is one entry more than zones and entry 0 stays 0; three zones
    // give four entries.
    zones.codeOfZone.assign(static_cast<std::size_t>(soilZones.count) + 1, 0);
    for (int z = 1; z <= soilZones.count; ++z)
        zones.codeOfZone[static_cast<std::size_t>(z)] =
            static_cast<int>(soilZones.table[static_cast<std::size_t>(z)].f(3));
    zones.gridFile = soilZones.fileName;
    zones.firstCell = soilZones.firstCell;
    // Takes over the stream in the middle of the section and must leave it behind the subbasin
    // block, where the storage settings follow.
    subbasins = ReadSubbasinBlock(f, zones, name, m.Setup().controlFile, *m.log);

    s.readFlag = m.ReadInt("read control parameter for storage grids for ");
    s.storageFileName = m.ReadWord("name of the storage content file ");
    // The process number keeps the files of several soil model processes apart: "store" becomes
    // "store_2" for process 2. Unlike the point files, the name gets no output directory here.
    s.storageFileName += "_" + std::to_string(m.processNumber);
    // With method 2 these lines are not read and the sub-step fields keep the values they came in
    // with.
    if (s.method == 3)
    {
        s.minDynamicTimeStep = m.ReadDouble("minimum dynamic time step in secounds ");
        ReadSoilStatisticsLine(m, s.substepStatistics, "name of the SUBSTEPSstatfiles in ");
        s.substepGrid.name = m.ReadWord("name of SUBSTEPS-Grids for ");
        s.substepGrid.writeCode = m.ReadInt("Writegrid SUBSTEPS-Grid in   ");
    }
}

// Each section gets its own open, search and close, so one search does not depend on where the
// last one ended. Heat transfer must come first, since its switch decides whether the permafrost
// section is read. On return the control file is closed.
void ReadSoilCompanionSections(modelobject& m, HeatTransferSettings& heat, SoilTuning& tuning,
                               PermafrostSettings& permafrost)
{
    ReopenSectionFile(m);
    // Without the section, the heat settings stay as the caller passed them.
    if (m.SeekSection("[heat_transfer]", false))
    {
        HeatTransferSettings& h = heat;
        h.active = m.ReadInt("");
        if (h.active > 0)
        {
            h.method = m.ReadInt(" method of heat transfer modelling ");
            m.ReadInt("");  // two lines read and ignored
            m.ReadInt("");
            // The table fixes both the order of the lines and the member each value goes to; each
            // value is checked before the next is read.
            for (const HeatTransferValue& r : kHeatTransferValues)
            {
                double& v = h.*(r.member);
                v = m.ReadDouble(r.key);
                CheckControlValue(m.log, "heat_transfer", r.key, v, r.range);  // NaN fails too
            }
            // This check has to wait until the loop is done, because its upper bound is the
            // longest step just read and not a constant of the table.
            CheckControlValue(
                m.log, "heat_transfer", " dTModShortestStep ", h.shortestStep,
                ValueRange{kShortestHeatStep, h.longestStep, false, false, "s (dTModLongestStep)"});
            h.temperaturePointFile = m.ReadWord("Name of the temperature-file in ");
            ReadSoilStatisticsLine(m, h.thawDepthStatistics, "name of the temperstatfiles in ");
            ReadSoilGridLine(m, h.temperatureStack, "name of the temper-stacks in ", "Writecode temper in ");
            ReadSoilGridLine(m, h.thawDepthGrid, "name of the thawdepth-grid (heat-tr.mod.) in ",
                             "Writecode thawdepth (heat-tr.mod.) in ");
            PrependDirectory(m.Setup().outputDirectory, h.temperaturePointFile);
        }
        else if (h.active < 0)
        {
            // A negative switch reads no parameters; it counts as off everywhere.
            LogMessage(*m.log, "WARNING: negative switch (", h.active,
                       ") in [heat_transfer]: heat transfer is switched off");
            h.active = 0;
        }
    }
    CloseSectionFileOrFail(m);

    ReopenSectionFile(m);
    if (m.SeekSection("[unsatzon_tuning]", false)) ReadTuningLines(m.controlFile, tuning, m.log);
    CloseSectionFileOrFail(m);

    // The section is read only with heat transfer off and all three grids present; an index of 0
    // counts as not found.
    if (!heat.IsEnabled() && m.FindGrid(label::kPermafrostThawDepth) > 0 &&
        m.FindGrid(label::kSnowFreeDays) > 0 && m.FindGrid(label::kThawCoeffPermafrost) > 0)
    {
        permafrost.thawDepth = m.Setup().gridStore[m.FindGrid(label::kPermafrostThawDepth)].data;
        ReopenSectionFile(m);
        m.SeekSection("[permafrost]", true);
        // the snow model's permafrost lines
        m.ReadInt("");
        m.ReadDouble("");
        m.ReadDouble("");
        // The three values before and this statistics line are read only to move the stream on to
        // the reduced conductivity; leaving one out would fill reducedKsat from the wrong line.
        StatisticsLine ignoredLine;
        ReadSoilStatisticsLine(m, ignoredLine, "");
        permafrost.reducedKsat = m.ReadDouble("reduced k_sat (in m/s)");
        CloseSectionFileOrFail(m);
    }
}
