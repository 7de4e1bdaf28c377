#include "soil/unsatpoint.h"

#include <algorithm>

namespace
{
std::string Cell(const char* what, int row, int column)
{
    return "YY\tMM\tDD\tHH\t" + std::string(what) + "[" + std::to_string(row) + "][" +
           std::to_string(column) + "]";
}

std::string LayerColumns(int first, int last)
{
    std::string s;
    for (int k = first; k <= last; ++k) s += "[" + std::to_string(k) + "]\t";
    return s;
}
}  // namespace

std::string PointFileHeader(PointFileKind kind, int row, int column, int nl, int landuseLayers)
{
    switch (kind)
    {
        case PointFileKind::HydraulicHead:
            return Cell("hhyd", row, column) + LayerColumns(1, nl) + "\n";
        case PointFileKind::Theta:
            return Cell("theta", row, column) + LayerColumns(1, nl) + "\n";
        case PointFileKind::QBottom:
            return Cell("q_bottom", row, column) + LayerColumns(1, nl) + "\n";
        case PointFileKind::EtrDetail:
            return Cell("etr", row, column) + "(etr[0] is evaporation from first layer)" +
                   LayerColumns(0, nl) + "\n";
        case PointFileKind::Interflow:
            return Cell("interflow_per_layer", row, column) + LayerColumns(1, nl) + "\n";
        case PointFileKind::Temperature:
            return Cell("temper", row, column) + LayerColumns(1, nl) + "\n";
        case PointFileKind::OtherData:
            break;
    }
    std::string s =
        Cell("otherdata", row, column) +
        "QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\tACT_POND\tINFEX\tGWST\t"
        "GWLEVEL\tROOT" +
        "\tAlbedo\tRSE";
    for (int k = 1; k <= landuseLayers; ++k)
    {
        const std::string n = std::to_string(k);
        s += "\tLAI_" + n + "\tVCF_" + n + "\tRSC_" + n + "\tRSI_" + n + "\tROOT_" + n + "\tZ0_" + n;
    }
    return s + "\n";
}

long PointBufferRecords(int values)
{
    const long records = 2097152L / (static_cast<long>(values) * 8 + 32);
    return std::max(records, 1L);
}

std::string ConfigurationString(bool flowTimes, bool irrigation, int surfaceWaterInteraction, bool drainage,
                                bool clay, bool ponding)
{
    std::string s;
    if (flowTimes) s += "+ft,";
    if (irrigation) s += "+ir,";
    if (surfaceWaterInteraction == 1)
        s += "+srf1";
    else if (surfaceWaterInteraction > 1)
        s += "+srf2,";
    if (drainage) s += "+dr,";
    if (clay) s += "+cl,";
    if (ponding) s += "+po,";
    return s.substr(0, 30);
}

std::string ImmobilisedStatisticsName(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::string();
    return name.substr(0, dot) + "_immo" + name.substr(dot);
}
