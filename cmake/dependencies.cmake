find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
# What TagLib inflates compressed ID3v2 frames with, used to measure them first. The Windows
# build's TagLib has no zlib and leaves such frames compressed, so there it is not needed.
pkg_check_modules(ZLIB IMPORTED_TARGET zlib)

if(WIN32)
    # The Windows build links the static libraries, whose .pc files do not carry the defines
    # that stop the headers from declaring their functions as DLL imports.
    set_property(TARGET PkgConfig::FLAC APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS FLAC__NO_DLL)
    set_property(TARGET PkgConfig::TAGLIB APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS TAGLIB_STATIC)
endif()

# Conversions run on worker threads.
find_package(Threads REQUIRED)
