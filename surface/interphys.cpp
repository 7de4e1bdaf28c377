#include "surface/interphys.h"

#include <algorithm>

namespace intercept
{
double StorageCapacity(double intercepCap, double lai, double hmax)
{
    return intercepCap >= 0.0 ? intercepCap * lai : lai * hmax;
}

LayerStep InterceptLayer(double input, double cover, double capacity, double storage, double potTranspiration,
                         double potInterception, int method)
{
    LayerStep r;
    r.throughfall = (1.0 - cover) * input;
    double s = storage + cover * input;
    if (s > capacity)
    {
        r.throughfall += s - capacity;
        s = capacity;
    }
    double t = potTranspiration;
    double e = 0.0;
    if (method == 1 || method == 11)
    {
        if (t < s)
        {
            e = t;
            t = 0.0;
            s -= e;
        }
        else
        {
            e = s;
            t -= s;
            s = 0.0;
        }
        r.transpirationUsed = e;
    }
    else if (method == 2 || method == 12)
    {
        e = potInterception < s ? potInterception : s;
        r.transpirationUsed = std::min(t, e);
        t -= r.transpirationUsed;
        s -= e;
    }
    r.storage = s;
    r.evaporation = e;
    r.transpiration = t;
    return r;
}
}  // namespace intercept
