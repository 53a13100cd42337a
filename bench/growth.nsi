; What a file adds to a solid LZMA installer: built once without PAYLOAD and
; once with it, the difference is the growth. Never run, only compiled.
Unicode true
Name "growth"
OutFile "${OUTFILE}"
SetCompressor /SOLID lzma
RequestExecutionLevel user
SilentInstall silent

Section
    SetOutPath $TEMP
!ifdef PAYLOAD
    File "${PAYLOAD}"
!endif
SectionEnd
