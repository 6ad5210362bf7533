# Sanitizer builds apply to every target of the build folder, so that the
# libraries and the tests that link them are instrumented alike.
if(TAMRIX_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(TAMRIX_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT TAMRIX_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TAMRIX_SANITIZE must be empty, 'address' or 'thread'")
endif()
