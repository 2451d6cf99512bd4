# SPDX-License-Identifier: GPL-3.0-or-later
cmake_policy(SET CMP0057 NEW)
# Fails when PROGRAM needs a Qt library other than Core, Network and SerialPort (the command
# line runs where there is no display: no Gui, no Widgets).
#   cmake -DPROGRAM=<file> -P CheckQtLibraries.cmake
execute_process(COMMAND readelf -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "libQt6[A-Za-z]+" needed "${dynamic}")
list(REMOVE_DUPLICATES needed)
set(allowed libQt6Core libQt6Network libQt6SerialPort)
foreach(library ${needed})
    if(NOT library IN_LIST allowed)
        message(FATAL_ERROR "${PROGRAM} needs ${library}; it may need only ${allowed}")
    endif()
endforeach()
if(NOT "libQt6Core" IN_LIST needed)
    message(FATAL_ERROR "no Qt library found in ${PROGRAM}: not the program expected")
endif()
message(STATUS "${PROGRAM} needs ${needed}")
