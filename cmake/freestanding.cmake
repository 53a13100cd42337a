# A module linked without any C run-time library: the objects, the run-time in
# runtime/, libsupc++ and libgcc, the system import libraries, and on x86 last
# the zero word that ends the unwind tables. gcc's crtbegin.o and crtend.o are
# not used: on x86 the module finds its own unwind entries and registers
# nothing; on x64 the loader finds the tables (.pdata).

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
        # Else g++ asks for the unwind-table registry of a shared libgcc.
        -static-libgcc
        -Wl,--entry,${PALVEX_MODULE_ENTRY}
        -Wl,--no-insert-timestamp
        -Wl,--gc-sections)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        # x86: exceptions unwind through DWARF tables and nothing linked
        # installs an SEH handler, so the image says so (IMAGE_DLLCHARACTERISTICS_NO_SEH).
        target_link_options(${target} PRIVATE -Wl,--no-seh)
    endif()
    target_link_libraries(${target} PRIVATE
        palvex_runtime supc++ gcc_eh gcc ${arg_SYSTEM_LIBRARIES} ${PALVEX_UNWIND_TABLES_END})
endfunction()
