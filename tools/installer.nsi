; Installer of the Tovra client, built by tools/package.sh with Debian's NSIS:
;   makensis -INPUTCHARSET UTF8 -DSTAGE=<folder with tovra.exe and sounds\> -DOUTFILE=<setup.exe> installer.nsi
; It also runs silently (/S), and waits for a client that is still closing: the
; client starts it for an update and closes itself a second later.
Unicode true
!include "MUI2.nsh"

!ifndef STAGE
  !error "STAGE (the folder to install) is not defined"
!endif
!ifndef OUTFILE
  !define OUTFILE "tovra-setup.exe"
!endif

Name "Korvelan Tovra"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Korvelan Tovra"
InstallDirRegKey HKLM "Software\KorvelanTovra" "InstallDir"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KorvelanTovra"
!define MUI_FINISHPAGE_RUN "$INSTDIR\tovra.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Lancer le Tovra"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "French"

Section "Tovra" SecMain
  SetOutPath "$INSTDIR"
  ; A client that started this installer for an update closes about one second
  ; later: give it time to let go of tovra.exe before replacing it.
  StrCpy $0 0
  wait_for_client:
    ClearErrors
    FileOpen $1 "$INSTDIR\tovra.exe" a
    IfErrors 0 client_gone
    IfFileExists "$INSTDIR\tovra.exe" 0 client_gone
    IntOp $0 $0 + 1
    IntCmp $0 20 client_gone
    Sleep 500
    Goto wait_for_client
  client_gone:
    FileClose $1
  File "${STAGE}\tovra.exe"
  File /nonfatal "${STAGE}\guide-fr.txt"
  SetOutPath "$INSTDIR\sounds"
  File "${STAGE}\sounds\*.ogg"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "Software\KorvelanTovra" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Korvelan Tovra"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tovra.exe"
  CreateDirectory "$SMPROGRAMS\Korvelan Tovra"
  CreateShortCut "$SMPROGRAMS\Korvelan Tovra\Tovra.lnk" "$INSTDIR\tovra.exe"
  CreateShortCut "$SMPROGRAMS\Korvelan Tovra\Guide du joueur.lnk" "$INSTDIR\guide-fr.txt"
  CreateShortCut "$SMPROGRAMS\Korvelan Tovra\Désinstaller.lnk" "$INSTDIR\uninstall.exe"
  CreateShortCut "$DESKTOP\Tovra.lnk" "$INSTDIR\tovra.exe"
SectionEnd

Section "Uninstall"
  ; The settings and logs in %APPDATA%\KorvelanTovra belong to the player: kept.
  Delete "$INSTDIR\tovra.exe"
  Delete "$INSTDIR\guide-fr.txt"
  Delete "$INSTDIR\sounds\*.ogg"
  RMDir "$INSTDIR\sounds"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Korvelan Tovra\*.lnk"
  RMDir "$SMPROGRAMS\Korvelan Tovra"
  Delete "$DESKTOP\Tovra.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\KorvelanTovra"
SectionEnd
