// Text formatted the printf way into a std::string of the length it needs:
// output file names with date stamps, control-file error texts and keys
// built from numbers, without fixed buffers.
#pragma once

#include <string>

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
