#!/usr/bin/env python3
"""Generates the grids of the bundled example catchment (Example valley).

A 40 x 50 raster of 100 m cells: a valley draining south-west, split into three
subbasins (codes 11, 12, 13), with land use and soil classes that follow the
relief. Run from this folder after make_meteo.py: python3 make_grids.py

River network files (the routing descriptions in example.ctl and
example_lake.ctl use them):
  grids/flow_times.asc      travel time of surface runoff from each cell to the
                            outlet of its subbasin, seconds (distance along the
                            valley at 0.5 m/s)
  grids/lake_codes.asc      the small lake of the lake variant: six cells of
                            subbasin 12 above its outlet, lake number 1
  grids/max_ponding.asc     ponding capacity, m: 5 mm on land; on the lake
                            cells the depth below the lake level of 535.0 m, so
                            that ground + capacity is flat over the lake
  meteo/transfer_inflow.dat daily water transferred into subbasin 11 from a
                            neighbouring valley, m3/s, with its chloride, mg/l
  meteo/gauge_outlet.dat    synthetic gauge record of the outlet (subbasin 13),
                            m3/s (see gauge() below: it is no measurement)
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


def irrigation_code(r, c):
    # farmland (arable land) on the valley floor: vegetables watered by a
    # schedule with surface water (type 1) in subbasin 12, from its reservoir,
    # and on the western fields of the outlet subbasin 13, from the stream;
    # a tree nursery on the other fields of subbasin 13, watered from wells
    # when the root zone dries (type 2); 0: not irrigated
    z = zone(r, c)
    if landuse(r, c, z) != 1 or z == 11:
        return 0
    return 1 if z == 12 or c < 9 else 2
# ---- groundwater: valley-fill gravel (layer 1) over weathered rock (layer 2) ----
OUTLET_CELLS = {(39, 12), (38, 11), (37, 10)}  # the lowest cells of the outlet subbasin


def in_valley_fill(r, c):
    # gravel along the valley floor, where the valley term of the relief is small
    return abs(math.sin((c - 0.6 * r) / 9.0)) < 0.35


def gravel_conductivity(r, c):
    return 1e-3 if in_valley_fill(r, c) else 5e-5  # m/s: gravel, else weathered slope debris


def gravel_storage(r, c):
    return 0.15 if in_valley_fill(r, c) else 0.05  # specific yield


def outlet_head(r, c):
    # fixed heads at the outlet: 1.5 m below the surface (the river level)
    return round(elevation(r, c) - 1.5, 1) if (r, c) in OUTLET_CELLS else ND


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
write("irrigation.asc", irrigation_code)
write("gw_k_1.asc", gravel_conductivity)
write("gw_storage_1.asc", gravel_storage)
write("gw_fixed_head.asc", outlet_head)


# ---- river network ---------------------------------------------------------------

# Outlet cell of each subbasin: the lowest cell, where it drains into the next.
OUTLET = {11: (19, 18), 12: (40, 18), 13: (39, 12)}
LAKE_LEVEL = 535.0
LAKE_CELLS = {(39, 18), (39, 19), (39, 20), (40, 18), (40, 19), (40, 20)}


def flow_time(r, c):
    # distance to the subbasin outlet along the valley, at 0.5 m/s
    orow, ocol = OUTLET[zone(r, c)]
    dist = (abs(r - orow) + abs(c - ocol)) * CS
    return round(dist / 0.5)


def lake_code(r, c):
    return 1 if (r, c) in LAKE_CELLS else ND


def max_ponding(r, c):
    # metres in the file (the soil model holds millimetres)
    if (r, c) in LAKE_CELLS:
        return round(LAKE_LEVEL - elevation(r, c), 3)
    return 0.005


write("flow_times.asc", flow_time)
write("lake_codes.asc", lake_code)
write("max_ponding.asc", max_ponding)


def read_stations(name):
    rows = []
    with open("meteo/" + name + ".dat") as f:
        for line in f:
            v = line.split()
            if v and v[0].isdigit():
                vals = [float(x) for x in v[4:] if float(x) > -9000]
                rows.append((int(v[0]), int(v[1]), int(v[2]), int(v[3]), sum(vals) / len(vals)))
    return rows


def transfer(month, day):
    # a small transfer from the neighbouring valley: 40 l/s in winter, 25 l/s
    # from April, shut for maintenance from 10 to 16 February
    if month == 2 and 10 <= day <= 16:
        return 0.0
    return 0.040 if month < 4 else 0.025


def gauge():
    """Synthetic outlet record: not a measurement, but a simple lumped model of
    the catchment driven by the station means, so that the goodness-of-fit
    tables have something realistic to compare with. Degree-day snow (0.5 degC
    threshold, 4 mm/degC/day), a runoff share of 45 % of the liquid input
    through a fast store (2 days) and 35 % through a slow one (40 days, 60 mm
    at the start), on 15.15 km2, plus the transfer inflow, minus 10 l/s of
    water supply, with +-6 % of seeded measurement noise."""
    prec = read_stations("precipitation")
    temp = read_stations("temperature")
    area = 15.15
    snow, fast, slow = 0.0, 3.0, 60.0  # mm
    seed = 12345
    rows = []
    for p, t in zip(prec, temp):
        y, m, d, h, pmm = p
        tc = t[4]
        if tc < 0.5:
            snow += pmm
            liquid = 0.0
        else:
            liquid = pmm
        melt = min(snow, max(0.0, 4.0 * tc))
        snow -= melt
        liquid += melt
        fast += 0.45 * liquid
        slow += 0.35 * liquid
        q = fast / 2.0 + slow / 40.0
        fast -= fast / 2.0
        slow -= slow / 40.0
        seed = (1103515245 * seed + 12345) % 2147483648
        noise = 1.0 + 0.06 * (2.0 * seed / 2147483648.0 - 1.0)
        qm3 = (q * area * 1000.0 / 86400.0 + transfer(m, d) - 0.010) * noise
        rows.append((y, m, d, h, max(qm3, 0.001)))
    return rows


def write_table(name, title, header, rows, fmt):
    with open("meteo/" + name, "w") as f:
        f.write(title + "\n" + header + "\n")
        for row in rows:
            f.write(fmt.format(*row) + "\n")


write_table("gauge_outlet.dat", "discharge at the outlet of Example valley, daily means 2020, m3/s "
            "(synthetic record made by make_grids.py)", "YY MM DD HH Q_outlet", gauge(), "{} {} {} {} {:.4f}")
write_table("transfer_inflow.dat", "transfer from the neighbouring valley into subbasin 11, daily 2020: "
            "m3/s and chloride mg/l (made by make_grids.py)", "YY MM DD HH Q chloride",
            [(y, m, d, h, transfer(m, d), 3.0) for (y, m, d, h, _) in read_stations("precipitation")],
            "{} {} {} {} {:.3f} {:.1f}")


# ---- surface routing (lake variant) -----------------------------------------------
# River cells for the surface routing of example_lake.ctl: the cells that the
# steepest-descent paths of at least 30 cells pass through (the lake cells
# excepted): depth 1 m, width 3 m, link = subbasin code; 0 on land.


def steepest_neighbour(r, c):
    best, drop = None, 0.0
    for dr in (-1, 0, 1):
        for dc in (-1, 0, 1):
            rn, cn = r + dr, c + dc
            if (dr or dc) and 1 <= rn <= NROWS and 1 <= cn <= NCOLS and inside(rn, cn):
                d = (elevation(r, c) - elevation(rn, cn)) / math.hypot(dr, dc)
                if d > drop:
                    best, drop = (rn, cn), d
    return best


ACCUMULATION = {}
for cell in sorted(((r, c) for r in range(1, NROWS + 1) for c in range(1, NCOLS + 1) if inside(r, c)),
                   key=lambda rc: -elevation(*rc)):
    ACCUMULATION[cell] = ACCUMULATION.get(cell, 0) + 1
    below = steepest_neighbour(*cell)
    if below:
        ACCUMULATION[below] = ACCUMULATION.get(below, 0) + ACCUMULATION[cell]


def is_river(r, c):
    return ACCUMULATION.get((r, c), 0) >= 30 and (r, c) not in LAKE_CELLS


write("river_depth.asc", lambda r, c: 1.0 if is_river(r, c) else 0.0)
write("river_width.asc", lambda r, c: 3.0 if is_river(r, c) else 0.0)
write("river_links.asc", lambda r, c: zone(r, c) if is_river(r, c) else 0)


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


TOPO_INDEX = topographic_indices()
write("topo_index.asc", lambda r, c: TOPO_INDEX[(r, c)], "{:.3f}")
