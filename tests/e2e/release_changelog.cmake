# The release step packs a dist/ tree whose changelog has an entry for the
# release its header names, and refuses one whose release has none or whose
# changelog lists changes under "Unreleased".
#   cmake -DDIST_DIR=... -DSCRATCH=... -DRELEASE_SCRIPT=... -DPALVEX_RELEASE=... -P release_changelog.cmake
file(REMOVE_RECURSE ${SCRATCH})
file(COPY ${DIST_DIR}/ DESTINATION ${SCRATCH}/dist)
function(release archive result output)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -DDIST_DIR=${SCRATCH}/dist -DARCHIVE=${archive} -P ${RELEASE_SCRIPT}
        RESULT_VARIABLE code ERROR_VARIABLE text OUTPUT_VARIABLE text)
    set(${result} ${code} PARENT_SCOPE)
    set(${output} "${text}" PARENT_SCOPE)
endfunction()

release(${SCRATCH}/as_built.zip code text)
if(NOT code EQUAL 0 OR NOT EXISTS ${SCRATCH}/as_built.zip)
    message(FATAL_ERROR "the tree as built was refused: ${text}")
endif()

# A version bump that reached the header but not the changelog.
set(header ${SCRATCH}/dist/Include/Palvex.nsh)
file(READ ${header} text)
string(REGEX REPLACE "!define PALVEX_VERSION \"[^\"]+\"" "!define PALVEX_VERSION \"9.8.7\"" text "${text}")
file(WRITE ${header} "${text}")
release(${SCRATCH}/bumped.zip code text)
if(code EQUAL 0 OR EXISTS ${SCRATCH}/bumped.zip)
    message(FATAL_ERROR "a release without a changelog entry was packed")
endif()
if(NOT text MATCHES "CHANGELOG.md has no entry for 9\\.8\\.7")
    message(FATAL_ERROR "the refusal does not name the missing entry: ${text}")
endif()

# Changes this release holds but does not name: the header's release back,
# an entry under "Unreleased" above its section.
file(READ ${header} text)
string(REGEX REPLACE "!define PALVEX_VERSION \"[^\"]+\"" "!define PALVEX_VERSION \"${PALVEX_RELEASE}\"" text "${text}")
file(WRITE ${header} "${text}")
set(changelog ${SCRATCH}/dist/Docs/Palvex/CHANGELOG.md)
file(READ ${changelog} text)
string(REPLACE "# Changes\n" "# Changes\n\n## Unreleased\n\n- A change not yet released.\n" text "${text}")
file(WRITE ${changelog} "${text}")
release(${SCRATCH}/unreleased.zip code text)
if(code EQUAL 0 OR EXISTS ${SCRATCH}/unreleased.zip)
    message(FATAL_ERROR "a release whose changelog lists unreleased changes was packed")
endif()
if(NOT text MATCHES "CHANGELOG.md lists changes under \"Unreleased\"")
    message(FATAL_ERROR "the refusal does not name the unreleased changes: ${text}")
endif()
# An empty "Unreleased" heading names no change.
file(READ ${changelog} text)
string(REPLACE "- A change not yet released.\n" "" text "${text}")
file(WRITE ${changelog} "${text}")
release(${SCRATCH}/empty_unreleased.zip code text)
if(NOT code EQUAL 0 OR NOT EXISTS ${SCRATCH}/empty_unreleased.zip)
    message(FATAL_ERROR "an empty \"Unreleased\" section was refused: ${text}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "packed as built; refused 9.8.7, which has no changelog entry, and unreleased changes")
