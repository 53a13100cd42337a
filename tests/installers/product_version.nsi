; Calls GetProductVersion on the fixtures and writes, for each case, every
; string left on the stack above a bottom marker, as UTF-16 lines.
Unicode true
RequestExecutionLevel user
SilentInstall silent
OutFile "${OUTFILE}"
Name "Palvex product version checks"

!include "${__FILEDIR__}/stack_dump.nsh"

Var Result
Var Fixtures

!macro Case LABEL PATH
    Push "bottom"
    Push "second"
    Push "first"
    Push `${PATH}`
    Palvex_U::GetProductVersion
    FileWriteUTF16LE $Result "${LABEL}:"
    !insertmacro WriteStackDump
!macroend

Section
    ReadEnvStr $0 PALVEX_RESULT
    ReadEnvStr $Fixtures PALVEX_FIXTURES
    FileOpen $Result $0 w

    ; Nothing to pop and nothing pushed: the stack stays empty.
    Palvex_U::GetProductVersion
    ClearErrors
    Pop $1
    ${If} ${Errors}
        FileWriteUTF16LE $Result "empty-stack:empty$\r$\n"
    ${Else}
        FileWriteUTF16LE $Result "empty-stack:[$1]$\r$\n"
    ${EndIf}

    !insertmacro Case "found" "$Fixtures\product_version.dll"
    !insertmacro Case "two-tables" "$Fixtures\two_tables.dll"
    !insertmacro Case "unicode" "$Fixtures\unicode_value.dll"
    !insertmacro Case "codepage-1252" "$Fixtures\codepage_1252.dll"
    !insertmacro Case "file-version-only" "$Fixtures\file_version_only.dll"
    !insertmacro Case "no-version" "$Fixtures\no_version.dll"
    !insertmacro Case "missing" "$Fixtures\missing.dll"
    !insertmacro Case "empty-path" ""
    !insertmacro Case "quoted" '"$Fixtures\product_version.dll"'
    InitPluginsDir
    !insertmacro Case "plugin-itself" "$PLUGINSDIR\Palvex_U.dll"

    FileClose $Result
SectionEnd
