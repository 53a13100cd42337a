; Palvex.nsh: script-side helpers for the Palvex_U plug-in.
;
;   ${Palvex::GetProductVersion} "C:\path\file.exe" $R0
;       $R0 = the ProductVersion that the file declares in its U.S.-English
;       UTF-16 string table, with the error flag clear; "" with the error flag
;       set when the command gives none: the file declares none or is not
;       there, or the path is longer than PALVEX_LONGEST_PATH (2047)
;       characters, which the command never uses, whatever the file.
;   ${If} ${Palvex::HasProductVersion} "C:\path\file.exe"
;       LogicLib condition: true when the command reads a ProductVersion from
;       the file; false wherever GetProductVersion gives "", a path longer
;       than 2047 characters included. Like ${FileExists}, it leaves the
;       error flag as it was.
;   ${Palvex::UnregisterTBFromOrvane}
;       Asks the Orvane service to withdraw the "toolbar" registration. The
;       error flag is clear afterwards, unless NSIS could not run the command.
;
; When NSIS cannot run the command (Windows refused to load the plug-in, or
; another file took its place in $PLUGINSDIR), GetProductVersion gives ""
; with the error flag set and HasProductVersion is false, as for a file
; without a version.
;
; None of them leaves anything on the stack, and what was on it stays, in order.
; They work in installer and uninstaller code alike, .onInit included. They
; are several instructions each: never jump into or over them with relative
; jumps (IfFileExists ... 0 +2); use labels or LogicLib.
;
; The plug-in serves the targets x86-unicode and amd64-unicode. For any other
; target the compile stops: at the !include, and again at each macro, where a
; Target or Unicode line after the !include has taken effect.

!ifndef PALVEX_NSH
!define PALVEX_NSH

; The release of the plug-in this header belongs to.
!define PALVEX_VERSION "@PROJECT_VERSION@"

!include LogicLib.nsh

; The longest path the plug-in reads; a longer one gives no version.
!define PALVEX_LONGEST_PATH 2047

; Pushed below the path: if it comes back on top, the command pushed nothing.
!define PALVEX_NOTHING_PUSHED "Palvex::nothing-pushed:7f3c9e21"

; Checked at the !include and again where each macro is used: a Target or
; Unicode line after the !include changes the target.
!macro Palvex::RequireTarget_
    !ifndef NSIS_UNICODE
        !error "Palvex_U has no plug-in for the target ${NSIS_CPU}-ansi: it serves x86-unicode and amd64-unicode. Put 'Unicode true' (or 'Target amd64-unicode') at the top of the script, before !include Palvex.nsh, and add the plug-in folder of that target, for example: !addplugindir /x86-unicode '<Palvex>\Plugins\x86-unicode'"
    !endif
    !if "${NSIS_CPU}" != "x86"
    !if "${NSIS_CPU}" != "amd64"
        !error "Palvex_U has no plug-in for the target ${NSIS_CPU}-unicode: it serves x86-unicode and amd64-unicode."
    !endif
    !endif
!macroend
!insertmacro Palvex::RequireTarget_

; The path is quoted with "": a file name can hold a backtick or an
; apostrophe, never a double quote. When NSIS cannot run the command (the DLL
; refused, the export missing) it sets the error flag and leaves the path on
; the stack; the command itself never sets the flag.
!macro Palvex::GetProductVersion_ PATH OUT
    !insertmacro Palvex::RequireTarget_
    ClearErrors
    Push "${PALVEX_NOTHING_PUSHED}"
    Push "${PATH}"
    Palvex_U::GetProductVersion
    IfErrors 0 +2
        Pop ${OUT}
    Pop ${OUT}
    StrCmpS ${OUT} "${PALVEX_NOTHING_PUSHED}" +4
        Exch ${OUT}
        Pop ${OUT}
        Goto +3
    StrCpy ${OUT} ""
    SetErrors
!macroend
!define Palvex::GetProductVersion "!insertmacro Palvex::GetProductVersion_"

; LogicLib gives _t and _f as labels, or "" for the next instruction. IfErrors
; clears the flag it reads, and a plug-in call can clear it too, so the
; caller's flag waits on the stack, below the marker, until it is set again
; on the way out. A command that NSIS could not run leaves the flag set and
; the path on top, and answers as a file without a version.
!macro _Palvex::HasProductVersion _a _b _t _f
    !insertmacro Palvex::RequireTarget_
    !define Palvex::label_ _Palvex_${__COUNTER__}
    Push $0
    IfErrors 0 +3
        Push "set"
        Goto +2
    Push ""
    Push "${PALVEX_NOTHING_PUSHED}"
    Push "${_b}"
    Palvex_U::GetProductVersion
    IfErrors 0 +2
        Pop $0
    ; The version, with the marker below it, or the marker.
    Pop $0
    StrCmpS $0 "${PALVEX_NOTHING_PUSHED}" ${Palvex::label_}_none
        Pop $0
        Pop $0
        StrCmpS $0 "" +2
            SetErrors
        Pop $0
        !if "${_t}" == ""
            Goto ${Palvex::label_}_end
        !else
            Goto `${_t}`
        !endif
    ${Palvex::label_}_none:
        Pop $0
        StrCmpS $0 "" +2
            SetErrors
        Pop $0
        !if "${_f}" != ""
            Goto `${_f}`
        !endif
    !if "${_t}" == ""
        ${Palvex::label_}_end:
    !endif
    !undef Palvex::label_
!macroend
!define Palvex::HasProductVersion `"" Palvex::HasProductVersion`

; The command never sets the flag: afterwards it says whether NSIS could run it.
!macro Palvex::UnregisterTBFromOrvane_
    !insertmacro Palvex::RequireTarget_
    ClearErrors
    Palvex_U::UnregisterTBFromOrvane
!macroend
!define Palvex::UnregisterTBFromOrvane "!insertmacro Palvex::UnregisterTBFromOrvane_"

!endif
