; One misuse of Palvex.nsh (MISUSE=name), for each makensis message that the
; authors' reference explains; MISUSE=none compiles. TARGET is the target
; built, PLUGIN_DIR its plug-in folder.
Target "${TARGET}"
RequestExecutionLevel user
SilentInstall silent
OutFile "${OUTFILE}"
Name "Palvex misuse"

!include LogicLib.nsh
!if "${MISUSE}" != "no_include"
!if "${MISUSE}" != "no_include_condition"
    !include Palvex.nsh
!endif
!endif
!if "${MISUSE}" != "no_plugin"
    !addplugindir "/${TARGET}" "${PLUGIN_DIR}"
!endif

Section
!if "${MISUSE}" == "none"
    ${Palvex::GetProductVersion} "C:\app.exe" $0
    ${If} ${Palvex::HasProductVersion} "C:\app.exe"
    ${EndIf}
    ${Palvex::UnregisterTBFromOrvane}
!else if "${MISUSE}" == "no_braces"
    Palvex::GetProductVersion "C:\app.exe" $0
!else if "${MISUSE}" == "no_include"
    ${Palvex::GetProductVersion} "C:\app.exe" $0
!else if "${MISUSE}" == "no_plugin"
    ${Palvex::GetProductVersion} "C:\app.exe" $0
!else if "${MISUSE}" == "no_output"
    ${Palvex::GetProductVersion} "C:\app.exe"
!else if "${MISUSE}" == "unquoted_spaces"
    ${Palvex::GetProductVersion} C:\Program Files\app.exe $0
!else if "${MISUSE}" == "condition_as_statement"
    ${Palvex::HasProductVersion} "C:\app.exe"
!else if "${MISUSE}" == "condition_without_braces"
    ${If} Palvex::HasProductVersion "C:\app.exe"
    ${EndIf}
!else if "${MISUSE}" == "no_include_condition"
    ${If} ${Palvex::HasProductVersion} "C:\app.exe"
    ${EndIf}
!else if "${MISUSE}" == "get_as_condition"
    ${If} ${Palvex::GetProductVersion} "C:\app.exe" $0
    ${EndIf}
!else if "${MISUSE}" == "condition_with_output"
    ${If} ${Palvex::HasProductVersion} "C:\app.exe" $0
    ${EndIf}
!else if "${MISUSE}" == "output_without_dollar"
    ${Palvex::GetProductVersion} "C:\app.exe" R0
!else if "${MISUSE}" == "unregister_argument"
    ${Palvex::UnregisterTBFromOrvane} "toolbar"
!else if "${MISUSE}" == "condition_backtick"
    ${If} ${Palvex::HasProductVersion} "C:\it`s.exe"
    ${EndIf}
!else
    !error "no such misuse: ${MISUSE}"
!endif
SectionEnd
