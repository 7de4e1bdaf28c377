# Module code names grid and stack labels through the label catalogue
# (kernel/gridlabels.h), never through string literals: this check fails
# when a source file of the listed folders passes a literal to one of the
# grid store's look-ups, to a binding call, or (as its first argument) to a
# module's private look-up by label.
#
#   cmake -DSOURCE_DIR=<source tree> -DFOLDERS="surface;soil;..." -P check_label_literals.cmake

set(lookups "FindGrid|RequireGrid|RequireOneOf3Grids|RequireOneOf4Grids")
set(bindings "BindGrid|BindOptionalGrid|BindFirstOf|BindWaterInput|BindOwn|BindOwnEntry")
# the private look-ups of a module by label (its own map of registered grids,
# and the set-up's look-up helpers): a whole word, so that ReadGrid("file")
# or WriteGrid("file") do not count
set(private "Grid|Stack|StoreIndexOf|require|lookUp|findBeforeGap|MakeGrid|glacierZoneGrid")
set(problems "")
foreach(folder ${FOLDERS})
    file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.h")
    foreach(source ${sources})
        # one list item per line: the characters that CMake lists treat
        # specially are masked first
        file(READ "${source}" text)
        string(REPLACE "\\" "<bs>" text "${text}")
        string(REPLACE ";" "<semi>" text "${text}")
        string(REPLACE "[" "<lb>" text "${text}")
        string(REPLACE "]" "<rb>" text "${text}")
        string(REPLACE "\n" ";" lines "${text}")
        set(number 0)
        foreach(line IN LISTS lines)
            math(EXPR number "${number} + 1")
            # a look-up with a literal among its arguments: FindGrid("x"), RequireOneOf3Grids(a, "x", ...),
            # BindGrid(*this, "x"), BindWaterInput(*this, {"x", ...}); a text after the look-up's closing
            # parenthesis is not one of them
            if(line MATCHES "(${lookups})[ \t]*\\(([^<)]|<[^s])*\"" OR line MATCHES "(${bindings})[ \t]*\\(([^<)]|<[^s])*\""
               OR line MATCHES "(^|[^A-Za-z0-9_])(${private})[ \t]*\\([ \t]*\"")
                file(RELATIVE_PATH rel "${SOURCE_DIR}" "${source}")
                string(REPLACE "<semi>" ";" line "${line}")
                string(REPLACE "<lb>" "[" line "${line}")
                string(REPLACE "<rb>" "]" line "${line}")
                string(REPLACE "<bs>" "\\" line "${line}")
                string(APPEND problems "  ${rel}:${number}: ${line}\n")
            endif()
        endforeach()
    endforeach()
endforeach()
if(NOT problems STREQUAL "")
    message(FATAL_ERROR "label literals passed to the grid store's look-ups (name them in kernel/gridlabels.h):\n"
                        "${problems}")
endif()
message("no label literals in the look-ups of: ${FOLDERS}")
