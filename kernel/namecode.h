// "name and code": the file name of an output grid or statistics table and its
// write code, read as two values of a module's section, e.g.
//
//   snowcover.grd  2    name and write code of the snow cover grid
//
// The write code's digits are those of the grid store (kernel/gridstore.h).
#pragma once

#include <string>
#include <vector>

#include "kernel/modelobj.h"

struct NameAndCode
{
    std::string name;
    int code = 0;
};

// The next word (at most 1200 characters kept) and the next integer of the
// model's control file, with the typed reads' messages (17 when missing).
inline NameAndCode ReadNameAndCode(modelobject& model, const std::string& nameDescription,
                                   const std::string& codeDescription)
{
    NameAndCode n;
    n.name = model.ReadWord(nameDescription);
    n.code = model.ReadInt(codeDescription);
    return n;
}

// A file name and its code on one line ("%s%d", the name bounded to 1200
// characters), the rest of the line a comment; `description` names the pair
// in the message of a missing value (17).
inline NameAndCode ReadNameAndCodeOnOneLine(modelobject& model, const std::string& description)
{
    std::vector<char> word(1201, '\0');
    NameAndCode n;
    model.ReadControlPair(model.controlFile, "%1200s%d", word.data(), &n.code, description, model.restBuffer);
    n.name = word.data();
    return n;
}
