// torvi-topmodel: the grid model with the TOPMODEL soil model behind an
// infiltration-excess step.
// Usage: torvi-topmodel <control file> [...] [-diagfile:<file>] [-diaglevel:<level>]
#include <iostream>

#include "app/modappli.h"
#include "app/waitpolicy.h"

int main(int argc, char** argv)
{
    RestartWithBoundedSpinUnlessChosen(argv);
    return TopmodelMain(argc, argv, std::cout, std::cerr);
}
