# Fails when a source file differs from what clang-format makes of it with the
# repository's .clang-format. Run as
#   cmake -DCLANG_FORMAT=<clang-format> -DSOURCE_DIR=<repository> -P check_format.cmake
# To fix: clang-format -i <the files listed>.
if(NOT CLANG_FORMAT OR NOT SOURCE_DIR)
    message(FATAL_ERROR "CLANG_FORMAT and SOURCE_DIR are required")
endif()

set(patterns)
foreach(dir app bench kernel config tables meteo surface soil lateral routing tests)
    list(APPEND patterns ${SOURCE_DIR}/${dir}/*.cpp ${SOURCE_DIR}/${dir}/*.h)
endforeach()
file(GLOB_RECURSE sources ${patterns})
list(FILTER sources EXCLUDE REGEX "/tests/data/")
list(SORT sources)

# One run over every file; each finding names its file at the start of a line.
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror --style=file ${sources}
                WORKING_DIRECTORY ${SOURCE_DIR}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE findings)
set(drifting)
if(NOT rc EQUAL 0)
    string(REGEX MATCHALL "(^|\n)[^\n:]+:[0-9]+:[0-9]+: (error|warning)" hits "${findings}")
    foreach(hit ${hits})
        string(REGEX REPLACE "^\n?([^\n:]+):[0-9]+:[0-9]+: .*$" "\\1" f "${hit}")
        file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
        list(APPEND drifting ${rel})
    endforeach()
    list(REMOVE_DUPLICATES drifting)
    if(NOT drifting)
        message(FATAL_ERROR "clang-format failed:\n${findings}")
    endif()
endif()

list(LENGTH sources checked)
if(drifting)
    list(LENGTH drifting count)
    string(REPLACE ";" "\n  " listing "${drifting}")
    message(FATAL_ERROR "${count} of ${checked} source files are not formatted by .clang-format:\n  ${listing}\n"
                        "Run clang-format -i on them.")
endif()
message(STATUS "${checked} source files formatted by .clang-format")
