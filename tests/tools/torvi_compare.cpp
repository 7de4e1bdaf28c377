// torvi_compare: checks a run's output directory against expected outputs.
//
//   torvi_compare <expected directory> <output directory>
//
// Prints one line per expected file (OK, DIFFERS with the first differing
// values, MISSING) and the output files that have no expected file. Exit
// status 0 when everything agrees within the tolerances of the expected
// directory's "tolerances.txt", 1 on any difference or missing file, 2 on a
// usage error or an unreadable expected directory.
#include <iostream>
#include <string>

#include "compare.h"

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: torvi_compare <expected directory> <output directory>\n";
        return 2;
    }
    return torvi_compare::CompareDirectories(argv[1], argv[2], std::cout);
}
