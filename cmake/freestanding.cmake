# A module linked without any C run-time library: the objects, the run-time in
# runtime/, libsupc++ and libgcc, the system import libraries, and on x86 last
# the zero word that ends the unwind tables. gcc's crtbegin.o and crtend.o are
# not used: on x86 the entry point registers the tables itself; on x64 the
# loader finds them (.pdata) and the entry point only calls DllMain.

set(PALVEX_MODULE_COMPILE_OPTIONS
    -Os -Wall -Wextra -Werror
    -fno-stack-protector
    $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti -fno-threadsafe-statics>)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(PALVEX_MODULE_ENTRY _DllMainCRTStartup)
    set(PALVEX_UNWIND_TABLES_END)
else()
    set(PALVEX_MODULE_ENTRY __DllMainCRTStartup@12)
    set(PALVEX_UNWIND_TABLES_END palvex_eh_frame_end)
endif()

# system_libraries: the import libraries, the only DLLs the module may use.
function(palvex_freestanding_module target)
    cmake_parse_arguments(arg "" "" "SYSTEM_LIBRARIES" ${ARGN})
    set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "")
    target_compile_options(${target} PRIVATE ${PALVEX_MODULE_COMPILE_OPTIONS})
    target_link_options(${target} PRIVATE
        -nostdlib -s
        -Wl,--entry,${PALVEX_MODULE_ENTRY}
        -Wl,--no-insert-timestamp
        -Wl,--gc-sections)
    target_link_libraries(${target} PRIVATE
        palvex_runtime supc++ gcc_eh gcc ${arg_SYSTEM_LIBRARIES} ${PALVEX_UNWIND_TABLES_END})
endfunction()
