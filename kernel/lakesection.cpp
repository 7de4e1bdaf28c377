/*
 * Reads the lake settings in file order from a freshly opened control file and hands them back by
 * value. The model's shared file handle is used throughout and is null again after a normal
 * return.
 */
#include "kernel/lakesection.h"

#include <cstdio>

#include "kernel/errors.h"
#include "kernel/modelobj.h"

LakeModelSettings ReadLakeModelSection(modelobject& model, const std::string& section, LakeValues upTo,
                                       bool switchedOff)
{
    LakeModelSettings s;
    if (model.controlFile)
    {
        std::fclose(model.controlFile);
        model.controlFile = nullptr;
    }
    if (!model.OpenControlFile()) ThrowFatal(*model.log, 28, "error opening ", model.Setup().controlFile);
    try
    {
        model.SeekSection(section, true);
        // [lake_model]: flow control parameter, 0 = no lakes
        s.flowControl = model.ReadInt("flow control parameter for " + section);
        // Zeroed only after the read, so a file value of 1 with switchedOff set skips the rest and
        // leaves initMethod at 0.
        if (switchedOff) s.flowControl = 0;
        if (s.flowControl != 0 && upTo != LakeValues::FlowControl)
        {
            // [lake_model]: 1 no change of grids, 2 adjust elevation, slope and drainage
            s.initMethod = model.ReadInt("initialization method for " + section);
            if (upTo == LakeValues::OpenWater)
            {
                // [lake_model]: albedo of open water
                s.albedoOpenWater = model.ReadDouble("Albedo_OpenWater for " + section);
                // [lake_model]: roughness length of open water, m
                s.z0OpenWater = model.ReadDouble("z0_OpenWater for " + section);
            }
        }
    }
    catch (...)
    {
        model.CloseControlFile();
        throw;
    }
    // The member is cleared before closing because fclose invalidates the stream even when it
    // fails; the error thrown below thus leaves no dangling handle in the model.
    std::FILE* f = model.controlFile;
    model.controlFile = nullptr;
    if (f && std::fclose(f) != 0)
        ThrowFatal(*model.log, 11, "error closing ", model.Setup().controlFile,
                   "after reading initialization method for ", section);
    return s;
}
