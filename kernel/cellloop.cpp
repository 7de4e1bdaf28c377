// The computed cells of a model object (see kernel/cellloop.h).
#include "kernel/cellloop.h"

#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"

CellDomain CellDomainOf(modelobject& model, const CellDomainOptions& options)
{
    CellDomain d;
    d.firstRow = model.firstRow;
    d.lastRow = model.lastRow;
    d.ncols = model.ncols;
    d.nodata = model.nodata;
    d.activeColumns = model.activeColumns;
    d.processNumber = model.processNumber;
    if (model.gridStore) d.zone = model.gridStore[1].data;
    d.mpiRegions = model.mpiRegions;
    if (!d.mpiRegions)
    {
        const int regions = model.FindGrid(label::kMpiRegions);
        if (regions > 0) d.mpiRegions = model.gridStore[regions].data;
    }
    if (options.hruMastersOnly && model.spinUpMode != 0)
    {
        const int masters = model.FindGrid(label::kResponseUnitMasters);
        if (masters > 0) d.hruMasters = model.gridStore[masters].data;
    }
    return d;
}
