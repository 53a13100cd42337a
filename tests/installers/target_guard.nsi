; An ANSI installer that includes Palvex.nsh, its plug-in folder (PLUGIN_DIR)
; added without a target flag, and calls the command itself: without the
; header's guard it would compile, with the Unicode plug-in inside, and the
; command would answer nothing.
; With LATE=get, has or unregister the script is Unicode at the !include and
; turns ANSI after it; the macro named must then stop the compile itself.
!ifdef LATE
    Unicode true
!else
    Unicode false
    !addplugindir "${PLUGIN_DIR}"
!endif
RequestExecutionLevel user
SilentInstall silent
OutFile "${OUTFILE}"
Name "Palvex target guard"

!include Palvex.nsh

!ifdef LATE
    Unicode false
    !addplugindir "${PLUGIN_DIR}"
!endif

Section
!ifndef LATE
    Palvex_U::GetProductVersion "$EXEDIR\sample.dll"
!else if ${LATE} == get
    ${Palvex::GetProductVersion} "$EXEDIR\sample.dll" $0
!else if ${LATE} == has
    ${If} ${Palvex::HasProductVersion} "$EXEDIR\sample.dll"
    ${EndIf}
!else if ${LATE} == unregister
    ${Palvex::UnregisterTBFromOrvane}
!else
    !error "LATE must be get, has or unregister"
!endif
SectionEnd
