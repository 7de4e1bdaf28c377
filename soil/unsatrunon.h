// Water the surface routing hands back to the soil columns (soil/unsatrunon.cpp).
//
// With surface routing on, the direct runoff of a column is what it adds to
// the water on the surface: the water that stood on the surface at the
// step's start (the silting-up model hands it to the soil inside the step's
// water input) and the water surface routing left standing, which a column
// takes back in a sub-step, leave again as "directflow" when the column
// cannot take them, and are not counted as new runoff in every sub-step.
// This object keeps, per cell, that water of the step's start and the
// run-on of the current sub-step.
#pragma once

#include <cstddef>
#include <vector>

class SoilCells;
struct CommonSetup;
struct SoilInputGrids;
enum class SiltingMode;

class SurfaceRunOn
{
public:
    // Surface routing takes over the flow-time translation of direct runoff and interflow.
    void SetRoutingActive(bool active) { routingActive_ = active; }
    bool RoutingActive() const { return routingActive_; }
    // Keeps "SurfStorSiltingUp" of the computed cells as the surface water at
    // the next step's start (at set-up and after every step's surface routing).
    void KeepStepStart(const CommonSetup& setup, const SoilInputGrids& inputs, const SoilCells& cells);
    // Before a column loop: the run-on of every cell back to 0 (none without surface routing).
    void BeginSubStep(const CommonSetup& setup);
    // The surface water a computed column takes in this sub-step: with the
    // silting-up model's surface storage all of it (`siltingTerm`); with its
    // direct runoff the sub-step's share of the water of the step's start,
    // and after the first sub-step the water left standing (`standing`).
    double OfSubStep(int r, int c, SiltingMode silting, double siltingTerm, bool standing, int count,
                     const SoilInputGrids& inputs) const;
    // Inside the column loop (each cell written by its own worker).
    bool Collecting() const { return !runOn_.empty(); }
    void Set(int r, int c, double value) { runOn_[Slot(r, c)] = value; }
    // The run-on a cell took in the sub-step, mm (0 without surface routing).
    double Of(int r, int c) const { return runOn_.empty() ? 0.0 : runOn_[Slot(r, c)]; }

private:
    bool routingActive_ = false;
    std::size_t cols_ = 0;  // ncols + 1
    std::vector<double> stepStart_;
    std::vector<double> runOn_;
    std::size_t Slot(int r, int c) const
    {
        return static_cast<std::size_t>(r) * cols_ + static_cast<std::size_t>(c);
    }
};
