#!/usr/bin/env bash
# The Windows installer under Wine, as a user runs it silently:
#   scripts/windows-installer-test.sh tarvo-<version>-setup.exe VERSION PUBLISHER
# In a prefix of its own (build-windows/wine-install) with Wine's menu builder turned off, so
# that no Start-menu entry reaches this machine's own menus: the installer installs for the
# current user (/S), and then for all users (/S /AllUsers); each time the Start-menu folder
# holds its two entries, the system's list of programs holds the uninstaller with the version
# and the publisher, the installed tarvo-cli.exe tells its version and runs the demo, and the
# silent uninstall leaves no program file, entry or key behind and keeps the user's settings.
# Ends with 1 when any check failed.
set -euo pipefail
cd "$(dirname "$0")/.."
setup=$1 version=$2 publisher=$3

export WINEPREFIX=$PWD/build-windows/wine-install WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
source scripts/wine-prefix.sh
# A new prefix each time: what an earlier run installed, or left behind, counts for nothing.
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# Before the prefix is made, as scripts/windows.sh starts its own; its output beside it.
wine_server_start "$PWD/build-windows/wineserver-install.txt"
trap 'wineserver -k 2>/dev/null || true' EXIT
wineboot --init

uninstall_key=  # set for each mode below
# Where the window keeps the user's settings, as the uninstaller knows it.
settings_key="HKCU\\$(sed -n 's/^!define SETTINGS_KEY "\(.*\)"$/\1/p' resources/windows/tarvo.nsi)"
[ "$settings_key" != 'HKCU\' ] || { echo "no SETTINGS_KEY in resources/windows/tarvo.nsi" >&2; exit 1; }
# A value of the uninstall key ("" when there is none).
reg_value() {
  { wine reg query "$uninstall_key" /v "$1" 2>/dev/null || true; } | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
# Waits up to 30 s for the command to succeed.
wait_for() {
  local end=$((SECONDS + 30))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.05
  done
}

failed=0
result() {  # name, then why it failed (nothing when it passed)
  if [ -z "$2" ]; then
    echo "[  PASSED  ] $1"
  else
    echo "[  FAILED  ] $1: $2"
    failed=$((failed + 1))
  fi
}

# The user's settings, as the window would have left them.
wine reg add "$settings_key" /v Kept /t REG_SZ /d yes /f >/dev/null

# One install and uninstall in a mode: CurrentUser, the default with no option, or AllUsers
# (/AllUsers, which an administrator may choose; Wine's user is one).
try_mode() {
  local mode=$1 option=() root=HKCU folder='\AppData\Local\Programs\Tarvo' menu_base=APPDATA
  if [ "$mode" = AllUsers ]; then
    option=(/AllUsers) root=HKLM folder='\Program Files\Tarvo' menu_base=ProgramData
  fi
  uninstall_key="$root\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvo"
  local menu
  menu="$(winepath -u "$(wine cmd /c echo "%$menu_base%" | tr -d '\r')")/Microsoft/Windows/Start Menu/Programs/Tarvo"

  local status=0 why= location installed=
  wine "$setup" /S "${option[@]}" || status=$?
  [ "$status" -eq 0 ] || why="the installer ended with $status"
  location=$(reg_value InstallLocation)
  [ -z "$why" ] && [ -z "$location" ] && why="no uninstall entry in $root"
  [ -n "$location" ] && installed=$(winepath -u "$location")
  [ -z "$why" ] && case "$location" in *"$folder") ;; *) why="installed in $location" ;; esac
  for f in tarvo.exe tarvo-cli.exe README-Windows.txt LICENSE uninstall.exe; do
    [ -z "$why" ] && [ ! -f "$installed/$f" ] && why="no $f in $location"
  done
  result "WindowsInstaller.InstallsSilently/$mode" "$why"

  why=
  for entry in "Tarvo" "Tarvo 虚拟开发板演示"; do
    [ -z "$why" ] && [ ! -f "$menu/$entry.lnk" ] && why="no Start-menu entry \"$entry\""
  done
  # The demo's entry starts the window with --demo (a shortcut keeps its arguments in UTF-16).
  [ -z "$why" ] && ! strings -el "$menu/Tarvo 虚拟开发板演示.lnk" | grep -qx -- "--demo" &&
    why="the demo's entry does not pass --demo"
  # With the menu builder off, nothing of it reached this machine's own menus.
  local own_menu=${XDG_DATA_HOME:-$HOME/.local/share}/applications/wine/Programs/Tarvo
  [ -z "$why" ] && [ -e "$own_menu" ] && why="entries were made in this machine's menus: $own_menu"
  result "WindowsInstaller.AddsTheStartMenuFolderWithItsTwoEntries/$mode" "$why"

  why=
  [ "$(reg_value DisplayName)" = Tarvo ] || why="DisplayName is '$(reg_value DisplayName)'"
  [ -z "$why" ] && [ "$(reg_value DisplayVersion)" != "$version" ] &&
    why="DisplayVersion is '$(reg_value DisplayVersion)', not $version"
  [ -z "$why" ] && [ "$(reg_value Publisher)" != "$publisher" ] &&
    why="Publisher is '$(reg_value Publisher)', not $publisher"
  [ -z "$why" ] && [ -z "$(reg_value UninstallString)" ] && why="no UninstallString"
  result "WindowsInstaller.RegistersItsUninstallerWithVersionAndPublisher/$mode" "$why"

  local out
  why=
  out=$(wine "$installed/tarvo-cli.exe" --version 2>&1 | tr -d '\r') || why="--version failed: $out"
  [ -z "$why" ] && [ "$out" != "tarvo-cli $version" ] && why="--version says '$out'"
  result "WindowsInstaller.TheInstalledCliTellsItsVersion/$mode" "$why"

  why=
  status=0
  out=$(wine "$installed/tarvo-cli.exe" demo 2>&1 | tr -d '\r') || status=$?
  [ "$status" -eq 0 ] || why="the demo ended with $status: $out"
  [ -z "$why" ] && ! grep -q "identical" <<<"$out" && why="the demo says: $out"
  result "WindowsInstaller.TheInstalledCliPassesItsDemo/$mode" "$why"

  why=
  wine "$installed/uninstall.exe" /S || why="the uninstaller ended with $?"
  # The uninstaller runs on from a copy of itself in the temporary folder, so that it can
  # remove its own file: what it added goes once that copy is done.
  all_gone() {
    [ ! -e "$installed" ] && [ ! -e "$menu" ] && [ -z "$(reg_value InstallLocation)" ]
  }
  if [ -z "$why" ] && ! wait_for all_gone; then
    why="left behind:"
    [ -e "$installed" ] && why="$why $(find "$installed" | tr '\n' ' ')"
    [ -e "$menu" ] && why="$why the Start-menu folder"
    [ -n "$(reg_value InstallLocation)" ] && why="$why the uninstall entry"
  fi
  [ -z "$why" ] && ! wine reg query "$settings_key" /v Kept >/dev/null 2>&1 &&
    why="the user's settings were removed"
  result "WindowsInstaller.TheSilentUninstallRemovesItAllButTheSettings/$mode" "$why"
}

try_mode CurrentUser
try_mode AllUsers

[ "$failed" -eq 0 ]
