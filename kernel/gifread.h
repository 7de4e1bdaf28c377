// Reading GIF images as model input grids.
#pragma once

#include <string>

class modelobject;

// Decodes the GIF image at `path` (directory already prepended) and maps it
// onto `grid` (rows 1..obj.nrows, columns 1..obj.ncols) using the object's
// image georeference and mapping parameters. Errors: message and code 22.
void ReadGifIntoGrid(modelobject& obj, const std::string& path, double** grid);
