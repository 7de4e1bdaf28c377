// The computed cells of a model object (see kernel/cellloop.h).
#include "kernel/cellloop.h"

#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"

CellDomain CellDomainOf(modelobject& model, const CellDomainOptions& options)
{
    CellDomain d;
    d.firstRow = model.Setup().firstRow;
    d.lastRow = model.Setup().lastRow;
    d.ncols = model.Setup().ncols;
    d.nodata = model.Setup().nodata;
    d.activeColumns = model.Setup().activeColumns;
    d.processNumber = model.processNumber;
    if (model.Setup().gridStore) d.zone = model.Setup().gridStore[1].data;
    d.mpiRegions = model.mpiRegions;
    if (!d.mpiRegions)
    {
        const int regions = model.FindGrid(label::kMpiRegions);
        if (regions > 0) d.mpiRegions = model.Setup().gridStore[regions].data;
    }
    if (options.hruMastersOnly && model.spinUpMode != 0)
    {
        const int masters = model.FindGrid(label::kResponseUnitMasters);
        if (masters > 0) d.hruMasters = model.Setup().gridStore[masters].data;
    }
    return d;
}
