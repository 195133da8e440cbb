# Fails when the library has a thread-local storage segment: the runtime keeps a
# record per thread for it, which a host that frees the library would keep.
# Usage: cmake -DREADELF=readelf -DLIB=libfile -P KestrelCheckNoTls.cmake
execute_process(COMMAND ${READELF} -lW ${LIB} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf could not read ${LIB}")
endif()
if(headers MATCHES "[\n ]TLS ")
  message(FATAL_ERROR "${LIB} has thread-local storage:\n${headers}")
endif()
message(STATUS "${LIB}: no thread-local storage")
