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
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.fuzzer-x86_64.a
  OUTPUT_VARIABLE KESTREL_FUZZER_DRIVER OUTPUT_STRIP_TRAILING_WHITESPACE)
