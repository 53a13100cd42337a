; An ANSI installer that includes Palvex.nsh, its plug-in folder added without
; a target flag: without the header's guard it would compile, with the Unicode
; plug-in inside.
Unicode false
RequestExecutionLevel user
SilentInstall silent
OutFile "${OUTFILE}"
Name "Palvex target guard"

!include Palvex.nsh

Section
    ${Palvex::GetProductVersion} "$EXEDIR\sample.dll" $0
SectionEnd
