; The Velmora installer for 64-bit Windows, made by scripts/windows.sh --package:
;   makensis -DVERSION=1.2.3.4 -DSTAGE=<files> -DPACKAGE=<lists> -DICON=<ico> -DOUTFILE=<exe> [-DSVG=1] velmora.nsi
; STAGE holds the files to install; PACKAGE the File and Delete lists made from them.
; SVG: the program reads SVG drawings, so .svg is offered to it too.
Unicode true
Target amd64-unicode

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Velmora"
!define PUBLISHER "Velmora Labs"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora"
!define PROGID "Velmora.Image"
!define CONVERT_VERB "Velmora.Convert"

; The version in every title and on the welcome page.
Name "${PRODUCT} ${VERSION}"
BrandingText "${PRODUCT} ${VERSION}"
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

Var StartMenuFolder

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!ifdef SVG
  !define SOURCES "PNG, BMP, JPEG, GIF, ICO, CUR, WebP and SVG images"
!else
  !define SOURCES "PNG, BMP, JPEG, GIF, ICO, CUR and WebP images"
!endif
!define MUI_WELCOMEPAGE_TEXT "This will install ${PRODUCT} ${VERSION}, a small image converter: \
  ${SOURCES} to BMP, Windows icons and WebP, \
  in a window or with velmora-cli from the command line.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
; The program's terms, then the LGPL of the Qt libraries beside it: terms for
; sharing and changing, not for using, so nothing to agree to.
!define MUI_LICENSEPAGE_TEXT_BOTTOM "These terms apply when you pass Velmora on or change it. \
  Click Next to continue."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${PACKAGE}\license.txt"
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_STARTMENUPAGE_DEFAULTFOLDER "${PRODUCT}"
!define MUI_STARTMENUPAGE_REGISTRY_ROOT HKLM
!define MUI_STARTMENUPAGE_REGISTRY_KEY "Software\${PRODUCT}"
!define MUI_STARTMENUPAGE_REGISTRY_VALUENAME "StartMenuFolder"
!insertmacro MUI_PAGE_STARTMENU Application $StartMenuFolder
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\velmora.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Run ${PRODUCT}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; For every user: the keys are the 64-bit program's, and the Start menu page
; lists the common Start menu and reads an earlier choice there.
Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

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

; "Convert with Velmora" in the context menu of every file of the type, whatever
; program opens it. Explorer starts one velmora.exe for each selected file;
; they meet in one batch window.
!macro ConvertVerb EXT
  !define VERB_KEY "Software\Classes\SystemFileAssociations\${EXT}\shell\${CONVERT_VERB}"
  WriteRegStr HKLM "${VERB_KEY}" "MUIVerb" "Convert with ${PRODUCT}"
  WriteRegStr HKLM "${VERB_KEY}" "Icon" "$INSTDIR\velmora.exe,0"
  WriteRegStr HKLM "${VERB_KEY}" "MultiSelectModel" "Player"
  WriteRegStr HKLM "${VERB_KEY}\command" "" '"$INSTDIR\velmora.exe" --convert "%1"'
  !undef VERB_KEY
!macroend

!macro RemoveConvertVerb EXT
  DeleteRegKey HKLM "Software\Classes\SystemFileAssociations\${EXT}\shell\${CONVERT_VERB}"
  !insertmacro DeleteKeyIfEmpty "Software\Classes\SystemFileAssociations\${EXT}\shell"
  !insertmacro DeleteKeyIfEmpty "Software\Classes\SystemFileAssociations\${EXT}"
!macroend

!macro Integrate EXT
  !insertmacro OpenWith "${EXT}"
  !insertmacro ConvertVerb "${EXT}"
!macroend

!macro RemoveIntegration EXT
  !insertmacro RemoveOpenWith "${EXT}"
  !insertmacro RemoveConvertVerb "${EXT}"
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
  !ifdef SVG
    !insertmacro ${DO} ".svg"
  !endif
!macroend

Section "Velmora"
  !include "${PACKAGE}\install-files.nsh"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  !insertmacro MUI_STARTMENU_WRITE_BEGIN Application
    CreateDirectory "$SMPROGRAMS\$StartMenuFolder"
    CreateShortcut "$SMPROGRAMS\$StartMenuFolder\${PRODUCT}.lnk" "$INSTDIR\velmora.exe"
  !insertmacro MUI_STARTMENU_WRITE_END

  WriteRegStr HKLM "Software\${PRODUCT}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velmora.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; Apps & features shows the size, in KiB.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  WriteRegStr HKLM "Software\Classes\${PROGID}" "" "Velmora image"
  WriteRegStr HKLM "Software\Classes\${PROGID}" "FriendlyTypeName" "Velmora image"
  WriteRegStr HKLM "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\velmora.exe,0"
  WriteRegStr HKLM "Software\Classes\${PROGID}\shell\open" "FriendlyAppName" "${PRODUCT}"
  WriteRegStr HKLM "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\velmora.exe" "%1"'
  WriteRegStr HKLM "Software\Classes\Applications\velmora.exe" "FriendlyAppName" "${PRODUCT}"
  WriteRegStr HKLM "Software\Classes\Applications\velmora.exe\shell\open\command" "" '"$INSTDIR\velmora.exe" "%1"'
  !insertmacro Extensions Integrate
SectionEnd

Section "Uninstall"
  !include "${PACKAGE}\uninstall-files.nsh"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  !insertmacro MUI_STARTMENU_GETFOLDER Application $StartMenuFolder
  Delete "$SMPROGRAMS\$StartMenuFolder\${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\$StartMenuFolder"

  !insertmacro Extensions RemoveIntegration
  ; Windows has it anyway; a system without it (Wine) gets none back.
  !insertmacro DeleteKeyIfEmpty "Software\Classes\SystemFileAssociations"
  DeleteRegKey HKLM "Software\Classes\Applications\velmora.exe"
  DeleteRegKey HKLM "Software\Classes\${PROGID}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\${PRODUCT}"

  ; This runs as a copy in a folder of %TEMP%, which Windows is asked to delete
  ; at the next start, the folder before the copy: the folder, not yet empty
  ; then, would stay. Asked once more, after the copy, it goes too.
  StrCmp "$EXEDIR" "$INSTDIR" +2
  RMDir /REBOOTOK "$EXEDIR"
SectionEnd
