# One warning set for every target of the project.
add_library(kestrel_warnings INTERFACE)
target_compile_options(kestrel_warnings INTERFACE
  -Wall -Wextra -Werror -Wformat=2 -Wno-missing-field-initializers)
