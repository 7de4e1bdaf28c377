/*
 * Converts movements of the water table into water amounts, both when an external level is imposed
 * and when a sub-step has shifted the table. MoveTableToExternalLevel changes theta itself and
 * reports the water this took, while the other two functions only read their arrays. Elevations
 * decrease with the layer index, and the searches for the layer of a level depend on that order.
 */
#include "soil/gwtable.h"

#include <algorithm>

ExternalTableResult MoveTableToExternalLevel(int nl, int g, double current, double external, const double* z,
                                             const double* d, double* theta, const double* thetaSat,
                                             const double* thetaFc)
{
    ExternalTableResult r;
    g = std::min(nl, std::max(1, g));
    double stored = 0.0;  // water added to the layers, m
    // Each change of theta goes through here, so the reported balance matches what the layers
    // gained or lost.
    auto setTheta = [&](int k, double value)
    {
        stored += (value - theta[k]) * d[k];
        theta[k] = value;
    };
    double e = external;
    int layer = g;
    if (current <= e)
    {
        // rise: the layers between fill to saturation
        if (g < 2 || e <= z[g - 1])
        {
            // The deficit closes in proportion to the rise: from 0.3 towards 0.4, a rise of 0.1 m
            // in a 0.5 m layer gives 0.32.
            setTheta(g, theta[g] + (thetaSat[g] - theta[g]) * (e - current) / d[g]);
        }
        else
        {
            int j = 1;
            for (int i = g - 1; i >= 2; --i)
                if (e <= z[i - 1])
                {
                    j = i;
                    break;
                }
            setTheta(g, thetaSat[g]);
            for (int i = g - 1; i > j; --i) setTheta(i, thetaSat[i]);
            const double wj = (e - z[j]) * (thetaSat[j] - theta[j]);
            // The cap matters for a level above the surface, where j stays 1 and the height
            // exceeds the layer.
            setTheta(j, std::min(thetaSat[j], theta[j] + wj / d[j]));
            layer = j;
        }
    }
    else
    {
        // fall: the layers between drain to field capacity
        int j = 0;
        for (int i = g; i <= nl; ++i)
            if (z[i] <= e)
            {
                j = i;
                break;
            }
        if (j == 0)
        {
            e = z[nl];
            j = nl;
        }
        if (j == g)
        {
            // A fall of 0.1 m in a 0.5 m layer with 0.4 and 0.2 as limits removes 0.04.
            setTheta(g, theta[g] - (thetaSat[g] - thetaFc[g]) * (current - e) / d[g]);
        }
        else
        {
            setTheta(g, theta[g] - (thetaSat[g] - thetaFc[g]) * (current - z[g]) / d[g]);
            for (int i = g + 1; i < j; ++i) setTheta(i, theta[i] - (thetaSat[i] - thetaFc[i]));
            setTheta(j, theta[j] - (thetaSat[j] - thetaFc[j]) * (z[j - 1] - e) / d[j]);
        }
        layer = j;
    }
    r.balanceMm = 1000.0 * stored;
    r.layer = layer;
    r.level = e;
    return r;
}

double MaxPumpingMm(int g, int layers, const double* d, const double* thetaSat, const double* thetaFc)
{
    double sum = 0.0;
    for (int k = std::max(1, g); k <= layers - 1; ++k) sum += 1000.0 * d[k] * (thetaSat[k] - thetaFc[k]);
    return sum;
}

double GroundwaterStorageChange(const StorageChangeInput& in)
{
    const double dt1000 = in.dt * 1000.0;
    const int p = in.previousLayer;
    const int q = in.newLayer;
    // The flux is positive upward, so the minus sign makes downward flow a positive recharge.
    if (in.externalTableApplied) return q >= 2 ? -dt1000 * in.q[q - 1] : 0.0;

    const double* z = in.z;
    const double* d = in.d;
    const double* ts = in.thetaSat;
    const double* th = in.theta;
    const double* old = in.thetaOld;
    const double l = in.previousLevel;
    const double a = in.newLevel;
    double s = 0.0;
    if (q == p)
    {
        const double top = z[p - 1];
        // The quotient is the mean water content above the old table. With d = 1, l - z = 0.4,
        // saturation 0.4 and old content 0.28 it is 0.2, so a rise of 0.1 m stores 20 mm. The
        // equality test prevents a division by zero.
        if (a > l)
            s = top == l ? 0.0
                         : 1000.0 * (a - l) * (ts[p] - (d[p] * old[p] - (l - z[p]) * ts[p]) / (top - l));
        else
            s = top == a ? 0.0 : 1000.0 * (a - l) * (ts[p] - (d[p] * th[p] - (a - z[p]) * ts[p]) / (top - a));
    }
    else if (q < p)
    {
        // Water that entered from below is taken out of theta first, leaving the space the risen
        // table filled.
        s = 1000.0 * (a - z[q]) * (ts[q] - (th[q] - in.dt * in.fromBelow[q] / d[q]));
        for (int k = q + 1; k <= p; ++k) s += 1000.0 * (th[k] - old[k]) * d[k];
    }
    else
    {
        s = 1000.0 * (z[p] - l) * (ts[p] - th[p]);
        for (int k = p + 1; k <= q; ++k) s -= 1000.0 * d[k] * (old[k] - th[k]);
    }
    // A baseflow of -5e-6 with 2e-6 leaving at the surface counts as -3e-6 m/s.
    const double b = in.baseflow + in.fromBelow[0];
    if (in.groundwaterModel) return (b + in.riverExfiltration - in.riverInfiltration) * dt1000 + s;
    return b * dt1000 + s;
}
