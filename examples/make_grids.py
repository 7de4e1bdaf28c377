#!/usr/bin/env python3
"""Generates the grids of the bundled example catchment (Example valley).

A 40 x 50 raster of 100 m cells: a valley draining south-west, split into three
subbasins (codes 11, 12, 13), with land use and soil classes that follow the
relief. Run from this folder: python3 make_grids.py
"""
import math

NROWS, NCOLS = 40, 50
XLL, YLL, CS, ND = 3512500.0, 5312500.0, 100.0, -9999


def inside(r, c):
    # an irregular, roughly elliptic catchment boundary
    y = (r - 20.0) / 19.5
    x = (c - 25.0) / 24.5
    return x * x + y * y * (1.0 + 0.25 * math.sin(3 * x)) <= 1.0


def elevation(r, c):
    # main valley running from north-east (high) to south-west (outlet)
    base = 420.0 + 9.0 * (NROWS - r) * 0.6 + 6.0 * c * 0.8
    valley = 35.0 * abs(math.sin((c - 0.6 * r) / 9.0))
    ridge = 60.0 * math.exp(-((c - 33) ** 2 + (r - 12) ** 2) / 60.0)
    return round(base + valley + ridge, 1)


def zone(r, c):
    if c < 18:
        return 13  # outlet subbasin
    return 11 if r < 20 else 12


def landuse(r, c, z):
    e = elevation(r, c)
    if e > 720:
        return 3  # coniferous forest
    if e > 600:
        return 2  # grassland
    return 1 if (r + c) % 7 else 4  # arable land with small settlements


def soil(r, c):
    e = elevation(r, c)
    return 1 if e < 560 else (2 if e < 700 else 3)


def ice_firn(r, c):
    # a small glacier on the highest cells: firn at the top, ice below it
    e = elevation(r, c)
    if e >= 837.0:
        return 2
    return 1 if e >= 833.5 else 0


def glacierized(r, c):
    # glacierized fraction of the same cells for the dynamic glacier methods
    e = elevation(r, c)
    if e >= 835.0:
        return 1.0
    return 0.5 if e >= 833.5 else 0.0


def glacier_code(r, c):
    return 1 if ice_firn(r, c) > 0 else ND


def write(name, fn, fmt="{:g}"):
    with open("grids/" + name, "w") as f:
        f.write(f"ncols\t{NCOLS}\nnrows\t{NROWS}\nxllcorner\t{XLL:.1f}\nyllcorner\t{YLL:.1f}\n"
                f"cellsize\t{CS:g}\nnodata_value\t{ND}\n")
        for r in range(1, NROWS + 1):
            row = []
            for c in range(1, NCOLS + 1):
                row.append(fmt.format(fn(r, c)) if inside(r, c) else str(ND))
            f.write("\t".join(row) + "\n")


write("zones.asc", zone)
write("dem.asc", elevation)
write("landuse.asc", lambda r, c: landuse(r, c, zone(r, c)))
write("soil.asc", soil)
write("ice_firn.asc", ice_firn)
write("glacier_cells.asc", glacierized)
write("glacier_codes.asc", glacier_code)


# ---- topographic index of the TOPMODEL variant (example_topmodel.ctl) ----------------
# ln(a / tan(beta)) per cell: a the area draining through the cell per metre of
# contour (single steepest-descent flow paths on the elevation model, within
# the catchment), beta the slope of that steepest descent (at least 0.001).
def topographic_indices():
    cells = [(r, c) for r in range(1, NROWS + 1) for c in range(1, NCOLS + 1) if inside(r, c)]
    area = {rc: CS * CS for rc in cells}
    slope = {}
    receiver = {}
    for r, c in cells:
        best, target = 0.0, None
        for dr in (-1, 0, 1):
            for dc in (-1, 0, 1):
                n = (r + dr, c + dc)
                if (dr or dc) and n in area:
                    s = (elevation(r, c) - elevation(*n)) / (CS * math.hypot(dr, dc))
                    if s > best:
                        best, target = s, n
        slope[(r, c)] = max(best, 0.001)
        receiver[(r, c)] = target
    for rc in sorted(cells, key=lambda rc: -elevation(*rc)):
        if receiver[rc] is not None:
            area[receiver[rc]] += area[rc]
    return {rc: math.log(area[rc] / CS / slope[rc]) for rc in cells}


# The same flow paths give the travel time of direct runoff from each cell to
# the outlet of its subbasin (the last cell before the path leaves it), in
# seconds, with a flow velocity of 1.5 sqrt(slope) m/s, at least 0.05 m/s.
def travel_times():
    cells = [(r, c) for r in range(1, NROWS + 1) for c in range(1, NCOLS + 1) if inside(r, c)]
    step = {}
    for r, c in cells:
        best, target, length = 0.0, None, CS
        for dr in (-1, 0, 1):
            for dc in (-1, 0, 1):
                n = (r + dr, c + dc)
                if (dr or dc) and inside(*n) and 1 <= n[0] <= NROWS and 1 <= n[1] <= NCOLS:
                    d = CS * math.hypot(dr, dc)
                    s = (elevation(r, c) - elevation(*n)) / d
                    if s > best:
                        best, target, length = s, n, d
        step[(r, c)] = (target, length / max(1.5 * math.sqrt(best), 0.05))
    times = {}
    for rc in cells:
        t, here = 0.0, rc
        while True:
            target, seconds = step[here]
            if target is None or zone(*target) != zone(*rc):
                break
            t += seconds
            here = target
        times[rc] = t
    return times


TOPO_INDEX = topographic_indices()
write("topo_index.asc", lambda r, c: TOPO_INDEX[(r, c)], "{:.3f}")
TRAVEL_TIMES = travel_times()
write("flow_times.asc", lambda r, c: TRAVEL_TIMES[(r, c)], "{:.0f}")
