# Runs KSTRSIM on FILE; fails unless it exits with STATUS and its output (stdout
# and stderr together) matches the regular expression MATCH.
execute_process(COMMAND ${KSTRSIM} ${FILE} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
if(NOT status STREQUAL "${STATUS}")
  message(FATAL_ERROR "kstrsim exited with ${status}, not ${STATUS}:\n${all}")
endif()
string(REGEX REPLACE "\n" " " flat "${all}")
if(NOT flat MATCHES "${MATCH}")
  message(FATAL_ERROR "the output does not match \"${MATCH}\":\n${all}")
endif()
if(STATUS STREQUAL "2" AND out MATCHES "-- line")
  message(FATAL_ERROR "a malformed file ran steps:\n${all}")
endif()
