# One warning set for every target of the project.
add_library(kestrel_warnings INTERFACE)
target_compile_options(kestrel_warnings INTERFACE
  -Wall -Wextra -Werror -Wformat=2 -Wno-missing-field-initializers)
if(WIN32)
  # LONG, ULONG and DWORD are `long` on Windows: the same 32 bits as the int that
  # %d and %X take, but a different type to the format checker. The Linux build
  # checks every format, with the types' widths the same as here.
  target_compile_options(kestrel_warnings INTERFACE -Wno-format)
endif()
