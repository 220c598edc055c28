#!/usr/bin/env bash
# Checks the udev rules, then builds the Debian package from a copy of the
# tracked files in a temporary folder (the tree and its parent get nothing)
# and checks it: lintian, the files in the .deb, the packaged udev rules and
# manual page, the GTKWave view against a trace the packaged binary writes,
# and the packaged binary's help. Needs dpkg-dev, debhelper, lintian,
# build-essential and the build's own libftdi1-dev and pkgconf: installed
# when this runs as root, otherwise the package part is skipped. Exits
# non-zero when a check fails.
#   bash tools/check_package.sh [FOLDER]   FOLDER: where to keep the checked .deb
set -euo pipefail
keep=${1:+$(realpath -m -- "$1")}
cd "$(dirname "$0")/.."
source tools/jobs.sh
jobs=$(job_count) || exit 2

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
ok() { echo "  ok: $*"; }

# The FTDI chips the ftdi backend accepts, vendor:product.
ftdi_ids="0403:6001 0403:6010 0403:6011 0403:6014 0403:6015"

# Every rule in the file opens one of those chips' USB device node to group
# plugdev and the user at the seat, and nothing else: no tty, no other device.
check_rules() {  # check_rules FILE
  local file=$1 line vid pid found=()
  local rule='^SUBSYSTEM=="usb", ENV\{DEVTYPE\}=="usb_device", ATTR\{idVendor\}=="([0-9a-f]{4})", ATTR\{idProduct\}=="([0-9a-f]{4})", GROUP="plugdev", MODE="0660", TAG\+="uaccess"$'
  while IFS= read -r line || [[ -n $line ]]; do
    [[ -z ${line//[[:space:]]/} || $line =~ ^[[:space:]]*# ]] && continue
    [[ $line =~ $rule ]] || fail "$file: a rule of another form: $line"
    vid=${BASH_REMATCH[1]} pid=${BASH_REMATCH[2]}
    found+=("$vid:$pid")
  done <"$file"
  local got want
  got=$(printf '%s\n' "${found[@]}" | sort | tr '\n' ' ')
  want=$(printf '%s\n' $ftdi_ids | sort | tr '\n' ' ')
  [[ $got == "$want" ]] || fail "$file: rules for [${got% }], expected exactly [${want% }]"
  ok "$file: one rule each for $want(plugdev, uaccess, USB device nodes only)"
}

echo "== udev rules"
check_rules contrib/60-fernwick.rules

echo "== README's package steps, manual page and changelog"
# Every build dependency of debian/control is in the README's apt-get line
# (debhelper-compat comes with debhelper), so the steps work on a fresh
# machine; and the README says once that sudo is left out as root.
build_deps=$(awk '/^Build-Depends:/ { f = 1; sub(/^Build-Depends:/, ""); print; next }
  f && /^[ \t]/ { print; next } { f = 0 }' debian/control |
  tr ',' '\n' | sed 's/(.*//; s/[[:space:]]//g; s/^debhelper-compat$/debhelper/' | grep -v '^$')
install_line=$(awk '/^### As a Debian package/ { f = 1 } f && /apt-get install/ { print; exit }' README.md)
[[ -n $install_line ]] || fail "README.md: no apt-get install line under \"As a Debian package\""
for dep in $build_deps build-essential; do
  [[ " $install_line " == *" $dep "* ]] ||
    fail "README.md's package steps do not install $dep: $install_line"
done
grep -q 'apt-get build-dep \./' README.md || fail "README.md does not name apt-get build-dep ./"
tr '\n' ' ' <README.md | grep -q 'as root[^.]*leave out `sudo`' ||
  fail "README.md does not say that sudo is left out as root"
ok "README's package steps install every build dependency: $(echo $build_deps)"
# The kernel the test command keeps between runs is named in the README,
# with how to remove it.
kernel_cache=$(sed -n 's/^ *local cache=\([^ ]*\).*/\1/p' tools/test.sh)
[[ -n $kernel_cache ]] || fail "tools/test.sh: no kernel cache found"
grep -qF "\`$kernel_cache\`" README.md && tr '\n' ' ' <README.md | grep -qF "rm -rf ${kernel_cache%/*}" ||
  fail "README.md does not name the test command's kernel cache $kernel_cache and its removal"
ok "README names the kernel cache $kernel_cache and how to remove it"

# The manual page names every backend where a reader looks first, has an
# ENVIRONMENT section for the variables, and its examples use the paths the
# package installs (run below, with the packaged binary).
man_name=$(sed -n '/^\.SH NAME/,/^\.SH/p' doc/fernwick.1)
man_description=$(sed -n '/^\.SH DESCRIPTION/,/^\.SS/p' doc/fernwick.1)
for word in parallel GPIO FTDI simulated; do
  [[ $man_name == *"$word"* ]] || fail "doc/fernwick.1: NAME does not name the $word backend"
  [[ $man_description == *"$word"* ]] ||
    fail "doc/fernwick.1: DESCRIPTION does not name the $word backend"
done
man_environment=$(sed -n '/^\.SH ENVIRONMENT/,/^\.SH [^E]/p' doc/fernwick.1)
for word in FERNWICK_LPT1 FERNWICK_TRACE gpio: ftdi: sim:; do
  [[ $man_environment == *"$word"* ]] || fail "doc/fernwick.1: ENVIRONMENT does not name $word"
done
grep -q '^B=/usr/share/doc/fernwick/examples/blink.hex$' doc/fernwick.1 ||
  fail "doc/fernwick.1: EXAMPLES do not use the installed example"
grep -q 'examples/blink\.hex' <(sed -n '/^\.SH EXAMPLES/,/^\.SH SEE/p' doc/fernwick.1 | grep -v /usr/share) ||
  fail "doc/fernwick.1: EXAMPLES do not say where the example is in a source tree"
ok "fernwick.1: every backend in NAME and DESCRIPTION, an ENVIRONMENT section, examples for both"
for word in parallel GPIO FTDI; do
  sed -n '1,/^ -- /p' debian/changelog | grep -q "$word" ||
    fail "debian/changelog: the release entry does not name the $word backend"
done
ok "debian/changelog: its entry names every backend"

source tools/packages.sh
mapfile -t need_pkgs < <(missing_packages dpkg-dev:dpkg-buildpackage debhelper:dh lintian:lintian \
  build-essential:/usr/share/build-essential/list \
  libftdi1-dev:/usr/include/libftdi1/ftdi.h pkgconf:pkg-config)
if ((${#need_pkgs[@]})); then
  if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
    echo "Installing ${need_pkgs[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${need_pkgs[@]}" >/dev/null
  else
    echo "SKIPPED: the Debian package is not built: missing ${need_pkgs[*]} (not root, so not installed)." >&2
    exit 0
  fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(dpkg-parsechangelog -S Version)
project_version=$(sed -n 's/^project(fernwick VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
[[ $version == "$project_version" ]] ||
  fail "debian/changelog has version $version, CMakeLists.txt $project_version"
src=$work/fernwick-$version

echo "== Building the package $version from the tracked files, in $work"
mkdir "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z | while IFS= read -r -d '' f; do
    [[ -e $f || -L $f ]] && printf '%s\0' "$f"
  done | tar --null -T - -cf - | tar -xf - -C "$src"
else
  tar --exclude='./build*' --exclude='./obj-*' -cf - . | tar -xf - -C "$src"
fi
if ! (cd "$src" && DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$jobs" \
  dpkg-buildpackage -us -uc >"$work/build.log" 2>&1); then
  tail -n 40 "$work/build.log" >&2
  fail "dpkg-buildpackage -us -uc failed"
fi
# The package is built with every warning the other builds have (-Wall
# -Wextra) plus Debian's hardening flags, which add some (_FORTIFY_SOURCE's
# unused results): a warning fails here as it fails there.
warnings=$(grep -E ':[0-9]+(:[0-9]+)?: warning: |(^|/| )ld: warning: ' "$work/build.log" || true)
if [[ -n $warnings ]]; then
  sed 's/^/  /' <<<"$warnings" >&2
  fail "the package's build gives compiler warnings"
fi
ok "the package's build gives no compiler warnings"
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb=$work/fernwick_${version}_$arch.deb
changes=$work/fernwick_${version}_$arch.changes
[[ -f $deb ]] || fail "no $(basename "$deb") was made"
ok "dpkg-buildpackage made $(cd "$work" && ls -- *.deb *.dsc | tr '\n' ' ')"

echo "== lintian (source and binary)"
# Warnings that are explained in the README ("The Debian package"); none now.
explained_warnings=()
lintian_rc=0
lintian -I --fail-on error "$changes" >"$work/lintian.txt" 2>&1 || lintian_rc=$?
sed 's/^/  /' "$work/lintian.txt"
((lintian_rc == 0)) || fail "lintian reports errors (status $lintian_rc)"
while read -r tag; do
  [[ " ${explained_warnings[*]} " == *" $tag "* ]] ||
    fail "lintian warning $tag is new: fix it, or explain it in the README and here"
done < <(sed -n 's/^W: [^:]*: \([^ ]*\).*/\1/p' "$work/lintian.txt")
ok "no lintian errors, no unexplained warnings"

echo "== Files in $(basename "$deb")"
# doc/*.md beside the README; dh_compress compresses the larger ones.
expected="/usr/bin/fernwick
/usr/bin/fernwick-compare
/usr/lib/udev/rules.d/60-fernwick.rules
/usr/share/doc/fernwick/README.md.gz
/usr/share/doc/fernwick/changelog.gz
/usr/share/doc/fernwick/copyright
/usr/share/doc/fernwick/examples/README.md
/usr/share/doc/fernwick/examples/blink.asm
/usr/share/doc/fernwick/examples/blink.hex
/usr/share/fernwick/fernwick.gtkw
/usr/share/man/man1/fernwick-compare.1.gz
/usr/share/man/man1/fernwick.1.gz
$(git ls-files 'doc/*.md' 2>/dev/null || ls doc/*.md)"
expected=$(sed 's|^doc/|/usr/share/doc/fernwick/doc/|' <<<"$expected" | sort)
actual=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|' |
  sed 's|^\(/usr/share/doc/fernwick/doc/.*\.md\)\.gz$|\1|' | sort)
if [[ $actual != "$expected" ]]; then
  diff <(echo "$expected") <(echo "$actual") | sed 's/^/  /' >&2
  fail "the package's files differ from the expected list (< expected, > in the package)"
fi
sed 's/^/  /' <<<"$actual"
ok "exactly the expected files"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* ]] || fail "Depends has no shared library dependencies: $depends"
[[ $depends == *libftdi1* ]] || fail "Depends has no libftdi1: the package was built without the ftdi backend: $depends"
ok "Depends: $depends"

root=$work/root
dpkg-deb -x "$deb" "$root"

echo "== Packaged udev rules, manual page and GTKWave view"
cmp -s contrib/60-fernwick.rules "$root/usr/lib/udev/rules.d/60-fernwick.rules" ||
  fail "the packaged udev rules differ from contrib/60-fernwick.rules"
check_rules "$root/usr/lib/udev/rules.d/60-fernwick.rules"
for page in fernwick fernwick-compare; do
  man_warnings=$(man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [[ -z $man_warnings ]] || fail "man --warnings on the packaged manual page $page.1: $man_warnings"
  ok "man --warnings -l $page.1.gz: no warnings"
done

bin=$root/usr/bin/fernwick
status=0
printf '\r' | FERNWICK_LPT1="sim:$work/chip.hex" FERNWICK_TRACE="$work/run.vcd" \
  "$bin" /1 -r "$work/read.hex" >"$work/read.out" 2>&1 || status=$?
((status == 0)) || fail "the packaged binary's read job on the simulator: status $status"
# Full names (scope.wire) of the trace's wires, in the order they are declared.
traced=$(awk '$1 == "$scope" { s[++n] = $3 } $1 == "$upscope" { n-- }
  $1 == "$var" { name = ""; for (i = 1; i <= n; i++) name = name s[i] "."; print name $5 }' "$work/run.vcd")
viewed=$(grep -v -e '^\[' -e '^@' -e '^\*' -e '^-' -e '^$' "$root/usr/share/fernwick/fernwick.gtkw")
if [[ $traced != "$viewed" ]]; then
  diff <(echo "$traced") <(echo "$viewed") | sed 's/^/  /' >&2
  fail "fernwick.gtkw does not list the trace's wires in their order (< trace, > view)"
fi
ok "fernwick.gtkw shows the trace's wires in order: $(echo $viewed)"

# The view opens on the first frames of that trace, readable. GTKWave shows
# 2^-zoom / 200 time units a pixel; 1000 pixels is a common wave area.
read -r view_start view_zoom < <(awk '/^\[timestart\]/ { t = $2 } /^\*/ { z = substr($1, 2) }
  END { print t + 0, z + 0 }' "$root/usr/share/fernwick/fernwick.gtkw")
verdict=$(awk -v start="$view_start" -v zoom="$view_zoom" '
  $1 == "$var" && $5 == "LINE_CLOCK" { clock = $4 }
  /^#/ { t = substr($0, 2) + 0 }
  clock != "" && $0 == "1" clock { if (first == "") first = t; if (t >= start && t <= end) n++ }
  BEGIN { ns = 2 ^ -zoom / 200; end = start + 1000 * ns }
  END {
    if (first == "" || first < start || first > end) print "the first clock edge (" first ") is outside " start " to " end
    else if (n < 10) print "only " n " clock edges in view"
    else if (ns > 1000 / 3) print ns " ns a pixel: a 1 us pattern is under 3 pixels"
    else print "ok " n " clock edges from " first ", " ns " ns a pixel"
  }' "$work/run.vcd")
[[ $verdict == ok* ]] || fail "fernwick.gtkw does not open on the first frames: $verdict"
ok "fernwick.gtkw opens on the first frames: ${verdict#ok }"

echo "== The manual page's first example, as a package user runs it"
example=$(LC_ALL=C MANWIDTH=200 man -l "$root/usr/share/man/man1/fernwick.1.gz" 2>/dev/null |
  sed -n '/^EXAMPLES/,/^SEE ALSO/p' | sed -n '/D=\$(mktemp -d)/,/echo "The chip holds/p' |
  sed 's/^[[:space:]]*//')
[[ -n $example ]] || fail "fernwick.1: the first example was not found in the rendered page"
if command -v srec_cmp >/dev/null; then
  out=$(cd "$work" && PATH="$root/usr/bin:$PATH" bash -e -c \
    "$(sed "s|/usr/share/doc/fernwick/|$root/usr/share/doc/fernwick/|g" <<<"$example")" 2>&1) ||
    fail "the manual page's first example fails: $out"
  [[ $out == *"The chip holds $root/usr/share/doc/fernwick/examples/blink.hex."* ]] ||
    fail "the manual page's first example did not compare the chip: $out"
  ok "the manual page's first example programs, reads back and compares the packaged example"
else
  echo "SKIPPED: the manual page's first example needs srec_cmp (Debian package srecord)." >&2
fi

echo "== The packaged fernwick-compare, on a chip programmed with the packaged example"
blink=$root/usr/share/doc/fernwick/examples/blink.hex
status=0
printf '\ry' | FERNWICK_LPT1="sim:$work/compare-chip.hex" "$bin" /1 -w "$blink" >/dev/null 2>&1 &&
  printf '\r' | FERNWICK_LPT1="sim:$work/compare-chip.hex" "$bin" /1 -r "$work/compare.hex" \
    >/dev/null 2>&1 || fail "the packaged binary could not program and read back $blink"
out=$("$root/usr/bin/fernwick-compare" "$blink" "$work/compare.hex") || status=$?
((status == 0)) && [[ $out == "All 34 words of $blink are on the chip." ]] ||
  fail "fernwick-compare on the chip that holds the example: status $status: $out"
sed 's/^:020000000528D1/:020000000628D0/' "$blink" >"$work/other.hex"
status=0
out=$("$root/usr/bin/fernwick-compare" "$work/other.hex" "$work/compare.hex") || status=$?
((status == 1)) && [[ $out == *"word 0000h: wanted "*"1 of 34 words differ"* ]] ||
  fail "fernwick-compare on a chip that does not hold the file: status $status: $out"
ok "usr/bin/fernwick-compare tells a chip that holds the example from one that does not"

echo "== The packaged binary"
status=0
"$bin" -h >"$work/help.out" 2>&1 || status=$?
((status == 1)) || fail "usr/bin/fernwick -h: exit status $status, expected 1"
grep -q 'This program is intended for use with programmer for 16x8x PIC family.' "$work/help.out" ||
  fail "usr/bin/fernwick -h did not print the help text"
ok "usr/bin/fernwick -h prints the help, exit status 1"
# The test hooks are compiled into test builds alone: the packaged binary
# holds none of their names and reacts to none of them. Hooked, the help would
# end at once, and the read job at its first port call, with "Terminated".
if grep -q -a FERNWICK_TEST_ "$bin"; then
  fail "usr/bin/fernwick holds the name of a test hook (FERNWICK_TEST_...)"
fi
status=0
FERNWICK_TEST_SIGNAL=SIGTERM@0 "$bin" -h >"$work/hooked-help.out" 2>&1 || status=$?
((status == 1)) && cmp -s "$work/help.out" "$work/hooked-help.out" ||
  fail "usr/bin/fernwick -h with FERNWICK_TEST_SIGNAL set: exit status $status, or other output"
status=0
printf '\r' | FERNWICK_LPT1="sim:$work/chip.hex" FERNWICK_TEST_WAIT_SIGNAL=SIGHUP@1 \
  FERNWICK_TEST_SIGNAL=SIGTERM@1 "$bin" /1 -r "$work/hooked.hex" >"$work/hooked-read.out" 2>&1 ||
  status=$?
((status == 0)) && cmp -s "$work/read.hex" "$work/hooked.hex" ||
  fail "the read job with FERNWICK_TEST_SIGNAL and FERNWICK_TEST_WAIT_SIGNAL set: status $status, or another file"
ok "usr/bin/fernwick has no test hooks: FERNWICK_TEST_SIGNAL and FERNWICK_TEST_WAIT_SIGNAL change nothing"
echo "Package check passed: $(basename "$deb")"
if [[ -n $keep ]]; then
  mkdir -p "$keep"
  cp -- "$deb" "$keep"/
  echo "Kept $keep/$(basename "$deb")"
fi
