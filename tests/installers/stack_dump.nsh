; Test installers push "bottom" below what a command may see. WriteStackDump
; writes every string above that marker to the open file $Result as
; "[text]", takes the marker too and ends the line; "<underflow>" shows that
; the marker itself was gone. Uses $1; leaves the error flag clear.
!include LogicLib.nsh

!macro WriteStackDump
    ${Do}
        ClearErrors
        Pop $1
        ${If} ${Errors}
            FileWriteUTF16LE $Result "<underflow>"
            ${Break}
        ${EndIf}
        ${IfThen} $1 == "bottom" ${|} ${Break} ${|}
        FileWriteUTF16LE $Result "[$1]"
    ${Loop}
    FileWriteUTF16LE $Result "$\r$\n"
!macroend
