; Palvex.nsh: script-side helpers for the Palvex_U plug-in.
;
;   ${Palvex::GetProductVersion} "C:\path\file.exe" $R0
;       $R0 = the ProductVersion that the file declares in its U.S.-English
;       UTF-16 string table; "" with the error flag set when there is none.
;   ${If} ${Palvex::HasProductVersion} "C:\path\file.exe"
;       LogicLib condition: true when the file declares a ProductVersion.
;   ${Palvex::UnregisterToolbar}
;       Asks the Orvane service to withdraw the "toolbar" registration.
;
; None of them leaves anything on the stack, and what was on it stays, in order.
; They work in installer and uninstaller code alike, .onInit included.

!ifndef PALVEX_NSH
!define PALVEX_NSH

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

!macro Palvex::UnregisterToolbar_
    Palvex_U::UnregisterTBFromOrvane
!macroend
!define Palvex::UnregisterToolbar "!insertmacro Palvex::UnregisterToolbar_"

!endif
