// A model object whose common set-up a test fixture writes by field, the way
// the configuration and the driver fill it in a run:
//
//     torvi_test::SetupAccess<modelobject> obj(log, ControlFileSetup("control.txt"));
//     obj.EditSetup([&](CommonSetup& s) { s.nrows = 2; s.ncols = 3; s.lastRow = 2; });
#pragma once

#include "kernel/modelobj.h"

namespace torvi_test
{
// A record with the run's files only: control file, grid output formats and
// the input and output directories.
inline CommonSetup FilesSetup(const std::string& controlFile, bool writeAscii, bool writeDouble,
                              const std::string& inputDirectory, const std::string& outputDirectory)
{
    CommonSetup setup = ControlFileSetup(controlFile);
    setup.writeAsciiGrids = writeAscii;
    setup.writeDoubleGrids = writeDouble;
    setup.inputDirectory = inputDirectory;
    setup.outputDirectory = outputDirectory;
    return setup;
}

template <class Object>
class SetupAccess : public Object
{
public:
    using Object::Object;

    // Hands the object its record with the fields `edit` changes.
    template <class Edit>
    void EditSetup(Edit&& edit)
    {
        CommonSetup setup = this->Setup();
        edit(setup);
        this->TakeSetup(setup);
    }
};
}  // namespace torvi_test
