# Installers built by Debian's makensis against the plug-in as laid out in dist/.
find_program(PALVEX_MAKENSIS makensis REQUIRED)

function(palvex_installer target script output)
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${PALVEX_MAKENSIS} -V2 -INPUTCHARSET UTF8
                "-X!addplugindir /x86-unicode \"${PALVEX_DIST_DIR}/Plugins/x86-unicode\""
                "-X!addincludedir \"${PALVEX_DIST_DIR}/Include\""
                "-DOUTFILE=${output}" ${script}
        DEPENDS ${script} $<TARGET_FILE:Palvex_U> ${ARGN}
        COMMENT "makensis ${script}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${output})
    add_dependencies(${target} dist)
endfunction()
