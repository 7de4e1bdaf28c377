// A model object whose common set-up a test fixture writes by field, the way
// the configuration and the driver fill it in a run:
//
//     torvi_test::SetupAccess<modelobject> obj(log, "control.txt", 0, false, false, "", "", nullptr,
//                                              nullptr, nullptr, 0, nullptr);
//     obj.EditSetup([&](CommonSetup& s) { s.nrows = 2; s.ncols = 3; s.lastRow = 2; });
#pragma once

#include "kernel/modelobj.h"

namespace torvi_test
{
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
