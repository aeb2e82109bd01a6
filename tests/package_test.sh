#!/usr/bin/env bash
# Installs to a prefix and through the Debian package into temporary roots,
# and runs the installed binary and man page from each.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

check_root() {  # root prefix
    local bin="$1$2/bin/kavro" man="$1$2/share/man/man1/kavro.1"
    [ -x "$bin" ] || { echo "no $bin" >&2; exit 1; }
    [ -f "$man" ] || { echo "no $man" >&2; exit 1; }
    [ "$(printf Hello | "$bin" e - - 2>/dev/null)" = "SGVsbG8=" ]
    groff -ww -z -man "$man"
}

cmake --install "$build" --prefix "$dir/prefix" > /dev/null
check_root "$dir/prefix" ""
DESTDIR="$dir/dest" cmake --install "$build" --prefix /opt/kavro > /dev/null
check_root "$dir/dest" /opt/kavro

(cd "$dir" && cpack --config "$build/CPackConfig.cmake" -B "$dir/pkg" > "$dir/log" 2>&1) || { cat "$dir/log"; exit 1; }
deb=$(ls "$dir"/pkg/*.deb)
dpkg-deb --info "$deb" | grep -q "Package: kavro"
mkdir -p "$dir/root/var/lib/dpkg/updates" "$dir/root/var/lib/dpkg/info"
touch "$dir/root/var/lib/dpkg/status"
dpkg --root="$dir/root" --force-not-root --force-script-chrootless --force-depends --log=/dev/null --no-triggers -i "$deb" > "$dir/log" 2>&1 || { cat "$dir/log"; exit 1; }
check_root "$dir/root" /usr
echo "installed and ran from a prefix, DESTDIR and $(basename "$deb")"
