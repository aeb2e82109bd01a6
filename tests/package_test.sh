#!/usr/bin/env bash
# Installs to a prefix and through the Debian packages into temporary roots,
# runs the installed tool and checks its manual, and builds outside C and
# C++ programs against the installed library (tests/consumer_test.sh).
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

check_root() {  # root prefix
    local bin="$1$2/bin/kavro" man="$1$2/share/man/man1/kavro.1" man3="$1$2/share/man/man3/kavro.3"
    [ -x "$bin" ] || { echo "no $bin" >&2; exit 1; }
    [ -f "$man" ] || { echo "no $man" >&2; exit 1; }
    [ -f "$man3" ] || { echo "no $man3" >&2; exit 1; }
    [ "$(printf Hello | "$bin" e - - 2>/dev/null)" = "SGVsbG8=" ]
    groff -ww -z -man "$man"
    groff -ww -z -man "$man3"
    "$here/consumer_test.sh" "$1$2"
}

cmake --install "$build" --prefix "$dir/prefix" > /dev/null
check_root "$dir/prefix" ""
DESTDIR="$dir/dest" cmake --install "$build" --prefix /opt/kavro > /dev/null
check_root "$dir/dest" /opt/kavro

(cd "$dir" && cpack --config "$build/CPackConfig.cmake" -B "$dir/pkg" > "$dir/log" 2>&1) || { cat "$dir/log"; exit 1; }
mkdir -p "$dir/root/var/lib/dpkg/updates" "$dir/root/var/lib/dpkg/info"
touch "$dir/root/var/lib/dpkg/status"
# What each package holds: the tool alone, the shared library alone, and
# the rest of the library.
for name in kavro libkavro0 libkavro-dev; do
    dpkg-deb -c "$dir"/pkg/"${name}"_*.deb > "$dir/$name.files"
    dpkg-deb --info "$dir"/pkg/"${name}"_*.deb > "$dir/$name.info"
    grep -q "Package: $name" "$dir/$name.info"
done
grep -q './usr/bin/kavro$' "$dir/kavro.files"
! grep -q 'libkavro' "$dir/kavro.files"
grep -q 'libkavro.so.0.' "$dir/libkavro0.files"
! grep -q 'include\|\.a$\|bin/' "$dir/libkavro0.files"
grep -q 'include/kavro/kavro.h' "$dir/libkavro-dev.files"
grep -q 'Depends: libkavro0 (= ' "$dir/libkavro-dev.info"
dpkg --root="$dir/root" --force-not-root --force-script-chrootless --force-depends --log=/dev/null --no-triggers \
    -i "$dir"/pkg/*.deb > "$dir/log" 2>&1 || { cat "$dir/log"; exit 1; }
check_root "$dir/root" /usr
echo "installed and ran from a prefix, DESTDIR and $(cd "$dir/pkg" && echo *.deb)"
