# cmake -DOBJDUMP=... -DDLL=... -DDEF=... -P KestrelCheckExports.cmake
# Fails unless the DLL exports exactly the names of the .def file, undecorated.
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed (${rc})")
endif()
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[ 0-9]+\\][^\n]*\n)*)" table "${dump}")
# Table lines look like "\t[   3] Name"; brackets are dropped before the text is
# split, because CMake lists treat them specially.
string(REGEX REPLACE "[ \t]*\\[[ 0-9]+\\][ \t]+" "" names "${CMAKE_MATCH_1}")
string(STRIP "${names}" names)
string(REPLACE "\n" ";" exported "${names}")

include(${CMAKE_CURRENT_LIST_DIR}/KestrelDefExports.cmake)
kestrel_def_exports(${DEF} expected)

list(SORT exported)
list(SORT expected)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exports of ${DLL}:\n  ${exported}\nexpected from ${DEF}:\n  ${expected}")
endif()
list(LENGTH exported count)
message(STATUS "${DLL} exports the ${count} names of ${DEF}")
