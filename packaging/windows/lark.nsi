; Lark's Windows installer: a per-user install (no elevation) into the
; user's programs folder, with the program, its own Node.js and the
; development host. scripts/package.sh --windows stages the files and runs
;   makensis -DVERSION=X.Y.Z -DSTAGE=<staged folder> -DOUTFILE=<setup.exe> lark.nsi
;
; Switches, besides NSIS's own /S (silent) and /D=<folder>:
;   /P       passive: progress only, no questions, closes when done
;   /UPDATE  the running Lark asked for this: wait until it has ended,
;            install over it (in the folder it runs from) and start it again
;
; The uninstaller removes what this installer put in place and nothing else:
; the person's data (the host's home under %APPDATA%\Lark, the web view's
; storage, the credentials) stays.

; A 64-bit installer: Lark runs on 64-bit Windows only, and its registry
; entries land in the 64-bit view with no redirection.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma
SetCompressorDictSize 32

!ifndef VERSION | STAGE | OUTFILE
  !error "VERSION, STAGE and OUTFILE must be defined (scripts/package.sh --windows does)"
!endif

!define PRODUCT "Lark"
!define IDENTIFIER "io.fernwick.windows"
!define PUBLISHER "Lark developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define SCHEME_KEY "Software\Classes\lark"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
; The mutex every running Lark holds (platform/windows/application_win32.cc).
!define INSTANCE_MUTEX "Local\${IDENTIFIER}.instance"
; How long /UPDATE waits for the running Lark to end, in quarter seconds.
!define END_WAIT_STEPS 240

!include "LogicLib.nsh"
!include "FileFunc.nsh"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
Icon "${STAGE}\lark.ico"
UninstallIcon "${STAGE}\lark.ico"
BrandingText "${PRODUCT} ${VERSION}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An earlier install's folder wins over the default, so an update lands where
; the running copy lives.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} for Windows installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

Var Passive
Var Update

Page directory SkipWhenUnattended
Page instfiles
UninstPage uninstConfirm un.SkipWhenSilent
UninstPage instfiles

Function .onInit
  SetShellVarContext current
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/P" $R1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/UPDATE" $R1
  ${IfNot} ${Errors}
    StrCpy $Update 1
    StrCpy $Passive 1
  ${EndIf}
  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

Function SkipWhenUnattended
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

; Waits until no Lark runs from this folder any more: its instance mutex is
; gone and its program file can be replaced. A Lark that asked for this
; update ends as soon as it has started the installer.
Function WaitForLarkToEnd
  StrCpy $R2 0
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p.R3'
    ${If} $R3 P<> 0
      System::Call 'kernel32::CloseHandle(p R3)'
    ${ElseIf} ${FileExists} "$INSTDIR\lark.exe"
      ClearErrors
      FileOpen $R4 "$INSTDIR\lark.exe" a
      ${IfNot} ${Errors}
        FileClose $R4
        ${Break}
      ${EndIf}
    ${Else}
      ${Break}
    ${EndIf}
    IntOp $R2 $R2 + 1
    ${If} $R2 >= ${END_WAIT_STEPS}
      ${Break}
    ${EndIf}
    Sleep 250
  ${Loop}
FunctionEnd

Section "Lark" SecMain
  SectionIn RO
  SetShellVarContext current
  ${If} $Update == 1
    DetailPrint "Waiting for ${PRODUCT} to close"
    Call WaitForLarkToEnd
  ${EndIf}

  SetOutPath "$INSTDIR"
  ; The previous version's host files go first: a file it had and this one
  ; has not must not stay behind to be loaded.
  RMDir /r "$INSTDIR\host"
  File "${STAGE}\lark.exe"
  File "${STAGE}\node.exe"
  File "${STAGE}\lark.ico"
  File /r "${STAGE}\host"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\lark.exe" "" "$INSTDIR\lark.ico" 0 \
    SW_SHOWNORMAL "" "${PRODUCT} for Windows"

  ; The lark: link scheme, for this user. Lark registers it again at every start.
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${PRODUCT}"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\lark.exe",0'
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\lark.exe" "%1"'

  ; Apps & features.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\lark.exe",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $R0 $R1 $R2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $R0

  ${If} $Update == 1
    ; The new version takes over from the one that asked for the update.
    Exec '"$INSTDIR\lark.exe"'
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Function un.SkipWhenSilent
  ${If} ${Silent}
    Abort
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\lark.exe"
  Delete "$INSTDIR\node.exe"
  Delete "$INSTDIR\lark.ico"
  RMDir /r "$INSTDIR\host"
  Delete "$INSTDIR\uninstall.exe"
  ; Only an empty folder goes: whatever else is in it is not ours to delete.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"

  ; The link scheme and start at sign-in only when they start this copy.
  ReadRegStr $R0 HKCU "${SCHEME_KEY}\shell\open\command" ""
  ${If} $R0 == '"$INSTDIR\lark.exe" "%1"'
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}
  ReadRegStr $R0 HKCU "${RUN_KEY}" "${PRODUCT}"
  ${If} $R0 == '"$INSTDIR\lark.exe" --minimized'
  ${OrIf} $R0 == '$INSTDIR\lark.exe --minimized'
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
    DeleteRegValue HKCU "${APPROVED_KEY}" "${PRODUCT}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
