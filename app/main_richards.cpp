// torvi-richards: the grid model with the Richards-equation soil model.
// Usage: torvi-richards <control file> [...] [-diagfile:<file>] [-diaglevel:<level>]
#include <iostream>

#include "app/cmdline.h"
#include "app/waitpolicy.h"

int main(int argc, char** argv)
{
    RestartWithBoundedSpinUnlessChosen(argv);
    return RichardsMain(argc, argv, std::cout, std::cerr);
}
