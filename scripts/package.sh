#!/usr/bin/env bash
# Builds the two Debian packages on Debian 12 and proves them on this machine:
#   - installs what the build and the checks need (safe to run again);
#   - builds the three programs as a Release build in build-package/ with Debian's hardening
#     flags (no tests, no benchmarks), then tarvo-cli_<version>_<arch>.deb and
#     tarvo_<version>_<arch>.deb with CPack;
#   - checks them: lintian (no errors), where every file lands, the menu entry
#     (desktop-file-validate), the metainfo (appstreamcli), what each package depends on;
#   - installs both with apt and runs the installed programs: tarvo-cli --version, its demo and
#     its manual pages (one per subcommand, each holding every option its --help lists); the
#     window on a virtual display.
# Warnings are errors where CI pins the toolchain (TARVO_WARNINGS_AS_ERRORS=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-package

packages=(
  build-essential cmake pkg-config qt6-base-dev libgl1-mesa-dev libcli11-dev  # the programs
  libudev-dev                  # the device manager's serial devices (Linux)
  nlohmann-json3-dev           # the JSON report of tarvo-cli flash
  help2man                     # the manual pages, from each program's --help
  librsvg2-bin                 # the menu's icons, rendered from resources/icons/tarvo.svg
  dpkg-dev file                # dpkg-shlibdeps finds each package's libraries
  lintian desktop-file-utils appstream man-db  # the checks
  xvfb xauth                   # a virtual display, on which the installed window opens
)
scripts/install-packages.sh "${packages[@]}"

# Debian's own flags for a package: all of its hardening, no build paths in the binaries. -g
# is left out, since the packages carry stripped programs.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
start=$SECONDS
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF -DTARVO_BUILD_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_COMPILE_WARNING_AS_ERROR="${TARVO_WARNINGS_AS_ERRORS:-OFF}" >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
echo "package.sh: built in $((SECONDS - start)) s"

cli_deb=$(ls "$build"/tarvo-cli_*.deb)
gui_deb=$(ls "$build"/tarvo_*.deb)
version=$(dpkg-deb -f "$cli_deb" Version)
failed=0
fail() {
  echo "package.sh: $*" >&2
  failed=1
}

# No error from lintian; its warnings and notes are shown.
lintian --fail-on error --display-info "$cli_deb" "$gui_deb" || fail "lintian reports errors"

# Every file where the desktop and the manual look for it.
for deb in "$cli_deb" "$gui_deb"; do
  echo "$(basename "$deb"):"
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print "  " substr($6, 2) }'
done
files_of() { dpkg-deb -c "$1" | awk '{ print substr($6, 2) }'; }
expect() {  # package file, path; grep reads the whole listing, so no writer meets a closed pipe
  files_of "$1" | grep -xF "$2" >/dev/null || fail "$(basename "$1") lacks $2"
}
for f in /usr/bin/tarvo-cli /usr/bin/tarvo-board /usr/share/man/man1/tarvo-cli.1.gz \
  /usr/share/man/man1/tarvo-board.1.gz /usr/share/doc/tarvo-cli/copyright \
  /usr/share/doc/tarvo-cli/changelog.Debian.gz; do
  expect "$cli_deb" "$f"
done
# A page for every subcommand that tarvo-cli lists, as git has them: tarvo-cli-flash(1), ...
subcommands=$("$build/tarvo-cli" --help | sed -n '/^Subcommands:/,/^$/s/^  \([^ ]*\) .*/\1/p')
[ -n "$subcommands" ] || fail "tarvo-cli --help lists no subcommands"
for sub in $subcommands; do
  expect "$cli_deb" "/usr/share/man/man1/tarvo-cli-$sub.1.gz"
done
for f in /usr/bin/tarvo /usr/share/man/man1/tarvo.1.gz /usr/share/doc/tarvo/copyright \
  /usr/share/doc/tarvo/changelog.Debian.gz; do
  expect "$gui_deb" "$f"
done

# The menu entry, its icon in every size of the theme, and the metainfo that names it.
unpacked=$build/unpacked
rm -rf "$unpacked"
dpkg-deb -x "$gui_deb" "$unpacked"
desktop=$(files_of "$gui_deb" | grep '^/usr/share/applications/.*\.desktop$' || true)
if [ "$(echo "$desktop" | wc -w)" -ne 1 ]; then
  fail "tarvo should hold one desktop entry, not: ${desktop:-none}"
else
  id=$(basename "$desktop" .desktop)
  desktop-file-validate "$unpacked$desktop" || fail "desktop-file-validate rejects $desktop"
  grep -qx 'Exec=tarvo' "$unpacked$desktop" || fail "$desktop does not start tarvo"
  icon=$(sed -n 's/^Icon=//p' "$unpacked$desktop")
  for size in 16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256; do
    expect "$gui_deb" "/usr/share/icons/hicolor/$size/apps/$icon.png"
  done
  expect "$gui_deb" "/usr/share/icons/hicolor/scalable/apps/$icon.svg"
  metainfo=/usr/share/metainfo/$id.metainfo.xml
  expect "$gui_deb" "$metainfo"
  appstreamcli validate --no-net "$unpacked$metainfo" || fail "appstreamcli rejects $metainfo"
  grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$unpacked$metainfo" ||
    fail "$metainfo does not launch $id.desktop"
fi

# tarvo-cli needs nothing graphical; tarvo needs tarvo-cli of its own version.
cli_depends=$(dpkg-deb -f "$cli_deb" Depends)
gui_depends=$(dpkg-deb -f "$gui_deb" Depends)
echo "tarvo-cli depends on: $cli_depends"
echo "tarvo depends on: $gui_depends"
if echo "$cli_depends" | grep -qiE 'qt|libgl|libx|wayland|fontconfig'; then
  fail "tarvo-cli depends on something graphical"
fi
echo "$gui_depends" | grep -qF "tarvo-cli (= $version)" || fail "tarvo does not depend on tarvo-cli (= $version)"
echo "$gui_depends" | grep -q 'libqt6widgets6' || fail "tarvo's libraries were not found from its binary"
[ "$failed" -eq 0 ] || exit 1

# Installed like any other package, then run from /usr/bin.
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --reinstall \
  "$cli_deb" "$gui_deb"
cd /
printed=$(/usr/bin/tarvo-cli --version)
echo "$printed"
[ "$printed" = "tarvo-cli ${version%-*}" ] || fail "tarvo-cli --version: '$printed', not ${version%-*}"
# No display is needed to ask the window program for its version.
printed=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/tarvo --version)
[ "$printed" = "tarvo ${version%-*}" ] || fail "tarvo --version: '$printed', not ${version%-*}"
/usr/bin/tarvo-cli demo || fail "the installed tarvo-cli demo failed"
# The installed window opens on a (virtual) display and is still up when stopped: every
# library and Qt plugin it needs came with the packages' dependencies.
status=0
timeout 5 xvfb-run -a /usr/bin/tarvo >/dev/null 2>&1 || status=$?
[ "$status" -eq 124 ] || fail "the installed tarvo ended by itself, status $status"
page=$(man -w tarvo-cli) || fail "man finds no page for tarvo-cli"
echo "man -w tarvo-cli: $page"
[ "${page:-}" = /usr/share/man/man1/tarvo-cli.1.gz ] || fail "tarvo-cli's page is not the installed one"
# Each page as man shows it (wide, so that no name is broken): the program's holds the status
# table and names every subcommand's page; each subcommand's holds every option its --help
# lists, and points to the table rather than repeating it.
render() { LC_ALL=C MANWIDTH=250 man -l "$1"; }
text=$(render /usr/share/man/man1/tarvo-cli.1.gz)
for want in "EXIT STATUS" "143    stopped by SIGTERM"; do
  grep -qF -- "$want" <<<"$text" || fail "tarvo-cli(1) lacks \"$want\""
done
for sub in $subcommands; do
  grep -qF -- "tarvo-cli-$sub(1)" <<<"$text" || fail "tarvo-cli(1) does not name tarvo-cli-$sub(1)"
  [ "$(man -w "tarvo-cli-$sub")" = "/usr/share/man/man1/tarvo-cli-$sub.1.gz" ] ||
    fail "man finds no installed page for tarvo-cli-$sub"
  sub_text=$(render "/usr/share/man/man1/tarvo-cli-$sub.1.gz")
  options=$(/usr/bin/tarvo-cli "$sub" --help | grep -oE '^ +(-[a-zA-Z],)?--[a-z0-9-]+' || true)
  for option in $options "EXIT STATUSES" "See tarvo-cli --help or man tarvo-cli"; do
    grep -qF -- "$option" <<<"$sub_text" || fail "tarvo-cli-$sub(1) lacks \"$option\""
  done
  ! grep -qF "143    stopped by SIGTERM" <<<"$sub_text" || fail "tarvo-cli-$sub(1) repeats the status table"
done
# What engineers look for first, named so that a page that lost them cannot pass unseen.
for want in "flash -p,--port" "flash -b,--baud" "flash --pace" "flash --report" \
  "monitor --hex" "monitor --reconnect" "monitor KEYS AFTER CTRL+]" "monitor q      end the monitor"; do
  render "/usr/share/man/man1/tarvo-cli-${want%% *}.1.gz" | grep -F -- "${want#* }" >/dev/null ||
    fail "tarvo-cli-${want%% *}(1) lacks \"${want#* }\""
done
[ "$failed" -eq 0 ] || exit 1
echo "package.sh: $(basename "$cli_deb") and $(basename "$gui_deb") built, checked, installed"
