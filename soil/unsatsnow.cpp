// Set-up of the layered snow pack of the soil model: the section
// "[LayeredSnowModel]", the snow-layer property table "[LayeredSnowProperties]"
// and the snow stacks (levels 0..NS above the soil of every cell).
#include <cstdio>
#include <string>

#include "kernel/cellloop.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/textreaders.h"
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

void unsatzonmodellklasse::SetUpLayeredSnow()
{
    if (ReadLayeredSnowModel() <= 0) return;
    ReadLayeredSnowProperties();
    InitLayeredSnowGrids();
}

int unsatzonmodellklasse::ReadLayeredSnowModel()
{
    LayeredSnowSettings& s = layeredSnow;
    s.active = 0;
    ReopenControlFile();
    if (!SeekSection("[LayeredSnowModel]", false))
    {
        CloseControlFileOrFail();
        return 0;
    }
    s.active = ReadInt("");
    if (s.active > 0 && !heat.IsOn())
    {
        s.active = 0;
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
        layeredSnowWaterHolding = s.waterHoldingCapacity;
    }
    CloseControlFileOrFail();
    return s.active;
}

void unsatzonmodellklasse::ReadLayeredSnowProperties()
{
    ReopenControlFile();
    SeekSection("[LayeredSnowProperties]", true);
    // the count bounds the records allocated below
    const int types = ReadInt("number of snow types in [LayeredSnowProperties] ", 1, 10000);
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
    auto lookUp = [this](const char* label) -> double**
    {
        const int i = FindGrid(label);
        if (i <= 0) return nullptr;
        storeIndex_[label] = i;
        return gridStore[i].data;
    };
    snowGridSurfaceTemperature = lookUp(label::kSurfaceTemperatureShort);
    snowGridSurfaceTemperatureGlacier = lookUp(label::kSurfaceTemperatureOnGlacier);
    snowGridEnergyBalance = lookUp(label::kEnergyBalance);
    snowGridEnergyBalanceGlacier = lookUp(label::kEnergyBalanceOnGlacier);
    snowGridSolid = lookUp(label::kSnowStorageSolid);
    snowGridLiquid = lookUp(label::kSnowStorageLiquid);
    snowGridTotal = lookUp(label::kSnowStorageTotal);
    snowGridMelt = lookUp(label::kMeltFromSnowcover);
    if (FindFreeGridEntry() == 0) ThrowFatal(*log, 12, "no more free grids in memeory, (max. ", 1000, ")!");

    const int ns = LargestLayerCount(snowProperties.data());
    snowLevels = ns;
    snowProperties[0].layer_count = ns;
    const soil_entry& type1 = snowProperties[1];
    const auto& files = layeredSnow.files;
    auto file = [&](int i) -> const GridFileLine& { return files[static_cast<std::size_t>(i)]; };
    auto registerStack = [&](int i, double*** stack)
    { RegisterOwnGrid(file(i).name, NewOwnedGrid(), stack, ns, kLayeredSnowLabels[i], file(i).writeCode); };
    // every level of the cells outside the computed ones is nodata
    auto forCells = [&](double*** stack, auto&& active)
    {
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
            {
                double* v = stack[r][c];
                if (IsActiveCell(r, c))
                    active(r, c, v);
                else
                    for (int l = 0; l <= ns; ++l) v[l] = nodata;
            }
    };

    const bool fromStorage = settings.readFlag == 1 || settings.readFlag == 3;
    if (fromStorage)
    {
        bool first = true;
        auto readStack = [&](int i)
        {
            double*** stack = nullptr;
            const long levels = ReadStack(file(i).name, &stack, false);
            owned_.stacks.push_back(stack);
            if (levels != ns)
                ThrowFatal(
                    *log, 13,
                    first ? "wrong number of snow levels in stack " : "wrong number of levels in stack ",
                    file(i).name, " (there are ", levels, " level, it must be ", ns);
            first = false;
            registerStack(i, stack);
        };
        for (int i : {kSnowFileTheta, kSnowFileGeodetic, kSnowFileHydraulic, kSnowFileSwes, kSnowFileSwel,
                      kSnowFileThickness, kSnowFileDensity})
            readStack(i);
        double** upper = NewOwnedGrid();
        ReadGrid(file(kSnowFileUpperIndex).name, &upper, 1, false, true, static_cast<double>(ns), false,
                 false);
        RegisterOwnGrid(file(kSnowFileUpperIndex).name, upper, nullptr, 1,
                        kLayeredSnowLabels[kSnowFileUpperIndex], file(kSnowFileUpperIndex).writeCode);
        if (heat.IsOn()) readStack(kSnowFileTemperature);
        firstStepSnow = 0;

        // The levels the pack starts from, on the computed cells: water
        // contents within 0 .. 1, each level within its column above the soil
        // surface, snow water, heads, thicknesses and temperatures finite
        // (-9999: a level without snow).
        double*** soilGeo = grids_.geodeticHeads.levels;
        auto stackOf = [&](int i) { return gridStore[StoreIndexOf(kLayeredSnowLabels[i])].levelData; };
        auto check = [&](int i, double** grid, double*** stack, StateRange range, bool aboveSurface)
        {
            CheckStateGrid(
                *log, file(i).name, kLayeredSnowLabels[i], grid, stack, 1, ns, nrows, ncols,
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
    else
    {
        double*** soilGeo = grids_.geodeticHeads.levels;
        double*** geo = NewOwnedStack(ns);
        forCells(geo,
                 [&](int r, int c, double* v)
                 {
                     v[ns] = soilGeo[r][c][0];
                     for (int m = ns - 1; m >= 0; --m)
                         v[m] = v[m + 1] + type1.thickness[static_cast<std::size_t>(m + 1)];
                 });
        registerStack(kSnowFileGeodetic, geo);

        double*** theta = NewOwnedStack(ns);
        forCells(theta,
                 [&](int, int, double* v)
                 {
                     v[0] = 0.0;
                     for (int k = 1; k <= ns; ++k) v[k] = type1.theta_res[static_cast<std::size_t>(k)];
                 });
        registerStack(kSnowFileTheta, theta);

        double*** heads = NewOwnedStack(ns);
        forCells(heads,
                 [&](int r, int c, double* v)
                 {
                     const double* z = geo[r][c];
                     const double* t = theta[r][c];
                     for (int k = ns; k >= 1; --k)
                         v[k] = (z[k - 1] + z[k]) * 0.5 - type1.SuctionFromTheta(k, t[k]);
                     v[0] = 0.5 * type1.thickness[1] + v[1];
                 });
        registerStack(kSnowFileHydraulic, heads);

        for (int i : {kSnowFileSwes, kSnowFileSwel})
        {
            double*** stack = NewOwnedStack(ns);
            forCells(stack, [&](int, int, double*) {});  // zero-filled
            registerStack(i, stack);
        }
        for (int i : {kSnowFileThickness, kSnowFileDensity})
        {
            double*** stack = NewOwnedStack(ns);
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c)
                    for (int l = 0; l <= ns; ++l) stack[r][c][l] = nodata;
            registerStack(i, stack);
        }
        double** upper = NewOwnedGrid();
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) upper[r][c] = IsActiveCell(r, c) ? ns : nodata;
        RegisterOwnGrid(file(kSnowFileUpperIndex).name, upper, nullptr, 1,
                        kLayeredSnowLabels[kSnowFileUpperIndex], file(kSnowFileUpperIndex).writeCode);
        if (heat.IsOn())
        {
            double*** temper = NewOwnedStack(ns);
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c)
                    for (int l = 0; l <= ns; ++l) temper[r][c][l] = nodata;
            registerStack(kSnowFileTemperature, temper);
            firstStepSnow = 1;
        }
    }

    double*** flux = NewOwnedStack(ns);
    forCells(flux, [&](int, int, double*) {});  // zero-filled
    double** fluxGrid = NewOwnedGrid();
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) fluxGrid[r][c] = IsActiveCell(r, c) ? 0.0 : nodata;
    RegisterOwnGrid(file(kSnowFileFlux).name, fluxGrid, flux, ns, kLayeredSnowLabels[kSnowFileFlux],
                    file(kSnowFileFlux).writeCode);
    BindLayeredSnowGrids();
}

void unsatzonmodellklasse::BindLayeredSnowGrids()
{
    for (int i = 0; i < kSnowFileCount; ++i)
        grids_.snow[i] = BindOwn(kLayeredSnowLabels[i], i != kSnowFileTemperature || heat.IsOn());
}

void unsatzonmodellklasse::InitialSnowLevelTemperatures()
{
    if (!firstStepSnow || !IsLayeredSnowActive() || !IsHeatTransferActive()) return;
    firstStepSnow = 0;
    double*** swes = grids_.snow[kSnowFileSwes].levels;
    double*** geo = grids_.snow[kSnowFileGeodetic].levels;
    double*** thick = grids_.snow[kSnowFileThickness].levels;
    double*** temper = grids_.snow[kSnowFileTemperature].levels;
    double** upper = grids_.snow[kSnowFileUpperIndex].data;
    double*** soil = grids_.temperature.levels;
    if (!swes || !geo || !thick || !temper || !upper || !soil) return;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (IsActiveCell(r, c))
                upper[r][c] =
                    InitialSnowTemperatures(snowLevels, swes[r][c], geo[r][c], thick[r][c], soil[r][c][1],
                                            airTemperature ? airTemperature[r][c] : 0.0, temper[r][c]);
}
