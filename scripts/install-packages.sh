#!/usr/bin/env bash
# Installs the Debian packages named as arguments that are not installed yet, through sudo
# when not run as root. Used by the project's scripts; safe to run again.
# Another package manager may hold apt's locks (on a fresh desktop the automatic updates run
# at boot): the install waits for it, up to TARVO_APT_LOCK_WAIT seconds (default 1200).
set -euo pipefail
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  wait_s=${TARVO_APT_LOCK_WAIT:-1200}
  # apt-get install waits for dpkg's lock by itself with this option; apt-get update (apt 2.6)
  # does not wait for the package lists' lock, so that one is waited for here first.
  apt_get=("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get
    -o "DPkg::Lock::Timeout=$wait_s")
  eval "$(apt-config shell lists Dir::State::Lists/d archives Dir::Cache::Archives/d \
    status Dir::State::status/f)"
  admin=$(dirname "$status")
  locks=("${lists}lock" "${archives}lock" "$admin/lock-frontend" "$admin/lock")
  locks_held() {
    local held lock
    # The locks are fcntl locks: lslocks (util-linux, on every Debian) sees them.
    held=$("${sudo_cmd[@]}" lslocks --noheadings --raw --output PATH 2>/dev/null) || return 1
    for lock in "${locks[@]}"; do
      grep -qxF -- "$lock" <<<"$held" && return 0
    done
    return 1
  }
  if locks_held; then
    echo "Waiting for another package manager to finish (up to $wait_s s)..."
    for ((s = 0; s < wait_s; s++)); do
      locks_held || break
      sleep 1
    done
  fi
  echo "Installing: ${missing[*]}"
  "${apt_get[@]}" update -qq
  "${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
