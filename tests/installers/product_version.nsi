; Calls GetProductVersion on the fixtures and writes, for each case, every
; string left on the stack above a bottom marker, as UTF-16 lines.
Unicode true
RequestExecutionLevel user
SilentInstall silent
OutFile "${OUTFILE}"
Name "Palvex product version checks"

Var Result
Var Fixtures

!macro DumpStackTo LABEL
    FileWriteUTF16LE $Result "${LABEL}:"
    ClearErrors
    Pop $0
    IfErrors +4
    StrCmp $0 "bottom" +4
    FileWriteUTF16LE $Result "[$0]"
    Goto -4
    FileWriteUTF16LE $Result "<underflow>"
    FileWriteUTF16LE $Result "$\r$\n"
!macroend

!macro Case LABEL PATH
    Push "bottom"
    Push "second"
    Push "first"
    Push `${PATH}`
    Palvex_U::GetProductVersion
    !insertmacro DumpStackTo "${LABEL}"
!macroend

Section
    ReadEnvStr $0 PALVEX_RESULT
    ReadEnvStr $Fixtures PALVEX_FIXTURES
    FileOpen $Result $0 w

    ; Nothing to pop and nothing pushed: the stack stays empty.
    Palvex_U::GetProductVersion
    ClearErrors
    Pop $1
    IfErrors 0 +3
        FileWriteUTF16LE $Result "empty-stack:empty$\r$\n"
        Goto +2
        FileWriteUTF16LE $Result "empty-stack:[$1]$\r$\n"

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
