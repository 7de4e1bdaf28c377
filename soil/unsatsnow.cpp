// Set-up of the layered snow pack of the soil model: the section
// "[LayeredSnowModel]", the snow-layer property table "[LayeredSnowProperties]"
// and the snow stacks (levels 0..NS above the soil of every cell).
#include "soil/unsatsnow.h"

#include <cstdio>
#include <string>

#include "kernel/cellloop.h"
#include "kernel/errors.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/modelobj.h"
#include "kernel/nodata.h"
#include "kernel/statecheck.h"
#include "kernel/stringformat.h"
#include "kernel/textreaders.h"
#include "kernel/valuerange.h"
#include "soil/snowcolumn.h"
#include "soil/soilheat.h"
#include "soil/unsatcfg.h"
#include "soil/unsatregistry.h"
#include "soil/unsatsections.h"
#include "soil/unsatstate.h"
#include "tables/soiltab.h"

namespace
{
// Shared by the two faults ReadProperties raises itself: a record that does not open with block
// syntax, and snow types with unequal layer counts.
constexpr int kSnowPropertyError = 30;
// "[LayeredSnowModel]" values held to their meaning at the set-up: the two
// maximum densities are read and have no further effect, so any finite
// density of 0 (their default) or more is taken; fresh snow differs from the
// air by a few kelvin, never by more than 50; the snow levels drain sideways
// with a density of the range of the subbasins' channel network density.
constexpr ValueRange kSnowMaxDensityRange{0.0, kNoUpperBound, false, false, "kg/m3"};
constexpr ValueRange kFreshSnowOffsetRange{-50.0, 50.0, false, false, "K"};
constexpr ValueRange kSnowDrainageDensityRange{0.0, kLargestChannelDensity};
// A snow type as the messages of the property table name it.
constexpr const char* kSnowTypeKind = "[LayeredSnowProperties] snow type";

// Values the snow layers cannot hold stop the set-up before any stack is
// made (a density of 9.2e18 kg/m3 once ended the run 0 with nan in the soil
// temperatures).
void CheckPropertiesOrClose(modelobject& m, const soil_entry& entry)
{
    // A ModelError from the range check would leave ReadProperties with the control file still
    // open, so it is caught here just long enough to close the file. The bare rethrow passes the
    // same exception on, with its message and code unchanged.
    try
    {
        CheckSnowPropertyRanges(entry, *m.log, kSnowTypeKind);
    }
    catch (const ModelError&)
    {
        CloseSectionFileOrFail(m);
        throw;
    }
}

// One of the three marks anywhere in the line is enough, so a block may open on its first line
// with the brace or with either keyword. ReadProperties applies this to the first line of each
// record before it gathers the rest.
bool IsBlockStart(const std::string& line)
{
    return line.find("MultipleHorizons") != std::string::npos || line.find("method") != std::string::npos ||
           line.find('{') != std::string::npos;
}
}  // namespace

// ReadSection calls this twice: first with the switch at 0, so that a missing section leaves the
// pack off, then with the values read. The water-holding capacity is taken over only with a switch
// above 0; otherwise waterHolding_ keeps what it held, initially 0.1.
void SoilSnowPack::Configure(const LayeredSnowSettings& s)
{
    settings_ = s;
    if (s.active > 0) waterHolding_ = s.waterHoldingCapacity;
}

// Record 0 of the property table is written as well, so the table must already exist:
// ReadProperties has to run before this, as SetUp arranges.
void SoilSnowPack::SetLevels(int ns)
{
    levels_ = ns;
    properties_[0].layer_count = ns;
}

// Needs the property table, since it takes the address of record 1. The energy balance is handed
// over as a pointer into the borrowed grid, so a write through it reaches the snow model's cell,
// while the surface temperature is a copy. Without their grids they become null and 0.
void SoilSnowPack::FillHeatInput(int r, int c, HeatCellInput& h) const
{
    h.layeredSnow = true;
    h.snow = &properties_[1];
    h.snowOffset = -levels_;
    h.energyBalance = energyBalance_ ? &energyBalance_[r][c] : nullptr;
    h.surfaceTemperatureK = surfaceTemperature_ ? surfaceTemperature_[r][c] : 0.0;
}

// Each grid is tested on its own, so a run with only some of the three storages gets real values
// for those and nodata for the rest.
void SoilSnowPack::StorageValues(int r, int c, double nodata, double& solid, double& liquid,
                                 double& total) const
{
    solid = solid_ ? solid_[r][c] : nodata;
    liquid = liquid_ ? liquid_[r][c] : nodata;
    total = total_ ? total_[r][c] : nodata;
}

// Const although it changes model state: the grids belong to the snow model and the pack holds
// only their pointers. A grid that was not found at set-up is skipped.
void SoilSnowPack::StoreStorages(int r, int c, const SnowStorageGrids& s) const
{
    if (solid_) solid_[r][c] = s.solid;
    if (liquid_) liquid_[r][c] = s.liquid;
    if (total_) total_[r][c] = s.total;
    if (melt_) melt_[r][c] = s.melt;
}

// The order is fixed: the section switches the pack on and names the files, the property table
// gives the number of layers, and the grids are sized from that number. A switch of 0 or less ends
// the set-up here, leaving the property table empty and the handles untouched.
void SoilSnowPack::SetUp(const SnowPackSetUp& s, SnowPackHandles& handles)
{
    if (ReadSection(s) <= 0) return;
    ReadProperties(s);
    SetUpGrids(s, handles);
}

// Opens the control file for itself and closes it again on the normal ways out and before the
// configuration error. Values are read in the order they stand in the section, so the sequence of
// reads below is the file format and must not be rearranged.
int SoilSnowPack::ReadSection(const SnowPackSetUp& s)
{
    modelobject& m = s.module;
    LayeredSnowSettings v = settings_;
    // The switch is cleared and stored before the file is searched, so the early return for a
    // missing section leaves the pack disabled whatever the settings held before.
    v.active = 0;
    Configure(v);
    ReopenSectionFile(m);
    if (!m.SeekSection("[LayeredSnowModel]", false))
    {
        CloseSectionFileOrFail(m);
        return 0;
    }
    v.active = m.ReadInt("");
    // Tested directly after the switch, before the remaining values are read. A section that is
    // present but switched off passes without heat transfer.
    if (v.active > 0 && !s.heat.IsEnabled())
    {
        CloseSectionFileOrFail(m);
        ThrowFatalWithoutPrefix(
            *m.log, 1041,
            "ERROR:\n-----------------\n Error in model configuration: when using [LayeredSnowModel], "
            "[heat_transfer] must be used as well.\n",
            "It is currently not implemented to rout water through the snow without accounting\n",
            "for the temperature of the snow pack. So you need to either switch heat_transfer on or "
            "LayeredSnowModel off\n-----------------\n");
    }
    if (v.active > 0)
    {
        v.method = m.ReadInt(" method of layered snow model ");
        // Reads the next value and checks it against its range at once, so a value out of range is
        // reported under the key it was read with.
        const auto readWithin = [&m](const char* key, const ValueRange& range)
        {
            const double value = m.ReadDouble(key);
            CheckControlValue(m.log, "[LayeredSnowModel]", key, value, range);
            return value;
        };
        // Two successive values of the section share one key text; the position in the file tells
        // them apart.
        v.maxDensity[0] = readWithin(" dLayeredSnowMaxDensity", kSnowMaxDensityRange);
        v.maxDensity[1] = readWithin(" dLayeredSnowMaxDensity", kSnowMaxDensityRange);
        v.freshSnowOffset = readWithin(" dTOffsetFreshSnow", kFreshSnowOffsetRange);
        v.drainageDensity = readWithin(" dDrainageDensitiySnow", kSnowDrainageDensityRange);
        // liquid water the pack holds, a share of its solid water
        v.waterHoldingCapacity = m.ReadDouble(" dWaterHoldingCapacity of [LayeredSnowModel]", 0.0, 1.0);
        v.seEffectiveness = m.ReadDouble(" dSEeffectiveness");
        v.seEffectivenessSoil = m.ReadDouble(" dSEeffectivenessSoil");
        // The file lines must stand in the order of the kSnowFile indices, because the index
        // selects both the record filled and the descriptions used for it.
        for (int i = 0; i < kSnowFileCount; ++i)
            ReadSoilGridLine(m, v.files[static_cast<std::size_t>(i)], kLayeredSnowNameDescriptions[i],
                             kLayeredSnowCodeDescriptions[i]);
    }
    Configure(v);
    CloseSectionFileOrFail(m);
    return v.active;
}

// Runs only with the pack switched on. Each record is gathered as text up to its closing brace,
// parsed, range-checked and compared with its predecessor, and the file is closed before the
// errors raised here.
void SoilSnowPack::ReadProperties(const SnowPackSetUp& s)
{
    modelobject& m = s.module;
    ReopenSectionFile(m);
    m.SeekSection("[LayeredSnowProperties]", true);
    // the count bounds the records allocated below
    const int types = m.ReadInt("number of snow types in [LayeredSnowProperties] ", 1, 10000);
    // One record more than there are types, because types count from 1 and record 0 carries the
    // count. With 2 types the table has records 0, 1 and 2, and SnowType() returns record 1.
    properties_.assign(static_cast<std::size_t>(types) + 1, soil_entry());
    properties_[0].code = types;
    for (int k = 1; k <= types; ++k)
    {
        soil_entry& entry = properties_[static_cast<std::size_t>(k)];
        std::string text;
        const bool any = textscan::ReadLine(m.controlFile, text);
        if (!any || !IsBlockStart(text))
        {
            CloseSectionFileOrFail(m);
            ThrowFatal(*m.log, kSnowPropertyError,
                       "entries in [LayeredSnowProperties] must use the MultipleHorizons syntax, i.e. "
                       "no very-old-style soil table entries are allowed here\n\n");
        }
        std::string line;
        // Lines are joined with their breaks until one holds a closing brace. A block complete on
        // its first line reads nothing further, and the end of the file also ends the loop, so the
        // parser may receive a block without its brace.
        while (text.find('}') == std::string::npos && textscan::ReadLine(m.controlFile, line))
            text += "\n" + line;
        ParseSoilBlock(entry, *m.log, text, kSnowTypeKind);
        // Types are numbered by their place in the section, after parsing, so the messages below
        // name the position.
        entry.code = k;
        CheckPropertiesOrClose(m, entry);
        // Comparing neighbours is enough to make all counts equal. With 4, 4 and 5 layers the loop
        // stops at type 3, naming it and type 2. This equality lets one level count serve the
        // whole table.
        if (k > 1)
        {
            const soil_entry& before = properties_[static_cast<std::size_t>(k - 1)];
            if (entry.layer_count != before.layer_count)
            {
                CloseSectionFileOrFail(m);
                ThrowFatal(*m.log, kSnowPropertyError,
                           "the numbers of snow layers has to be equal for all snow types\n(here: snow "
                           "type ",
                           entry.code, ": ", entry.layer_count, " layers, but snow type ", before.code, ": ",
                           before.layer_count, " layers)\n\n");
            }
        }
    }
    CloseSectionFileOrFail(m);
    // Done once all records are parsed, since it works on the whole table together with the heat
    // settings.
    CompleteThermalValues(properties_.data(), s.heat);
}

// The snow model's grids are bound first, then the level count is set, the stacks are made or
// read, and the handles are bound last. Everything after SetLevels sizes its arrays by levels_, so
// that call cannot move down.
void SoilSnowPack::SetUpGrids(const SnowPackSetUp& s, SnowPackHandles& handles)
{
    modelobject& m = s.module;
    BindSnowModelGrids(
        [&](const char* label) -> double**
        {
            const int i = m.FindGrid(label);
            // An index of 0 or less means the run has no such grid; the pack then holds a null
            // pointer, which its accessors test for. Grids that are found are noted in the
            // registry even where the caller drops the pointer, as for the glacier ones.
            if (i <= 0) return nullptr;
            s.registry.Note(label, i);
            return m.Setup().gridStore[i].data;
        });
    if (m.FindFreeGridEntry() == 0)
        ThrowFatal(*m.log, 12, "no more free grids in memeory, (max. ", 1000, ")!");

    // All types have the same number of layers by now, so the largest count is also that of the
    // snow type the columns use.
    SetLevels(LargestLayerCount(properties_.data()));
    nodata_ = m.Setup().nodata;
    if (s.readFlag == 1 || s.readFlag == 3)
        ReadLevelsFromStorage(s);
    else
        CreateInitialLevels(s);
    // Called for both kinds of start: the flux is not among the stacks read from storage, so it
    // begins at zero even in a continued run.
    SetUpFluxStack(s);
    // Binding goes by label, so the stacks must be registered before this loop. The flag is false
    // only for the temperature without heat transfer, the one case in which neither kind of start
    // registers that stack.
    for (int i = 0; i < kSnowFileCount; ++i)
        handles[i] = s.registry.Bind(kLayeredSnowLabels[i], i != kSnowFileTemperature || s.heat.IsEnabled());
}

// The stack is registered together with a fresh plain grid, under the file name, label and write
// code of snow file i. SetUpFluxStack registers directly instead, because it fills its plain grid
// itself.
void SoilSnowPack::RegisterStack(const SnowPackSetUp& s, int i, double*** stack) const
{
    s.registry.Register(File(i).name, s.registry.NewGrid(), stack, levels_, kLayeredSnowLabels[i],
                        File(i).writeCode);
}

// every level of the cells outside the computed ones is nodata
template <class Active>
void SoilSnowPack::FillStack(const SnowPackSetUp& s, double*** stack, Active&& active) const
{
    // Rows and columns run from 1. The callback gets the cell's level array and must set levels 0
    // to NS itself; a callback that does nothing leaves what the stack was created with.
    const CommonSetup& setup = s.module.Setup();
    for (int r = 1; r <= setup.nrows; ++r)
        for (int c = 1; c <= setup.ncols; ++c)
        {
            double* v = stack[r][c];
            if (s.cells.IsActive(r, c))
                active(r, c, v);
            else
                for (int l = 0; l <= levels_; ++l) v[l] = setup.nodata;
        }
}

// Reads and registers the stacks, then checks them through the registered labels, so registration
// has to come first. Flux has no file here, and temperature is read only with heat transfer on.
void SoilSnowPack::ReadLevelsFromStorage(const SnowPackSetUp& s)
{
    modelobject& m = s.module;
    const CommonSetup& setup = m.Setup();
    const int ns = levels_;
    bool first = true;
    // The level count in the file must equal NS from the property table. A table with 3 layers
    // rejects a stack of 4 levels, so changing the number of snow layers makes older storage files
    // unusable.
    auto readStack = [&](int i)
    {
        long levels = 0;
        double*** stack = s.registry.ReadStack(File(i).name, levels);
        if (levels != ns)
            ThrowFatal(*m.log, 13,
                       first ? "wrong number of snow levels in stack " : "wrong number of levels in stack ",
                       File(i).name, " (there are ", levels, " level, it must be ", ns, ")");
        first = false;
        RegisterStack(s, i, stack);
    };
    for (int i : {kSnowFileTheta, kSnowFileGeodetic, kSnowFileHydraulic, kSnowFileSwes, kSnowFileSwel,
                  kSnowFileThickness, kSnowFileDensity})
        readStack(i);
    double** upper = s.registry.NewGrid();
    m.ReadGrid(File(kSnowFileUpperIndex).name, &upper, 1, false, true, static_cast<double>(ns), false, false);
    s.registry.Register(File(kSnowFileUpperIndex).name, upper, nullptr, 1,
                        kLayeredSnowLabels[kSnowFileUpperIndex], File(kSnowFileUpperIndex).writeCode);
    if (s.heat.IsEnabled()) readStack(kSnowFileTemperature);
    // The temperatures and top index were just read, so the first step must not replace them with
    // initial ones.
    SetTemperaturesPending(false);

    // The levels the pack starts from, on the computed cells: water
    // contents within 0 .. 1, each level within its column above the soil
    // surface, snow water, heads, thicknesses and temperatures finite
    // (nodata, or -9999 as runs under a lower zone nodata wrote it: a level
    // without snow).
    double*** soilGeo = s.soilGeodetic;
    auto stackOf = [&](int i)
    { return setup.gridStore[s.registry.IndexOf(kLayeredSnowLabels[i])].levelData; };
    // Checks levels 1 to NS, leaving level 0 out. The callback sets the permitted range for each
    // cell and skips the cells that are not computed.
    auto check = [&](int i, double** grid, double*** stack, StateRange range, bool aboveSurface)
    {
        CheckStateGrid(
            *m.log, File(i).name, kLayeredSnowLabels[i], grid, stack, 1, ns, setup.nrows, setup.ncols,
            [&](int r, int c, StateRange& cell)
            {
                cell = range;
                // Elevations have no fixed range, so it is built from the cell's own soil surface:
                // with a surface at 500 it runs from 499 to 500 plus kSnowColumnHeight. This
                // replaces the whole range, which is why nodata is filled in afterwards.
                if (aboveSurface)
                    cell = StateRange{soilGeo[r][c][0] - 1.0, soilGeo[r][c][0] + kSnowColumnHeight, true};
                cell.nodata = setup.nodata;
                return s.cells.IsActive(r, c);
            });
    };
    check(kSnowFileTheta, nullptr, stackOf(kSnowFileTheta), StateRange{0.0, 1.0, true}, false);
    check(kSnowFileGeodetic, nullptr, stackOf(kSnowFileGeodetic), StateRange{}, true);
    check(kSnowFileHydraulic, nullptr, stackOf(kSnowFileHydraulic),
          StateRange{kHeadRange.lo, kHeadRange.hi, true}, false);
    for (int i : {kSnowFileSwes, kSnowFileSwel}) check(i, nullptr, stackOf(i), kStorageRange, false);
    for (int i : {kSnowFileThickness, kSnowFileDensity})
        check(i, nullptr, stackOf(i), StateRange{0.0, 1e6, true}, false);
    if (s.heat.IsEnabled())
        check(kSnowFileTemperature, nullptr, stackOf(kSnowFileTemperature),
              StateRange{kSoilTemperatureRange.lo, kSoilTemperatureRange.hi, true}, false);
    // The index may lie one beyond the levels: with NS = 3, values from 0 to 4 pass.
    check(kSnowFileUpperIndex, upper, nullptr, StateRange{0.0, ns + 1.0}, false);

    // A level holding solid snow has room: its thickness and density lie
    // above 0, or lie at or below -9999 (nodata) to be taken from the other
    // and the property density, as the step reads them. No run writes a level
    // of snow with a thickness or density of 0 (its water content would be
    // infinite).
    double*** swes = stackOf(kSnowFileSwes);
    for (int r = 1; r <= setup.nrows; ++r)
        for (int c = 1; c <= setup.ncols; ++c)
        {
            if (!s.cells.IsActive(r, c)) continue;
            for (int l = 1; l <= ns; ++l)
            {
                // Written as a negation so that a NaN is skipped along with zero and nodata.
                if (!(swes[r][c][l] > 0.0)) continue;
                for (int i : {kSnowFileThickness, kSnowFileDensity})
                {
                    const double v = stackOf(i)[r][c][l];
                    // With 12 mm of solid snow, a thickness of 0.1 or -9999 passes, while 0 or -5
                    // stops the set-up. A NaN fails both comparisons and stops it as well.
                    if (v > 0.0 || v <= kNodata) continue;
                    ThrowFatal(*m.log, 22, "state grid ", File(i).name, " (", kLayeredSnowLabels[i],
                               "): the cell in row ", r, ", column ", c, ", level ", l, " holds ",
                               ExactText(v), ", but the level holds ", ExactText(swes[r][c][l]),
                               " mm of solid snow (", File(kSnowFileSwes).name,
                               "): a level with snow needs a value above 0, or ", setup.nodata,
                               " to derive it");
                }
            }
        }
}

// Builds the stacks in order of need: the heads are computed from the elevations and water
// contents, so those two come first. Level NS is the soil surface and numbers fall upwards.
void SoilSnowPack::CreateInitialLevels(const SnowPackSetUp& s)
{
    const CommonSetup& setup = s.module.Setup();
    const int ns = levels_;
    const soil_entry& type1 = SnowType();
    double*** soilGeo = s.soilGeodetic;
    double*** geo = s.registry.NewStack(ns);
    FillStack(s, geo,
              [&](int r, int c, double* v)
              {
                  // Built from the soil upwards, level m lying above level m + 1 by the thickness
                  // of layer m + 1. With a surface at 500 and thicknesses 0.1, 0.2 and 0.3 for
                  // layers 1 to 3, levels 3 to 0 become 500, 500.3, 500.5 and 500.6. Layer k thus
                  // lies between levels k - 1 and k.
                  v[ns] = soilGeo[r][c][0];
                  for (int m = ns - 1; m >= 0; --m)
                      v[m] = v[m + 1] + type1.thickness[static_cast<std::size_t>(m + 1)];
              });
    RegisterStack(s, kSnowFileGeodetic, geo);

    double*** theta = s.registry.NewStack(ns);
    FillStack(s, theta,
              [&](int, int, double* v)
              {
                  v[0] = 0.0;
                  for (int k = 1; k <= ns; ++k) v[k] = type1.theta_res[static_cast<std::size_t>(k)];
              });
    RegisterStack(s, kSnowFileTheta, theta);

    double*** heads = s.registry.NewStack(ns);
    FillStack(s, heads,
              [&](int r, int c, double* v)
              {
                  const double* z = geo[r][c];
                  const double* t = theta[r][c];
                  // The head is the elevation of the layer's middle less the suction at its water
                  // content. A layer between 500.3 and 500 with a suction of 2 gets 500.15 - 2 =
                  // 498.15.
                  for (int k = ns; k >= 1; --k)
                      v[k] = (z[k - 1] + z[k]) * 0.5 - type1.SuctionFromTheta(k, t[k]);
                  // Set after the loop because it needs the head of layer 1. Half that layer's
                  // thickness carries the value from its middle to its top.
                  v[0] = 0.5 * type1.thickness[1] + v[1];
              });
    RegisterStack(s, kSnowFileHydraulic, heads);

    for (int i : {kSnowFileSwes, kSnowFileSwel})
    {
        double*** stack = s.registry.NewStack(ns);
        FillStack(s, stack, [&](int, int, double*) {});  // zero-filled
        RegisterStack(s, i, stack);
    }
    // Nodata goes into the computed cells too, unlike the stacks above: a pack without snow has no
    // thickness or density yet.
    for (int i : {kSnowFileThickness, kSnowFileDensity})
    {
        double*** stack = s.registry.NewStack(ns);
        for (int r = 1; r <= setup.nrows; ++r)
            for (int c = 1; c <= setup.ncols; ++c)
                for (int l = 0; l <= ns; ++l) stack[r][c][l] = setup.nodata;
        RegisterStack(s, i, stack);
    }
    double** upper = s.registry.NewGrid();
    // The top index starts at NS, the lowest level, on the computed cells.
    for (int r = 1; r <= setup.nrows; ++r)
        for (int c = 1; c <= setup.ncols; ++c) upper[r][c] = s.cells.IsActive(r, c) ? ns : setup.nodata;
    s.registry.Register(File(kSnowFileUpperIndex).name, upper, nullptr, 1,
                        kLayeredSnowLabels[kSnowFileUpperIndex], File(kSnowFileUpperIndex).writeCode);
    if (s.heat.IsEnabled())
    {
        double*** temper = s.registry.NewStack(ns);
        for (int r = 1; r <= setup.nrows; ++r)
            for (int c = 1; c <= setup.ncols; ++c)
                for (int l = 0; l <= ns; ++l) temper[r][c][l] = setup.nodata;
        RegisterStack(s, kSnowFileTemperature, temper);
        // The stack holds nodata until InitialLevelTemperatures fills it; this flag is what makes
        // that call do its work.
        SetTemperaturesPending(true);
    }
}

// Besides the levels, the flux has a plain grid that starts at zero on the computed cells and
// nodata elsewhere, so both forms agree from the start.
void SoilSnowPack::SetUpFluxStack(const SnowPackSetUp& s)
{
    const CommonSetup& setup = s.module.Setup();
    double*** flux = s.registry.NewStack(levels_);
    FillStack(s, flux, [&](int, int, double*) {});  // zero-filled
    double** fluxGrid = s.registry.NewGrid();
    for (int r = 1; r <= setup.nrows; ++r)
        for (int c = 1; c <= setup.ncols; ++c) fluxGrid[r][c] = s.cells.IsActive(r, c) ? 0.0 : setup.nodata;
    s.registry.Register(File(kSnowFileFlux).name, fluxGrid, flux, levels_, kLayeredSnowLabels[kSnowFileFlux],
                        File(kSnowFileFlux).writeCode);
}

// May be called at every step; the pending flag lets the work happen once after a start without
// storage files.
void SoilSnowPack::InitialLevelTemperatures(const SoilCells& cells, int rows, int columns,
                                            const SnowPackHandles& handles, const BoundGrid& soilTemperature,
                                            double** airTemperature, bool heatOn)
{
    if (!temperaturesPending_ || !IsEnabled() || !heatOn) return;
    // Cleared before the stacks are tested, so a missing stack ends the attempt for good instead
    // of repeating it each step.
    temperaturesPending_ = false;
    double*** swes = handles[kSnowFileSwes].levels;
    double*** geo = handles[kSnowFileGeodetic].levels;
    double*** thick = handles[kSnowFileThickness].levels;
    double*** temper = handles[kSnowFileTemperature].levels;
    double** upper = handles[kSnowFileUpperIndex].data;
    double*** soil = soilTemperature.levels;
    if (!swes || !geo || !thick || !temper || !upper || !soil) return;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c)
            if (cells.IsActive(r, c))
                upper[r][c] = InitialSnowTemperatures(
                    levels_, swes[r][c], geo[r][c], thick[r][c], soil[r][c][1],
                    airTemperature ? airTemperature[r][c] : 0.0, temper[r][c], nodata_);
}

// Copies no levels: the state receives pointers into the registered stacks, so what the column
// step writes through them changes the grids directly. Needs bound handles, a property table and
// the scratch and step arrays of the caller.
void SoilSnowPack::FillCell(int r, int c, const SnowCellOfLoop& cell, const HeatTransferSettings& heat,
                            HeatCellInput* heatIn, SnowCellStep& snow) const
{
    const BoundGrid* stack = cell.handles;
    SnowCellState& ss = snow.state;
    const int ns = Levels();
    ss.levels = ns;
    ss.swes = stack[kSnowFileSwes].levels[r][c];
    ss.swel = stack[kSnowFileSwel].levels[r][c];
    // The one stack that may be absent, namely without heat transfer; the state then carries a
    // null pointer.
    ss.temperature = stack[kSnowFileTemperature].levels ? stack[kSnowFileTemperature].levels[r][c] : nullptr;
    ss.theta = stack[kSnowFileTheta].levels[r][c];
    ss.head = stack[kSnowFileHydraulic].levels[r][c];
    ss.elevation = stack[kSnowFileGeodetic].levels[r][c];
    ss.flux = stack[kSnowFileFlux].levels[r][c];
    ss.thickness = stack[kSnowFileThickness].levels[r][c];
    ss.density = stack[kSnowFileDensity].levels[r][c];
    // An address instead of a value, so the step can move the top level in the grid itself.
    ss.upperIndex = &stack[kSnowFileUpperIndex].data[r][c];
    ss.empty = cell.nodata;
    snow.properties = &SnowType();
    snow.percolation.properties = &SnowType();
    snow.percolation.waterHoldingCapacity = Settings().waterHoldingCapacity;
    snow.percolation.cIce0 = heat.cIce0;
    snow.percolation.cWater = heat.cWater;
    double* temperature = cell.temperatureScratch;
    // The soil's top temperature takes the slot below the last snow level. With NS = 3 the scratch
    // array has 5 values and this is index 4, the last one.
    temperature[ns + 1] = cell.soilTopTemperature;
    snow.temperature = temperature;
    // each drop enters once: the melt the snow model handed over, and the
    // water input grid (with the pack the snow model's outflow is the rain,
    // so this is the rain after interception)
    double* step = cell.stepAmounts;
    // On later sub-steps the array is left alone, so the caller must keep it for the same cell
    // through the whole step. With 2 handed over and 5 of input at the first sub-step, each later
    // one still sees 2 and 5.
    if (cell.firstSubStep)
    {
        // Level 0 of the liquid storage carries the melt handed over; a nodata or negative value
        // counts as no melt.
        step[0] = ss.swel[0] > 0.0 ? ss.swel[0] : 0.0;
        step[1] = cell.waterInput;
    }
    snow.handedOver = step[0];
    snow.rain = step[1];
    // Taken while the snow model's total still shows the state before the step, since
    // StoreStorages overwrites it afterwards. A missing grid or a nodata cell counts as 0.
    snow.totalBefore = TotalBefore(r, c, cell.nodata);
    // the heat of the snow levels: the snow entry and the snow model's energy balance
    if (heatIn) FillHeatInput(r, c, *heatIn);
}
