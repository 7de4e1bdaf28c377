# Regression cases "example_run" and "example_lake_run": run torvi-richards on
# a control file of the bundled example catchment in a scratch copy and compare
# its output directory with the expected outputs.
#
#   cmake -DTORVI_EXE=<torvi-richards> -DCOMPARE_EXE=<torvi_compare>
#         -DEXAMPLES_DIR=<source>/examples -DEXPECTED_DIR=<expected outputs>
#         -DWORK_DIR=<scratch directory>
#         [-DCONTROL_FILE=example.ctl] [-DOUTPUT_DIR=output] -P run_example.cmake
#
# CONTROL_FILE is the control file in examples/, OUTPUT_DIR the output
# directory it names (DefaultOutputDirectory).
#
# The number of OpenMP threads comes from the environment (OMP_NUM_THREADS),
# so one case run at several thread counts checks that the outputs do not
# depend on it. The run must end with exit status 0.

foreach(var TORVI_EXE COMPARE_EXE EXAMPLES_DIR EXPECTED_DIR WORK_DIR)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "run_example.cmake: -D${var}=... is required")
    endif()
endforeach()
if(NOT DEFINED CONTROL_FILE OR CONTROL_FILE STREQUAL "")
    set(CONTROL_FILE example.ctl)
endif()
if(NOT DEFINED OUTPUT_DIR OR OUTPUT_DIR STREQUAL "")
    set(OUTPUT_DIR output)
endif()

# A fresh scratch copy of the example; whatever an earlier run left in the
# source tree (output/, diagnostics, preprocessed control file) stays behind.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(COPY "${EXAMPLES_DIR}/" DESTINATION "${WORK_DIR}/examples"
     PATTERN "output" EXCLUDE
     PATTERN "output_*" EXCLUDE
     PATTERN "W_V_Table_*" EXCLUDE
     PATTERN "wq_tab*" EXCLUDE
     PATTERN "Torvi_Diag.xml" EXCLUDE
     PATTERN "*.$$$" EXCLUDE
     PATTERN "modell_*.log" EXCLUDE)
set(run_dir "${WORK_DIR}/examples")
file(MAKE_DIRECTORY "${run_dir}/${OUTPUT_DIR}")

if(DEFINED ENV{OMP_NUM_THREADS})
    message(STATUS "OMP_NUM_THREADS=$ENV{OMP_NUM_THREADS}")
endif()

execute_process(
    COMMAND "${TORVI_EXE}" "${CONTROL_FILE}"
    WORKING_DIRECTORY "${run_dir}"
    RESULT_VARIABLE run_status
    OUTPUT_FILE "${WORK_DIR}/run.out"
    ERROR_FILE "${WORK_DIR}/run.err"
    TIMEOUT 600)
if(NOT run_status STREQUAL "0")
    file(READ "${WORK_DIR}/run.out" run_out)
    file(READ "${WORK_DIR}/run.err" run_err)
    get_filename_component(program "${TORVI_EXE}" NAME)
    message(FATAL_ERROR "${program} ${CONTROL_FILE} ended with status '${run_status}', expected 0\n"
                        "--- standard output ---\n${run_out}\n--- standard error ---\n${run_err}")
endif()

execute_process(
    COMMAND "${COMPARE_EXE}" "${EXPECTED_DIR}" "${run_dir}/${OUTPUT_DIR}"
    RESULT_VARIABLE compare_status
    OUTPUT_VARIABLE compare_report
    ERROR_VARIABLE compare_report)
message("${compare_report}")
if(NOT compare_status STREQUAL "0")
    message(FATAL_ERROR "outputs in ${run_dir}/${OUTPUT_DIR} differ from ${EXPECTED_DIR} (status ${compare_status}); "
                        "if the change is intended, regenerate with tests/regression/regenerate_expected.sh")
endif()
