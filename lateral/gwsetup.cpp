// Set-up of the groundwater module: its sections, the grids it reads, the
// layer grids it registers with their initial heads, and the lake check.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/lakesection.h"
#include "kernel/modelobj.h"
#include "kernel/nodata.h"
#include "kernel/statecheck.h"
#include "kernel/stringformat.h"
#include "kernel/textreaders.h"
#include "kernel/valuerange.h"
#include "lateral/gwflow.h"
#include "tables/soiltab.h"

namespace gw
{
// The name of the old-heads file is built here rather than read from the control file. The suffix
// goes in front of the last dot, so "gwhead1.grd" gives "gwhead1_old.grd", and a name without a
// dot, "gwhead1", gives "gwhead1_old". ReadFlowSection stores the result, and a warm start reads
// the old heads from a file of this name, so changing the rule makes existing state files
// unfindable.
std::string OldHeadsName(const std::string& headsName)
{
    const std::size_t dot = headsName.rfind('.');
    if (dot == std::string::npos) return headsName + "_old";
    return headsName.substr(0, dot) + "_old" + headsName.substr(dot);
}

namespace
{
// The lines of "[groundwater_tuning]" that are read, blanks and tabs in
// front stripped.
std::vector<std::string> TuningLines(const std::string& sectionBody)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < sectionBody.size())
    {
        const std::size_t end = sectionBody.find('\n', pos);
        // Text after the last line feed is dropped, so a key there has no effect.
        if (end == std::string::npos) break;  // a last line without line end is not used
        std::string line = sectionBody.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t first = line.find_first_not_of(" \t");
        // A line of nothing but blanks and tabs becomes the empty string, which the test below
        // takes as the end of the section.
        line = first == std::string::npos ? std::string() : line.substr(first);
        // With CR LF line ends the carriage return is still attached. It has to go before the test
        // for an empty line, or a blank line would hold one character and not end the section.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The first blank line ends the section. ReadTuningSection hands over everything from the
        // section to the end of the control file, so without this break the keys of later sections
        // would be read as tuning lines.
        if (line.empty()) break;
        lines.push_back(line);
    }
    return lines;
}
}  // namespace

// Returns the fallback when no line holds the key together with an equals sign. When several lines
// do, the last one wins. The range of the value is not judged here; ReadTuningSection does that
// with the result.
double FrozenDepthScalingOf(const std::string& sectionBody, double fallback)
{
    double value = fallback;
    for (const std::string& line : TuningLines(sectionBody))
    {
        if (line.find("frozenDepthScaling") == std::string::npos) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // strtod skips blanks in front and stops at the first character that does not belong to
        // the number, so "frozenDepthScaling = 0.5 text" gives 0.5.
        value = std::strtod(line.c_str() + eq + 1, nullptr);
    }
    return value;
}

// Reads "file code" behind the key and returns the last well-formed entry, or the fallback if
// there is none. A malformed line does not stop the loop, but it sets valid to false for good: a
// correct line further down does not set it back. Nothing is thrown here, so the caller can close
// the control file before it reports the refused text. Both output pointers may be null.
NamedTable BoundaryInflowTableOf(const std::string& sectionBody, const NamedTable& fallback, bool* valid,
                                 std::string* refused)
{
    NamedTable table = fallback;
    if (valid) *valid = true;
    for (const std::string& line : TuningLines(sectionBody))
    {
        if (line.find(kBoundaryInflowKey) == std::string::npos) continue;
        const std::size_t eq = line.find('=');
        // A line with the key but no equals sign gives an empty value, which fails the test for
        // two words and is refused like any other malformed entry.
        const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        std::istringstream in(value);
        NamedTable read;
        std::string code, rest;
        // Exactly two words are accepted: the third extraction has to fail. "inflow.tab 2001"
        // passes, while "inflow.tab" alone and "inflow.tab 2001 x" are refused.
        const bool ok = static_cast<bool>(in >> read.name >> code) && !(in >> rest);
        // the code is read as every integer of the control file ("2001.0" is 2001)
        const textscan::IntegerScan scan = textscan::WholeWordInteger(code, 0, kMaxStatisticsCode);
        if (!ok || scan.result != textscan::IntegerWord::Read)
        {
            if (valid) *valid = false;
            if (refused)
            {
                // The refused text is trimmed at both ends because the error message shows it
                // between quotation marks. If several lines are refused, the last one is kept.
                const std::size_t first = value.find_first_not_of(" \t\r");
                *refused = first == std::string::npos ? std::string() : value.substr(first);
                while (!refused->empty() && std::isspace(static_cast<unsigned char>(refused->back())))
                    refused->pop_back();
            }
            continue;
        }
        read.code = static_cast<int>(scan.value);
        table = read;
    }
    return table;
}
}  // namespace gw

namespace
{
const std::string kModule = gwflowclass::kModuleName;

std::string Layered(const char* prefix, int k) { return label::LayerLabelOf(prefix, k); }

using gw::kHeadLimit;

// Bounds of the module's input grids at the computed cells (nodata passes:
// no value). Beyond them no aquifer is found, and the products the solvers
// form (transmissivity = thickness x conductivity, times the sub-step and
// the head differences; leakage; fixed inflow times the cell area) would
// overflow.
struct InputBound
{
    // The label without its layer number; Layered adds the number to form the name the grid is
    // looked up by.
    const char* prefix;
    ValueRange range;
    // Goes into the error message right behind the text of the range.
    const char* what;
    bool lowestLayer;  // the grid exists for the lowest layer as well
};
// ReadFlowSection tests the count against this before it sizes the layer tables. The lower bound
// of 1 also guarantees that layer 1 exists, which LookUpGrids relies on when it sets that layer's
// thickness.
constexpr ValueRange kLayerCountRange{1.0, 100.0, false, false, "layers"};
constexpr InputBound kInputBounds[] = {
    // the most permeable gravel conducts about 1 m/s
    {label::kGwKxPrefix, {0.0, 10.0, false, false, "m/s"}, "the range of a hydraulic conductivity", true},
    {label::kGwKyPrefix, {0.0, 10.0, false, false, "m/s"}, "the range of a hydraulic conductivity", true},
    {label::kAquiferThicknessPrefix,
     {0.0, kHeadLimit, false, false, "m"},
     "the range of the thickness of an aquifer layer",
     true},
    {label::kGwKolmationPrefix,
     {0.0, 10.0, false, false, "1/s"},
     "the range of a leakage factor between two layers",
     false},
    {label::kGwFixedHeadPrefix,
     {-gw::kFixedHeadLimit, gw::kFixedHeadLimit, false, false, "m"},
     "the range of a fixed head",
     true},
    {label::kGwFixedFluxPrefix, {-10.0, 10.0, false, false, "m/s"}, "the range of a fixed inflow", true},
};
}  // namespace

// Runs as the last step of LookUpGrids and goes through each bound, layer and computed cell. The
// first value out of range ends the set-up with an error naming the file, the label, the row and
// the column.
void gwflowclass::CheckInputRanges()
{
    const gw::GwflowState& s = state_;
    const CellDomain domain = CellDomainOf(*this);
    // The leakage factor belongs to the boundary between a layer and the one below, so the lowest
    // layer has none: with 3 layers the kolmation grids 1 and 2 are tested, but the grids 1 to 3
    // of the other prefixes.
    for (const InputBound& b : kInputBounds)
        for (int k = 1; k <= (b.lowestLayer ? s.layers : s.layers - 1); ++k)
        {
            // the top layer's thickness is the soil's depth
            if (k == 1 && std::string(b.prefix) == label::kAquiferThicknessPrefix) continue;
            const std::string name = Layered(b.prefix, k);
            const int index = FindGrid(name);
            if (index <= 0) continue;
            double** grid = Setup().gridStore[index].data;
            for (int r = Setup().firstRow; r <= Setup().lastRow; ++r)
            {
                const ColumnSpan span = domain.Columns(r);
                for (int c = span.first; c <= span.last; ++c)
                {
                    const double v = grid[r][c];
                    // A value is passed over when its cell is not computed, when it counts as
                    // missing, or when it lies in the range. Odd values outside the computed area
                    // therefore do not stop a run.
                    if (!domain.IsComputed(r, c) || IsMissing(v, Setup().nodata) || b.range.Holds(v))
                        continue;
                    ThrowFatal(*log, 22, "in modul ", kModule, ": grid ", Setup().gridStore[index].fileName,
                               " (", name, "): the cell in row ", r, ", column ", c, " holds ", ExactText(v),
                               ", outside ", b.range.Text(), ", ", b.what,
                               ": no aquifer has such a value, and the flow of the layer would overflow",
                               ModelNodataNote(v, Setup().nodata, Setup().gridStore[1].fileName));
                }
            }
        }
}

// The solver settings held to their meaning: a negative iteration limit or
// convergence bound has none, a weight of the new heads outside 0 .. 1 and a
// fixed relaxation factor of 2 or more make the solution diverge.
void gwflowclass::CheckSolverSettings()
{
    const gw::GwflowState& s = state_;
    const std::string in = " in [" + std::string(kModule) + "]";
    CheckControlValue(log, kModule, "maxiter" + in + " (the most sweeps per layer and sub-step)",
                      s.maxIterations, ValueRange{0.0, INT_MAX});
    CheckControlValue(log, kModule,
                      "maxerror_allowed" + in + " (the bound of the largest head change of a sweep)",
                      s.maxError, ValueRange{0.0, kNoUpperBound, false, false, "m"});
    CheckControlValue(log, kModule, "alpha" + in + " (the weight of the new heads: 1 implicit, 0 explicit)",
                      s.alpha, ValueRange{0.0, 1.0});
    CheckControlValue(log, kModule,
                      "sor-parameter" + in +
                          " (a fixed relaxation factor converges below 2; 0 or below: adaptive relaxation)",
                      s.sorParameter, ValueRange{kNoLowerBound, 2.0, false, true});
}

// The reads follow the order of the entries in the control file, since each one takes the next
// value. Moving, adding or leaving out a read shifts all later values. The section also fixes the
// number of layers, so this has to run before LookUpGrids and RegisterLayerGrids, which loop over
// the tables sized here.
void gwflowclass::ReadFlowSection()
{
    gw::GwflowState& s = state_;
    const std::string in = std::string(kModule);
    // [groundwater_flow] method: 1 over-relaxation, 2 line solver, any other leaves the heads unsolved
    s.method = ReadInt("method in " + in);
    // [groundwater_flow] maxiter: most sweeps per layer and sub-step (0 still makes one)
    s.maxIterations = ReadInt("maxiter in " + in);
    // [groundwater_flow] maxerror_allowed: convergence bound of the largest head change, m
    s.maxError = ReadDouble("maxerror_allowed in " + in);
    // [groundwater_flow] alpha: weight of the new heads (1 implicit, 0 explicit)
    s.alpha = ReadDouble("alpha in " + in);
    // [groundwater_flow] sor-parameter: fixed relaxation factor; 0 or below: adaptive
    s.sorParameter = ReadDouble("sor-parameter in " + in);
    // Checked before the relaxation mode is derived and before the rest of the section is read, so
    // a bad solver setting is reported ahead of any layer error.
    CheckSolverSettings();
    // A sor-parameter of 0 or -1 gives 1 (adaptive), and 1.5 gives 0 (fixed factor).
    s.adaptiveRelaxation = s.sorParameter <= 0.0 ? 1 : 0;
    // With 1, RegisterLayerGrids reads heads and old heads from their files (warm start). With any
    // other value it derives them from the groundwater level of the unsaturated zone.
    s.gridRead = ReadInt("grid read parameter in " + in);
    // [groundwater_flow] number of aquifer layers, each described by its own
    // block below; the most layered regional models have a few dozen, and the
    // count sizes the layer tables before their blocks are read
    s.layers = ReadInt("number of layers in " + in);
    if (!kLayerCountRange.Holds(s.layers))
        ThrowFatal(*log, 10, "in modul ", kModule, ":\nnumber of layers (", s.layers, ") must lie within ",
                   kLayerCountRange.Text(), " ");
    ReadControlPair(controlFile, "%d%d", &s.controlRow, &s.controlCol,
                    "control_row/column for control point fluxes in " + in, restBuffer);
    s.controlFile = ReadWord("name of the control point file  ");
    PrependDirectory(Setup().outputDirectory, s.controlFile);

    // Row and column 0 pass these two tests because "0 0" stands for no control point. A mixed
    // pair such as "5 0" is caught by the test that follows them.
    if (s.controlRow < 0 || s.controlRow > Setup().nrows)
        ThrowFatal(*log, 8, "in modul ", kModule, ":\n", "row index (", s.controlRow,
                   ") for output-cell must be between ", 1, " and ", Setup().nrows,
                   " (Input as row col) or 0 0 ");
    if (s.controlCol < 0 || s.controlCol > Setup().ncols)
        ThrowFatal(*log, 9, "in modul ", kModule, ":\n", "column index (", s.controlCol,
                   ") for output-cell must be between ", 1, " and ", Setup().ncols, " (Input as row col) ");
    // A control point is "0 0" or a cell of the grid: a row with column 0
    // would read outside the grid.
    if ((s.controlRow > 0) != (s.controlCol > 0))
        ThrowFatal(*log, 9, "error in control file, control point row and column in [groundwater_flow]: ",
                   s.controlRow, " ", s.controlCol,
                   " is neither 0 0 (no control point) nor a cell of the grid (row ",
                   ValueRange{1.0, static_cast<double>(Setup().nrows)}.Text(), ", column ",
                   ValueRange{1.0, static_cast<double>(Setup().ncols)}.Text(), ")");

    // The flag line is optional and sits between the name of the control point file and the first
    // layer block, so it can only be looked for at this point of the reading.
    ReadPondFlag();

    // Layers are counted from 1 and entry 0 stays unused, so layer k is found at index k. With 3
    // layers each table gets 4 entries.
    const std::size_t n = static_cast<std::size_t>(s.layers) + 1;
    s.files.assign(n, gw::LayerFiles{});
    s.grids.assign(n, gw::LayerGrids{});
    s.indices.assign(n, gw::LayerIndices{});
    for (int k = 1; k <= s.layers; ++k)
    {
        gw::LayerFiles& f = s.files[static_cast<std::size_t>(k)];
        f.heads = ReadWord("name of grid with hydraulic heads in " + in);
        f.oldHeads = gw::OldHeadsName(f.heads);
        f.headsCode = ReadInt("Writegrid (hydraulic heads) in " + in);
        // The control file gives one write code for the heads, and the old heads are written under
        // the same one.
        f.oldHeadsCode = f.headsCode;
        // The prompts speak of transmissivities, but the names and codes read here and for y are
        // given to the flowX and flowY grids in RegisterLayerGrids. The transmissivity grids are
        // registered under their own labels with write code 0.
        f.flowX = ReadWord("name of grid with x-transmissivities in " + in);
        f.flowXCode = ReadInt("Writegrid x-transmissivities in " + in);
        f.flowY = ReadWord("name of grid with y-transmissivities in " + in);
        f.flowYCode = ReadInt("Writegrid y-transmissivities in " + in);
        f.balance = ReadWord("name of grid with balances in " + in);
        f.balanceCode = ReadInt("Writegrid balances in " + in);
    }
    CloseControlFileChecked();
}

namespace gw
{
// Tells the optional flag line from the first layer line. The whole word has to be a number, so
// "1", "-1" and "1.0" qualify, while "1gwhead.asc" does not. Whether the number is an allowed flag
// is decided later in ReadPondFlag.
bool IsPondFlagWord(const std::string& word)
{
    if (word.empty()) return false;
    // strtod also accepts words such as "nan" and "infinity". The test of the first character
    // keeps a grid file with such a name from being taken for a flag.
    const char first = word[0];
    if (!std::isdigit(static_cast<unsigned char>(first)) && first != '+' && first != '-' && first != '.')
        return false;
    char* end = nullptr;
    std::strtod(word.c_str(), &end);
    // Both halves are needed: the first refuses a lone "+" or ".", where strtod reads nothing, and
    // the second refuses a word with text left behind the number.
    return end != word.c_str() && end == word.c_str() + word.size();
}
}  // namespace gw

// The optional flag line: a line whose first word is a number and nothing
// else ("1", "0", "1.0") is the flag line, read as every integer of the
// control file and held to 0 or 1 ("1.5" and "2" are refused naming the
// word); any other line (a file name, "1gwhead.asc" too) is the first layer
// line and is read again.
void gwflowclass::ReadPondFlag()
{
    gw::GwflowState& s = state_;
    // The position is remembered before anything is read, so that a line which turns out to be the
    // first layer line can be read again from its start.
    const long start = std::ftell(controlFile);
    int ch = std::fgetc(controlFile);
    while (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') ch = std::fgetc(controlFile);
    std::string word;
    while (ch != EOF && ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r')
    {
        word += static_cast<char>(ch);
        ch = std::fgetc(controlFile);
    }
    // Stays -1 when there is no flag line, which leads to the last of the three branches below.
    int flag = -1;
    if (gw::IsPondFlagWord(word))
    {
        constexpr ValueRange kFlagRange{0.0, 1.0};
        std::size_t pos = 0;
        // The flag is parsed from the word already collected, not from the file. The rest of the
        // line is then skipped up to the line feed, so the next read starts at the first layer
        // block.
        ScanWholeInteger(log, 17, kModule, word, pos, flag, "Use-Pond-Flag in [groundwater_flow]", false,
                         &kFlagRange);
        while (ch != EOF && ch != '\n') ch = std::fgetc(controlFile);
    }
    else
    {
        // The word was not a flag, so the file goes back to where it stood. fseek also clears the
        // end-of-file mark the scan may have set.
        std::fseek(controlFile, start, SEEK_SET);
    }
    s.pondingIndex = -1;
    // usePondFlag records what the control file asks for, pondUse whether ponds can in fact be
    // used. They differ when the flag is 1 but the ponding grid is missing: then usePondFlag is 1
    // and pondUse is 0. ReadLakeModel tests usePondFlag.
    if (flag == 1)
    {
        s.usePondFlag = 1;
        const int index = FindGrid(label::kPondingStorage);
        if (index > 0)
        {
            s.pondUse = 1;
            s.ponding = Setup().gridStore[index].data;
            s.pondingIndex = index;
            LogMessage(*log, "INFO: in modul ", kModule, ": Use-Pond-Flag is ", "1",
                       "\n POND-Grid was found --> PONDs will be used in GW-Model");
        }
        else
        {
            s.pondUse = 0;
            LogMessage(*log, "INFO: in modul ", kModule, ": Use-Pond-Flag is ", "1",
                       "\n POND-Grid was not found --> no PONDs will be used in GW-Model");
        }
    }
    else if (flag == 0)
    {
        s.usePondFlag = 0;
        s.pondUse = 0;
        LogMessage(*log, "INFO: in modul ", kModule, ": Use-Pond-Flag is ", "0",
                   "; --> no PONDs will be used in GW-Model");
    }
    else
    {
        // The same state as with an explicit 0; only the log message tells the two cases apart.
        s.usePondFlag = 0;
        s.pondUse = 0;
        LogMessage(*log, "INFO: in modul ", kModule,
                   ": no POND-Grid will be used because Use-Pond-Flag is not present");
    }
}

// Opens the control file afresh and reads the optional tuning section. Without the section the
// values already in state_ stay as they are, and the same holds for a key the section leaves out,
// because the current values are passed along as fallbacks.
void gwflowclass::ReadTuningSection()
{
    if (!OpenControlFile()) ThrowFatal(*log, 28, "error opening ", Setup().controlFile);
    bool tableValid = true;
    std::string refusedTable;
    if (SeekSection("[groundwater_tuning]", false))
    {
        // The rest of the control file is read in one go, not just the section; TuningLines cuts
        // it at the first blank line. The file is read in blocks of 4096 bytes until fread returns
        // 0.
        std::string body;
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, controlFile)) > 0) body.append(buffer, got);
        state_.frozenDepthScaling = gw::FrozenDepthScalingOf(body, state_.frozenDepthScaling);
        // the frozen depth taken off layer 1's thickness, scaled: a negative
        // scaling would make the layer thicker under frozen ground
        CheckControlValue(log, kModule, "frozenDepthScaling in [groundwater_tuning]",
                          state_.frozenDepthScaling, ValueRange{0.0, kNoUpperBound});
        state_.boundaryFile =
            gw::BoundaryInflowTableOf(body, state_.boundaryFile, &tableValid, &refusedTable);
    }
    // The member is cleared before the file is closed. After fclose the pointer must not be used
    // again, even if closing failed, so it must not be left in the object when the error is
    // raised.
    std::FILE* file = controlFile;
    controlFile = nullptr;
    if (file && std::fclose(file) != 0)
        ThrowFatal(*log, 11, "control file \"", Setup().controlFile, "\" cannot be closed");
    // A refused table is reported only now, after the control file has been closed.
    if (!tableValid)
        ThrowFatal(*log, 17, "error in control file, ", gw::kBoundaryInflowKey,
                   " in [groundwater_tuning] must name a file and a statistics code, a whole number 0 .. ",
                   gw::kMaxStatisticsCode, ", not \"", refusedTable, "\" (", kModule, ")");
}

// Collects pointers to grids that already exist in the grid store; nothing is allocated here. It
// needs the layer count and tables from ReadFlowSection, and it has to run before
// RegisterLayerGrids, which uses the elevation, distance, thickness and conductivity pointers set
// here.
void gwflowclass::LookUpGrids()
{
    gw::GwflowState& s = state_;
    const auto data = [&](int index) { return Setup().gridStore[index].data; };
    s.elevation = data(RequireGrid(label::kElevation));
    s.recharge = data(RequireGrid(label::kGroundwaterRecharge));
    s.distanceIndex = RequireGrid(label::kGroundwaterDistance);
    s.distance = data(s.distanceIndex);
    s.soilTypes = data(RequireGrid(label::kSoilTypes));
    s.baseflowIndex = RequireGrid(label::kBaseflow);
    s.baseflow = data(s.baseflowIndex);
    // The cell size grids are asked for only if the grid of relative cell areas exists; otherwise
    // the two pointers are left as they were.
    if (FindGrid(label::kRelCellArea) > 0)
    {
        s.cellSizeX = data(RequireGrid(label::kCellSizeX));
        s.cellSizeY = data(RequireGrid(label::kCellSizeY));
    }
    // The grid of glacierized cells takes precedence, and the ice and firn grid is used only in
    // its absence. If neither exists, the glacier pointer is left as it was.
    if (const int g = FindGrid(label::kGlacierizedCells); g > 0)
        s.glacier = data(g);
    else if (const int i = FindGrid(label::kIceFirn); i > 0)
        s.glacier = data(i);

    for (int k = 1; k <= s.layers; ++k)
    {
        gw::LayerGrids& g = s.grids[static_cast<std::size_t>(k)];
        g.thickness = data(RequireGrid(Layered(label::kAquiferThicknessPrefix, k)));
        g.kx = data(RequireGrid(Layered(label::kGwKxPrefix, k)));
        g.ky = data(RequireGrid(Layered(label::kGwKyPrefix, k)));
        g.storage = data(RequireGrid(Layered(label::kGwStorageCoeffPrefix, k)));
        g.fixedHead = data(RequireGrid(Layered(label::kGwFixedHeadPrefix, k)));
        g.fixedFlux = data(RequireGrid(Layered(label::kGwFixedFluxPrefix, k)));
    }
    // Kolmation acts between layer k and layer k + 1, so the loop ends one layer early. With a
    // single layer no such grid is needed.
    for (int k = 1; k < s.layers; ++k)
        s.grids[static_cast<std::size_t>(k)].kolmation =
            data(RequireGrid(Layered(label::kGwKolmationPrefix, k)));

    // Layer 1 reaches down to the bottom of the soil profile.
    {
        // This changes the grid in the grid store itself, so whoever reads the thickness of layer
        // 1 afterwards sees the soil depth.
        double** thickness = s.grids[1].thickness;
        // Entry 0 of the soil table holds the number of soils in its code field. Without a table
        // the count is 0, no soil type passes the test below, and each cell visited becomes
        // nodata.
        const int soilCount = Setup().soilTable ? Setup().soilTable[0].code : 0;
        CellLoop loop(CellDomainOf(*this));
        loop.ForEachCell(
            [&](int r, int c)
            {
                const double type = s.soilTypes[r][c];
                const int t = static_cast<int>(type);
                // The thickness that was read serves only as a mask. A cell with 12 m and soil
                // type 3 gets the total depth of soil 3, not 12 m. A cell with no thickness, or
                // with a soil type outside 1 .. soilCount, becomes nodata. The bounds on t also
                // keep the table access within the soils.
                if (thickness[r][c] > Setup().nodata && type > Setup().nodata && t >= 1 && t <= soilCount)
                    thickness[r][c] = Setup().soilTable[t].total_depth;
                else
                    thickness[r][c] = Setup().nodata;
            });
    }

    // Thaw and frost of the top layer.
    const int permafrost = FindGrid(label::kPermafrostThawDepth);
    // The permafrost model is preferred, but only when all three of its grids exist. In that case
    // no frozen-soil grid is looked up; the thaw depth grid of the other branch does require one.
    if (permafrost > 0 && FindGrid(label::kSnowFreeDays) > 0 && FindGrid(label::kThawCoeffPermafrost) > 0)
    {
        s.thawIndex = permafrost;
        s.thaw = data(permafrost);
    }
    else if (const int thaw = FindGrid(label::kThawDepthTMod); thaw > 0)
    {
        s.thawIndex = thaw;
        s.thaw = data(thaw);
        s.frozenIndex = RequireGrid(label::kFrozenSoilInGroundwater);
        s.frozen = data(s.frozenIndex);
    }

    // Surface water of silting-up that no silting-up model empties.
    if (const int surf = FindGrid(label::kSurfStorSiltingUp);
        surf > 0 && FindGrid(label::kDirectRunoffSiltingUp) == 0)
        s.siltingStorage = data(surf);

    // A storage coefficient is a share of the aquifer volume (0 .. 1); a layer
    // without storage in any cell cannot take up or give off water at all.
    for (int k = 1; k <= s.layers; ++k)
    {
        const std::string name = Layered(label::kGwStorageCoeffPrefix, k);
        double** storage = s.grids[static_cast<std::size_t>(k)].storage;
        // Set by the callback while CheckComputedCells walks the grid. The range check accepts a
        // coefficient of 0 in single cells, so a layer of zeros gets through it and is stopped
        // only by the test afterwards.
        bool stores = false;
        CheckComputedCells(Setup().gridStore[FindGrid(name)].fileName, name, storage, {0.0, 1.0, true},
                           [&](int r, int c) { stores = stores || storage[r][c] > 0.0; });
        if (!stores)
            ThrowFatal(*log, 22, "in modul ", kModule, ": grid ", Setup().gridStore[FindGrid(name)].fileName,
                       " (", name, ") holds no storage coefficient above 0 in any cell of layer ", k);
    }
    CheckInputRanges();
}

// Leaves the range check to CheckStateGrid and supplies a function that decides for each cell
// whether it is checked and against which range. Returning false exempts the cell. The callback
// may be empty. It sees only computed cells with a value, and it runs before the range is handed
// back, so it must not rely on the value being in range.
void gwflowclass::CheckComputedCells(const std::string& file, const std::string& name, double** grid,
                                     StateRange range, const std::function<void(int, int)>& eachCell)
{
    const CellDomain domain = CellDomainOf(*this);
    CheckStateGrid(
        *log, file, name, grid, nullptr, 0, 0, Setup().lastRow, Setup().ncols,
        [&](int r, int c, StateRange& out)
        {
            // The row is tested first, so the domain is asked for columns only in rows the model
            // covers.
            if (r < Setup().firstRow || r > Setup().lastRow) return false;
            const ColumnSpan span = domain.Columns(r);
            if (c < span.first || c > span.last || !domain.IsComputed(r, c)) return false;
            if (eachCell && !IsMissing(grid[r][c], Setup().nodata)) eachCell(r, c);
            out = range;
            return true;
        },
        "grid");
}

// Used for a warm start only, once for the heads and once for the old heads of each layer. It
// stops at the first computed cell without a head; cells that are not computed may hold nodata.
void gwflowclass::RequireHeads(const std::string& file, const std::string& name, double** grid)
{
    const CellDomain domain = CellDomainOf(*this);
    for (int r = Setup().firstRow; r <= Setup().lastRow; ++r)
    {
        const ColumnSpan span = domain.Columns(r);
        for (int c = span.first; c <= span.last; ++c)
            if (domain.IsComputed(r, c) && IsMissing(grid[r][c], Setup().nodata))
                ThrowFatal(*log, 22, "in modul ", kModule, ": grid ", file, " (", name, "): the cell in row ",
                           r, ", column ", c, " holds no head (the nodata value ", ExactText(Setup().nodata),
                           " or below): a warm start takes the head of every computed cell from its file");
    }
}

// Allocates a grid over the registered rows and columns 1 .. ncols and notes it in owned_ with its
// row bounds, which FreeMatrix needs later. gridFirstRow and gridLastRow have to be set before the
// first call; RegisterLayerGrids does so at its start.
double** gwflowclass::NewLayerGrid()
{
    double** grid = matrix(state_.gridFirstRow, state_.gridLastRow, 1, Setup().ncols, 0);
    owned_.push_back(OwnedGrid{grid, state_.gridFirstRow, state_.gridLastRow});
    return grid;
}

// Frees a grid only if it is listed in owned_, so null and pointers to grids of other modules are
// ignored. The entry is removed as well, so a second call with the same pointer does nothing. The
// caller's own pointer is not reset.
void gwflowclass::FreeOwnedGrid(double** grid)
{
    if (!grid) return;
    for (auto it = owned_.begin(); it != owned_.end(); ++it)
        if (it->data == grid)
        {
            FreeMatrix(it->data, it->first, it->last, 1, Setup().ncols);
            // Erasing invalidates the iterator, so the loop has to be left right away.
            owned_.erase(it);
            return;
        }
}

// Puts a grid into a free entry of the grid store and returns its index, which the layer keeps
// beside the pointer. Index 0 means the store is full and ends the run.
int gwflowclass::Enter(double** grid, const std::string& fileName, const std::string& label, int writeCode)
{
    const int index = FindFreeGridEntry();
    if (index == 0)
        ThrowFatal(*log, 12, "no free grid (gridmaxanzahl must be larger than ", kGridStoreLimit, ")!\n");
    RegisterGrid(index, fileName, grid, nullptr, 1, label, writeCode, state_.gridFirstRow,
                 state_.gridLastRow);
    return index;
}

// Creates the grids of each layer in two passes: first heads and old heads, read or derived, then
// everything computed from them. It relies on the pointers from LookUpGrids and the file names
// from ReadFlowSection.
void gwflowclass::RegisterLayerGrids()
{
    gw::GwflowState& s = state_;
    // The grids get one extra row on each side where the model has one, so that a cell in the
    // first or last row has a neighbour to look at. Rows 5 to 20 of 40 become 4 to 21; a first row
    // of 1 stays 1.
    s.gridFirstRow = Setup().firstRow > 1 ? Setup().firstRow - 1 : Setup().firstRow;
    s.gridLastRow = Setup().lastRow < Setup().nrows ? Setup().lastRow + 1 : Setup().lastRow;
    const CellDomain domain = CellDomainOf(*this);
    // The extra rows are never active, because the row is tested against the model's own rows
    // before the domain is asked.
    const auto active = [&](int r, int c)
    {
        if (r < Setup().firstRow || r > Setup().lastRow) return false;
        const ColumnSpan span = domain.Columns(r);
        return c >= span.first && c <= span.last && domain.IsComputed(r, c);
    };
    // every cell of the registered rows, active or not
    const auto forAll = [&](auto&& fn)
    {
        for (int r = s.gridFirstRow; r <= s.gridLastRow; ++r)
            for (int c = 1; c <= Setup().ncols; ++c) fn(r, c, active(r, c));
    };

    // Initial head: the groundwater level of the unsaturated zone, raised by
    // ponded (or sealed-surface) water where the level is at the surface.
    const auto initialHead = [&](int r, int c) { return LevelOfUnsaturatedZone(r, c, true); };

    for (int k = 1; k <= s.layers; ++k)
    {
        gw::LayerGrids& g = s.grids[static_cast<std::size_t>(k)];
        gw::LayerFiles& f = s.files[static_cast<std::size_t>(k)];
        gw::LayerIndices& ix = s.indices[static_cast<std::size_t>(k)];
        if (s.gridRead == 1)
        {
            ReadGrid(f.heads, &g.head, 0, true, true, Setup().nodata, false, false, 0, true);
            // Grids from ReadGrid are recorded with rows 1 to nrows, unlike those of NewLayerGrid.
            // The bounds have to match the allocation when the grid is freed.
            owned_.push_back(OwnedGrid{g.head, 1, Setup().nrows});
            ReadGrid(f.oldHeads, &g.oldHead, 0, true, true, Setup().nodata, false, false, 0, true);
            owned_.push_back(OwnedGrid{g.oldHead, 1, Setup().nrows});
            // every computed cell has a head (a missing one would enter the
            // solver as a head of the nodata value, -9999 m)
            RequireHeads(f.heads, Layered(label::kGwHeadPrefix, k), g.head);
            RequireHeads(f.oldHeads, Layered(label::kGwHeadOldPrefix, k), g.oldHead);
            // heads in m above the datum of the elevation model: beyond any
            // land surface or sea floor by far
            CheckComputedCells(f.heads, Layered(label::kGwHeadPrefix, k), g.head, {-kHeadLimit, kHeadLimit},
                               nullptr);
            CheckComputedCells(f.oldHeads, Layered(label::kGwHeadOldPrefix, k), g.oldHead,
                               {-kHeadLimit, kHeadLimit}, nullptr);
            ix.head = Enter(g.head, f.heads, Layered(label::kGwHeadPrefix, k), f.headsCode);
            ix.oldHead = Enter(g.oldHead, f.oldHeads, Layered(label::kGwHeadOldPrefix, k), f.oldHeadsCode);
        }
        else
        {
            g.head = NewLayerGrid();
            g.oldHead = NewLayerGrid();
            forAll(
                [&](int r, int c, bool a)
                {
                    // In a cold start all layers begin with the same level, and the old head
                    // equals the head. Inactive cells differ between the two grids: 0 in the
                    // heads, nodata in the old heads.
                    g.head[r][c] = a ? initialHead(r, c) : 0.0;
                    g.oldHead[r][c] = a ? g.head[r][c] : Setup().nodata;
                });
            ix.head = Enter(g.head, f.heads, Layered(label::kGwHeadPrefix, k), f.headsCode);
            ix.oldHead = Enter(g.oldHead, f.oldHeads, Layered(label::kGwHeadOldPrefix, k), f.oldHeadsCode);
        }
    }

    // The layers have to be taken from the top down, since the upper limit of a layer is computed
    // from that of the layer above.
    for (int k = 1; k <= s.layers; ++k)
    {
        gw::LayerGrids& g = s.grids[static_cast<std::size_t>(k)];
        const gw::LayerFiles& f = s.files[static_cast<std::size_t>(k)];
        gw::LayerIndices& ix = s.indices[static_cast<std::size_t>(k)];
        const gw::LayerGrids* above = k > 1 ? &s.grids[static_cast<std::size_t>(k - 1)] : nullptr;
        // Writes the given value into active cells and nodata into all others. The value function
        // is called for active cells only, so it need not deal with cells that have no input.
        const auto fill = [&](double** grid, auto&& value)
        { forAll([&](int r, int c, bool a) { grid[r][c] = a ? value(r, c) : Setup().nodata; }); };

        g.oldOldHead = NewLayerGrid();
        fill(g.oldOldHead, [&](int r, int c) { return g.head[r][c]; });
        ix.oldOldHead = Enter(g.oldOldHead, Layered(label::kGwHeadOldOldPrefix, k),
                              Layered(label::kGwHeadOldOldPrefix, k), 0);
        // The iteration head shares the label; the module keeps its own pointer.
        g.iterationHead = NewLayerGrid();
        fill(g.iterationHead, [&](int r, int c) { return g.head[r][c]; });
        ix.iterationHead = Enter(g.iterationHead, Layered(label::kGwHeadOldOldPrefix, k),
                                 Layered(label::kGwHeadOldOldPrefix, k), 0);

        g.tx = NewLayerGrid();
        // The water-filled thickness times the conductivity. A thickness of 10 m, a distance of -2
        // m and a conductivity of 0.001 m/s give (10 - 2) x 0.001 = 0.008 m2/s.
        fill(g.tx, [&](int r, int c) { return (g.thickness[r][c] + s.distance[r][c]) * g.kx[r][c]; });
        ix.tx = Enter(g.tx, Layered(label::kGwTransmissivityXPrefix, k),
                      Layered(label::kGwTransmissivityXPrefix, k), 0);
        g.ty = NewLayerGrid();
        fill(g.ty, [&](int r, int c) { return (g.thickness[r][c] + s.distance[r][c]) * g.ky[r][c]; });
        ix.ty = Enter(g.ty, Layered(label::kGwTransmissivityYPrefix, k),
                      Layered(label::kGwTransmissivityYPrefix, k), 0);

        const auto zero = [](int, int) { return 0.0; };
        // Flows and balance start at 0 in active cells. These three grids carry file names and
        // write codes from the control file, whereas the leakage below uses its label as file name
        // and write code 0.
        g.flowX = NewLayerGrid();
        fill(g.flowX, zero);
        ix.flowX = Enter(g.flowX, f.flowX, Layered(label::kGwFlowXPrefix, k), f.flowXCode);
        g.flowY = NewLayerGrid();
        fill(g.flowY, zero);
        ix.flowY = Enter(g.flowY, f.flowY, Layered(label::kGwFlowYPrefix, k), f.flowYCode);
        g.balance = NewLayerGrid();
        fill(g.balance, zero);
        ix.balance = Enter(g.balance, f.balance, Layered(label::kGwBalancePrefix, k), f.balanceCode);
        g.leakage = NewLayerGrid();
        fill(g.leakage, zero);
        ix.leakage =
            Enter(g.leakage, Layered(label::kGwLeakagePrefix, k), Layered(label::kGwLeakagePrefix, k), 0);

        // Layer tops: the surface, then each layer's top less its thickness
        // (nodata where either is unknown).
        g.upperLimit = NewLayerGrid();
        // With a surface at 100 m and thicknesses of 2 m and 10 m for layers 1 and 2, the tops of
        // layers 1 to 3 are 100, 98 and 88 m. A missing top or thickness passes on to all layers
        // below.
        fill(g.upperLimit,
             [&](int r, int c)
             {
                 if (!above) return s.elevation[r][c];
                 const double top = above->upperLimit[r][c];
                 const double d = above->thickness[r][c];
                 return (IsMissing(top, Setup().nodata) || IsMissing(d, Setup().nodata)) ? Setup().nodata
                                                                                         : top - d;
             });
        ix.upperLimit = Enter(g.upperLimit, Layered(label::kAquiferUpperLimitPrefix, k),
                              Layered(label::kAquiferUpperLimitPrefix, k), 0);
    }
    // These three are owned by the module but not entered in the grid store, so they cannot be
    // found by a label.
    s.asked = NewLayerGrid();
    s.boundaryVolume = NewLayerGrid();
    s.boundaryInflow = NewLayerGrid();
}

// Tests each layer in its saturated state and logs a warning if the line solver's explicit step
// across the rows can become unstable. It changes no model grid and does not stop the run. It
// needs the heads and upper limits from RegisterLayerGrids.
void gwflowclass::WarnAcrossRowStability()
{
    const gw::GwflowState& s = state_;
    if (s.method != 2) return;
    const int nrows = Setup().nrows;
    const int ncols = Setup().ncols;
    // scratch grids over rows and columns 0 .. n + 1: the heads of the
    // saturated layer and the transmissivities the step forms from them
    const std::size_t width = static_cast<std::size_t>(ncols) + 2;
    // One block holds three scratch grids, and the row pointers are split among them. With 10 rows
    // each grid has 12: pointers 0 to 11 belong to the saturated heads, 12 to 23 to tx and 24 to
    // 35 to ty.
    std::vector<double> cells(3 * (static_cast<std::size_t>(nrows) + 2) * width, 0.0);
    std::vector<double*> rows(3 * (static_cast<std::size_t>(nrows) + 2));
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = cells.data() + i * width;
    double** saturated = rows.data();
    double** tx = saturated + nrows + 2;
    double** ty = tx + nrows + 2;
    const CellDomain domain = CellDomainOf(*this);
    // The length of a sub-step in seconds: an interval of 60 minutes in 4 sub-steps gives 900 s.
    // The lower bound of 1 prevents a division by zero when no sub-steps are set.
    const double dt = 60.0 * timeInterval / std::max(1, subSteps);
    for (int k = 1; k <= s.layers; ++k)
    {
        const gw::LayerGrids& g = s.grids[static_cast<std::size_t>(k)];
        // Includes the row after the last one if the grid has it. The layer grids reach that far
        // because RegisterLayerGrids added the extra row.
        for (int r = Setup().firstRow; r <= Setup().lastRow + (Setup().lastRow < nrows ? 1 : 0); ++r)
            for (int c = 1; c <= ncols; ++c)
            {
                const double top = g.upperLimit[r][c];
                // A head 1 m above the top of the layer makes it count as full. Where the top is
                // unknown, the present head is used.
                saturated[r][c] = IsMissing(top, Setup().nodata) ? g.head[r][c] : top + 1.0;
            }
        // Only this local description is pointed at the scratch grids, so ComputeLayerRow writes
        // its transmissivities there and the layer's own tx and ty keep their values.
        gwtransm::LayerGrids layer = TransmissivityGridsOf(k);
        layer.head = saturated;
        layer.tx = tx;
        layer.ty = ty;
        for (int r = Setup().firstRow; r <= Setup().lastRow; ++r)
            gwtransm::ComputeLayerRow(layer, domain, r, domain.Columns(r));
        gwsolve::LayerView view = ViewOf(k);
        view.ty = ty;
        view.dt = dt;
        const gwsolve::AcrossRowSurvey survey =
            gwsolve::SurveyAcrossRows(view, domain, Setup().firstRow, Setup().lastRow);
        if (survey.cellsBeyond == 0) continue;
        const int r = survey.row, c = survey.col;
        std::string cures = AcrossRowCureTextOf(survey.largest.figure, g.storage[r][c], k);
        cures[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(cures[0])));  // a new sentence
        // At most one warning per layer, naming the worst cell. For the figure T dt / (S dy^2), a
        // T of 0.01 m2/s, dt 900 s, S 0.1 and dy 100 m give 9 / 1000 = 0.009.
        LogMessage(
            *log, "WARNING: in modul ", kModule, ": layer ", k,
            " is solved by the line solver (method 2), which takes the flow across the rows (to the "
            "cells north and south) explicitly from the heads at the start of each sub-step; that keeps "
            "the heads bounded only while T dt / (S dy^2) stays at or below ",
            gwsolve::kAcrossRowBound, ". Saturated, the layer exceeds it at ", survey.cellsBeyond,
            " cells, most at the cell in row ", r, ", column ", c, ": ", survey.largest.figure, " (T ",
            survey.largest.transmissivity, " m2/s, dt ", dt, " s, S ", g.storage[r][c], ", dy ",
            view.Dy(r, c),
            " m), where its heads and solute concentrations can oscillate and grow "
            "without bound. ",
            cures);
    }
}

// Gathers the settings now in force for the advice in the warning. Figure and storage are those of
// the worst cell, and the sub-steps get the same lower bound of 1 as the dt from which the figure
// was formed.
std::string gwflowclass::AcrossRowCureTextOf(double figure, double storage, int k) const
{
    gwsolve::AcrossRowSettings settings;
    settings.figure = figure;
    settings.subSteps = std::max(1, subSteps);
    settings.mostSubSteps = gw::kMostSubSteps;
    settings.stepMinutes = timeInterval;
    settings.shortestStepMinutes = kShortestTimeInterval;
    settings.storage = storage;
    settings.sweeps = state_.maxIterations;
    settings.sweepBound = state_.maxError;
    return gwsolve::AcrossRowCureText(settings, gw::kSubStepSetting, Layered(label::kGwStorageCoeffPrefix, k),
                                      Layered(label::kGwKyPrefix, k));
}

// Connects the module to the lake model. It returns without error when there is no lake grid or
// the section's flow control is 0. Otherwise the pond flag, the ponding grid and the
// initialization method all have to be right. ReadFlowSection must have run before, since it sets
// the pond flag.
void gwflowclass::ReadLakeModel(const std::string& section)
{
    gw::GwflowState& s = state_;
    const int lakes = FindGrid(label::kLakeCodes);
    if (lakes == 0)
    {
        LogMessage(*log, "INFO: no LAKE-grid was found in ", kModule, "\n",
                   "Lake modelling is switched off for ", kModule, ".\n");
        return;
    }
    const LakeModelSettings lake = ReadLakeModelSection(*this, section, LakeValues::InitMethod, false);
    if (lake.flowControl == 0) return;
    // This asks for the flag in the control file, not for the grid. A flag of 1 with no ponding
    // grid passes here and is stopped by the test for the grid further down.
    if (s.usePondFlag != 1)
        ThrowFatal(*log, 214, "\n=======================================\n", "!!!! ERROR !!!! \n\n",
                   "Error in initialization method for ", section, ".\n", "pond_use must be set in ", kModule,
                   "\n", "for using the ", section, "\n\n=======================================\n");
    const int method = lake.initMethod;
    s.lakeCodes = Setup().gridStore[lakes].data;
    const int ponding = FindGrid(label::kPondingStorage);
    if (ponding == 0)
        ThrowFatal(*log, 28, "\n=======================================\n", "!!!! ERROR !!!! \n\n",
                   "\nLAKE-grid was found, but no POND-Grid. For using lakes,",
                   "\nboth grids must be present.", "\n\n=======================================\n");
    // Set again because ReadPondFlag sets the pointer only if the ponding grid was already in the
    // store at that time.
    s.ponding = Setup().gridStore[ponding].data;
    if (method != 1 && method != 2)
        ThrowFatal(*log, 214, "\n=======================================\n", "!!!! ERROR !!!! \n\n ",
                   "Error in initialization method for ", section, ".\n", "Lake initialization method (",
                   method, ") not valid.\n",
                   "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n",
                   "In either case, theta_soil will be set to saturation,\n",
                   "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n",
                   "will be set to 0.", "\n\n=======================================\n");
    // Stored only after all the checks have passed, so it is always 1 or 2 when set here.
    s.lakeInitialization = method;
}
