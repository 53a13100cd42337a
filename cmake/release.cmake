# Packs the dist/ tree into the release archive, in sorted order with fixed
# timestamps. Refuses a tree that lacks a part of the release.
#   cmake -DDIST_DIR=... -DARCHIVE=... -P release.cmake
foreach(part
        Plugins/x86-unicode/Palvex_U.dll
        Plugins/amd64-unicode/Palvex_U.dll
        Include/Palvex.nsh
        Examples/Palvex/Example.nsi
        Examples/Palvex/sample.dll
        Docs/Palvex/README.md
        Docs/Palvex/LICENSE.txt
        Docs/Palvex/CHANGELOG.md)
    if(NOT EXISTS ${DIST_DIR}/${part})
        message(FATAL_ERROR "${DIST_DIR}/${part} is missing: build both targets first (scripts/build)")
    endif()
endforeach()
file(GLOB_RECURSE files RELATIVE ${DIST_DIR} ${DIST_DIR}/*)
list(SORT files)
execute_process(
    COMMAND ${CMAKE_COMMAND} -E tar cf ${ARCHIVE} --format=zip --mtime=2000-01-01 -- ${files}
    WORKING_DIRECTORY ${DIST_DIR}
    COMMAND_ERROR_IS_FATAL ANY)
