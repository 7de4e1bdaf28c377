# ThrowFatal writes the "FATAL: " prefix of its message itself: this check
# fails when a source file of the listed folders hands it a text that begins
# with the prefix as its first item (the message would carry it twice).
#
#   cmake -DSOURCE_DIR=<source tree> -DFOLDERS="kernel;routing;..." -P check_fatal_prefix.cmake

set(problems "")
foreach(folder ${FOLDERS})
    file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.h")
    foreach(source ${sources})
        file(READ "${source}" text)
        # the call up to its first text item: no ';' and no other text before it
        string(REGEX MATCHALL "ThrowFatal[ \t\r\n]*\\([^;\"]*\"FATAL: [^\"\n]*" calls "${text}")
        foreach(call IN LISTS calls)
            file(RELATIVE_PATH rel "${SOURCE_DIR}" "${source}")
            string(REGEX REPLACE "[ \t\r\n]+" " " call "${call}")
            string(APPEND problems "  ${rel}: ${call}\n")
        endforeach()
    endforeach()
endforeach()
if(NOT problems STREQUAL "")
    message(FATAL_ERROR "ThrowFatal writes \"FATAL: \" itself; drop it from the first item:\n${problems}")
endif()
message("no doubled fatal prefix in: ${FOLDERS}")
