# Smoke run of a benchmark program: a tiny case that must end with exit
# status 0 and print its table (not timed; it catches a benchmark that no
# longer runs against the current program).
#
#   cmake -DBENCH_EXE=<program> "-DBENCH_ARGS=--size;8;--days;1" -DWORK_DIR=<scratch>
#         "-DEXPECT=regex;regex..." ["-DAT_LEAST=regex;minimum..."] -P run_bench_smoke.cmake
#
# Every regular expression of EXPECT must match the program's standard output.
# AT_LEAST holds pairs of a regular expression with one group that captures a
# number and the least value that number may have ("regex;minimum;...").

foreach(var BENCH_EXE WORK_DIR)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "run_bench_smoke.cmake: -D${var}=... is required")
    endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(ENV{TMPDIR} "${WORK_DIR}")
execute_process(
    COMMAND "${BENCH_EXE}" ${BENCH_ARGS}
    WORKING_DIRECTORY "${WORK_DIR}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
message(STATUS "${out}")
if(NOT status STREQUAL "0")
    message(FATAL_ERROR "${BENCH_EXE} ended with status ${status}:\n${err}")
endif()
foreach(pattern IN LISTS EXPECT)
    if(NOT out MATCHES "${pattern}")
        message(FATAL_ERROR "${BENCH_EXE}: the output lacks \"${pattern}\"\n${err}")
    endif()
endforeach()
list(LENGTH AT_LEAST count)
set(i 0)
while(i LESS count)
    list(GET AT_LEAST ${i} pattern)
    math(EXPR next "${i} + 1")
    list(GET AT_LEAST ${next} minimum)
    if(NOT out MATCHES "${pattern}")
        message(FATAL_ERROR "${BENCH_EXE}: the output lacks \"${pattern}\"\n${err}")
    endif()
    if(CMAKE_MATCH_1 LESS minimum)
        message(FATAL_ERROR "${BENCH_EXE}: ${CMAKE_MATCH_0}: ${CMAKE_MATCH_1} is below ${minimum}")
    endif()
    math(EXPR i "${i} + 2")
endwhile()
