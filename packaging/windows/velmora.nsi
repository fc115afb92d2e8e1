; The Velmora installer for 64-bit Windows, made by scripts/windows.sh --package:
;   makensis -DVERSION=1.2.3.4 -DSTAGE=<files> -DPACKAGE=<lists> -DICON=<ico> -DOUTFILE=<exe> velmora.nsi
; STAGE holds the files to install; PACKAGE the File and Delete lists made from them.
Unicode true
Target amd64-unicode

!include "MUI2.nsh"

!define PRODUCT "Velmora"
!define PUBLISHER "Velmora Labs"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora"
!define PROGID "Velmora.Image"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "Software\${PRODUCT}" "InstallDir"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\velmora.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; "Open with > Velmora" for one extension; the extension's own settings stay.
!macro OpenWith EXT
  WriteRegStr HKLM "Software\Classes\${EXT}\OpenWithProgids" "${PROGID}" ""
  WriteRegStr HKLM "Software\Classes\Applications\velmora.exe\SupportedTypes" "${EXT}" ""
!macroend

; Removes this program's value and, when nothing else is left in them, the
; keys it may have created.
!macro RemoveOpenWith EXT
  DeleteRegValue HKLM "Software\Classes\${EXT}\OpenWithProgids" "${PROGID}"
  !insertmacro DeleteKeyIfEmpty "Software\Classes\${EXT}\OpenWithProgids"
  !insertmacro DeleteKeyIfEmpty "Software\Classes\${EXT}"
!macroend

!macro DeleteKeyIfEmpty KEY
  ClearErrors
  EnumRegKey $0 HKLM "${KEY}" 0
  EnumRegValue $1 HKLM "${KEY}" 0
  ReadRegStr $2 HKLM "${KEY}" ""
  StrCmp "$0$1$2" "" 0 +2
  DeleteRegKey HKLM "${KEY}"
!macroend

!macro Extensions DO
  !insertmacro ${DO} ".png"
  !insertmacro ${DO} ".bmp"
  !insertmacro ${DO} ".jpg"
  !insertmacro ${DO} ".jpeg"
  !insertmacro ${DO} ".gif"
  !insertmacro ${DO} ".ico"
  !insertmacro ${DO} ".cur"
  !insertmacro ${DO} ".webp"
!macroend

Section "Velmora"
  SetRegView 64
  SetShellVarContext all
  !include "${PACKAGE}\install-files.nsh"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\velmora.exe"

  WriteRegStr HKLM "Software\${PRODUCT}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velmora.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  WriteRegStr HKLM "Software\Classes\${PROGID}" "" "Image"
  WriteRegStr HKLM "Software\Classes\${PROGID}" "FriendlyTypeName" "Image"
  WriteRegStr HKLM "Software\Classes\${PROGID}\shell\open" "FriendlyAppName" "${PRODUCT}"
  WriteRegStr HKLM "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\velmora.exe" "%1"'
  WriteRegStr HKLM "Software\Classes\Applications\velmora.exe" "FriendlyAppName" "${PRODUCT}"
  WriteRegStr HKLM "Software\Classes\Applications\velmora.exe\shell\open\command" "" '"$INSTDIR\velmora.exe" "%1"'
  !insertmacro Extensions OpenWith
SectionEnd

Section "Uninstall"
  SetRegView 64
  SetShellVarContext all
  !include "${PACKAGE}\uninstall-files.nsh"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"

  !insertmacro Extensions RemoveOpenWith
  DeleteRegKey HKLM "Software\Classes\Applications\velmora.exe"
  DeleteRegKey HKLM "Software\Classes\${PROGID}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\${PRODUCT}"
SectionEnd
