# shellcheck shell=bash
# A Wine prefix's server and COM ports as this project's runs under Wine need them. Sourced
# by scripts/windows.sh, scripts/windows-installer-test.sh and bench/windows_window_start.sh,
# with WINEPREFIX (and WINEARCH, WINEDEBUG) exported.

# Starts the prefix's server, its output to the file $1, and waits until it takes programs;
# a server of the prefix still running from before is ended first. The server runs as a job
# of the calling script, in the script's session. Started by Wine itself, it would lead a
# session of its own, without a terminal: the first pseudo-terminal it opens (a board's, as
# a COM port) would become its controlling terminal, and the hang-up when that board goes
# away would have it write out every object it holds, some ten thousand lines each time.
wine_server_start() {
  local output=$1 _
  wineserver -k 2>/dev/null || true
  wineserver -f -p </dev/null >"$output" 2>&1 &
  local server=$!
  # It takes programs once its socket is there, in the folder it works in.
  for _ in $(seq 400); do
    [ -S "/proc/$server/cwd/socket" ] && return 0
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
  done
  echo "the Wine server of $WINEPREFIX did not start: $(cat "$output")" >&2
  return 1
}

# Leaves the prefix with the COM ports numbered $@ and no other, each named in the system's
# list of serial ports, none linked to a device yet. At each start of the prefix's server,
# Wine's device manager links every serial device of this machine into dosdevices (COM1 is
# /dev/ttyS0) and names it in that list (SERIALCOMM, a key that lives as long as the
# server); an empty value under HKLM\Software\Wine\Ports only moves a device to the next free
# number. So this runs after the server and its services have started: the links are
# removed and the list is written anew.
wine_keep_only_com_ports() {
  local serialcomm='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' link n
  for link in "$WINEPREFIX"/dosdevices/com*; do
    if [ -L "$link" ]; then rm -f "$link"; fi
  done
  wine reg delete "$serialcomm" /va /f >/dev/null 2>&1 || true  # keeps the key's lifetime
  for n in "$@"; do
    wine reg add "$serialcomm" /v "\\Device\\Serial$((n - 1))" /t REG_SZ /d "COM$n" /f >/dev/null
  done
}
