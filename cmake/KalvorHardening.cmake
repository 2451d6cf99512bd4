# SPDX-License-Identifier: GPL-3.0-or-later
# Hardening of the optimized builds (Release, RelWithDebInfo, MinSizeRel), the way Debian builds
# its own packages: fortified C library calls, stack protector and stack clash protection,
# control-flow protection, position-independent executables, and a relocation table that is
# bound at start-up and then made read-only (full RELRO, BIND_NOW).
#
# Debug builds stay as they are: _FORTIFY_SOURCE needs the optimizer, and the sanitizers and
# libFuzzer bring their own instrumentation.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

option(KALVOR_HARDENING "Harden the optimized builds (fortify, stack protection, PIE, RELRO, BIND_NOW)" ON)

set(KALVOR_HARDENED_CONFIGS Release RelWithDebInfo MinSizeRel)

# Whether the build configured here is a hardened one (single-configuration generators).
set(KALVOR_HARDENED OFF)
if(KALVOR_HARDENING AND NOT KALVOR_SANITIZE AND NOT KALVOR_FUZZ
   AND CMAKE_BUILD_TYPE IN_LIST KALVOR_HARDENED_CONFIGS)
    set(KALVOR_HARDENED ON)
endif()

if(KALVOR_HARDENING AND NOT KALVOR_SANITIZE AND NOT KALVOR_FUZZ)
    string(JOIN "," configs ${KALVOR_HARDENED_CONFIGS})
    set(optimized "$<CONFIG:${configs}>")
    # A compiler that defines _FORTIFY_SOURCE on its own must not make the definition clash.
    add_compile_options("$<${optimized}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
        string(MAKE_C_IDENTIFIER "KALVOR_HAS${flag}" var)
        check_cxx_compiler_flag(${flag} ${var})
        if(${var})
            add_compile_options("$<${optimized}:${flag}>")
        endif()
    endforeach()
    add_compile_options("$<${optimized}:-Wformat;-Werror=format-security>")
    add_link_options("$<${optimized}:LINKER:-z,relro,-z,now>")

    check_pie_supported(OUTPUT_VARIABLE pie_message LANGUAGES CXX)
    if(CMAKE_CXX_LINK_PIE_SUPPORTED)
        set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    else()
        message(WARNING "Executables are not position-independent: ${pie_message}")
    endif()
endif()
