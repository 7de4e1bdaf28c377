// Lakes in the soil model (section "[lake_model]"): the cells of "lake_codes"
// whose columns start saturated with the water table at the surface, and the
// lakes whose water a lake reservoir of routing holds and releases.
//
// Initialisation method 1 changes no other grid; method 2 lowers the
// elevation of every lake cell by its maximum ponding storage and makes the
// cells it saturates flat, undrained and unirrigated. With the state read
// from storage files (read flag > 0) only a lake cell whose ponded water
// exceeds 1 (method 1) or 0.3 (method 2) is saturated; a negative read flag
// keeps every column as read.
#pragma once

#include <string>
#include <vector>

class SoilModelContext;
class SoilCells;
struct SoilInputGrids;
struct UnsatGridHandles;
struct UnsatModelSettings;

class SoilLakes
{
public:
    // Reads `section` when the store holds "lake_codes" (else logs that lake
    // modelling is off) and, with flow control on, checks it (215: ponding
    // off, a method other than 1 or 2, method 2 without the ponding grid)
    // and sets up the lake cells' columns among the computed `cells`.
    void Read(const SoilModelContext& model, const std::string& section, const UnsatModelSettings& settings,
              const SoilInputGrids& inputs, const UnsatGridHandles& grids, const SoilCells& cells, int nl);
    // Flow control parameter of the section (0: no lakes).
    int Control() const { return control_; }
    // The lakes held by reservoirs of routing (their numbers in "lake_codes").
    void SetReservoirLakes(const std::vector<int>& lakeNumbers) { reservoirLakes_ = lakeNumbers; }

    // ---- per cell of the column loop ----------------------------------------------
    // A cell of a lake (lake code >= 0; none without lakes).
    bool IsLakeCell(int r, int c) const { return codes_ && codes_[r][c] >= 0.0; }
    // A lake cell whose lake a reservoir holds: it keeps all its ponded water.
    bool HeldByReservoir(int r, int c) const;

private:
    // The lake cells' columns at the start: saturated layers 1 .. nl - 1,
    // water table at the surface; with method 2 the grids it adjusts.
    void SetUpLakeCells(const SoilModelContext& model, const UnsatModelSettings& settings,
                        const SoilInputGrids& inputs, const UnsatGridHandles& grids, const SoilCells& cells,
                        int nl);

    int control_ = 0;
    int method_ = 0;
    double** codes_ = nullptr;         // "lake_codes" (borrowed); null without lakes
    std::vector<int> reservoirLakes_;  // lake numbers held by reservoirs of routing
};
