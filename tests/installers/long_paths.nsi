; Long paths and long values through the raw call and both macros, in an
; installer of either string size. Each path comes from the environment in
; pieces of up to 1000 characters (PALVEX_PATH_<label>_1, _2, ...), which the
; script joins as a script builds a path, so that NSIS cuts it to its string
; size itself (how the system answers ReadEnvStr for a longer variable
; differs between Wine releases); each case writes one UTF-16 line
;   label=length|exists|dll-version|raw|get|has
; with the path's length as NSIS holds it, what NSIS itself makes of the file
; (${FileExists}, GetDLLVersion /ProductVersion), the strings the raw call
; left above a bottom marker, the macro's value and flag with the caller's
; entry above the marker, and the condition's branch and flag, after the flag
; was set and after it was cleared. A value is written in pieces: "[" and "]"
; around 8191 characters would not fit in one string.
Unicode true
RequestExecutionLevel user
SilentInstall silent
OutFile "${OUTFILE}"
Name "Palvex long path checks"

!include LogicLib.nsh
!include Palvex.nsh

Var Result
Var Path
Var Fixtures

; Writes every string above the bottom marker as [text] and takes the marker.
!macro WriteStack
    ${Do}
        ClearErrors
        Pop $1
        ${If} ${Errors}
            FileWriteUTF16LE $Result "<underflow>"
            ${Break}
        ${EndIf}
        ${IfThen} $1 == "bottom" ${|} ${Break} ${|}
        FileWriteUTF16LE $Result "["
        FileWriteUTF16LE $Result $1
        FileWriteUTF16LE $Result "]"
    ${Loop}
!macroend

!macro WriteFlag
    ${If} ${Errors}
        FileWriteUTF16LE $Result "set"
    ${Else}
        FileWriteUTF16LE $Result "clear"
    ${EndIf}
!macroend

; The condition's branch, and the flag in it, after SETTER.
!macro WriteCondition SETTER
    ${SETTER}
    ${If} ${Palvex::HasProductVersion} $Path
        FileWriteUTF16LE $Result "true:"
    ${Else}
        FileWriteUTF16LE $Result "false:"
    ${EndIf}
    !insertmacro WriteFlag
!macroend

!macro Case LABEL
    FileWriteUTF16LE $Result "${LABEL}="
    StrLen $2 $Path
    FileWriteUTF16LE $Result "$2|"
    ${If} ${FileExists} $Path
        FileWriteUTF16LE $Result "exists|"
    ${Else}
        FileWriteUTF16LE $Result "absent|"
    ${EndIf}
    ClearErrors
    GetDLLVersion /ProductVersion $Path $2 $3
    ${If} ${Errors}
        FileWriteUTF16LE $Result "none|"
    ${Else}
        IntOp $4 $2 >> 16
        IntOp $5 $2 & 0xFFFF
        IntOp $6 $3 >> 16
        IntOp $7 $3 & 0xFFFF
        FileWriteUTF16LE $Result "$4.$5.$6.$7|"
    ${EndIf}

    Push "bottom"
    Push "second"
    Push "first"
    Push $Path
    Palvex_U::GetProductVersion
    !insertmacro WriteStack
    FileWriteUTF16LE $Result "|"

    Push "bottom"
    Push "keep"
    StrCpy $R0 "stale"
    ClearErrors
    ${Palvex::GetProductVersion} $Path $R0
    FileWriteUTF16LE $Result "["
    FileWriteUTF16LE $Result $R0
    FileWriteUTF16LE $Result "]:"
    !insertmacro WriteFlag
    FileWriteUTF16LE $Result ":"
    !insertmacro WriteStack
    FileWriteUTF16LE $Result "|"

    Push "bottom"
    Push "keep"
    !insertmacro WriteCondition SetErrors
    FileWriteUTF16LE $Result ","
    !insertmacro WriteCondition ClearErrors
    FileWriteUTF16LE $Result ":"
    !insertmacro WriteStack
    FileWriteUTF16LE $Result "$\r$\n"
!macroend

!macro PathCase LABEL
    StrCpy $Path ""
    StrCpy $8 1
    ${Do}
        ClearErrors
        ReadEnvStr $9 PALVEX_PATH_${LABEL}_$8
        ${IfThen} ${Errors} ${|} ${ExitDo} ${|}
        StrCpy $Path "$Path$9"
        IntOp $8 $8 + 1
    ${Loop}
    !insertmacro Case "${LABEL}"
!macroend

Section
    ReadEnvStr $0 PALVEX_RESULT
    ReadEnvStr $Fixtures PALVEX_FIXTURES
    FileOpen $Result $0 w
    FileWriteUTF16LE $Result "strings=${NSIS_MAX_STRLEN}$\r$\n"

    !insertmacro PathCase 2047
    !insertmacro PathCase 2048
    !insertmacro PathCase deepest
    !insertmacro PathCase 8191
    StrCpy $Path "$Fixtures\long_value_8191.dll"
    !insertmacro Case "value-8191"
    StrCpy $Path "$Fixtures\long_value_8192.dll"
    !insertmacro Case "value-8192"

    FileClose $Result
SectionEnd
