; Reads a file's product version with the Palvex_U plug-in.
;
; Build it with makensis once Palvex_U.dll (Plugins\x86-unicode or
; Plugins\amd64-unicode) and Include\Palvex.nsh are in NSIS. It builds a 32-bit
; installer, or for another target with -DTARGET=amd64-unicode. Both write
; PalvexExample.exe unless -DOUTFILE=name says otherwise, for example
;   makensis -DTARGET=amd64-unicode -DOUTFILE=PalvexExample64.exe Example.nsi
; makensis writes the installer beside this script: build it in a folder of
; your own, with sample.dll beside it. The installer reads sample.dll beside
; itself, or the file named by the environment variable PALVEX_EXAMPLE_FILE
; when it is set, and says whether the file is missing, declares no version
; or declares one, or that its path is one the plug-in cannot take (longer
; than it reads, or cut by NSIS), or that the plug-in cannot run on the
; machine.
; A silent run (/S) writes its message, as UTF-16, to the file named by
; PALVEX_EXAMPLE_RESULT.

!ifdef TARGET
    Target ${TARGET}
!else
    Unicode true
!endif
Name "Palvex example"
!ifdef OUTFILE
    OutFile "${OUTFILE}"
!else
    OutFile "PalvexExample.exe"
!endif
RequestExecutionLevel user
ShowInstDetails show

!include FileFunc.nsh
!include LogicLib.nsh
!include Palvex.nsh

; The longest path that this installer's strings hold (NSIS_MAX_STRLEN, less
; the terminator).
!define /math PALVEX_EXAMPLE_FULL_STRING ${NSIS_MAX_STRLEN} - 1

Section
    ; ReadEnvStr sets the error flag for a variable that is not set.
    ClearErrors
    ReadEnvStr $0 PALVEX_EXAMPLE_FILE
    ${If} ${Errors}
        StrCpy $0 "$EXEDIR\sample.dll"
    ${EndIf}
    ${GetFileName} $0 $1

    ; The plug-in's own file always declares a version: when it reads none,
    ; Windows refused to load the plug-in (as security products refuse an
    ; unsigned DLL), and no file would read any.
    InitPluginsDir
    StrLen $6 $0
    ${IfNot} ${Palvex::HasProductVersion} "$PLUGINSDIR\Palvex_U.dll"
        StrCpy $3 "the Palvex_U plug-in cannot run on this machine"
    ; A variable longer than the installer's strings can read as nothing at
    ; all, as well as cut (the system decides).
    ${ElseIf} $0 == ""
        StrCpy $3 "PALVEX_EXAMPLE_FILE gave no path: it is empty, or longer than the ${PALVEX_EXAMPLE_FULL_STRING} characters of this installer's strings"
    ; A path that fills a whole NSIS string may have been cut (at 1023
    ; characters in NSIS's stock build, 8191 in its large-string build), and a
    ; path longer than the plug-in reads gives no version: neither says
    ; anything about the file.
    ${ElseIf} $6 >= ${PALVEX_EXAMPLE_FULL_STRING}
        StrCpy $3 "the path fills all $6 characters of this installer's strings: NSIS may have cut it"
    ${ElseIf} $6 > ${PALVEX_LONGEST_PATH}
        StrCpy $3 "the path has $6 characters, more than the ${PALVEX_LONGEST_PATH} that the plug-in reads"
    ; A missing file gives no version either: tell the two apart first.
    ${ElseIfNot} ${FileExists} $0
        StrCpy $3 "$1 does not exist"
    ${Else}
        ${Palvex::GetProductVersion} $0 $2
        ${If} ${Errors}
            StrCpy $3 "$1 declares no ProductVersion"
        ${Else}
            StrCpy $3 "ProductVersion of $1: $2"
        ${EndIf}
    ${EndIf}
    DetailPrint $3

    ReadEnvStr $4 PALVEX_EXAMPLE_RESULT
    ${If} $4 != ""
        FileOpen $5 $4 w
        FileWriteUTF16LE $5 $3
        FileClose $5
    ${EndIf}
SectionEnd
