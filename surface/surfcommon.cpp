/*
 * Derives a vegetation layer's file name from the base name: for layer 2, "a.b.grd" becomes
 * "a.b_Layer_2.grd".
 */
#include "surface/surfcommon.h"

namespace surface
{
std::string LayerFileName(const std::string& name, int layer)
{
    if (layer == 0) return name;
    const std::string tag = "_Layer_" + std::to_string(layer);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return name + tag;
    return name.substr(0, dot) + tag + name.substr(dot);
}

}  // namespace surface
