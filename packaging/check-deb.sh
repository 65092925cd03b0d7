#!/usr/bin/env bash
# Builds the Debian package from a built tree and installs it with dpkg into an empty root
# (unpacked only: that root has no shell to run maintainer scripts, and the host's libraries
# stand in for its dependencies). Checks the layout, that no build path is kept, then starts the
# installed program: as a server that answers the alive probe and serves the index page, and, on
# a display of its own (Xvfb), as the launcher window.
# Usage: packaging/check-deb.sh [build-dir]     exit 77: dpkg or cpack missing (skipped)
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$source_dir/build}" && pwd)"
for tool in cpack dpkg dpkg-deb readelf curl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
work="$(mktemp -d /tmp/qv-deb.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb="$(ls "$work"/package/*.deb)"
echo "package: $(basename "$deb")"
dpkg-deb -f "$deb" Depends Recommends

root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
force=(--force-depends)
[ "$(id -u)" -ne 0 ] && force+=(--force-not-root)
dpkg --root="$root" "${force[@]}" --unpack "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --unpack"; }
dpkg --root="$root" -L quolvar-webapp >/dev/null || fail "dpkg does not list the package"

lib="$root/usr/lib/quolvar"
[ "$(readlink "$root/usr/bin/QuolvarApp")" = "../lib/quolvar/QuolvarApp" ] || fail "bin/QuolvarApp is not the relative link"
for f in "$lib/QuolvarApp" "$lib/lib/libquolvar.so" "$lib/lib/libquolvar_launcher.so" "$lib/www/index.html" \
  "$lib/www/icons/iconQV.ico" "$root/usr/share/applications/quolvar-webapp.desktop" \
  "$root/usr/share/icons/hicolor/scalable/apps/quolvar-webapp.svg" "$root/usr/share/doc/quolvar-webapp/copyright" \
  "$lib/samples/antibunching.h5" "$lib/samples/fluorescence-decay.h5"; do
  [ -f "$f" ] || fail "missing ${f#"$root"}"
done
readelf -d "$lib/QuolvarApp" | grep -q 'RUNPATH.*\[\$ORIGIN/lib\]' || fail "QuolvarApp's RUNPATH is not \$ORIGIN/lib"
# The libraries are the program's own: nothing for ldconfig, so no maintainer scripts at all.
dpkg-deb -e "$deb" "$work/control"
for script in preinst postinst prerm postrm triggers; do
  [ ! -e "$work/control/$script" ] || fail "the package has a $script: $(cat "$work/control/$script")"
done
if grep -rlF -e "$build" -e "$source_dir" "$root/usr"; then fail "build paths kept in the files above"; fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/quolvar-webapp.desktop" || fail "desktop entry"
fi
echo "layout: ok"

# Below the kernel's range of outgoing ports (32768 on), where a port that nobody listens on may
# still be bound by a client connection.
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 12000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}
# Polls the alive probe until it answers (10 s at most).
# With a third argument, gives up as soon as that output file says the port was taken.
wait_alive() {
  for _ in $(seq 1 1000); do
    [ "$(curl -s -m 1 -X PUT "http://127.0.0.1:$1/" 2>/dev/null)" = "I am alive" ] && return 0
    kill -0 "$2" 2>/dev/null || return 1
    [ -n "${3:-}" ] && grep -q "Address already in use" "$3" 2>/dev/null && return 1
    sleep 0.01
  done
  return 1
}
mkdir -p "$work/home"

# Starts `env... QuolvarApp -p PORT args...` on a free port until it answers, its output in OUT
# (sets port and started); a port taken between the check and the start means another try.
start_answering() {
  local out="$1" what="$2" attempt
  shift 2
  for attempt in 1 2 3 4 5; do
    port="$(free_port)"
    env "$@" -p "$port" --mock "${args[@]}" >"$out" 2>&1 &
    started=$!
    pids+=("$started")
    wait_alive "$port" "$started" "$out" && return 0
    grep -q "Address already in use" "$out" && [ "$attempt" -lt 5 ] && continue
    cat "$out"
    fail "$what did not answer the alive probe"
  done
}

args=(server)
start_answering "$work/server.out" "the installed server" HOME="$work/home" "$root/usr/bin/QuolvarApp"
server=$started
[ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/")" = 200 ] || fail "no index page"
HOME="$work/home" "$root/usr/bin/QuolvarApp" -p "$port" server -k
wait "$server" || fail "the installed server ended with $?"
echo "server: answered the alive probe on port $port, stopped"

if ! command -v Xvfb >/dev/null; then
  echo "launcher: not checked (Xvfb is not installed)"
  exit 0
fi
Xvfb -displayfd 5 -nolisten tcp 5>"$work/display" >/dev/null 2>&1 &
pids+=("$!")
for _ in $(seq 1 500); do [ -s "$work/display" ] && break; sleep 0.01; done
display=":$(head -n1 "$work/display")"
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "$1" >> %s/opened\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
args=()
start_answering "$work/launcher.out" "the installed launcher's server" DISPLAY="$display" PATH="$work/bin:$PATH" \
  HOME="$work/home" "$root/usr/bin/QuolvarApp"
launcher=$started
for _ in $(seq 1 500); do [ -s "$work/opened" ] && break; sleep 0.01; done
[ "$(cat "$work/opened" 2>/dev/null)" = "http://localhost:$port" ] || fail "the launcher did not open the browser"
kill -INT "$launcher"
wait "$launcher" || fail "the installed launcher ended with $?"
grep -q "KeyboardInterrupt (ID: 2)" "$work/launcher.out" || fail "no interrupt text"
echo "launcher: window module loaded, browser opened at http://localhost:$port, stopped by Ctrl-C"
