; Installer for the Windows programs, built by scripts/package with makensis:
;   makensis -DARCH=x64|x86 -DVERSION=1.0.0.0 -DSTAGE=<dir> -DOUTFILE=<setup.exe> [-DWITH_APP] battery-age.nsi
; STAGE holds battery-age-cli.exe, README.txt and (with WITH_APP) battery-age.exe.
; ICON, when defined, is the window's .ico, for the setup and the uninstaller too.
; Silent install: setup.exe /S; silent removal: uninstall.exe /S.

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

!include FileFunc.nsh
!include LogicLib.nsh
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

Section "battery-age"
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
  Delete "$SMPROGRAMS\${SHORTCUT}"
  Delete "$INSTDIR\battery-age.exe"
  Delete "$INSTDIR\battery-age-cli.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: files a user put there stay.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
