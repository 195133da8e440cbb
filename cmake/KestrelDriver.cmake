# kestrel_add_driver(name SOURCES a.c ... LIBS ntoskrnl hal ...)
#   A kernel-mode driver: a PE image with the native subsystem, entry DriverEntry,
#   linked against the driver import libraries alone (no C runtime), named name.sys.
function(kestrel_add_driver name)
  cmake_parse_arguments(D "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${D_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".sys" C_STANDARD 11 C_STANDARD_REQUIRED ON
                        LINKER_LANGUAGE C)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/sim/drivers)
  target_compile_options(${name} PRIVATE -Wall -Wextra -Werror -fno-stack-protector -fno-builtin-printf)
  target_link_options(${name} PRIVATE -nostdlib -nostartfiles -Wl,--subsystem,native -Wl,-e,DriverEntry
                      -Wl,--no-insert-timestamp)
  target_link_libraries(${name} PRIVATE ${D_LIBS})
endfunction()
