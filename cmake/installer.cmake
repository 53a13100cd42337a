# Installers built by Debian's makensis against the plug-in as laid out in dist/,
# for this build's NSIS target unless NSIS_TARGET names another one.
#   palvex_installer(target script output [NSIS_TARGET name] [dependency ...])
find_program(PALVEX_MAKENSIS makensis REQUIRED)

function(palvex_installer target script output)
    cmake_parse_arguments(arg "" "NSIS_TARGET" "" ${ARGN})
    set(nsis_target ${PALVEX_NSIS_TARGET})
    set(plugin $<TARGET_FILE:Palvex_U>)
    if(arg_NSIS_TARGET AND NOT arg_NSIS_TARGET STREQUAL PALVEX_NSIS_TARGET)
        # The other target's plug-in, laid out in dist/ by its own build.
        set(nsis_target ${arg_NSIS_TARGET})
        set(plugin ${PALVEX_DIST_DIR}/Plugins/${nsis_target}/Palvex_U.dll)
    endif()
    set(plugin_dir ${PALVEX_DIST_DIR}/Plugins/${nsis_target})
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${PALVEX_MAKENSIS} -V2 -INPUTCHARSET UTF8
                "-XTarget ${nsis_target}"
                "-X!addplugindir /${nsis_target} \"${plugin_dir}\""
                "-X!addincludedir \"${PALVEX_DIST_DIR}/Include\""
                "-DOUTFILE=${output}" ${script}
        DEPENDS ${script} ${plugin} ${arg_UNPARSED_ARGUMENTS}
        COMMENT "makensis ${script}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${output})
    add_dependencies(${target} dist)
endfunction()
