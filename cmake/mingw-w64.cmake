# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix thread model: the win32 one
# has no std::mutex) against static dependencies in MORVANTA_DEPS_PREFIX, which
# scripts/build-windows.sh fills. Test programs run through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

if(NOT MORVANTA_DEPS_PREFIX)
    if(DEFINED ENV{MORVANTA_DEPS_PREFIX})
        set(MORVANTA_DEPS_PREFIX "$ENV{MORVANTA_DEPS_PREFIX}")
    else()
        get_filename_component(MORVANTA_DEPS_PREFIX
            "${CMAKE_CURRENT_LIST_DIR}/../build-windows-deps/prefix" ABSOLUTE)
    endif()
endif()
# try_compile projects read this file again without the cache.
set(ENV{MORVANTA_DEPS_PREFIX} "${MORVANTA_DEPS_PREFIX}")

set(CMAKE_FIND_ROOT_PATH /usr/${triple} "${MORVANTA_DEPS_PREFIX}")
list(APPEND CMAKE_PREFIX_PATH "${MORVANTA_DEPS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Only the prefix's .pc files (the host's Linux ones must not leak in), with the private
# libraries that a static link needs.
set(ENV{PKG_CONFIG_LIBDIR} "${MORVANTA_DEPS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static CACHE STRING "Arguments to supply to pkg-config")

# A self-contained executable: no libgcc, libstdc++ or winpthread DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
