# tamrix_warnings: the language level and warning set every target of ours links.
add_library(tamrix_warnings INTERFACE)
target_compile_features(tamrix_warnings INTERFACE cxx_std_20)
target_compile_options(tamrix_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wconversion -Wsign-conversion -Wcast-qual -Wformat=2 -Wimplicit-fallthrough
    -Wmissing-declarations -Wundef)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(tamrix_warnings INTERFACE
        -Wuseless-cast -Wduplicated-cond -Wlogical-op)
endif()
if(TAMRIX_WERROR)
    target_compile_options(tamrix_warnings INTERFACE -Werror)
endif()
