# The flags Debian builds its own packages with (dpkg-buildflags, hardening=+all),
# for every target of the build folder: tamrix is network-facing, and libveldrun
# runs inside someone else's interpreter.
#
# Sanitizer and fuzz builds go without: _FORTIFY_SOURCE's checked functions
# bypass the sanitizers' interceptors, and those builds are never shipped.
option(TAMRIX_HARDEN "Build with the hardening flags of Debian's own packages" ON)

if(TAMRIX_HARDEN AND (NOT TAMRIX_SANITIZE STREQUAL "" OR TAMRIX_FUZZ))
    message(STATUS "Hardening flags off: a sanitizer or fuzz build")
elseif(TAMRIX_HARDEN)
    include(CheckCXXCompilerFlag)
    include(CheckPIESupported)

    # glibc warns about _FORTIFY_SOURCE without optimisation, so Debug builds
    # leave it out. -U first: some compilers define it on their own.
    set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
    add_compile_options("$<${optimised}:-U_FORTIFY_SOURCE>" "$<${optimised}:-D_FORTIFY_SOURCE=2>")

    # -fcf-protection exists on x86 only; a flag this compiler lacks is left out
    # rather than failing the build.
    foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
        string(MAKE_C_IDENTIFIER "TAMRIX_HAS${flag}" supported)
        check_cxx_compiler_flag(${flag} ${supported})
        if(${supported})
            add_compile_options(${flag})
        endif()
    endforeach()

    # Position-independent executables: -fPIE on the objects, -pie on the link.
    check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES CXX)
    if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
        message(WARNING "The linker cannot make position-independent executables:\n${pie_output}")
    endif()
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)

    # Relocations resolved at start, then the table made read-only.
    add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
