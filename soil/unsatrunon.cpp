// Water the surface routing hands back to the soil columns.
#include "soil/unsatrunon.h"

#include "kernel/commonsetup.h"
#include "kernel/nodata.h"
#include "soil/soilcolumn.h"
#include "soil/unsatinputs.h"
#include "soil/unsatregistry.h"

void SurfaceRunOn::KeepStepStart(const CommonSetup& setup, const SoilInputGrids& inputs,
                                 const SoilCells& cells)
{
    cols_ = static_cast<std::size_t>(setup.ncols) + 1;
    if (!routingActive_ || inputs.siltingUpKind != 1 || !inputs.surfaceWater)
    {
        stepStart_.clear();
        return;
    }
    stepStart_.assign(Slot(setup.nrows, setup.ncols) + 1, 0.0);
    for (int r = 1; r <= setup.nrows; ++r)
        for (int c = 1; c <= setup.ncols; ++c)
        {
            const double s = inputs.surfaceWater[r][c];
            if (cells.IsActive(r, c) && !IsMissing(s, setup.nodata) && s > 0.0) stepStart_[Slot(r, c)] = s;
        }
}

void SurfaceRunOn::BeginSubStep(const CommonSetup& setup)
{
    cols_ = static_cast<std::size_t>(setup.ncols) + 1;
    if (routingActive_)
        runOn_.assign(Slot(setup.nrows, setup.ncols) + 1, 0.0);
    else
        runOn_.clear();
}

double SurfaceRunOn::OfSubStep(int r, int c, SiltingMode silting, double siltingTerm, bool standing,
                               int count, const SoilInputGrids& inputs) const
{
    if (!routingActive_) return 0.0;
    switch (silting)
    {
        case SiltingMode::SurfaceStorage:
            // all the water standing on the surface
            return siltingTerm;
        case SiltingMode::DirectRunoff:
        {
            // the silting-up model put the water standing at the step's start
            // into the step's water input and its runoff, shared over the
            // sub-steps; after the first sub-step the water the surface
            // routing left standing comes on top
            double runOn = stepStart_.empty() ? 0.0 : stepStart_[Slot(r, c)] / count;
            if (standing) runOn += inputs.surfaceWater[r][c];
            return runOn;
        }
        case SiltingMode::None:
            break;
    }
    return 0.0;
}
