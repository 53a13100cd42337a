; Times plug-in calls in a real installer. Each loop makes a fixed number of
; calls between two QueryPerformanceCounter readings; every loop runs once per
; round, rounds interleaved so that drift on a shared machine hits all alike.
; Writes "name calls ticks" lines (UTF-16) to the file named by
; PALVEX_BENCH_OUT; the version fixture is named by PALVEX_BENCH_FILE.
Unicode true
Name "Palvex bench"
OutFile "${OUTFILE}"
RequestExecutionLevel user
SilentInstall silent

!ifndef CALLS
    !define CALLS 1000
!endif
!ifndef ROUNDS
    !define ROUNDS 5
!endif
; The loops that only explain the figures.
!ifndef DETAIL_CALLS
    !define DETAIL_CALLS 300
!endif
!ifndef DETAIL_ROUNDS
    !define DETAIL_ROUNDS 3
!endif

Var out
Var file

; $0 = ticks for COUNT runs of BODY. Every loop pushes before and pops after
; its body, so that all do the same script work around the call.
!macro TimedLoop NAME COUNT BODY
Function Loop_${NAME}
    System::Call 'kernel32::QueryPerformanceCounter(*l .r1)'
    StrCpy $9 0
    next:
        Push $file
        ${BODY}
        Pop $5
        IntOp $9 $9 + 1
        IntCmp $9 ${COUNT} 0 next
    System::Call 'kernel32::QueryPerformanceCounter(*l .r2)'
    System::Int64Op $2 - $1
    Pop $0
    FileWriteUTF16LE $out "${NAME} ${COUNT} $0$\r$\n"
FunctionEnd
!macroend

!insertmacro TimedLoop script ${CALLS} "Nop"
!insertmacro TimedLoop floor ${CALLS} "BenchFloor::Call"
!insertmacro TimedLoop palvex ${CALLS} "Palvex_U::GetProductVersion"
!insertmacro TimedLoop getdllversion ${CALLS} "GetDLLVersion $file $3 $4"
!insertmacro TimedLoop palvex_empty_path ${CALLS} "Call PalvexEmptyPath"
!insertmacro TimedLoop floor_imports ${CALLS} "Call ImportsEmptyPath"
!insertmacro TimedLoop palvex_resident ${DETAIL_CALLS} "Palvex_U::GetProductVersion"
!insertmacro TimedLoop floor_resident ${DETAIL_CALLS} "BenchFloor::Call"

; Load + unload, and as little call as an export allows: an empty path, which
; the version functions refuse at once.
Function PalvexEmptyPath
    Pop $5
    Push ""
    Palvex_U::GetProductVersion
FunctionEnd

; Its baseline: an empty plug-in that imports the module's DLLs, with the
; stack left as the module leaves it (the path taken, nothing pushed).
Function ImportsEmptyPath
    Pop $5
    Push ""
    BenchImports::Call
    Pop $5
FunctionEnd

; The installer takes a loaded plug-in's handle without a reference of its own
; and frees it after the call, so one reference held here would only last one
; call: hold one per call of the loop, and one more.
!macro Pin NAME DLL
Function Pin${NAME}
    StrCpy $R1 0
    next:
        System::Call 'kernel32::LoadLibraryW(w "$PLUGINSDIR\${DLL}")'
        IntOp $R1 $R1 + 1
        IntCmp $R1 ${DETAIL_CALLS} 0 next
FunctionEnd
!macroend
!insertmacro Pin Palvex Palvex_U.dll
!insertmacro Pin Floor BenchFloor.dll

; Which of the DLLs the module imports are in the process now.
!macro Resident WHEN
    System::Call 'kernel32::GetModuleHandleW(w "version.dll") p .r1'
    System::Call 'kernel32::GetModuleHandleW(w "ole32.dll") p .r2'
    System::Call 'kernel32::GetModuleHandleW(w "oleaut32.dll") p .r3'
    FileWriteUTF16LE $out "resident ${WHEN} version.dll=$1 ole32.dll=$2 oleaut32.dll=$3$\r$\n"
!macroend

Section
    ; Before any other plug-in: what the installer alone has loaded.
    BenchProbe::Resident
    Pop $7
    ReadEnvStr $file PALVEX_BENCH_FILE
    ReadEnvStr $0 PALVEX_BENCH_OUT
    FileOpen $out $0 w
    FileWriteUTF16LE $out "resident installer $7$\r$\n"
    System::Call 'kernel32::QueryPerformanceFrequency(*l .r0)'
    FileWriteUTF16LE $out "frequency $0$\r$\n"
    !insertmacro Resident "with-system"

    ; Once each, outside the timing: extracts every plug-in to $PLUGINSDIR.
    Push $file
    Palvex_U::GetProductVersion
    Pop $5
    FileWriteUTF16LE $out "check palvex $5$\r$\n"
    GetDLLVersion $file $3 $4
    IntOp $1 $3 >> 16
    IntOp $2 $3 & 0xFFFF
    FileWriteUTF16LE $out "check getdllversion $1.$2$\r$\n"
    BenchFloor::Call
    BenchImports::Call
    !insertmacro Resident "after-warm-up"

    ; Where the loader puts the module; its preferred base is in its header.
    System::Call 'kernel32::LoadLibraryW(w "$PLUGINSDIR\Palvex_U.dll") p .r6'
    FileWriteUTF16LE $out "base palvex $6$\r$\n"
    System::Call 'kernel32::FreeLibrary(p r6)'

    StrCpy $8 0
    round:
        Call Loop_script
        Call Loop_floor
        Call Loop_palvex
        Call Loop_getdllversion
        Call Loop_palvex_empty_path
        Call Loop_floor_imports
        IntOp $8 $8 + 1
        IntCmp $8 ${ROUNDS} 0 round

    ; With references held: what a call costs without the load and unload.
    System::Call 'kernel32::LoadLibraryW(w "$PLUGINSDIR\Palvex_U.dll")'
    System::Call 'kernel32::LoadLibraryW(w "$PLUGINSDIR\BenchFloor.dll")'
    StrCpy $8 0
    resident:
        Call PinPalvex
        Call Loop_palvex_resident
        Call PinFloor
        Call Loop_floor_resident
        IntOp $8 $8 + 1
        IntCmp $8 ${DETAIL_ROUNDS} 0 resident
    FileClose $out
SectionEnd
