# Warnings are errors in our own targets; generated code and dependencies
# are compiled without this target.
add_library(tarsel_warnings INTERFACE)
target_compile_options(tarsel_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Werror)
add_library(tarsel::warnings ALIAS tarsel_warnings)
