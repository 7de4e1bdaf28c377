# Every source file of the library folders is compiled, and compiled once:
# this check reads the build's compile_commands.json and fails when a *.cpp
# of a listed folder has no compile command (a file that no library takes)
# or more than one (a file that two libraries of the same folder both take).
# The libraries take their folders' files by pattern, so a new file is in
# the build after the next build, without an edit of the build files.
#
#   cmake -DSOURCE_DIR=<source tree> -DCOMMANDS=<build>/compile_commands.json
#         -DFOLDERS="kernel;soil;..." -P check_sources_compiled.cmake

if(NOT EXISTS "${COMMANDS}")
    message(FATAL_ERROR "no compile commands at ${COMMANDS} (CMAKE_EXPORT_COMPILE_COMMANDS)")
endif()
file(READ "${COMMANDS}" commands)
set(problems "")
set(count 0)
foreach(folder ${FOLDERS})
    file(GLOB sources "${SOURCE_DIR}/${folder}/*.cpp")
    foreach(source ${sources})
        math(EXPR count "${count} + 1")
        string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" pattern "${source}")
        string(REGEX MATCHALL "\"file\": \"${pattern}\"" entries "${commands}")
        list(LENGTH entries compiled)
        file(RELATIVE_PATH rel "${SOURCE_DIR}" "${source}")
        if(compiled EQUAL 0)
            string(APPEND problems "  ${rel}: not compiled (build again, or no library takes it)\n")
        elseif(compiled GREATER 1)
            string(APPEND problems "  ${rel}: compiled ${compiled} times\n")
        endif()
    endforeach()
endforeach()
if(NOT problems STREQUAL "")
    message(FATAL_ERROR "source files not compiled exactly once:\n${problems}")
endif()
message("${count} source files of ${FOLDERS}, each compiled once")
