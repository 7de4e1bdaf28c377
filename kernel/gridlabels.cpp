/*
 * Sorts a grid or stack label into input, state or flux by comparing its text with two fixed lists
 * and a few prefixes. KindOf tries the prefixes first, then hands each list to Lists, which asks
 * IsEntryOrNumbered about one entry after another; a label that matches nothing ends up as a flux.
 * Nothing is registered or changed at run time, so calls need no set-up and no order. The lists
 * repeat by hand what the header's comments say of each label, so the two have to be changed
 * together.
 */
#include "kernel/gridlabels.h"

#include <cctype>
#include <cstring>

namespace label
{
namespace
{
// The labels the catalogue gives as inputs and as states; every other label is a flux.
const char* const kInputs[] = {kZoneGrid,
                               kElevation,
                               kZoneGridSoilModel,
                               kPrecOnLakes,
                               kSlopeAngle,
                               kSlopeAspect,
                               kCoordX,
                               kCoordY,
                               kCellSizeX,
                               kCellSizeY,
                               kRelCellArea,
                               kLanduse,
                               kSoilTypes,
                               kIrrigationCodes,
                               kRiverLinks,
                               kRegressionRegions,
                               kMpiRegions,
                               kMpiHelper,
                               kMpiHalo,
                               kResponseUnits,
                               kResponseUnitMasters,
                               kLakeCodes,
                               kFlowTimes,
                               kTopographicIndex,
                               kScalingGrid,
                               kDepositionIndex,
                               kMaxDeposition,
                               kTangensBeta,
                               kMaxPondingStorage,
                               kDrainageDepth,
                               kDrainageDistance,
                               kClayDepth,
                               kDebrisOnGlaciers,
                               kThawCoeffPermafrost,
                               kGwStorageCoeff1,
                               kGwKx1,
                               kGwKy1,
                               kAlbedo,
                               kRootDepth,
                               kVegetationCover,
                               kLeafAreaIndex,
                               kCanopyResistance,
                               kInterceptionResistance,
                               kEvaporationResistance,
                               kRoughnessLength,
                               kPrecipitation,
                               kTemperature,
                               kTemperature14,
                               kTemperatureNight,
                               kGlobalRadiation,
                               kNetRadiation,
                               kSunshineDuration,
                               kAirHumidity,
                               kAirHumidity14,
                               kVaporPressure,
                               kVaporPressure14,
                               kWindSpeed,
                               kAirPressure,
                               kSnowTemperature,
                               kSurfaceTemperature,
                               kSurfaceTemperatureShort,
                               kSlideFraction,
                               kIceFirn,
                               kGlacierCodes,
                               kElevationOrderRow,
                               kElevationOrderColumn,
                               kDrainageLevel,
                               kLowerBoundaryTemperature,
                               kLowerBoundaryHeatFlux,
                               kIrrigationThetaLow,
                               kIrrigationThetaHigh,
                               kExternalGroundwaterTable,
                               kKolmation,
                               kFillablePorosity,
                               kSurfaceRoutingWeights,
                               kSurfaceRoutingManningCoeff,
                               kPlancurvature,
                               kCriticalShearStress,
                               kRiverDepth,
                               kRiverWidth,
                               kAquiferThicknessPrefix,
                               kGwKxPrefix,
                               kGwKyPrefix,
                               kGwStorageCoeffPrefix,
                               kGwFixedHeadPrefix,
                               kGwFixedFluxPrefix,
                               kGwKolmationPrefix,
                               kRecessionConstants,
                               kRoutingTargets,
                               kRoutingAreaShares};

// A state left out here still compiles, but KindOf then reports it as a flux, and the data-flow
// check holds its readers to the stricter rule for fluxes. The order of the entries has no effect,
// since a match anywhere in the list gives the same kind. Entries ending in "_" are prefixes that
// get a layer number.
const char* const kStates[] = {kSurfStorSiltingUp,
                               kPermafrostThawDepth,
                               kEtrToEtp,
                               kSoilStorage,
                               kAvailableSoilMoisture,
                               kRootZoneSuction,
                               kInterceptionStorage,
                               kSnowStorageSolid,
                               kGlacierizedCells,
                               kGlacierMassBalance,
                               kFirnStack,
                               kTotalSnowOnGlacier,
                               kSolidSnowOnGlacier,
                               kSnowFreeDays,
                               kSnowStorageLiquid,
                               kSnowStorageTotal,
                               kDaysSnow,
                               kSnowAge,
                               kOldGlacierMassBalance,
                               kLiquidSnowOnGlacier,
                               kSnowTemperatureOnGlacier,
                               kSnowCoverDays,
                               kUpperIndexSnow,
                               kSnowWaterEquivalentSolid,
                               kSnowWaterEquivalentLiquid,
                               kSnowLayerThickness,
                               kSnowDensity,
                               kSnowTemperatureStack,
                               kSnowTheta,
                               kSnowHydraulicHeads,
                               kSnowGeodeticHeights,
                               kTheta,
                               kHydraulicHeads,
                               kGeodeticHeads,
                               kSoilTemperatureStack,
                               kGroundwaterDistance,
                               kGroundwaterLevel,
                               kPondingStorage,
                               kRootZoneTheta,
                               kProfileWater,
                               kPondingStorageTop,
                               kFreezingDegreeDays,
                               kThawingDegreeDays,
                               kDailyTemperature,
                               kAnnualTemperature,
                               kIeffMax,
                               kThetaInGroundwaterLevel,
                               kRootDepthMm,
                               kNumberOfSubsteps,
                               kMaxPumping,
                               kGlacierizedCellsOld,
                               kSurfaceRoutingVelocity,
                               kSurfaceRoutingHead,
                               kSurfaceRoutingHeadOld,
                               kSurfaceRoutingRoughnessX,
                               kSurfaceRoutingRoughnessY,
                               kThawDepthTMod,
                               kFrozenSoilInGroundwater,
                               kGwHeadPrefix,
                               kGwHeadOldPrefix,
                               kGwHeadOldOldPrefix,
                               kGwTransmissivityXPrefix,
                               kGwTransmissivityYPrefix,
                               kAquiferUpperLimitPrefix,
                               kRiverRecords,
                               kIrrigationSupply,
                               kChannelWaterGiven};

// `name` is `entry` itself or `entry` followed by a layer number.
bool IsEntryOrNumbered(const std::string& name, const char* entry)
{
    const std::size_t n = std::strlen(entry);
    // A name shorter than the entry compares unequal here, so the index n used below never lies
    // beyond the end of the name.
    if (name.compare(0, n, entry) != 0) return false;
    if (name.size() == n) return true;
    // Whatever follows the entry must be digits to the end, which keeps labels with a common
    // beginning apart. "gw_head_old_1" against "gw_head_" leaves "old_1" and fails at the "o";
    // against "gw_head_old_" it leaves "1" and matches. In the same way "theta_Snow" is not taken
    // for "theta", nor "temperature_14" for "temperature", so such labels need entries of their
    // own.
    for (std::size_t i = n; i < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    // The digits are not converted or checked against a number of layers, so a layer number of any
    // length passes.
    return true;
}

// Taking the array by reference lets the compiler deduce N, so one function serves both lists
// whatever their lengths; as a plain pointer the array would lose its size and the loop below
// could not run over it.
template <std::size_t N>
bool Lists(const char* const (&entries)[N], const std::string& name)
{
    for (const char* entry : entries)
        if (IsEntryOrNumbered(name, entry)) return true;
    return false;
}

bool StartsWith(const std::string& name, const std::string& prefix)
{
    // A name shorter than the prefix gives false, and a name equal to the prefix gives true.
    return name.compare(0, prefix.size(), prefix) == 0;
}
}  // namespace

// The prefix tests are needed because these labels go on with a module or input name after the
// prefix, which the digits-only rule of the lists rejects. For example,
// "concstor_tracer_1_snow_model" is a state only through the first test.
Kind KindOf(const std::string& name)
{
    // the tracer storages of every module, and the scaling grid of each meteorological input
    if (StartsWith(name, kTracerStoragePrefix)) return Kind::kState;
    // No list entry begins with this prefix, so the result equals that of the last line; the test
    // names the case and spares the search through both lists.
    if (StartsWith(name, kTracerFluxPrefix)) return Kind::kFlux;
    // The plain kScalingGrid entry in kInputs does not cover these labels:
    // "ScalingGrid_precipitation" leaves "_precipitation" after it, which is no number, and would
    // fall through to flux.
    if (StartsWith(name, ScalingGridLabelOf(""))) return Kind::kInput;
    // The two lists share no label, numbered or not, so searching the states before the inputs
    // does not decide any result.
    if (Lists(kStates, name)) return Kind::kState;
    if (Lists(kInputs, name)) return Kind::kInput;
    // Fluxes have no list, so a misspelt label also arrives here without an error. So does
    // kCloudiness, which the catalogue describes as input or flux depending on its source: it
    // counts as a flux in both cases.
    return Kind::kFlux;
}

// The result points to a string literal, which lives as long as the program and must not be freed
// or changed by the caller.
const char* KindName(Kind kind)
{
    // Without a default label, a compiler that warns about unhandled enumerators can point here
    // when Kind gains a value.
    switch (kind)
    {
        case Kind::kInput:
            return "input";
        case Kind::kState:
            return "state";
        case Kind::kFlux:
            // Leaves the switch for the return below, which also gives every path out of the
            // function a value.
            break;
    }
    return "flux";
}
}  // namespace label
