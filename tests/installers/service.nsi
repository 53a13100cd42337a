; Calls UnregisterTBFromOrvane from an install section (when PALVEX_CALL_IN_INSTALL
; is 1) and from the uninstall section, between strings of its own on the
; stack. After each call it writes what the stack held, then waits for the
; file named by PALVEX_CONTINUE, so that the test can watch the service while
; the installer is still alive.
Unicode true
RequestExecutionLevel user
SilentInstall silent
OutFile "${OUTFILE}"
Name "Palvex service checks"

!include LogicLib.nsh
!include "${__FILEDIR__}/stack_dump.nsh"

Var Result

!macro CallAndWait CONTEXT
    ReadEnvStr $0 PALVEX_RESULT
    FileOpen $Result $0 a
    FileSeek $Result 0 END
    Push "bottom"
    Push "second"
    Push "first"
    Palvex_U::UnregisterTBFromOrvane
    FileWriteUTF16LE $Result "${CONTEXT}:"
    !insertmacro WriteStackDump
    FileClose $Result

    ReadEnvStr $2 PALVEX_CONTINUE
    StrCpy $3 0
    ${DoUntil} ${FileExists} $2
        ${If} $3 >= 300
            ${Break}
        ${EndIf}
        Sleep 100
        IntOp $3 $3 + 1
    ${Loop}
!macroend

Section
    ReadEnvStr $0 PALVEX_CALL_IN_INSTALL
    ${If} $0 == 1
        !insertmacro CallAndWait "install"
    ${EndIf}
    ReadEnvStr $0 PALVEX_UNINSTALL_DIR
    ${If} $0 != ""
        WriteUninstaller "$0\uninstall.exe"
    ${EndIf}
SectionEnd

Section "Uninstall"
    !insertmacro CallAndWait "uninstall"
SectionEnd
