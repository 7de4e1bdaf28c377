# Which classes a linked program holds, read from its symbol table.
#
#   cmake -DNM=<nm> -DPROGRAM=<program> -DMODE=absent|present
#         -DCLASSES="a;b;c" -P check_links.cmake
#
# MODE absent: fails when `nm -C` lists a member of one of the classes
# (torvi-topmodel must not link the Richards soil model, silting-up, the
# expression parser, surface routing, groundwater or irrigation). MODE
# present: fails when one is missing (the check itself, on torvi-richards).
# An empty PROGRAM prints "SKIPPED: ..." (the test's skip expression): the
# program is not built yet.

if("${PROGRAM}" STREQUAL "")
    message("SKIPPED: ${SKIP_REASON}")
    return()
endif()
execute_process(COMMAND "${NM}" -C "${PROGRAM}" RESULT_VARIABLE status OUTPUT_VARIABLE symbols ERROR_VARIABLE errors)
if(NOT status STREQUAL "0")
    message(FATAL_ERROR "${NM} -C ${PROGRAM} failed (${status}): ${errors}")
endif()
set(problems "")
foreach(class ${CLASSES})
    string(FIND "${symbols}" " ${class}::" at)
    if(at EQUAL -1)
        string(FIND "${symbols}" "(${class}" at)
    endif()
    if(MODE STREQUAL "absent" AND NOT at EQUAL -1)
        string(APPEND problems "  ${class} is linked into ${PROGRAM}\n")
    elseif(MODE STREQUAL "present" AND at EQUAL -1)
        string(APPEND problems "  ${class} is not found in the symbols of ${PROGRAM}\n")
    endif()
endforeach()
if(NOT problems STREQUAL "")
    message(FATAL_ERROR "link check (${MODE}):\n${problems}")
endif()
message("link check (${MODE}) of ${PROGRAM}: ${CLASSES}")
