#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build to a prefix and to a DESTDIR, installs a build of the
# tool preset, makes the Debian packages with the package preset twice,
# from two folders, checks that both give the same bytes, checks the symbols
# file and (with lintian) the packages, and installs them into a temporary
# root; each time runs
# the installed tool, checks the manuals and builds outside C and C++
# programs against the installed library (tests/consumer_test.sh).
#   package_test.sh BUILD_DIR [LINTIAN]   (no LINTIAN: that check is skipped, and says so)
set -euo pipefail
# Under pipefail a reader that stops at its first match (grep -q, head)
# makes the writer before it fail by SIGPIPE, now and then: the checks
# below read their input to its end (grep > /dev/null, sed -n 1p).
build=$(realpath "$1")
lintian=${2:-}
here=$(dirname "$(realpath "$0")")
source=$(realpath "$here/..")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { printf '%s\n' "$@" >&2; exit 1; }
quiet() { "$@" > "$dir/log" 2>&1 || fail "failed: $*" "$(tail -n 30 "$dir/log")"; }
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8  # a shared machine
version=$(sed -n 's/^#define KAVRO_VERSION_STRING "\(.*\)"$/\1/p' "$source/include/kavro/kavro.h")

check_tool() {  # root prefix
    local bin="$1$2/bin/kavro"
    [ -x "$bin" ] || fail "no $bin"
    [ "$(printf Hello | "$bin" e - - 2>/dev/null)" = "SGVsbG8=" ] || fail "$bin does not encode"
    check_page "$1$2/share/man/man1/kavro.1.gz"
    check_docs "$1$2" kavro
}
check_page() {  # compressed manual page
    [ -f "$1" ] || fail "no $1"
    gzip -dc "$1" | groff -ww -z -man
}
check_docs() {  # prefix package
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$1/share/doc/$2/copyright" ||
        fail "$1/share/doc/$2/copyright is not machine-readable"
    gzip -dc "$1/share/doc/$2/changelog.gz" | sed -n 1p | grep "^kavro ($version) " > /dev/null ||
        fail "no changelog for $version in $1/share/doc/$2"
}
check_root() {  # root prefix
    check_tool "$1" "$2"
    check_page "$1$2/share/man/man3/kavro.3.gz"
    check_docs "$1$2" libkavro-dev
    check_docs "$1$2" libkavro1
    "$here/consumer_test.sh" "$1$2"
}

quiet cmake --install "$build" --prefix "$dir/home/kavro"
check_root "$dir/home/kavro" ""
# The README's commands for a prefix of one's own, run as they stand there
# with a home folder here and the outside C program as prog.c.
awk '/^Installed to a prefix that the dynamic linker does not search/ { found = 1 }
     found && /^```sh$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside' "$source/README.md" > "$dir/readme.sh"
grep -q 'rpath' "$dir/readme.sh" || fail "the README shows no way to run against a prefix of one's own"
mkdir "$dir/readme"
cp "$here/consumer/consumer.c" "$dir/readme/prog.c"
(cd "$dir/readme" && env -u LD_LIBRARY_PATH HOME="$dir/home" bash -euo pipefail "$dir/readme.sh" > "$dir/log" 2>&1) ||
    fail "the README's commands for a prefix of one's own fail:" "$(cat "$dir/readme.sh" "$dir/log")"
(cd "$dir/readme" && env -u LD_LIBRARY_PATH ./prog > /dev/null) || fail "the README's program does not run by its run path"
DESTDIR="$dir/dest" quiet cmake --install "$build" --prefix /opt/kavro
check_root "$dir/dest" /opt/kavro

# The tool preset builds kavro alone and installs it alone.
quiet cmake -S "$source" -B "$dir/tool" --preset tool
quiet cmake --build "$dir/tool" --target kavro -j "$jobs"
quiet cmake --install "$dir/tool" --prefix "$dir/tool-prefix"
check_tool "$dir/tool-prefix" ""
[ -z "$(find "$dir/tool-prefix" -name 'libkavro*' -o -name include)" ] || fail "the tool preset installs the library"
# The README's way to read the manual of a build.
if command -v man > /dev/null; then
    MANPAGER=cat MANWIDTH=80 man -l "$dir/tool/kavro.1" 2> /dev/null | grep "^NAME" > /dev/null || fail "man -l kavro.1 of the tool build"
fi

# Packages come from a build for the /usr prefix, not from this one.
(cd "$dir" && cpack --config "$build/CPackConfig.cmake" -B "$dir/refused" > "$dir/log" 2>&1) &&
    fail "cpack made packages from a build for $(grep '^CMAKE_INSTALL_PREFIX' "$build/CMakeCache.txt")"
grep -q 'CMAKE_INSTALL_PREFIX=/usr' "$dir/log" || fail "cpack refused without saying why:" "$(cat "$dir/log")"

quiet cmake -S "$source" -B "$dir/package" --preset package
quiet cmake --build "$dir/package" -j "$jobs"
(cd "$dir" && quiet cpack --config "$dir/package/CPackConfig.cmake" -B "$dir/pkg")
multiarch=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$dir/package/CMakeCache.txt")
[[ "$multiarch" == lib/*-* ]] || fail "the package build's library folder is $multiarch, not a multiarch one"
# What each package holds: the tool alone, the shared library alone, and
# the rest of the library, the libraries in the multiarch folder.
for name in kavro libkavro1 libkavro-dev; do
    deb=$(echo "$dir"/pkg/"${name}"_"$version"_*.deb)
    [ -f "$deb" ] || fail "no package $name $version:" "$(ls "$dir/pkg")"
    dpkg-deb -c "$deb" | awk '{ print $6 }' > "$dir/$name.files"
    dpkg-deb --info "$deb" > "$dir/$name.info"
    grep -q "Package: $name" "$dir/$name.info" || fail "$deb is not $name"
    grep -q "^\./usr/share/doc/$name/copyright\$" "$dir/$name.files" || fail "$name has no copyright file"
    grep -q "^\./usr/share/doc/$name/changelog\.gz\$" "$dir/$name.files" || fail "$name has no changelog"
done
has() { grep -q "$2" "$dir/$1.files" || fail "$1 lacks $2:" "$(cat "$dir/$1.files")"; }
lacks() { ! grep -q "$2" "$dir/$1.files" || fail "$1 has $2:" "$(cat "$dir/$1.files")"; }
has kavro '^\./usr/bin/kavro$'
has kavro '^\./usr/share/man/man1/kavro\.1\.gz$'
lacks kavro 'libkavro\|include'
has libkavro1 "^\./usr/$multiarch/libkavro\.so\.1\.$version\$"
lacks libkavro1 'include\|\.a$\|bin/\|\.so$\|man'
has libkavro-dev '^\./usr/include/kavro/kavro\.h$'
has libkavro-dev "^\./usr/$multiarch/libkavro\.a\$"
has libkavro-dev "^\./usr/$multiarch/pkgconfig/kavro-static\.pc\$"
has libkavro-dev '^\./usr/share/man/man3/kavro\.3\.gz$'
# `man kavro_decode_chunk` and the like open kavro.3 through a link page.
for name in kavro_decode_chunk kavro_encode KAVRO_DECODE_ROOM kavro_decoder; do
    has libkavro-dev "^\./usr/share/man/man3/$name\.3\.gz\$"
done
dpkg-deb --fsys-tarfile "$dir"/pkg/libkavro-dev_*.deb | tar -xO ./usr/share/man/man3/kavro_decode_chunk.3.gz | gzip -dc |
    grep -x '\.so man3/kavro\.3' > /dev/null || fail "kavro_decode_chunk.3 is no link to kavro.3"
lacks libkavro-dev 'libkavro\.so\.1'
grep -q "Depends: libkavro1 (= $version)" "$dir/libkavro-dev.info" || fail "libkavro-dev does not depend on libkavro1 $version"
# The Python module, where the package build found Python's headers.
python_deb=$(echo "$dir"/pkg/python3-kavro_"$version"_*.deb)
if [ -f "$python_deb" ]; then
    dpkg-deb -c "$python_deb" | awk '{ print $6 }' > "$dir/python3-kavro.files"
    grep -q '^\./usr/share/doc/python3-kavro/copyright$' "$dir/python3-kavro.files" || fail "python3-kavro has no copyright file"
    has python3-kavro '^\./usr/lib/python3/dist-packages/kavro/_kavro\.cpython-[^/]*\.so$'
    has python3-kavro '^\./usr/lib/python3/dist-packages/kavro/__init__\.pyi$'
    lacks python3-kavro 'libkavro\|include\|bin/'
    dpkg-deb --info "$python_deb" | grep 'Depends: python3 (>= ' > /dev/null || fail "python3-kavro does not depend on python3"
else
    echo "SKIPPED: no python3-kavro package (the package build found no Python headers: apt-get install python3-dev)"
fi
grep -q ' shlibs *$' "$dir/libkavro1.info" || fail "libkavro1 has no shlibs file"
grep -q ' triggers *$' "$dir/libkavro1.info" || fail "libkavro1 has no triggers file"

# The symbols file names every symbol of the library, and no other.
if command -v dpkg-gensymbols > /dev/null; then
    dpkg-deb -e "$dir"/pkg/libkavro1_"$version"_*.deb "$dir/control"
    dpkg-deb -x "$dir"/pkg/libkavro1_"$version"_*.deb "$dir/libkavro1"
    (cd "$dir" && quiet dpkg-gensymbols -plibkavro1 -v"$version" -P"$dir/libkavro1" -I"$dir/control/symbols" \
        -e"$dir/libkavro1/usr/$multiarch/libkavro.so.1.$version" -O/dev/null -c4)
else
    echo "SKIPPED: dpkg-gensymbols is not installed (dpkg-dev), so the symbols file was not checked"
fi

# The same commit built from another folder, into another, later, gives
# the same packages byte for byte. The copy has no git history, so it is
# given the date that the first build took from the last commit.
mkdir -p "$dir/again/source"
if git -C "$source" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    (cd "$source" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) |
        tar -xf - -C "$dir/again/source"
    epoch=$(git -C "$source" log -1 --format=%ct)
else
    (cd "$source" && tar --exclude='./build*' -cf - .) | tar -xf - -C "$dir/again/source"
    epoch=$(stat -c %Y "$source/CMakeLists.txt")
fi
export SOURCE_DATE_EPOCH=$epoch
quiet cmake -S "$dir/again/source" -B "$dir/again/build/deeper" --preset package
quiet cmake --build "$dir/again/build/deeper" -j "$jobs"
(cd "$dir/again" && quiet cpack --config "$dir/again/build/deeper/CPackConfig.cmake" -B "$dir/again/pkg")
unset SOURCE_DATE_EPOCH
for deb in "$dir"/pkg/*.deb; do
    cmp "$deb" "$dir/again/pkg/$(basename "$deb")" || fail "two builds of one commit give two $(basename "$deb")"
done
echo "two builds from two folders give the same packages: $(cd "$dir/pkg" && echo *.deb)"

if [ -n "$lintian" ]; then
    # Every tag fails, the pedantic and informational ones too, but those
    # overridden in the packages, each with its reason. Run as root (CI),
    # lintian notes that it need not be.
    "$lintian" --pedantic --display-info --fail-on error,warning,info,pedantic "$dir"/pkg/*.deb > "$dir/lintian" 2>&1 ||
        fail "lintian:" "$(cat "$dir/lintian")"
    ! grep -v 'running with root privileges' "$dir/lintian" || fail "lintian reports the lines above"
    echo "lintian --pedantic -I: nothing to report"
else
    echo "SKIPPED: lintian is not installed, so the packages were not checked with it"
fi

mkdir -p "$dir/root/var/lib/dpkg/updates" "$dir/root/var/lib/dpkg/info"
touch "$dir/root/var/lib/dpkg/status"
quiet dpkg --root="$dir/root" --force-not-root --force-script-chrootless --force-depends --log=/dev/null --no-triggers \
    -i "$dir"/pkg/*.deb
check_root "$dir/root" /usr
if [ -f "$python_deb" ]; then
    # The interpreter the package is for, isolated from the environment.
    /usr/bin/python3 -I -c 'import sys; sys.path.insert(0, sys.argv[1])
import kavro
assert kavro.__file__.startswith(sys.argv[1]), kavro.__file__
assert kavro.decode("SGVsbG8s IHdv\ncmxkIQo=") == b"Hello, world!\n" and kavro.__version__ == sys.argv[2]' \
        "$dir/root/usr/lib/python3/dist-packages" "$version" || fail "the installed python3-kavro does not decode"
fi
# The installed manuals open by name, the library's through its link pages.
if command -v man > /dev/null; then
    for page in "1 kavro" "3 kavro_encode" "3 kavro_decode_chunk" "3 KAVRO_DECODE_ROOM"; do
        # shellcheck disable=SC2086 # the section and the name
        MANPAGER=cat MANWIDTH=80 man -M "$dir/root/usr/share/man" $page 2> /dev/null | grep "^NAME" > /dev/null ||
            fail "man $page does not open in the installed packages"
    done
else
    echo "SKIPPED: man is not installed, so the installed manuals were not opened by name"
fi
echo "installed and ran from a prefix (with the README's commands), DESTDIR, the tool preset and $(cd "$dir/pkg" && echo *.deb)"
