; Per-user installer of Norvex kasjer: no administrator rights, programs in the user's own program folder,
; a Start-menu entry and an uninstaller. The counts stay in the user's data folder (%LOCALAPPDATA%\kasjer)
; when the program is removed or upgraded: a count is cash.
; Installed over an earlier version it upgrades in place: the programs working on the data folder are asked
; to close (or the installer says which program still runs), the earlier version's own uninstaller removes
; exactly the files that version installed, and the data folder, its settings and the autostart entry stay.
; makensis -DVERSION=x.y.z.w -DDIST=<bundle folder> -DFILELIST=<Delete lines> -DICON=<.ico> -DOUTFILE=<setup.exe>
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include MUI2.nsh
!include LogicLib.nsh
!include WordFunc.nsh

!define PRODUCT "Norvex kasjer"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\NorvexKasjer"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define AUTOSTART_VALUE "NorvexRozodo"
!define DATA_DIR "$LOCALAPPDATA\kasjer"

; The installed version and its folder, read from the uninstall entry; empty on a first installation.
Var OldVersion
Var OldDir

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1045 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1045 "CompanyName" "Norvex"
VIAddVersionKey /LANG=1045 "LegalCopyright" "Norvex"
VIAddVersionKey /LANG=1045 "FileDescription" "Instalator programu ${PRODUCT}"
VIAddVersionKey /LANG=1045 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1045 "ProductVersion" "${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Polish"

Function StartProgram
    Exec '"$INSTDIR\kasjer.exe" --data-dir "${DATA_DIR}"'
FunctionEnd

Function .onInit
    SetShellVarContext current
    ReadRegStr $OldVersion HKCU "${UNINSTALL_KEY}" "DisplayVersion"
    ReadRegStr $OldDir HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $OldVersion != ""
        ${VersionCompare} "$OldVersion" "${VERSION}" $0
        ; An older program refuses a data file that a newer one has upgraded: it says so and changes nothing.
        ${If} $0 == 1
            StrCpy $1 "Zainstalowana jest nowsza wersja $OldVersion programu ${PRODUCT}. "
            StrCpy $1 "$1Wersja ${VERSION} nie otworzy danych zapisanych przez nowszą wersję.$\r$\n$\r$\n"
            MessageBox MB_YESNO|MB_ICONEXCLAMATION "$1Czy mimo to zainstalować wersję ${VERSION}?" /SD IDNO IDYES keep
            SetErrorLevel 4
            Quit
          keep:
        ${EndIf}
    ${EndIf}
FunctionEnd

; Asks the programs that work on the data folder to close and waits until no program file of the installation
; in the folder on the stack is in use. The installed kasjer-cli asks them (a version that does not know "close"
; refuses the command and changes nothing); a program file that still cannot be opened for writing belongs to a
; program that runs. The cashier is told which and may retry; a silent run gives up with exit code 3.
!macro InUse DIR FILE RESULT
    ${If} ${RESULT} == ""
    ${AndIf} ${FileExists} "${DIR}\${FILE}"
        ClearErrors
        FileOpen ${RESULT} "${DIR}\${FILE}" a
        ${If} ${Errors}
            StrCpy ${RESULT} "${DIR}\${FILE}"
        ${Else}
            FileClose ${RESULT}
            StrCpy ${RESULT} ""
        ${EndIf}
    ${EndIf}
!macroend
!macro CloseRunningPrograms UN
Function ${UN}CloseRunningPrograms
    Exch $R0
    Push $R1
    Push $R2
    Push $R3
  retry:
    StrCpy $R2 ""
    ${If} ${FileExists} "$R0\kasjer-cli.exe"
        nsExec::ExecToStack '"$R0\kasjer-cli.exe" close --data-dir "${DATA_DIR}" --wait 30'
        Pop $R1
        Pop $R2
    ${EndIf}
    StrCpy $R1 ""
    !insertmacro InUse "$R0" "kasjer.exe" $R1
    !insertmacro InUse "$R0" "kasjer-cli.exe" $R1
    ${If} $R1 != ""
        DetailPrint "W użyciu: $R1 $R2"
        StrCpy $R3 "Program ${PRODUCT} nadal działa: plik $R1 jest w użyciu.$\r$\n$R2$\r$\n$\r$\n"
        StrCpy $R3 "$R3Zamknij program (także działający w tle, z ikoną w zasobniku, i kasjer-cli listen), "
        StrCpy $R3 "$R3a potem kliknij Ponów."
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$R3" /SD IDCANCEL IDRETRY retry
        SetErrorLevel 3
        Quit
    ${EndIf}
    Pop $R3
    Pop $R2
    Pop $R1
    Pop $R0
FunctionEnd
!macroend
!insertmacro CloseRunningPrograms ""
!insertmacro CloseRunningPrograms "un."

Section "Program"
    SetShellVarContext current
    ${If} $OldDir != ""
    ${AndIf} ${FileExists} "$OldDir\*.*"
        Push $OldDir
        Call CloseRunningPrograms
        ; Autostart is the cashier's own setting: the earlier uninstaller below removes it, so it is kept and
        ; written back (pointing into the new folder when the installation moves).
        ReadRegStr $0 HKCU "${RUN_KEY}" "${AUTOSTART_VALUE}"
        ${If} ${FileExists} "$OldDir\uninstall.exe"
            DetailPrint "Usuwanie plików wersji $OldVersion"
            ; In place (_?=), so that this installer waits for it; it keeps the data folder.
            ExecWait '"$OldDir\uninstall.exe" /S _?=$OldDir' $1
            Delete "$OldDir\uninstall.exe"
            RMDir "$OldDir"
        ${EndIf}
        ${If} $0 != ""
            ${WordReplace} "$0" "$OldDir\" "$INSTDIR\" "+" $0
            WriteRegStr HKCU "${RUN_KEY}" "${AUTOSTART_VALUE}" "$0"
        ${EndIf}
    ${EndIf}
    Push $INSTDIR
    Call CloseRunningPrograms
    SetOutPath "$INSTDIR"
    File /r "${DIST}\*.*"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; Every start from the menu uses the per-user data folder, so that an update or removal of the program
    ; never touches the database, the settings or the journal.
    CreateDirectory "${DATA_DIR}"
    CreateDirectory "$SMPROGRAMS\${PRODUCT}"
    CreateShortCut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\kasjer.exe" '--data-dir "${DATA_DIR}"' \
        "$INSTDIR\kasjer.exe" 0
    CreateShortCut "$SMPROGRAMS\${PRODUCT}\Folder danych.lnk" "${DATA_DIR}"
    CreateShortCut "$SMPROGRAMS\${PRODUCT}\Odinstaluj ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Norvex"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kasjer.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetShellVarContext current
    Push $INSTDIR
    Call un.CloseRunningPrograms
    ; Only what the installer wrote: the folder may have been chosen by the user and hold other files.
    !include "${FILELIST}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"

    Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
    Delete "$SMPROGRAMS\${PRODUCT}\Folder danych.lnk"
    Delete "$SMPROGRAMS\${PRODUCT}\Odinstaluj ${PRODUCT}.lnk"
    RMDir "$SMPROGRAMS\${PRODUCT}"

    ; The logon entry written by "Autostart z działaniem w tle" would start a program that is gone.
    DeleteRegValue HKCU "${RUN_KEY}" "${AUTOSTART_VALUE}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
