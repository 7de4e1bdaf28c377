#include "kernel/gifread.h"

#include "kernel/modelobj.h"

void ReadGifIntoGrid(modelobject& obj, const std::string& path, double** /*grid*/)
{
    ThrowFatal(*obj.log, 22, "FATAL: GIF images cannot be read yet: ", path);
}
