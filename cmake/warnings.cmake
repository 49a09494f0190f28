# Warnings for our own targets only; third-party headers come in as SYSTEM includes.
function(morvanta_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
    if(MORVANTA_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    if(MORVANTA_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # GCC 12 reports uninitialised members inside libstdc++ (std::regex, std::function)
        # once ASan instruments them; the sanitizers themselves check real uses at run time.
        target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
    endif()
endfunction()

# A library made of every source file of one folder.
function(morvanta_folder_library target)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    morvanta_warnings(${target})
endfunction()
