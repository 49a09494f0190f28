find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)

if(WIN32)
    # The Windows build links the static libraries, whose .pc files do not carry the defines
    # that stop the headers from declaring their functions as DLL imports.
    set_property(TARGET PkgConfig::FLAC APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS FLAC__NO_DLL)
    set_property(TARGET PkgConfig::TAGLIB APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS TAGLIB_STATIC)
endif()
