# The release step packs a dist/ tree whose changelog has an entry for the
# release its header names, and refuses one whose release has none or whose
# changelog lists changes under "Unreleased".
#   cmake -DDIST_DIR=... -DSCRATCH=... -DRELEASE_SCRIPT=... -DPALVEX_RELEASE=... -P release_changelog.cmake
file(REMOVE_RECURSE ${SCRATCH})
file(COPY ${DIST_DIR}/ DESTINATION ${SCRATCH}/dist)
set(header ${SCRATCH}/dist/Include/Palvex.nsh)
set(changelog ${SCRATCH}/dist/Docs/Palvex/CHANGELOG.md)

function(release name)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -DDIST_DIR=${SCRATCH}/dist -DARCHIVE=${SCRATCH}/${name}.zip -P ${RELEASE_SCRIPT}
        RESULT_VARIABLE code ERROR_VARIABLE text OUTPUT_VARIABLE text)
    set(code ${code} PARENT_SCOPE)
    set(text "${text}" PARENT_SCOPE)
endfunction()

function(expect_packed name what)
    release(${name})
    if(NOT code EQUAL 0 OR NOT EXISTS ${SCRATCH}/${name}.zip)
        message(FATAL_ERROR "${what} was refused: ${text}")
    endif()
endfunction()

# The refusal must leave no archive and say why, in words that match reason.
function(expect_refused name what reason)
    release(${name})
    if(code EQUAL 0 OR EXISTS ${SCRATCH}/${name}.zip)
        message(FATAL_ERROR "${what} was packed")
    endif()
    if(NOT text MATCHES "${reason}")
        message(FATAL_ERROR "the refusal of ${what} does not say why: ${text}")
    endif()
endfunction()

function(edit file pattern replacement)
    file(READ ${file} text)
    string(REGEX REPLACE "${pattern}" "${replacement}" text "${text}")
    file(WRITE ${file} "${text}")
endfunction()

expect_packed(as_built "the tree as built")

# A version bump that reached the header but not the changelog.
edit(${header} "!define PALVEX_VERSION \"[^\"]+\"" "!define PALVEX_VERSION \"9.8.7\"")
expect_refused(bumped "a release without a changelog entry" "CHANGELOG.md has no entry for 9\\.8\\.7")

# Changes this release holds but does not name: an entry under
# "Unreleased", above the release's own section.
edit(${header} "!define PALVEX_VERSION \"[^\"]+\"" "!define PALVEX_VERSION \"${PALVEX_RELEASE}\"")
edit(${changelog} "# Changes\n" "# Changes\n\n## Unreleased\n\n- A change not yet released.\n")
expect_refused(unreleased "a release whose changelog lists unreleased changes"
    "CHANGELOG.md lists changes under \"Unreleased\"")
# An empty "Unreleased" heading names no change.
edit(${changelog} "- A change not yet released.\n" "")
expect_packed(empty_unreleased "an empty \"Unreleased\" section")

file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "packed as built; refused 9.8.7, which has no changelog entry, and unreleased changes")
