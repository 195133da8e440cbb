# The fuzz preset: every object is built with AddressSanitizer, UndefinedBehavior-
# Sanitizer and the fuzzer's coverage hooks (fuzzer-no-link); only the targets in
# fuzz/ link the fuzzer's driver. The sanitizer runtime is the shared one, because
# the layer, the world and the module are shared libraries linked with
# --no-undefined; the programs find it through their build rpath.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
  OUTPUT_VARIABLE kestrel_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS "${kestrel_asan_runtime}")
  message(FATAL_ERROR "KESTREL_FUZZ needs clang with its sanitizer runtime (scripts/setup.sh installs it)")
endif()
get_filename_component(kestrel_asan_runtime_dir ${kestrel_asan_runtime} DIRECTORY)
list(APPEND CMAKE_BUILD_RPATH ${kestrel_asan_runtime_dir})
# The sanitizer runtime must come first among a program's libraries, and
# -fsanitize=fuzzer would put the C++ library before it: the targets link the
# fuzzer's driver as a plain archive instead.
add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${kestrel_asan_runtime}>)
# Coverage guides the fuzzer only from the code that its targets explore: the
# module, the host's HID parser, the scenario language's parser and the display's
# reader. The rest (the Win32 layer, the simulated world and host, the runner, the
# targets themselves) is built without the hooks: libFuzzer reads and resets every
# counter after every input, and the threads and timers of those layers would only
# add features that say nothing of the input. The list's name carries its content,
# so that a change to it rebuilds every object.
set(kestrel_coverage_folders module diag shared platform usb ps2 sim/hid tools/bugshow/BugShowReader.cpp
  tools/kstrsim/ScenarioLexer.cpp tools/kstrsim/ScenarioNames.cpp tools/kstrsim/ScenarioParser.cpp)
# The list's patterns are regular expressions (a * is any text): the source folder
# is matched literally.
string(REGEX REPLACE "([][.+?^$(){}|\\])" "\\\\\\1" kestrel_coverage_root "${CMAKE_SOURCE_DIR}")
set(kestrel_coverage_list "fun:*\n")
foreach(entry IN LISTS kestrel_coverage_folders)
  if(entry MATCHES "\\.cpp$")
    string(APPEND kestrel_coverage_list "src:${kestrel_coverage_root}/${entry}\n")
  else()
    string(APPEND kestrel_coverage_list "src:${kestrel_coverage_root}/${entry}/*\n")
  endif()
endforeach()
string(MD5 kestrel_coverage_hash "${kestrel_coverage_list}")
set(kestrel_coverage_file ${CMAKE_BINARY_DIR}/fuzz-coverage-${kestrel_coverage_hash}.txt)
file(WRITE ${kestrel_coverage_file} "${kestrel_coverage_list}")
add_compile_options(-fsanitize-coverage-allowlist=${kestrel_coverage_file})
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.fuzzer-x86_64.a
  OUTPUT_VARIABLE KESTREL_FUZZER_DRIVER OUTPUT_STRIP_TRAILING_WHITESPACE)
