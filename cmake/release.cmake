# Makes the release of the dist/ tree beside ARCHIVE: the tree as released
# (its DLLs signed when PALVEX_SIGN_PKCS12 names a certificate), the archive of
# it in sorted order with fixed timestamps, the Debian package, and
# SHA256SUMS. Refuses a tree that lacks a part of the release, or whose
# changelog has no entry for the release or still lists unreleased changes.
# A refusal leaves none of the four.
#   cmake -DDIST_DIR=... -DARCHIVE=.../NAME.zip [-DSOURCE_DIR=...] -P release.cmake
# The release time (the signing time, the package's date) is the last
# commit's in SOURCE_DIR (by default the tree that holds this script), or
# SOURCE_DATE_EPOCH when that is set.
if(NOT DEFINED SOURCE_DIR)
    get_filename_component(SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
endif()
get_filename_component(output_dir ${ARCHIVE} DIRECTORY)
get_filename_component(archive_name ${ARCHIVE} NAME)
get_filename_component(tree_name ${ARCHIVE} NAME_WLE)
set(package nsis-plugin-palvex)
set(sums ${output_dir}/SHA256SUMS)
set(stage ${output_dir}/.${tree_name}.stage)
# Outputs of an earlier release go first: a refused one leaves no release.
file(GLOB old_packages ${output_dir}/${package}_*_all.deb)
file(REMOVE_RECURSE ${stage} ${ARCHIVE} ${sums} ${output_dir}/${tree_name} ${old_packages})
macro(refuse)
    file(REMOVE_RECURSE ${stage})
    message(FATAL_ERROR ${ARGN})
endmacro()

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
find_program(ZIP zip)
if(NOT ZIP)
    refuse("zip is missing (Debian's zip package)")
endif()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(release_time $ENV{SOURCE_DATE_EPOCH})
else()
    execute_process(COMMAND git -C ${SOURCE_DIR} log -1 --format=%ct
        RESULT_VARIABLE code OUTPUT_VARIABLE release_time ERROR_VARIABLE error
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT code EQUAL 0 OR NOT release_time MATCHES "^[0-9]+$")
        refuse("cannot take the release time from the last commit in '${SOURCE_DIR}' (${error}): release from a git clone, or set SOURCE_DATE_EPOCH")
    endif()
endif()

file(GLOB_RECURSE files RELATIVE ${DIST_DIR} ${DIST_DIR}/*)
list(SORT files)
set(tree ${stage}/${tree_name})
foreach(file ${files})
    get_filename_component(folder ${tree}/${file} DIRECTORY)
    file(COPY ${DIST_DIR}/${file} DESTINATION ${folder})
endforeach()

set(dlls ${tree}/Plugins/x86-unicode/Palvex_U.dll ${tree}/Plugins/amd64-unicode/Palvex_U.dll)
if(NOT "$ENV{PALVEX_SIGN_PKCS12}" STREQUAL "")
    execute_process(
        COMMAND ${CMAKE_CURRENT_LIST_DIR}/sign-plugins "$ENV{PALVEX_SIGN_PKCS12}"
                "$ENV{PALVEX_SIGN_PASSWORD_FILE}" ${release_time} "$ENV{PALVEX_SIGN_TIMESTAMP_URL}"
                ${stage}/signing ${dlls}
        RESULT_VARIABLE code OUTPUT_VARIABLE signed ERROR_VARIABLE error)
    file(REMOVE_RECURSE ${stage}/signing)
    # The DLLs named as in the release, not in its staging folder.
    string(REPLACE "${stage}/" "" error "${error}")
    string(REPLACE "${stage}/" "" signed "${signed}")
    if(NOT code EQUAL 0)
        string(STRIP "${error}" error)
        refuse("${error}")
    endif()
    string(STRIP "${signed}" signed)
    string(REPLACE "\n" ";" signed "${signed}")
    foreach(line IN LISTS signed)
        message(NOTICE "release: ${line}")
    endforeach()
else()
    foreach(variable PALVEX_SIGN_PASSWORD_FILE PALVEX_SIGN_TIMESTAMP_URL)
        if(NOT "$ENV{${variable}}" STREQUAL "")
            refuse("${variable} is set but PALVEX_SIGN_PKCS12 is not: name the certificate to sign with, or unset ${variable}")
        endif()
    endforeach()
    message(NOTICE "release: unsigned, PALVEX_SIGN_PKCS12 names no certificate")
endif()

# zip -X leaves out owners and the further time stamps, -D the folder entries.
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC touch -d 2000-01-01T00:00:00 ${files}
    WORKING_DIRECTORY ${tree}
    RESULT_VARIABLE code ERROR_VARIABLE error)
if(code EQUAL 0)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP} -q -X -D -9 ${stage}/${archive_name} ${files}
        WORKING_DIRECTORY ${tree}
        RESULT_VARIABLE code ERROR_VARIABLE error)
endif()
if(NOT code EQUAL 0)
    refuse("cannot pack ${archive_name}: ${error}")
endif()

set(deb ${package}_${version}_all.deb)
execute_process(
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/debian-package ${tree} ${version} ${release_time} ${stage}/${deb}
    RESULT_VARIABLE code ERROR_VARIABLE error OUTPUT_VARIABLE error)
if(NOT code EQUAL 0)
    refuse("cannot make ${deb}: ${error}")
endif()

# sha256sum's format, read where the release lies: the archive, the package,
# and each DLL in the tree as released.
set(listing "")
foreach(file ${archive_name} ${deb} ${tree_name}/Plugins/x86-unicode/Palvex_U.dll
        ${tree_name}/Plugins/amd64-unicode/Palvex_U.dll)
    file(SHA256 ${stage}/${file} hash)
    string(APPEND listing "${hash}  ${file}\n")
endforeach()
file(WRITE ${stage}/SHA256SUMS "${listing}")

foreach(output ${tree_name} ${archive_name} ${deb} SHA256SUMS)
    file(RENAME ${stage}/${output} ${output_dir}/${output})
endforeach()
file(REMOVE_RECURSE ${stage})
