// Texts of the soil model's start-up: the header lines of the control-point
// files, the size of their line buffers, the configuration string of the
// progress line and the name of the glacier statistics table.
#pragma once

#include <string>

enum class PointFileKind
{
    HydraulicHead,
    OtherData,
    Theta,
    QBottom,
    EtrDetail,
    Interflow,
    Temperature
};

// Header line (with its line feed) of a control-point file of the cell at
// row/column, for nl soil layers and `landuseLayers` vegetation layers.
std::string PointFileHeader(PointFileKind kind, int row, int column, int nl, int landuseLayers);

// Records of `values` reals (plus 32 bytes of date) in a 2 MiB buffer, at least 1.
long PointBufferRecords(int values);

// "+ft," "+ir," "+srf1"/"+srf2," "+dr," "+cl," "+po," for the parts present, at most 30 characters.
std::string ConfigurationString(bool flowTimes, bool irrigation, int surfaceWaterInteraction, bool drainage,
                                bool clay, bool ponding);

// The statistics name with "_immo" put in front of its last "."; empty when
// the name has no ".".
std::string ImmobilisedStatisticsName(const std::string& name);
