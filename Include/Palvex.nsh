; Palvex.nsh: script-side helpers for the Palvex_U plug-in.
;
;   ${Palvex::GetProductVersion} "C:\path\file.exe" $R0
;       $R0 = the ProductVersion that the file declares in its U.S.-English
;       UTF-16 string table; "" with the error flag set when there is none.
;   ${If} ${Palvex::HasProductVersion} "C:\path\file.exe"
;       LogicLib condition: true when the file declares a ProductVersion.
;   ${Palvex::UnregisterTBFromOrvane}
;       Asks the Orvane service to withdraw the "toolbar" registration.
;
; None of them leaves anything on the stack, and what was on it stays, in order.
; They work in installer and uninstaller code alike, .onInit included. They
; are several instructions each: never jump into or over them with relative
; jumps (IfFileExists ... 0 +2); use labels or LogicLib.
;
; The plug-in serves the targets x86-unicode and amd64-unicode; including this
; file for any other target stops the compile.

!ifndef PALVEX_NSH
!define PALVEX_NSH

; The release of the plug-in this header belongs to.
!define PALVEX_VERSION "@PROJECT_VERSION@"

!ifdef NSIS_UNICODE
    !define PALVEX_TARGET "${NSIS_CPU}-unicode"
!else
    !define PALVEX_TARGET "${NSIS_CPU}-ansi"
!endif
!if "${PALVEX_TARGET}" != "x86-unicode"
!if "${PALVEX_TARGET}" != "amd64-unicode"
    !error "Palvex_U has no plug-in for the target ${PALVEX_TARGET}: it serves x86-unicode and amd64-unicode. Put 'Unicode true' (or 'Target amd64-unicode') at the top of the script, before !include Palvex.nsh, and add the plug-in folder of that target, for example: !addplugindir /x86-unicode '<Palvex>\Plugins\x86-unicode'"
!endif
!endif

!include LogicLib.nsh

; Pushed below the path: if it comes back on top, the command pushed nothing.
!define PALVEX_NOTHING_PUSHED "Palvex::nothing-pushed:7f3c9e21"

!macro Palvex::GetProductVersion_ PATH OUT
    ClearErrors
    Push "${PALVEX_NOTHING_PUSHED}"
    Push `${PATH}`
    Palvex_U::GetProductVersion
    Pop ${OUT}
    StrCmpS ${OUT} "${PALVEX_NOTHING_PUSHED}" +4
        Exch ${OUT}
        Pop ${OUT}
        Goto +3
    StrCpy ${OUT} ""
    SetErrors
!macroend
!define Palvex::GetProductVersion "!insertmacro Palvex::GetProductVersion_"

!macro _Palvex::HasProductVersion _a _b _t _f
    Push $0
    !insertmacro Palvex::GetProductVersion_ `${_b}` $0
    Pop $0
    IfErrors `${_f}` `${_t}`
!macroend
!define Palvex::HasProductVersion `"" Palvex::HasProductVersion`

!macro Palvex::UnregisterTBFromOrvane_
    Palvex_U::UnregisterTBFromOrvane
!macroend
!define Palvex::UnregisterTBFromOrvane "!insertmacro Palvex::UnregisterTBFromOrvane_"

!endif
