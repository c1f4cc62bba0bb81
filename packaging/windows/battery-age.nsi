; Installer for the Windows programs, built by scripts/package with makensis:
;   makensis -DARCH=x64|x86 -DVERSION=1.0.0.0 -DSTAGE=<dir> -DOUTFILE=<setup.exe> [-DWITH_APP] battery-age.nsi
; STAGE holds battery-age-cli.exe, README.txt and (with WITH_APP) battery-age.exe.
; ICON, when defined, is the window's .ico, for the setup and the uninstaller too.
; Silent install: setup.exe /S; silent removal: uninstall.exe /S.
;
; A running window (class Tform1) holds its program file: setup and uninstaller
; ask to close it (OK sends it WM_CLOSE, as its close box does), and silently
; they stop with exit code 2 and one line on the console they were started
; from. The setup installs over an earlier installation: into its folder by
; default (InstallLocation of the uninstall key), and when another folder is
; chosen, the earlier one is uninstalled first (its uninstaller run with _?=,
; so the setup waits for it). The uninstaller removes the uninstall key only
; once the programs are gone, so a copy it could not remove stays listed.
; uninstall.exe hands over to a copy of itself and returns at once; run it as
; uninstall.exe /S _?=<its folder> to wait for the end (it then leaves itself
; and the folder, for the caller to delete).

!ifndef ARCH
  !error "define ARCH (see the top of this file)"
!endif
!ifndef VERSION
  !error "define VERSION (see the top of this file)"
!endif
!ifndef STAGE
  !error "define STAGE (see the top of this file)"
!endif
!ifndef OUTFILE
  !error "define OUTFILE (see the top of this file)"
!endif

!define NAME "battery-age"
!define PUBLISHER "battery-age developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${NAME}"
!define SHORTCUT "Reset battery lifetime.lnk"
; The window's class: what shows that battery-age.exe runs.
!define WINDOW_CLASS "Tform1"
!define WAIT_FOR_CLOSE_MS 15000

!if "${ARCH}" == "x64"
  ; The default stub is 32-bit: a 64-bit one runs where no 32-bit code does.
  Target amd64-unicode
  InstallDir "$PROGRAMFILES64\${NAME}"
!else if "${ARCH}" == "x86"
  Target x86-unicode
  InstallDir "$PROGRAMFILES\${NAME}"
!else
  !error "ARCH must be x64 or x86"
!endif
; An earlier installation's folder comes first (/D= still overrides it). A
; 64-bit setup reads the 64-bit view, the 32-bit one the 32-bit view: each
; where its own uninstaller wrote.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

!include FileFunc.nsh
!include LogicLib.nsh
!include WinMessages.nsh
!include x64.nsh

Name "${NAME} ${VERSION}"
OutFile "${OUTFILE}"
SetCompressor /SOLID lzma
; Program Files and HKLM need an administrator.
RequestExecutionLevel admin
ManifestDPIAware true
ShowInstDetails show
ShowUninstDetails show
!ifdef ICON
  Icon "${ICON}"
  UninstallIcon "${ICON}"
!endif

VIProductVersion ${VERSION}
VIFileVersion ${VERSION}
VIAddVersionKey /LANG=1033 ProductName "${NAME}"
VIAddVersionKey /LANG=1033 ProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 FileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 FileDescription "${NAME} ${VERSION} setup (${ARCH})"
VIAddVersionKey /LANG=1033 CompanyName "${PUBLISHER}"
VIAddVersionKey /LANG=1033 LegalCopyright "${PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

!macro SetViews
  ; Start menu and HKLM for every user, the uninstall key in the native view.
  SetShellVarContext all
  !if "${ARCH}" == "x64"
    SetRegView 64
  !endif
!macroend

; One line for whoever started a silent run: standard error when it came with
; one (redirected by a script), else the console of the parent, if any.
!macro TellStarter UN
  Function ${UN}TellStarter
    Exch $0
    Push $1
    System::Call 'kernel32::GetStdHandle(i -12) p .r1'
    ${If} $1 == 0
    ${OrIf} $1 == -1
      System::Call 'kernel32::AttachConsole(i -1) i .r1'
      ${If} $1 != 0
        FileOpen $1 "CONOUT$$" a
      ${Else}
        StrCpy $1 ""
      ${EndIf}
    ${EndIf}
    ${If} $1 != ""
      FileWrite $1 "$0$\r$\n"
    ${EndIf}
    Pop $1
    Pop $0
  FunctionEnd
!macroend
!insertmacro TellStarter ""
!insertmacro TellStarter "un."

; Until no window of the program is left: asks to close it (OK closes it), or
; stops the run (Cancel; silently at once, exit code 2).
!macro CloseRunningCopy UN
  Function ${UN}CloseRunningCopy
    Push $0
    Push $1
    ${Do}
      FindWindow $0 "${WINDOW_CLASS}"
      ${If} $0 == 0
        ${Break}
      ${EndIf}
      ${If} ${Silent}
        Push "${NAME}: battery-age.exe is running; close its window (Batterie) and run this again"
        Call ${UN}TellStarter
        SetErrorLevel 2
        Quit
      ${EndIf}
      MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION "battery-age is running (window $\"Batterie$\").$\r$\n$\r$\nOK closes it; Cancel stops here." IDOK close
      SetErrorLevel 2
      Quit
      close:
      ; As its close box does: the window closes its port and ends.
      SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=${WAIT_FOR_CLOSE_MS}
      StrCpy $1 0
      ${DoWhile} $1 < ${WAIT_FOR_CLOSE_MS}
        IsWindow $0 open
        ${Break}
        open:
        Sleep 200
        IntOp $1 $1 + 200
      ${Loop}
    ${Loop}
    Pop $1
    Pop $0
  FunctionEnd
!macroend
!insertmacro CloseRunningCopy ""
!insertmacro CloseRunningCopy "un."

Function .onInit
  !insertmacro SetViews
  !if "${ARCH}" == "x64"
    ; Refused clearly rather than failing to start.
    ${IfNot} ${RunningX64}
      MessageBox MB_ICONSTOP "This is the 64-bit ${NAME}: use the x86 setup on 32-bit Windows." /SD IDOK
      Abort
    ${EndIf}
  !endif
FunctionEnd

Function un.onInit
  !insertmacro SetViews
FunctionEnd

; An earlier installation in another folder than the one chosen is removed
; first, so no copy is left behind without its entry in Apps & Features.
Function RemoveEarlierElsewhere
  Push $0
  Push $1
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} $0 != $INSTDIR
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    DetailPrint "Removing the earlier installation in $0"
    ; _?= runs it in place, so this waits for its end.
    ExecWait '"$0\uninstall.exe" /S _?=$0' $1
    ${If} $1 != 0
      Push "${NAME}: the earlier installation in $0 could not be removed (exit code $1)"
      Call TellStarter
      MessageBox MB_ICONSTOP "The earlier installation in $0 could not be removed." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    Delete "$0\uninstall.exe"
    RMDir "$0"
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

Section "battery-age"
  ; Checked here, after the folder page: the window may have been started meanwhile.
  Call CloseRunningCopy
  Call RemoveEarlierElsewhere
  SetOutPath "$INSTDIR"
  File "${STAGE}\battery-age-cli.exe"
  File "${STAGE}\README.txt"
  !ifdef WITH_APP
    File "${STAGE}\battery-age.exe"
    CreateShortcut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\battery-age.exe" "" "$INSTDIR\battery-age.exe" 0
    !define DISPLAY_ICON "$INSTDIR\battery-age.exe,0"
  !else
    !define DISPLAY_ICON "$INSTDIR\battery-age-cli.exe,0"
  !endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Apps & Features
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "${DISPLAY_ICON}"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  Call un.CloseRunningCopy
  Delete "$INSTDIR\battery-age.exe"
  Delete "$INSTDIR\battery-age-cli.exe"
  ; A program still running (battery-age-cli in a console) cannot be deleted:
  ; then everything stays listed, to be removed once it has ended.
  ${If} ${FileExists} "$INSTDIR\battery-age.exe"
  ${OrIf} ${FileExists} "$INSTDIR\battery-age-cli.exe"
    Push "${NAME}: a program in $INSTDIR is still in use; nothing was removed from the list of programs"
    Call un.TellStarter
    MessageBox MB_ICONSTOP "A program in $INSTDIR is still in use. Close it and uninstall again." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  Delete "$SMPROGRAMS\${SHORTCUT}"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: files a user put there stay.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
