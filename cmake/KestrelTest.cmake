find_package(GTest REQUIRED)

# kestrel_add_test(name LABELS a b SOURCES x.cpp LIBS lib [MODULE])
#   MODULE links the module's objects directly, for tests of internal functions.
function(kestrel_add_test name)
  cmake_parse_arguments(T "MODULE" "" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE kestrel_warnings GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  if(T_MODULE)
    target_link_libraries(${name} PRIVATE kestrel_module_objects kestrel_tracecapture)
  endif()
  target_link_libraries(${name} PRIVATE kestrel_testsupport)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300
    ENVIRONMENT "KWIN32_TIME_SCALE=0.01")
endfunction()
