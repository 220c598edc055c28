#!/usr/bin/env bash
# Builds fernwick and runs every test: the plain build, a build with
# AddressSanitizer and UndefinedBehaviorSanitizer (both with the test hooks),
# a short run of the hex reader's fuzzer, and the Debian package's check.
# Installs what the tests need from Debian's packages when it is missing and
# this runs as root; otherwise names what is missing, and the tests that need
# it are skipped. The steps run side by side on every core (each build's
# suite right after it), or with FERNWICK_JOBS=N one after another on N; each
# step's output is shown as it ends, and the skipped tests are listed once at
# the end, each with its reason.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/jobs.sh
jobs=$(job_count) || exit 2

# package:command-or-file that shows it is there
needs=(
  cmake:cmake g++:g++ ninja-build:ninja libgtest-dev:/usr/include/gtest/gtest.h
  clang:clang
  gputils:gpasm srecord:srec_cat python3-intelhex:/usr/lib/python3/dist-packages/intelhex
  sigrok-cli:sigrok-cli tmux:tmux acl:setfacl strace:strace
  dpkg-dev:dpkg-buildpackage debhelper:dh lintian:lintian build-essential:/usr/share/build-essential/list
  pkgconf:pkg-config libftdi1-dev:/usr/include/libftdi1/ftdi.h
  qemu-system-x86:qemu-system-x86_64 busybox-static:/usr/share/doc/busybox-static cpio:cpio
)

source tools/packages.sh

apt_updated=0
# Installs the packages named, where this may; otherwise says they are missing.
install_packages() {
  (($#)) || return 0
  if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
    echo "Installing $*"
    export DEBIAN_FRONTEND=noninteractive
    if ((!apt_updated)); then
      apt-get update -qq
      apt_updated=1
    fi
    apt-get install -y -qq --no-install-recommends "$@" >/dev/null
  else
    echo "Missing Debian packages: $*; the tests that need them are skipped." >&2
  fi
}

mapfile -t missing < <(missing_packages "${needs[@]}")
install_packages "${missing[@]}"

# The fuzzer's runtime comes with the clang of the same major version
# (libclang-rt-N-dev); clang itself says where it looks for it.
fuzzer_runtime() {
  clang -print-file-name="libclang_rt.fuzzer-$(uname -m).a" 2>/dev/null
}
clang_major() {
  local version
  version=$(clang --version 2>/dev/null | sed -n 's/.*clang version \([0-9][0-9]*\)\..*/\1/p' | head -n 1)
  if [[ -z $version ]]; then
    version=$(readlink -f "$(command -v clang)" | sed -n 's|.*/llvm-\([0-9][0-9]*\)/.*|\1|p')
  fi
  echo "$version"
}
have_fuzzer() {
  command -v clang >/dev/null && command -v clang++ >/dev/null && [[ $(fuzzer_runtime) == /* ]]
}
if command -v clang >/dev/null && ! have_fuzzer; then
  major=$(clang_major)
  if [[ -n $major ]]; then
    install_packages "libclang-rt-$major-dev" ||
      echo "libclang-rt-$major-dev could not be installed." >&2
  else
    echo "Cannot tell the version of clang: the fuzzer's runtime is not installed." >&2
  fi
fi

# The kernel of Debian's linux-image-amd64 for the tests that boot it in QEMU
# to drive the real kernel drivers: fetched with apt-get download, the kernel
# and the modules below unpacked from it (not installed), and kept between
# runs outside the clone. Without it those tests are skipped, saying why.
# The modules: the parallel port's for the ppdev test, the USB stack and
# usbip's virtual host controller for the FTDI test. The package's version
# goes into the folder's file `version`, for the headers below.
kernel_modules=(drivers/parport/parport.ko\* drivers/parport/parport_pc.ko\* drivers/char/ppdev.ko\*
  drivers/usb/common/usb-common.ko\* drivers/usb/core/usbcore.ko\*
  drivers/usb/usbip/usbip-core.ko\* drivers/usb/usbip/vhci-hcd.ko\*)
has_kernel_modules() { # has_kernel_modules DIR
  local module
  for module in "${kernel_modules[@]}"; do
    module=${module##*/}
    [[ -n $(find "$1/lib/modules" -name "${module%\*}*" -print -quit 2>/dev/null) ]] || return 1
  done
}
qemu_kernel() {
  local cache=/var/cache/fernwick/qemu-kernel package kept tmp
  [[ $(id -u) == 0 ]] || cache=${XDG_CACHE_HOME:-$HOME/.cache}/fernwick/qemu-kernel
  package=$(apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1)
  kept=$(find "$cache" -mindepth 1 -maxdepth 1 -name 'linux-image-*' -type d 2>/dev/null | sort | tail -n 1)
  if [[ -z $package ]]; then
    [[ -n $kept ]] && echo "$kept" && return
    echo "the package lists do not know linux-image-amd64 (apt-get update)" >&2
    return 1
  fi
  # A folder unpacked before the USB modules or the version were wanted is
  # unpacked again.
  [[ -d $cache/$package/boot && -s $cache/$package/version ]] && has_kernel_modules "$cache/$package" &&
    echo "$cache/$package" && return
  mkdir -p "$cache" && tmp=$(mktemp -d "$cache/.fetch.XXXXXX") || return 1
  if ! (cd "$tmp" && apt-get download -qq "$package" 2>"$tmp/log"); then
    if [[ $(id -u) == 0 ]] && ((!apt_updated)); then # the lists may be older than the mirror
      apt-get update -qq && apt_updated=1
      (cd "$tmp" && apt-get download -qq "$package" 2>"$tmp/log")
    fi
  fi
  if ! ls "$tmp"/*.deb >/dev/null 2>&1; then
    echo "apt-get download $package failed: $(grep -v '^W:' "$tmp/log" | head -n 3)" >&2
    rm -rf "$tmp"
    [[ -n $kept ]] && echo "$kept" && return
    return 1
  fi
  mkdir "$tmp/unpacked"
  if ! dpkg-deb --fsys-tarfile "$tmp"/*.deb | tar -x -C "$tmp/unpacked" --wildcards './boot/vmlinuz-*' \
    "${kernel_modules[@]/#/*/}"; then
    echo "$package could not be unpacked" >&2
    rm -rf "$tmp"
    return 1
  fi
  dpkg-deb -f "$tmp"/*.deb Version >"$tmp/unpacked/version"
  rm -rf "${cache:?}"/linux-image-*
  mv "$tmp/unpacked" "$cache/$package"
  rm -rf "$tmp"
  echo "$cache/$package"
}
if kernel=$(qemu_kernel 2>"${TMPDIR:-/tmp}/fernwick-qemu-kernel.$$"); then
  export FERNWICK_QEMU_KERNEL=$kernel
else
  export FERNWICK_QEMU_KERNEL_MISSING="no Debian kernel to boot: $(cat "${TMPDIR:-/tmp}/fernwick-qemu-kernel.$$")"
  unset FERNWICK_QEMU_KERNEL
fi
rm -f "${TMPDIR:-/tmp}/fernwick-qemu-kernel.$$"

# The GPIO test's kernel module is built against the headers of exactly the
# guest's kernel: linux-headers-ABI at the version of the unpacked image.
# Without them that test is skipped, saying why.
if [[ -n ${FERNWICK_QEMU_KERNEL:-} && -s $FERNWICK_QEMU_KERNEL/version ]]; then
  abi=$(basename "$(find "$FERNWICK_QEMU_KERNEL/boot" -maxdepth 1 -name 'vmlinuz-*' | sort | tail -n 1)")
  abi=${abi#vmlinuz-}
  version=$(cat "$FERNWICK_QEMU_KERNEL/version")
  installed=$(dpkg-query -W -f '${db:Status-Abbrev}${Version}' "linux-headers-$abi" 2>/dev/null || true)
  if [[ -n $abi && $installed != "ii $version" ]]; then
    install_packages "linux-headers-$abi=$version" ||
      echo "linux-headers-$abi $version could not be installed." >&2
  fi
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# The steps run side by side, each into its log: start STEP COMMAND... puts
# one in the background; finish waits for all of them and prints each log as
# its step ends. A step that fails fails the whole command.
declare -A step_of=() started=()
failed=()
# With FERNWICK_JOBS set, the steps run one after another instead, so that
# the command never takes more than about that many cores.
start() { # start STEP COMMAND...
  local step=$1
  shift
  ("$@") >"$logs/$step.log" 2>&1 &
  step_of[$!]=$step
  started[$step]=$SECONDS
  [[ -z ${FERNWICK_JOBS:-} ]] || finish
}
finish() {
  local pid status step took
  while ((${#step_of[@]})); do
    status=0
    wait -n -p pid "${!step_of[@]}" || status=$?
    step=${step_of[$pid]}
    unset "step_of[$pid]"
    took=$((SECONDS - ${started[$step]}))
    if ((status == 0)); then
      echo "---- $step: done in $took s"
    else
      echo "---- $step: FAILED (status $status) after $took s"
      failed+=("$step")
    fi
    # ctest's own list of the tests that did not run is left out: the
    # skipped tests are listed once, at the end.
    sed '/^The following tests did not run:$/,/^$/d' "$logs/$step.log"
  done
}

# Builds DIR as configured and fails on a compiler or linker warning: the
# tool is -Wall -Wextra clean in every build, and a newcomer reads a warning
# as a broken build. (A build folder kept from an earlier run compiles only
# what changed, so only those files can warn there; a clean clone compiles
# everything.)
compile() { # compile DIR
  local log status=0
  log=$(mktemp)
  cmake --build "$1" -j "$jobs" >"$log" 2>&1 || status=$?
  cat "$log"
  if ((status == 0)) && grep -qE ':[0-9]+(:[0-9]+)?: warning: |(^|/| )ld: warning: ' "$log"; then
    echo "The build in $1 gives compiler warnings (above): the test command takes them as a failure."
    status=1
  fi
  rm -f "$log"
  return "$status"
}

# Optimised as a release is, with line tables (-g1) for the sanitizers'
# reports and for backtraces: a quarter less compiling than full debug
# information.
build() { # build DIR cmake-options...
  local dir=$1 flags="-O2 -g1 -DNDEBUG"
  shift
  cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$flags" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags" "$@" >/dev/null
  compile "$dir"
}

# The README's release build (CMake's Release: -O3), the tool alone, for its
# warnings: the optimiser sees more at -O3 and warns of more.
build_release() {
  cmake -S . -B build-release-check "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DFERNWICK_TESTS=OFF >/dev/null
  compile build-release-check
  echo "The release build (-O3) gives no warning."
}

# Without libftdi1 the tool still builds, and an ftdi: port names what is missing.
build_noftdi() {
  build build-noftdi -DFERNWICK_FTDI=OFF -DFERNWICK_TESTS=OFF -DFERNWICK_STANDINS=OFF
  local noftdi
  noftdi=$(FERNWICK_LPT1=ftdi: build-noftdi/fernwick /1 -r build-noftdi/never.hex </dev/null || true)
  if ! grep -q "^.Error: Cannot open LPT1 (ftdi:): this fernwick is built without libftdi1!$" <<<"$noftdi" ||
    [[ -e build-noftdi/never.hex ]]; then
    echo "The build without libftdi1 does not report it: $noftdi" >&2
    return 1
  fi
  echo "The build without libftdi1 reports it at the port."
}

fuzz() {
  build build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DFERNWICK_FUZZ=ON -DFERNWICK_SANITIZE=ON -DFERNWICK_TESTS=OFF
  corpus=$(mktemp -d)
  trap 'rm -rf "$corpus"' EXIT
  cp src/hexfile/fuzz_corpus/* "$corpus"/ 2>/dev/null || true
  # Quiet unless it finds something: its log (and the dictionary it
  # recommends) is shown only then.
  local log status=0
  log=$(mktemp)
  build-fuzz/hex_reader_fuzzer -max_total_time="${FERNWICK_FUZZ_SECONDS:-30}" \
    -print_final_stats=0 "$corpus" >"$log" 2>&1 || status=$?
  if ((status != 0)); then
    tail -n 60 "$log"
    rm -f "$log"
    return "$status"
  fi
  echo "Fuzzed the hex reader for ${FERNWICK_FUZZ_SECONDS:-30} s: $(grep -o '^Done [0-9]* runs' "$log" | tail -n 1 | sed 's/^Done //'), nothing found."
  rm -f "$log"
}

# A build with the test hooks, then its suite.
suite() { # suite DIR cmake-options...
  local dir=$1
  build "$@" -DFERNWICK_TEST_HOOKS=ON
  rm -f "$dir/Testing/Temporary/LastTest.log"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
skipped=() # "WHAT<TAB>WHY", for the list at the end
if [[ -n ${FERNWICK_JOBS:-} ]]; then
  echo -n "One after another, $jobs jobs each (FERNWICK_JOBS):"
else
  echo -n "Side by side, $jobs jobs each:"
fi
echo " the plain and the sanitizer build and their tests, the"
echo "build without libftdi1, the release build, the fuzzer, the Debian package"
start "Debian package" bash tools/check_package.sh
start "sanitizer build and its tests" suite build-asan -DFERNWICK_SANITIZE=ON
start "plain build and its tests" suite build
start "build without libftdi1" build_noftdi
start "release build" build_release
if have_fuzzer; then
  start "fuzzer" fuzz
else
  skipped+=($'hex reader fuzzer\tclang or its fuzzer runtime (libclang-rt-N-dev) is missing')
fi
finish

# The tests a build skipped, with their reasons, from ctest's full log:
# "NAME<TAB>REASON" a line.
skips_of() { # skips_of DIR
  awk '/^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0 }
    took { print name "\t" $0; took = 0 }
    /: Skipped$/ { took = 1 }' "$1/Testing/Temporary/LastTest.log" 2>/dev/null | sort -u
}
declare -A why_skipped=() builds_skipped=()
for build_dir in build build-asan; do
  while IFS=$'\t' read -r name why; do
    why_skipped[$name]=$why
    builds_skipped[$name]+=" $build_dir"
  done < <(skips_of "$build_dir")
done
while IFS= read -r line; do
  skipped+=($'Debian package\t'"${line#SKIPPED: }")
done < <(grep '^SKIPPED: ' "$logs/Debian package.log" || true)
not_applicable=() one_build=()
for name in "${!why_skipped[@]}"; do
  why=${why_skipped[$name]}
  # A test that one build skips ran in the other: listed apart, saying where.
  case ${builds_skipped[$name]} in
    " build")
      one_build+=("$name"$'\t'"ran in the sanitizer build; the plain build skipped it: $why")
      continue
      ;;
    " build-asan")
      one_build+=("$name"$'\t'"ran in the plain build; the sanitizer build skipped it: $why")
      continue
      ;;
  esac
  if [[ $why == "does not apply to "* ]]; then
    not_applicable+=("$name"$'\t'"${why#does not apply to }")
  else
    skipped+=("$name"$'\t'"$why")
  fi
done
list() { # list TITLE "WHAT<TAB>WHY"...
  local title=$1
  shift
  (($#)) || return 0
  echo "$title"
  printf '%s\n' "$@" | sort | sed 's/\t/: /; s/^/  /'
}
list "Contract cases that cannot apply to a backend (by design, not missing coverage):" \
  "${not_applicable[@]}"
list "Ran in one build only:" "${one_build[@]}"
list "Skipped, with the reason:" "${skipped[@]}"
if ((${#failed[@]})); then
  echo "Failed: ${failed[*]}" >&2
  exit 1
fi
echo "All tests passed in $SECONDS s."
