// Set-up of the layered snow pack of the soil model: the section
// "[LayeredSnowModel]", the snow-layer property table "[LayeredSnowProperties]"
// and the snow stacks (levels 0..NS above the soil of every cell).
#include "soil/unsatsnow.h"

#include <cstdio>
#include <string>

#include "kernel/cellloop.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/textreaders.h"
#include "soil/snowcolumn.h"
#include "soil/soilheat.h"
#include "soil/unsatstate.h"
#include "soil/unsatzon.h"
#include "tables/soiltab.h"

namespace
{
constexpr int kSnowPropertyError = 30;

bool IsBlockStart(const std::string& line)
{
    return line.find("MultipleHorizons") != std::string::npos || line.find("method") != std::string::npos ||
           line.find('{') != std::string::npos;
}
}  // namespace

void SoilSnowPack::Configure(const LayeredSnowSettings& s)
{
    settings_ = s;
    if (s.active > 0) waterHolding_ = s.waterHoldingCapacity;
}

void SoilSnowPack::SetLevels(int ns)
{
    levels_ = ns;
    properties_[0].layer_count = ns;
}

void SoilSnowPack::FillHeatInput(int r, int c, HeatCellInput& h) const
{
    h.layeredSnow = true;
    h.snow = &properties_[1];
    h.snowOffset = -levels_;
    h.energyBalance = energyBalance_ ? &energyBalance_[r][c] : nullptr;
    h.surfaceTemperatureK = surfaceTemperature_ ? surfaceTemperature_[r][c] : 0.0;
}

void SoilSnowPack::StorageValues(int r, int c, double nodata, double& solid, double& liquid,
                                 double& total) const
{
    solid = solid_ ? solid_[r][c] : nodata;
    liquid = liquid_ ? liquid_[r][c] : nodata;
    total = total_ ? total_[r][c] : nodata;
}

void SoilSnowPack::StoreStorages(int r, int c, const SnowStorageGrids& s) const
{
    if (solid_) solid_[r][c] = s.solid;
    if (liquid_) liquid_[r][c] = s.liquid;
    if (total_) total_[r][c] = s.total;
    if (melt_) melt_[r][c] = s.melt;
}

void unsatzonmodellklasse::SetUpLayeredSnow()
{
    if (ReadLayeredSnowModel() <= 0) return;
    ReadLayeredSnowProperties();
    InitLayeredSnowGrids();
}

int unsatzonmodellklasse::ReadLayeredSnowModel()
{
    LayeredSnowSettings s = snowPack_.Settings();
    s.active = 0;
    snowPack_.Configure(s);
    ReopenControlFile();
    if (!SeekSection("[LayeredSnowModel]", false))
    {
        CloseControlFileOrFail();
        return 0;
    }
    s.active = ReadInt("");
    if (s.active > 0 && !heat.IsOn())
    {
        CloseControlFileOrFail();
        ThrowFatalWithoutPrefix(
            *log, 1041,
            "ERROR:\n-----------------\n Error in model configuration: when using [LayeredSnowModel], "
            "[heat_transfer] must be used as well.\n",
            "It is currently not implemented to rout water through the snow without accounting\n",
            "for the temperature of the snow pack. So you need to either switch heat_transfer on or "
            "LayeredSnowModel off\n-----------------\n");
    }
    if (s.active > 0)
    {
        s.method = ReadInt(" method of layered snow model ");
        s.maxDensity[0] = ReadDouble(" dLayeredSnowMaxDensity");
        s.maxDensity[1] = ReadDouble(" dLayeredSnowMaxDensity");
        s.freshSnowOffset = ReadDouble(" dTOffsetFreshSnow");
        s.drainageDensity = ReadDouble(" dDrainageDensitiySnow");
        s.waterHoldingCapacity = ReadDouble(" dWaterHoldingCapacity");
        s.seEffectiveness = ReadDouble(" dSEeffectiveness");
        s.seEffectivenessSoil = ReadDouble(" dSEeffectivenessSoil");
        for (int i = 0; i < kSnowFileCount; ++i)
            ReadGridLines(s.files[static_cast<std::size_t>(i)], kLayeredSnowNameDescriptions[i],
                          kLayeredSnowCodeDescriptions[i]);
    }
    snowPack_.Configure(s);
    CloseControlFileOrFail();
    return s.active;
}

void unsatzonmodellklasse::ReadLayeredSnowProperties()
{
    ReopenControlFile();
    SeekSection("[LayeredSnowProperties]", true);
    // the count bounds the records allocated below
    const int types = ReadInt("number of snow types in [LayeredSnowProperties] ", 1, 10000);
    std::vector<soil_entry>& snowProperties = snowPack_.Properties();
    snowProperties.assign(static_cast<std::size_t>(types) + 1, soil_entry());
    snowProperties[0].code = types;
    for (int k = 1; k <= types; ++k)
    {
        soil_entry& entry = snowProperties[static_cast<std::size_t>(k)];
        std::string text;
        const bool any = textscan::ReadLine(controlFile, text);
        if (!any || !IsBlockStart(text))
        {
            CloseControlFileOrFail();
            ThrowFatal(*log, kSnowPropertyError,
                       "entries in [LayeredSnowProperties] must use the MultipleHorizons syntax, i.e. "
                       "no very-old-style soil table entries are allowed here\n\n");
        }
        std::string line;
        while (text.find('}') == std::string::npos && textscan::ReadLine(controlFile, line))
            text += "\n" + line;
        ParseSoilBlock(entry, *log, text, "snow type");
        entry.code = k;
        if (k > 1)
        {
            const soil_entry& before = snowProperties[static_cast<std::size_t>(k - 1)];
            if (entry.layer_count != before.layer_count)
            {
                CloseControlFileOrFail();
                ThrowFatal(*log, kSnowPropertyError,
                           "the numbers of snow layers has to be equal for all snow types\n(here: snow "
                           "type ",
                           entry.code, ": ", entry.layer_count, " layers, but snow type ", before.code, ": ",
                           before.layer_count, " layers)\n\n");
            }
        }
    }
    CloseControlFileOrFail();
    CompleteThermalValues(snowProperties.data(), heat);
}

void unsatzonmodellklasse::InitLayeredSnowGrids()
{
    snowPack_.BindSnowModelGrids(
        [this](const char* label) -> double**
        {
            const int i = FindGrid(label);
            if (i <= 0) return nullptr;
            registry_.Note(label, i);
            return Setup().gridStore[i].data;
        });
    if (FindFreeGridEntry() == 0) ThrowFatal(*log, 12, "no more free grids in memeory, (max. ", 1000, ")!");

    const int ns = LargestLayerCount(snowPack_.Properties().data());
    snowPack_.SetLevels(ns);
    if (settings.readFlag == 1 || settings.readFlag == 3)
        ReadSnowLevelsFromStorage(ns);
    else
        CreateInitialSnowLevels(ns);
    SetUpSnowFluxStack(ns);
    BindLayeredSnowGrids();
}

const GridFileLine& unsatzonmodellklasse::SnowFile(int i) const
{
    return snowPack_.Settings().files[static_cast<std::size_t>(i)];
}

void unsatzonmodellklasse::RegisterSnowStack(int i, double*** stack, int ns)
{
    registry_.Register(SnowFile(i).name, registry_.NewGrid(), stack, ns, kLayeredSnowLabels[i],
                       SnowFile(i).writeCode);
}

// every level of the cells outside the computed ones is nodata
template <class Active>
void unsatzonmodellklasse::FillSnowStack(double*** stack, int ns, Active&& active)
{
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
        {
            double* v = stack[r][c];
            if (IsActiveCell(r, c))
                active(r, c, v);
            else
                for (int l = 0; l <= ns; ++l) v[l] = Setup().nodata;
        }
}

void unsatzonmodellklasse::ReadSnowLevelsFromStorage(int ns)
{
    bool first = true;
    auto readStack = [&](int i)
    {
        long levels = 0;
        double*** stack = registry_.ReadStack(SnowFile(i).name, levels);
        if (levels != ns)
            ThrowFatal(*log, 13,
                       first ? "wrong number of snow levels in stack " : "wrong number of levels in stack ",
                       SnowFile(i).name, " (there are ", levels, " level, it must be ", ns);
        first = false;
        RegisterSnowStack(i, stack, ns);
    };
    for (int i : {kSnowFileTheta, kSnowFileGeodetic, kSnowFileHydraulic, kSnowFileSwes, kSnowFileSwel,
                  kSnowFileThickness, kSnowFileDensity})
        readStack(i);
    double** upper = registry_.NewGrid();
    ReadGrid(SnowFile(kSnowFileUpperIndex).name, &upper, 1, false, true, static_cast<double>(ns), false,
             false);
    registry_.Register(SnowFile(kSnowFileUpperIndex).name, upper, nullptr, 1,
                       kLayeredSnowLabels[kSnowFileUpperIndex], SnowFile(kSnowFileUpperIndex).writeCode);
    if (heat.IsOn()) readStack(kSnowFileTemperature);
    snowPack_.SetTemperaturesPending(false);

    // The levels the pack starts from, on the computed cells: water
    // contents within 0 .. 1, each level within its column above the soil
    // surface, snow water, heads, thicknesses and temperatures finite
    // (-9999: a level without snow).
    double*** soilGeo = grids_.geodeticHeads.levels;
    auto stackOf = [&](int i) { return Setup().gridStore[StoreIndexOf(kLayeredSnowLabels[i])].levelData; };
    auto check = [&](int i, double** grid, double*** stack, StateRange range, bool aboveSurface)
    {
        CheckStateGrid(
            *log, SnowFile(i).name, kLayeredSnowLabels[i], grid, stack, 1, ns, Setup().nrows, Setup().ncols,
            [&](int r, int c, StateRange& cell)
            {
                cell = range;
                if (aboveSurface)
                    cell = StateRange{soilGeo[r][c][0] - 1.0, soilGeo[r][c][0] + kSnowColumnHeight, true};
                return IsActiveCell(r, c);
            });
    };
    check(kSnowFileTheta, nullptr, stackOf(kSnowFileTheta), StateRange{0.0, 1.0, true}, false);
    check(kSnowFileGeodetic, nullptr, stackOf(kSnowFileGeodetic), StateRange{}, true);
    check(kSnowFileHydraulic, nullptr, stackOf(kSnowFileHydraulic),
          StateRange{kHeadRange.lo, kHeadRange.hi, true}, false);
    for (int i : {kSnowFileSwes, kSnowFileSwel}) check(i, nullptr, stackOf(i), kStorageRange, false);
    for (int i : {kSnowFileThickness, kSnowFileDensity})
        check(i, nullptr, stackOf(i), StateRange{0.0, 1e6, true}, false);
    if (heat.IsOn())
        check(kSnowFileTemperature, nullptr, stackOf(kSnowFileTemperature),
              StateRange{kSoilTemperatureRange.lo, kSoilTemperatureRange.hi, true}, false);
    check(kSnowFileUpperIndex, upper, nullptr, StateRange{0.0, ns + 1.0}, false);
}

void unsatzonmodellklasse::CreateInitialSnowLevels(int ns)
{
    const soil_entry& type1 = snowPack_.SnowType();
    double*** soilGeo = grids_.geodeticHeads.levels;
    double*** geo = registry_.NewStack(ns);
    FillSnowStack(geo, ns,
                  [&](int r, int c, double* v)
                  {
                      v[ns] = soilGeo[r][c][0];
                      for (int m = ns - 1; m >= 0; --m)
                          v[m] = v[m + 1] + type1.thickness[static_cast<std::size_t>(m + 1)];
                  });
    RegisterSnowStack(kSnowFileGeodetic, geo, ns);

    double*** theta = registry_.NewStack(ns);
    FillSnowStack(theta, ns,
                  [&](int, int, double* v)
                  {
                      v[0] = 0.0;
                      for (int k = 1; k <= ns; ++k) v[k] = type1.theta_res[static_cast<std::size_t>(k)];
                  });
    RegisterSnowStack(kSnowFileTheta, theta, ns);

    double*** heads = registry_.NewStack(ns);
    FillSnowStack(heads, ns,
                  [&](int r, int c, double* v)
                  {
                      const double* z = geo[r][c];
                      const double* t = theta[r][c];
                      for (int k = ns; k >= 1; --k)
                          v[k] = (z[k - 1] + z[k]) * 0.5 - type1.SuctionFromTheta(k, t[k]);
                      v[0] = 0.5 * type1.thickness[1] + v[1];
                  });
    RegisterSnowStack(kSnowFileHydraulic, heads, ns);

    for (int i : {kSnowFileSwes, kSnowFileSwel})
    {
        double*** stack = registry_.NewStack(ns);
        FillSnowStack(stack, ns, [&](int, int, double*) {});  // zero-filled
        RegisterSnowStack(i, stack, ns);
    }
    for (int i : {kSnowFileThickness, kSnowFileDensity})
    {
        double*** stack = registry_.NewStack(ns);
        for (int r = 1; r <= Setup().nrows; ++r)
            for (int c = 1; c <= Setup().ncols; ++c)
                for (int l = 0; l <= ns; ++l) stack[r][c][l] = Setup().nodata;
        RegisterSnowStack(i, stack, ns);
    }
    double** upper = registry_.NewGrid();
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 1; c <= Setup().ncols; ++c) upper[r][c] = IsActiveCell(r, c) ? ns : Setup().nodata;
    registry_.Register(SnowFile(kSnowFileUpperIndex).name, upper, nullptr, 1,
                       kLayeredSnowLabels[kSnowFileUpperIndex], SnowFile(kSnowFileUpperIndex).writeCode);
    if (heat.IsOn())
    {
        double*** temper = registry_.NewStack(ns);
        for (int r = 1; r <= Setup().nrows; ++r)
            for (int c = 1; c <= Setup().ncols; ++c)
                for (int l = 0; l <= ns; ++l) temper[r][c][l] = Setup().nodata;
        RegisterSnowStack(kSnowFileTemperature, temper, ns);
        snowPack_.SetTemperaturesPending(true);
    }
}

void unsatzonmodellklasse::SetUpSnowFluxStack(int ns)
{
    double*** flux = registry_.NewStack(ns);
    FillSnowStack(flux, ns, [&](int, int, double*) {});  // zero-filled
    double** fluxGrid = registry_.NewGrid();
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 1; c <= Setup().ncols; ++c) fluxGrid[r][c] = IsActiveCell(r, c) ? 0.0 : Setup().nodata;
    registry_.Register(SnowFile(kSnowFileFlux).name, fluxGrid, flux, ns, kLayeredSnowLabels[kSnowFileFlux],
                       SnowFile(kSnowFileFlux).writeCode);
}

void unsatzonmodellklasse::BindLayeredSnowGrids()
{
    for (int i = 0; i < kSnowFileCount; ++i)
        grids_.snow[i] = registry_.Bind(kLayeredSnowLabels[i], i != kSnowFileTemperature || heat.IsOn());
}

void unsatzonmodellklasse::InitialSnowLevelTemperatures()
{
    if (!snowPack_.TemperaturesPending() || !IsLayeredSnowActive() || !IsHeatTransferActive()) return;
    snowPack_.SetTemperaturesPending(false);
    double*** swes = grids_.snow[kSnowFileSwes].levels;
    double*** geo = grids_.snow[kSnowFileGeodetic].levels;
    double*** thick = grids_.snow[kSnowFileThickness].levels;
    double*** temper = grids_.snow[kSnowFileTemperature].levels;
    double** upper = grids_.snow[kSnowFileUpperIndex].data;
    double*** soil = grids_.temperature.levels;
    if (!swes || !geo || !thick || !temper || !upper || !soil) return;
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
            if (IsActiveCell(r, c))
                upper[r][c] = InitialSnowTemperatures(
                    snowPack_.Levels(), swes[r][c], geo[r][c], thick[r][c], soil[r][c][1],
                    inputs_.airTemperature ? inputs_.airTemperature[r][c] : 0.0, temper[r][c]);
}
