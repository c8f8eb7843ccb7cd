# Splits a mailbox with `xmbox split` and has extraction_check compare
# every message written with the mailbox's bytes.
#
#   cmake "-DXMBOX=<emulator words and command, separated by |>"
#         "-DCHECK=<emulator words and extraction_check, separated by |>"
#         -DMAILBOX=... -DWORK=<a folder of its own> -P CheckExtraction.cmake
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" xmbox "${XMBOX}")
string(REPLACE "|" ";" check "${CHECK}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

execute_process(COMMAND ${xmbox} --quiet list --format json ${MAILBOX}
                OUTPUT_FILE ${WORK}/rows ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "xmbox list ${MAILBOX} exited with ${rc}: ${err}")
endif()
execute_process(COMMAND ${xmbox} --quiet split ${MAILBOX} ${WORK}/split
                ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "xmbox split ${MAILBOX} exited with ${rc}: ${err}")
endif()
if(NOT EXISTS ${WORK}/split)
  file(MAKE_DIRECTORY ${WORK}/split) # an empty mailbox splits into nothing
endif()
execute_process(COMMAND ${check} ${WORK}/rows ${MAILBOX} ${WORK}/split
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${MAILBOX}:\n${err}${out}")
endif()
message(STATUS "${out}")
file(REMOVE_RECURSE ${WORK})
