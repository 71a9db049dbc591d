; The Windows installer, made by scripts/windows.sh (the publisher and the copyright are those
; of resources/tarvo.rc):
; makensis -DVERSION=0.1 -DPUBLISHER=... -DCOPYRIGHT=... -DICON=tarvo.ico -DSTAGE=folder \
;   -DOUTFILE=tarvo-0.1-setup.exe tarvo.nsi
; STAGE holds what is installed: tarvo.exe, tarvo-cli.exe, README-Windows.txt, LICENSE.
; For the current user by default, with no administrator rights; a user who has them may
; choose all users. The uninstaller removes all it added; the user's settings only when asked.
; The programs are x64, so the installer is too: it needs no 32-bit layer of the system's.
Target amd64-unicode
SetCompressor /SOLID lzma

!define APP "Tarvo"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
; Where the window keeps its settings for each user (the store it opens as "Tarvo").
!define SETTINGS_KEY "Software\Tarvo"
!define DEMO_ENTRY "Tarvo 虚拟开发板演示"

Name "${APP}"
OutFile "${OUTFILE}"
BrandingText "${APP} ${VERSION}"
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=0 "ProductName" "${APP}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${APP} ${VERSION} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${COPYRIGHT}"

; Started as the user is, with no elevation asked for: the install for the current user needs
; none. The choice of all users is offered where the installer already runs with an
; administrator's rights (started with "Run as administrator", or where there is no UAC): the
; stock mixed mode would ask every administrator for elevation at start, even for an install
; of their own.
!define MULTIUSER_EXECUTIONLEVEL Standard
!define MULTIUSER_EXECUTIONLEVEL_ALLUSERS
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_DEFAULT_CURRENTUSER
!define MULTIUSER_INSTALLMODE_INSTDIR "${APP}"
!define MULTIUSER_USE_PROGRAMFILES64
; The uninstaller finds the mode of the install by the key it left.
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!include MultiUser.nsh
!include MUI2.nsh
!include nsDialogs.nsh
!include LogicLib.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\tarvo.exe"
!define MUI_FINISHPAGE_RUN_PARAMETERS "--demo"
!define MUI_FINISHPAGE_RUN_TEXT "$(RunDemo)"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README-Windows.txt"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE"
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.SettingsPage un.SettingsPageLeave
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

LangString RunDemo ${LANG_SIMPCHINESE} "在虚拟开发板上试用 Tarvo"
LangString RunDemo ${LANG_ENGLISH} "Try Tarvo on the virtual board"
LangString RemoveSettings ${LANG_SIMPCHINESE} "同时删除我的设置 (also remove my settings)"
LangString RemoveSettings ${LANG_ENGLISH} "同时删除我的设置 (also remove my settings)"
LangString SettingsTitle ${LANG_SIMPCHINESE} "您的设置"
LangString SettingsTitle ${LANG_ENGLISH} "Your settings"
LangString SettingsText ${LANG_SIMPCHINESE} "Tarvo 记住的设置默认保留,以便以后重新安装时继续使用。"
LangString SettingsText ${LANG_ENGLISH} "The settings Tarvo remembered are kept unless you tick the box, for a later install."

; Unticked unless the user ticks it: a silent uninstall shows no page and keeps them.
Var RemoveSettingsBox
Var RemoveSettings

Function .onInit
  !insertmacro MULTIUSER_INIT
FunctionEnd

Function un.onInit
  StrCpy $RemoveSettings 0
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section "Tarvo"
  SetOutPath "$INSTDIR"
  File "${STAGE}\tarvo.exe"
  File "${STAGE}\tarvo-cli.exe"
  File "${STAGE}\README-Windows.txt"
  File "${STAGE}\LICENSE"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${APP}"
  CreateShortcut "$SMPROGRAMS\${APP}\${APP}.lnk" "$INSTDIR\tarvo.exe"
  CreateShortcut "$SMPROGRAMS\${APP}\${DEMO_ENTRY}.lnk" "$INSTDIR\tarvo.exe" "--demo"

  ; SHCTX: HKCU for the current user, HKLM for all users, as MultiUser chose.
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tarvo.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.SettingsPage
  !insertmacro MUI_HEADER_TEXT "$(SettingsTitle)" ""
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 24u "$(SettingsText)"
  Pop $0
  ${NSD_CreateCheckbox} 0 30u 100% 12u "$(RemoveSettings)"
  Pop $RemoveSettingsBox
  nsDialogs::Show
FunctionEnd

Function un.SettingsPageLeave
  ${NSD_GetState} $RemoveSettingsBox $RemoveSettings
FunctionEnd

Section "Uninstall"
  Delete "$INSTDIR\tarvo.exe"
  Delete "$INSTDIR\tarvo-cli.exe"
  Delete "$INSTDIR\README-Windows.txt"
  Delete "$INSTDIR\LICENSE"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${APP}\${APP}.lnk"
  Delete "$SMPROGRAMS\${APP}\${DEMO_ENTRY}.lnk"
  RMDir "$SMPROGRAMS\${APP}"

  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  ${If} $RemoveSettings == ${BST_CHECKED}
    DeleteRegKey HKCU "${SETTINGS_KEY}"
  ${EndIf}
SectionEnd
