; Exercises Palvex.nsh in every kind of installer code: .onInit, a section, a
; function, un.onInit and an uninstall section. Each check writes one UTF-16
; line "context/check=value|errors|stack".
Unicode true
RequestExecutionLevel user
SilentInstall silent
OutFile "${OUTFILE}"
Name "Palvex macro checks"

!include LogicLib.nsh
!include Palvex.nsh
!include "${__FILEDIR__}/stack_dump.nsh"

Var Result
Var Fixtures
Var Quirky
Var Errors

!macro OpenResult
    ReadEnvStr $Fixtures PALVEX_FIXTURES
    ReadEnvStr $Quirky PALVEX_QUIRKY
    ReadEnvStr $0 PALVEX_RESULT
    FileOpen $Result $0 a
    FileSeek $Result 0 END
!macroend

; Writes the check's line, then pops the stack down to the bottom marker.
!macro Record CONTEXT CHECK VALUE
    FileWriteUTF16LE $Result "${CONTEXT}/${CHECK}=${VALUE}|$Errors|"
    !insertmacro WriteStackDump
!macroend

!macro NoteErrors
    StrCpy $Errors "clear"
    ${If} ${Errors}
        StrCpy $Errors "set"
    ${EndIf}
!macroend

; Notes the error flag in VAR and leaves it as it was.
!macro NoteErrorsIn VAR
    StrCpy ${VAR} "clear"
    ${If} ${Errors}
        StrCpy ${VAR} "set"
        SetErrors
    ${EndIf}
!macroend

; Appends [branch:flag in it:flag after it] to $R0, the flag set or cleared
; by SETTER first.
!macro ConditionFlag SETTER FILE
    ${SETTER}
    ${If} ${Palvex::HasProductVersion} "${FILE}"
        !insertmacro NoteErrorsIn $R1
        StrCpy $R0 "$R0[then:$R1"
    ${Else}
        !insertmacro NoteErrorsIn $R1
        StrCpy $R0 "$R0[else:$R1"
    ${EndIf}
    !insertmacro NoteErrorsIn $R1
    StrCpy $R0 "$R0:$R1]"
!macroend

; The README's raw pattern, as it is written there; $R0 = the version or "".
!macro MarkerPattern PATH
    !define MarkerPattern_ marker_${__COUNTER__}
    Push "no-version-marker"
    Push "${PATH}"
    Palvex_U::GetProductVersion
    Pop $R0
    StrCmpS $R0 "no-version-marker" ${MarkerPattern_}_none
        Exch $R0   ; $R0 = marker, version on top
        Pop $R0    ; $R0 = version, marker gone
        Goto ${MarkerPattern_}_done
    ${MarkerPattern_}_none:
        StrCpy $R0 ""
    ${MarkerPattern_}_done:
    !undef MarkerPattern_
!macroend

!macro Checks CONTEXT
    ; A stale error flag must not survive a found value.
    Push "bottom"
    Push "keep"
    SetErrors
    ${Palvex::GetProductVersion} "$Fixtures\product_version.dll" $R0
    !insertmacro NoteErrors
    !insertmacro Record "${CONTEXT}" "found" "$R0"

    Push "bottom"
    Push "keep"
    StrCpy $R0 "stale"
    ${Palvex::GetProductVersion} "$Fixtures\no_version.dll" $R0
    !insertmacro NoteErrors
    !insertmacro Record "${CONTEXT}" "none" "$R0"

    ; A file that is not there answers as one without a version.
    Push "bottom"
    Push "keep"
    StrCpy $R0 "stale"
    ${Palvex::GetProductVersion} "$Fixtures\not-there.dll" $R0
    !insertmacro NoteErrors
    ${If} ${Palvex::HasProductVersion} "$Fixtures\not-there.dll"
        StrCpy $R0 "$R0,yes"
    ${Else}
        StrCpy $R0 "$R0,no"
    ${EndIf}
    !insertmacro Record "${CONTEXT}" "missing" "$R0"

    Push "bottom"
    Push "keep"
    ${Palvex::GetProductVersion} "$Fixtures\empty_value.dll" $R0
    !insertmacro NoteErrors
    !insertmacro Record "${CONTEXT}" "empty-value" "$R0"

    ; An empty value (value length 1) is a version through every macro.
    Push "bottom"
    Push "keep"
    StrCpy $R0 "no"
    ${If} ${Palvex::HasProductVersion} "$Fixtures\empty_value.dll"
        StrCpy $R0 "yes"
    ${EndIf}
    ClearErrors
    !insertmacro NoteErrors
    !insertmacro Record "${CONTEXT}" "empty-value-condition" "$R0"

    Push "bottom"
    Push "keep"
    ClearErrors
    Palvex_U::GetProductVersion "$Fixtures\empty_value.dll"
    !insertmacro NoteErrors
    !insertmacro Record "${CONTEXT}" "empty-value-raw" ""

    ; The path and the output may be the same variable.
    Push "bottom"
    StrCpy $0 "$Fixtures\product_version.dll"
    ${Palvex::GetProductVersion} $0 $0
    !insertmacro NoteErrors
    !insertmacro Record "${CONTEXT}" "same-variable" "$0"

    ; The condition keeps $0 and the stack as they were.
    Push "bottom"
    Push "keep"
    StrCpy $0 "mine"
    StrCpy $R0 ""
    ${If} ${Palvex::HasProductVersion} "$Fixtures\product_version.dll"
        StrCpy $R0 "yes"
    ${Else}
        StrCpy $R0 "no"
    ${EndIf}
    ${If} ${Palvex::HasProductVersion} "$Fixtures\no_version.dll"
        StrCpy $R0 "$R0,yes"
    ${Else}
        StrCpy $R0 "$R0,no"
    ${EndIf}
    ClearErrors
    !insertmacro NoteErrors
    !insertmacro Record "${CONTEXT}" "condition" "$R0,$0"

    ; Like ${FileExists}, the condition leaves the error flag as it was, in
    ; the branch taken and after it.
    Push "bottom"
    Push "keep"
    StrCpy $0 "mine"
    StrCpy $R0 ""
    !insertmacro ConditionFlag SetErrors "$Fixtures\product_version.dll"
    !insertmacro ConditionFlag SetErrors "$Fixtures\no_version.dll"
    !insertmacro ConditionFlag ClearErrors "$Fixtures\product_version.dll"
    !insertmacro ConditionFlag ClearErrors "$Fixtures\no_version.dll"
    ClearErrors
    !insertmacro NoteErrors
    !insertmacro Record "${CONTEXT}" "condition-flag" "$R0,$0"

    ; LogicLib hands a condition its jumps in several forms.
    Push "bottom"
    Push "keep"
    StrCpy $0 "mine"
    StrCpy $R0 ""
    ${IfNot} ${Palvex::HasProductVersion} "$Fixtures\no_version.dll"
        StrCpy $R0 "ifnot"
    ${EndIf}
    ${IfNot} ${Palvex::HasProductVersion} "$Fixtures\product_version.dll"
        StrCpy $R0 "$R0,wrong"
    ${EndIf}
    ${If} ${Palvex::HasProductVersion} "$Fixtures\no_version.dll"
        StrCpy $R0 "$R0,wrong"
    ${ElseIf} ${Palvex::HasProductVersion} "$Fixtures\product_version.dll"
        StrCpy $R0 "$R0,elseif"
    ${EndIf}
    ${If} ${Palvex::HasProductVersion} "$Fixtures\product_version.dll"
    ${AndIf} ${Palvex::HasProductVersion} "$Fixtures\no_version.dll"
        StrCpy $R0 "$R0,wrong"
    ${Else}
        StrCpy $R0 "$R0,andif"
    ${EndIf}
    ${If} ${Palvex::HasProductVersion} "$Fixtures\no_version.dll"
    ${OrIf} ${Palvex::HasProductVersion} "$Fixtures\product_version.dll"
        StrCpy $R0 "$R0,orif"
    ${EndIf}
    ${Unless} ${Palvex::HasProductVersion} "$Fixtures\no_version.dll"
        StrCpy $R0 "$R0,unless"
    ${EndUnless}
    ClearErrors
    !insertmacro NoteErrors
    !insertmacro Record "${CONTEXT}" "condition-forms" "$R0,$0"

    ; The path in $0, which the condition uses itself.
    Push "bottom"
    Push "keep"
    StrCpy $0 "$Fixtures\product_version.dll"
    StrCpy $R0 "no"
    ${If} ${Palvex::HasProductVersion} $0
        StrCpy $R0 "yes"
    ${EndIf}
    StrCmpS $0 "$Fixtures\product_version.dll" 0 +2
        StrCpy $R0 "$R0,kept"
    ClearErrors
    !insertmacro NoteErrors
    !insertmacro Record "${CONTEXT}" "condition-variable" "$R0"

    ; The reference's relative jump into a macro: the +2 skips only the
    ; macro's first instruction, and the command is still called.
    Push "bottom"
    Push "keep"
    StrCpy $R0 "stale"
    ClearErrors
    IfFileExists "$Fixtures\not-there.dll" 0 +2
    ${Palvex::GetProductVersion} "$Fixtures\not-there.dll" $R0
    !insertmacro NoteErrors
    !insertmacro Record "${CONTEXT}" "relative-jump" "$R0"

    ; Paths written out in the script with a space, an apostrophe and a
    ; backtick, through every macro and the raw call: each must push the path
    ; quoted with "". LogicLib's words take no backtick; a variable holds
    ; any path.
    Push "bottom"
    Push "keep"
    ${Palvex::GetProductVersion} "$Quirky\it's here`too.dll" $R0
    !insertmacro NoteErrors
    !insertmacro Record "${CONTEXT}" "written-path" "$R0"

    Push "bottom"
    Push "keep"
    StrCpy $R0 "no"
    ${If} ${Palvex::HasProductVersion} "$Quirky\it's here.dll"
        StrCpy $R0 "yes"
    ${EndIf}
    StrCpy $1 "$Quirky\it's here`too.dll"
    ${If} ${Palvex::HasProductVersion} $1
        StrCpy $R0 "$R0,yes"
    ${Else}
        StrCpy $R0 "$R0,no"
    ${EndIf}
    ClearErrors
    !insertmacro NoteErrors
    !insertmacro Record "${CONTEXT}" "written-path-condition" "$R0"

    Push "bottom"
    Push "keep"
    ClearErrors
    Palvex_U::GetProductVersion "$Quirky\it's here`too.dll"
    !insertmacro NoteErrors
    !insertmacro Record "${CONTEXT}" "written-path-raw" ""

    ; A stale flag: afterwards the flag tells whether the command ran.
    Push "bottom"
    Push "keep"
    SetErrors
    ${Palvex::UnregisterTBFromOrvane}
    !insertmacro NoteErrors
    !insertmacro Record "${CONTEXT}" "unregister" ""

    ; The raw call, without the macros.
    Push "bottom"
    Push "keep"
    ClearErrors
    Palvex_U::GetProductVersion "$Fixtures\product_version.dll"
    !insertmacro NoteErrors
    !insertmacro Record "${CONTEXT}" "raw" ""

    ; The raw call written as the macro is: the output is pushed as a second
    ; argument, below the path, and stays as it was.
    Push "bottom"
    Push "keep"
    StrCpy $R0 "old"
    ClearErrors
    Palvex_U::GetProductVersion "$Fixtures\product_version.dll" $R0
    !insertmacro NoteErrors
    !insertmacro Record "${CONTEXT}" "raw-with-output" "$R0"

    ; The README's raw pattern, a marker pushed below the path.
    Push "bottom"
    Push "keep"
    !insertmacro MarkerPattern "$Fixtures\product_version.dll"
    StrCpy $R1 $R0
    !insertmacro MarkerPattern "$Fixtures\no_version.dll"
    ClearErrors
    !insertmacro NoteErrors
    !insertmacro Record "${CONTEXT}" "marker-pattern" "$R1,$R0"
!macroend

; On an empty stack the macros and the condition leave it empty.
!macro EmptyStackCheck CONTEXT
    ${Palvex::GetProductVersion} "$Fixtures\product_version.dll" $R0
    ${Palvex::GetProductVersion} "$Fixtures\no_version.dll" $R1
    ${If} ${Palvex::HasProductVersion} "$Fixtures\product_version.dll"
    ${EndIf}
    ${If} ${Palvex::HasProductVersion} "$Fixtures\no_version.dll"
    ${EndIf}
    ClearErrors
    Pop $2
    StrCpy $Errors "residue"
    ${If} ${Errors}
        StrCpy $Errors "empty"
    ${EndIf}
    FileWriteUTF16LE $Result "${CONTEXT}/empty-stack=$R0,$R1|$Errors|$\r$\n"
!macroend

Function .onInit
    !insertmacro OpenResult
    ; Before any other call: the plug-in's own file always declares a version.
    InitPluginsDir
    StrCpy $R0 "refused"
    ${If} ${Palvex::HasProductVersion} "$PLUGINSDIR\Palvex_U.dll"
        StrCpy $R0 "runs"
    ${EndIf}
    FileWriteUTF16LE $Result "onInit/self-check=$R0|$\r$\n"
    !insertmacro EmptyStackCheck "onInit"
    ; The header's version against the plug-in's own resource, read from the
    ; copy that the calls above unpacked.
    ${Palvex::GetProductVersion} "$PLUGINSDIR\Palvex_U.dll" $R0
    FileWriteUTF16LE $Result "onInit/header-version=${PALVEX_VERSION},$R0|$\r$\n"
    ; Another file in the plug-in's place, one without the export: NSIS
    ; cannot run the command, and the macros answer as for a refused load.
    ; Once that file is gone, NSIS unpacks the plug-in again for the checks.
    Delete "$PLUGINSDIR\Palvex_U.dll"
    CopyFiles /SILENT "$Fixtures\no_version.dll" "$PLUGINSDIR\Palvex_U.dll"
    Push "bottom"
    Push "keep"
    ${Palvex::GetProductVersion} "$Fixtures\product_version.dll" $R0
    !insertmacro NoteErrorsIn $R1
    StrCpy $R0 "$R0:$R1"
    ${If} ${Palvex::HasProductVersion} "$Fixtures\product_version.dll"
        StrCpy $R0 "$R0,yes"
    ${Else}
        StrCpy $R0 "$R0,no"
    ${EndIf}
    ClearErrors
    Palvex_U::GetProductVersion "$Fixtures\product_version.dll"
    !insertmacro NoteErrors
    !insertmacro Record "onInit" "foreign-file" "$R0"
    Delete "$PLUGINSDIR\Palvex_U.dll"
    !insertmacro Checks "onInit"
    FileClose $Result
FunctionEnd

Function ChecksInFunction
    !insertmacro Checks "function"
FunctionEnd

Section
    !insertmacro OpenResult
    !insertmacro Checks "section"
    Call ChecksInFunction
    ReadEnvStr $0 PALVEX_UNINSTALL_DIR
    ${If} $0 != ""
        WriteUninstaller "$0\uninstall.exe"
    ${EndIf}
    FileClose $Result
SectionEnd

Function un.onInit
    !insertmacro OpenResult
    !insertmacro EmptyStackCheck "un.onInit"
    !insertmacro Checks "un.onInit"
    FileClose $Result
FunctionEnd

Function un.ChecksInFunction
    !insertmacro Checks "un.function"
FunctionEnd

Section "Uninstall"
    !insertmacro OpenResult
    !insertmacro Checks "uninstall"
    Call un.ChecksInFunction
    FileClose $Result
SectionEnd
