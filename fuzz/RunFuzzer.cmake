# Runs a fuzz target for its fixed number of runs from its seeds; new inputs go to a
# fresh folder of the build, crashes there too (crash-*, leak-*, timeout-*).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${FUZZER} ${OPTIONS} -artifact_prefix=${WORK}/ ${WORK} ${CORPUS} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${status}); the input is in ${WORK}/")
endif()
