# Packs the dist/ tree into the release archive, in sorted order with fixed
# timestamps. Refuses a tree that lacks a part of the release, or whose
# changelog has no entry for the release or still lists unreleased changes.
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
# The release the header names must have its entry in the changelog.
file(STRINGS ${DIST_DIR}/Include/Palvex.nsh version_line REGEX "^!define PALVEX_VERSION \"[^\"]+\"$")
if(NOT version_line MATCHES "\"([^\"]+)\"")
    message(FATAL_ERROR "${DIST_DIR}/Include/Palvex.nsh does not name its release (!define PALVEX_VERSION)")
endif()
set(version ${CMAKE_MATCH_1})
string(REPLACE "." "\\." version_pattern ${version})
file(STRINGS ${DIST_DIR}/Docs/Palvex/CHANGELOG.md entry REGEX "^## ${version_pattern}( |$)")
if(NOT entry)
    message(FATAL_ERROR "CHANGELOG.md has no entry for ${version}: add a \"## ${version}\" section that says what changed")
endif()
# Entries left under "Unreleased" describe changes that this release holds
# but does not name.
file(STRINGS ${DIST_DIR}/Docs/Palvex/CHANGELOG.md lines)
set(in_unreleased FALSE)
foreach(line IN LISTS lines)
    if(line MATCHES "^## ")
        set(in_unreleased FALSE)
        if(line MATCHES "^## Unreleased[ \t]*$")
            set(in_unreleased TRUE)
        endif()
    elseif(in_unreleased AND line MATCHES "[^ \t]")
        message(FATAL_ERROR "CHANGELOG.md lists changes under \"Unreleased\": move them into the \"## ${version}\" section that this release ships, or raise the version, before packing it")
    endif()
endforeach()
find_program(ZIP zip REQUIRED)
file(GLOB_RECURSE files RELATIVE ${DIST_DIR} ${DIST_DIR}/*)
list(SORT files)
# A staged copy with fixed times; zip -X leaves out owners and the further
# time stamps, -D the folder entries.
get_filename_component(stage ${ARCHIVE}.stage ABSOLUTE)
file(REMOVE_RECURSE ${stage})
file(REMOVE ${ARCHIVE})
foreach(file ${files})
    get_filename_component(folder ${stage}/${file} DIRECTORY)
    file(COPY ${DIST_DIR}/${file} DESTINATION ${folder})
endforeach()
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC touch -d 2000-01-01T00:00:00 ${files}
    COMMAND_ERROR_IS_FATAL ANY
    WORKING_DIRECTORY ${stage})
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP} -q -X -D -9 ${ARCHIVE} ${files}
    WORKING_DIRECTORY ${stage}
    COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${stage})
