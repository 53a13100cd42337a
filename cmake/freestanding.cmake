# A module linked without any C run-time library: gcc's crtbegin.o first (start of
# the unwind tables), then the objects, the run-time in runtime/, libsupc++ and
# libgcc, the system import libraries, and crtend.o last (end of the tables).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=crtbegin.o
                OUTPUT_VARIABLE PALVEX_CRTBEGIN OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=crtend.o
                OUTPUT_VARIABLE PALVEX_CRTEND OUTPUT_STRIP_TRAILING_WHITESPACE)

set(PALVEX_MODULE_COMPILE_OPTIONS
    -Os -Wall -Wextra -Werror
    -fno-stack-protector
    $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti -fno-threadsafe-statics>)

# system_libraries: the import libraries, the only DLLs the module may use.
function(palvex_freestanding_module target)
    cmake_parse_arguments(arg "" "" "SYSTEM_LIBRARIES" ${ARGN})
    set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "")
    target_compile_options(${target} PRIVATE ${PALVEX_MODULE_COMPILE_OPTIONS})
    target_link_options(${target} PRIVATE
        -nostdlib -s
        -Wl,--entry,__DllMainCRTStartup@12
        -Wl,--no-insert-timestamp
        -Wl,--gc-sections
        ${PALVEX_CRTBEGIN})
    target_link_libraries(${target} PRIVATE
        palvex_runtime supc++ gcc_eh gcc ${arg_SYSTEM_LIBRARIES} ${PALVEX_CRTEND})
endfunction()
