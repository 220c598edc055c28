#!/usr/bin/env bash
# Builds fernwick and runs every test: the plain build, a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, and a short run of the hex
# reader's fuzzer. Installs what the tests need from Debian's packages when it
# is missing and this runs as root; otherwise names what is missing, and the
# tests that need it are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

# package:command-or-file that shows it is there
needs=(
  cmake:cmake g++:g++ ninja-build:ninja libgtest-dev:/usr/include/gtest/gtest.h
  clang:clang libclang-rt-14-dev:/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a
  gputils:gpasm srecord:srec_cat python3-intelhex:/usr/lib/python3/dist-packages/intelhex
  sigrok-cli:sigrok-cli tmux:tmux
  dpkg-dev:dpkg-buildpackage debhelper:dh lintian:lintian build-essential:/usr/share/build-essential/list
)
missing=()
for need in "${needs[@]}"; do
  pkg=${need%%:*} probe=${need#*:}
  if [[ $probe == /* ]]; then [[ -e $probe ]] || missing+=("$pkg")
  else command -v "$probe" >/dev/null 2>&1 || missing+=("$pkg"); fi
done
if ((${#missing[@]})); then
  if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
    echo "Installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "Missing Debian packages: ${missing[*]}; the tests that need them are skipped." >&2
  fi
fi

jobs=$(nproc 2>/dev/null || echo 2)
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

build() {  # build DIR cmake-options...
  local dir=$1
  shift
  cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build build
build build-asan -DFERNWICK_SANITIZE=ON

if command -v clang++ >/dev/null && [[ -e /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a ]]; then
  build build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DFERNWICK_FUZZ=ON -DFERNWICK_SANITIZE=ON -DFERNWICK_TESTS=OFF
  corpus=$(mktemp -d)
  trap 'rm -rf "$corpus"' EXIT
  cp src/hexfile/fuzz_corpus/* "$corpus"/ 2>/dev/null || true
  echo "Fuzzing the hex reader for ${FERNWICK_FUZZ_SECONDS:-30} s"
  build-fuzz/hex_reader_fuzzer -max_total_time="${FERNWICK_FUZZ_SECONDS:-30}" \
    -print_final_stats=0 "$corpus" 2>&1 | tail -n 3
else
  echo "clang or libclang-rt-14-dev missing: the fuzzer is skipped." >&2
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "Tests, sanitizer build"
ctest --test-dir build-asan --output-on-failure -j "$jobs"
echo "Tests, plain build"
ctest --test-dir build --output-on-failure -j "$jobs"
echo "Debian package"
bash tools/check_package.sh
