# Installers built by Debian's makensis against the plug-in as laid out in dist/,
# for this build's NSIS target unless NSIS_TARGET names another one; with
# LARGE_STRINGS, by the large-string makensis (NSIS_MAX_STRLEN=8192) instead.
#   palvex_installer(target script output [NSIS_TARGET name] [LARGE_STRINGS] [dependency ...])
find_program(PALVEX_MAKENSIS makensis REQUIRED)

# The large-string makensis is built from Debian's nsis source package once per
# machine, into a cache outside the build (tests/nsis/large-string-makensis);
# the target builds it when the cache lacks it, and names the step that failed.
set(PALVEX_LARGE_MAKENSIS_SCRIPT ${PROJECT_SOURCE_DIR}/tests/nsis/large-string-makensis)
execute_process(COMMAND ${PALVEX_LARGE_MAKENSIS_SCRIPT} --where
    OUTPUT_VARIABLE PALVEX_LARGE_MAKENSIS OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
set(PALVEX_LARGE_MAKENSIS_STAMP ${CMAKE_BINARY_DIR}/large-string-makensis.path)
add_custom_target(large_string_makensis
    COMMAND ${PALVEX_LARGE_MAKENSIS_SCRIPT} --stamp ${PALVEX_LARGE_MAKENSIS_STAMP}
    BYPRODUCTS ${PALVEX_LARGE_MAKENSIS_STAMP}
    COMMENT "The large-string makensis, from the cache or built into it"
    VERBATIM)

function(palvex_installer target script output)
    cmake_parse_arguments(arg "LARGE_STRINGS" "NSIS_TARGET" "" ${ARGN})
    set(nsis_target ${PALVEX_NSIS_TARGET})
    set(plugin $<TARGET_FILE:Palvex_U>)
    if(arg_NSIS_TARGET AND NOT arg_NSIS_TARGET STREQUAL PALVEX_NSIS_TARGET)
        # The other target's plug-in, laid out in dist/ by its own build.
        set(nsis_target ${arg_NSIS_TARGET})
        set(plugin ${PALVEX_DIST_DIR}/Plugins/${nsis_target}/Palvex_U.dll)
    endif()
    set(makensis ${PALVEX_MAKENSIS})
    set(makensis_depends)
    if(arg_LARGE_STRINGS)
        set(makensis ${PALVEX_LARGE_MAKENSIS})
        set(makensis_depends ${PALVEX_LARGE_MAKENSIS_STAMP} large_string_makensis)
    endif()
    set(plugin_dir ${PALVEX_DIST_DIR}/Plugins/${nsis_target})
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${makensis} -V2 -INPUTCHARSET UTF8
                "-XTarget ${nsis_target}"
                "-X!addplugindir /${nsis_target} \"${plugin_dir}\""
                "-X!addincludedir \"${PALVEX_DIST_DIR}/Include\""
                "-DOUTFILE=${output}" ${script}
        DEPENDS ${script} ${plugin} ${makensis_depends} ${arg_UNPARSED_ARGUMENTS}
        COMMENT "makensis ${script}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${output})
    add_dependencies(${target} dist)
endfunction()
