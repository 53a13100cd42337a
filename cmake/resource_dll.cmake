# A DLL that holds only resources (no code, no entry point), from one .rc file.
# Its image base is fixed: the automatic one is a hash of the output path.
function(palvex_resource_dll target rc_file output)
    set(object ${CMAKE_CURRENT_BINARY_DIR}/${target}.res.obj)
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_RC_COMPILER} -c 65001 -O coff -i ${rc_file} -o ${object}
        COMMAND ${CMAKE_C_COMPILER} -shared -nostdlib -s -Wl,-e,0 -Wl,--no-insert-timestamp
                -Wl,--disable-auto-image-base
                -o ${output} ${object}
        DEPENDS ${rc_file}
        COMMENT "Building resource file ${output}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
