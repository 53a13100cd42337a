# A module linked without any C or C++ run-time library: its own objects,
# libgcc for what the compiler itself calls, and the system import libraries.
# Nothing in it raises or catches a C++ exception, so it carries no unwinder,
# and its entry point is DllMain itself.

set(PALVEX_MODULE_COMPILE_OPTIONS
    -Os -Wall -Wextra -Werror
    -fno-exceptions -fomit-frame-pointer
    -fno-stack-protector
    $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti -fno-threadsafe-statics>)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    # x64 keeps its .pdata tables: the system's own unwinder needs them to
    # walk past the module's frames, whatever raised.
    set(PALVEX_MODULE_ENTRY DllMain)
else()
    # x86 walks frames through the handler chain, never through tables.
    list(APPEND PALVEX_MODULE_COMPILE_OPTIONS -fno-asynchronous-unwind-tables)
    set(PALVEX_MODULE_ENTRY _DllMain@12)
endif()

# system_libraries: the import libraries, the only DLLs the module may use.
function(palvex_freestanding_module target)
    cmake_parse_arguments(arg "" "" "SYSTEM_LIBRARIES" ${ARGN})
    set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "")
    target_compile_options(${target} PRIVATE ${PALVEX_MODULE_COMPILE_OPTIONS})
    # The link map beside the module: where each byte of it comes from.
    set(map $<TARGET_FILE_DIR:${target}>/${target}.map)
    target_link_options(${target} PRIVATE
        -nostdlib -s
        -Wl,--entry,${PALVEX_MODULE_ENTRY}
        -Wl,--no-insert-timestamp
        -Wl,--gc-sections
        -Wl,-Map,${map})
    set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES ${map})
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        # Nothing linked installs an SEH handler, so the image says so
        # (IMAGE_DLLCHARACTERISTICS_NO_SEH).
        target_link_options(${target} PRIVATE -Wl,--no-seh)
    endif()
    target_link_libraries(${target} PRIVATE ${arg_SYSTEM_LIBRARIES} gcc)
endfunction()
