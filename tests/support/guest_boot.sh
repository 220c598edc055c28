# shellcheck shell=bash
# What the QEMU guest scripts (tests/qemu_guest.sh,
# tests/standins/ftdi_usbip_guest.sh, tests/standins/gpio_socket_guest.sh)
# share, sourced by each: the kernel of an unpacked Debian kernel package,
# the guest's root with busybox, the libraries of its programs and the
# kernel's modules, its initramfs, its boot in QEMU, and the files the guest
# sends back base64-encoded on its serial console.

# The newest boot/vmlinuz-* of KERNEL_DIR; exits 2 when it has none.
guest_kernel() {
  local vmlinuz
  vmlinuz=$(find "$1/boot" -maxdepth 1 -name 'vmlinuz-*' | sort | tail -n 1) || exit
  [[ -n $vmlinuz ]] || {
    echo "no boot/vmlinuz-* in $1" >&2
    exit 2
  }
  echo "$vmlinuz"
}

# guest_root ROOT OUT: the guest's folders under ROOT with busybox in bin,
# and OUT/guest for its files.
guest_root() {
  mkdir -p "$1"/{bin,dev,proc,sys,mod,work} "$2/guest"
  cp /bin/busybox "$1/bin/busybox"
}

# guest_libraries ROOT PROGRAM...: the libraries the programs link and the
# dynamic loader, under ROOT at their own paths (none for a static program).
guest_libraries() {
  local root=$1 library
  shift
  while read -r library; do
    mkdir -p "$root$(dirname "$library")"
    cp -L "$library" "$root$library"
  done < <(for program; do ldd "$program" || true; done 2>/dev/null | grep -o '/[^ ]*' | sort -u)
}

# guest_modules KERNEL_DIR ROOT HINT MODULE...: each module of KERNEL_DIR's
# lib/modules as ROOT/mod/MODULE.ko, uncompressed (busybox's insmod takes
# only those); exits 2 when one is missing, saying HINT after its name.
guest_modules() {
  local kernel_dir=$1 root=$2 hint=$3 module file
  shift 3
  for module; do
    file=$(find "$kernel_dir/lib/modules" -name "$module.ko*" | head -n 1)
    case $file in
      *.ko) cp "$file" "$root/mod/$module.ko" ;;
      *.ko.xz) xz -dc "$file" >"$root/mod/$module.ko" ;;
      *.ko.zst) zstd -qdc "$file" >"$root/mod/$module.ko" ;;
      *)
        echo "no module $module in $kernel_dir$hint" >&2
        exit 2
        ;;
    esac
  done
}

# guest_initrd ROOT OUT: ROOT, with its init made executable, as
# OUT/initrd.cpio.
guest_initrd() {
  chmod +x "$1/init"
  (cd "$1" && find . | cpio -o -H newc --quiet) >"$2/initrd.cpio"
}

# guest_boot OUT VMLINUZ SECONDS [QEMU OPTION...]: boots the kernel with
# OUT/initrd.cpio in qemu-system-x86_64 (software emulation, no devices but
# the serial console, into OUT/console.txt, and the options given) for at
# most SECONDS; exits 1 when QEMU fails. The kernel skips its check that the
# timer's interrupt comes through the IO-APIC (no_timer_check, as for
# virtual machines): on a busy host the emulated timer can miss the check's
# short window, and the kernel then panics at boot.
guest_boot() {
  local out=$1 vmlinuz=$2 seconds=$3
  shift 3
  timeout "$seconds" qemu-system-x86_64 -accel tcg -m 256 -nodefaults -no-user-config \
    -display none -monitor none -no-reboot -serial "file:$out/console.txt" \
    -kernel "$vmlinuz" -initrd "$out/initrd.cpio" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 no_timer_check" "$@" \
    >"$out/qemu.out" 2>&1 || {
    echo "qemu ended with status $?: $(cat "$out/qemu.out")" >&2
    exit 1
  }
}

# guest_files OUT: the guest's files into OUT/guest, from the base64
# sections ("--- NAME" ... "--- end") of OUT/console.txt; exits 1 when the
# guest did not run to its end ("--- guest done").
guest_files() {
  local out=$1 name='' line encoded
  while IFS= read -r line; do
    line=${line%$'\r'}
    case $line in
      "--- guest done") break ;;
      "--- end") name= ;;
      "--- "*)
        name=${line#--- }
        : >"$out/guest/$name.b64"
        ;;
      *) [[ -n $name ]] && echo "$line" >>"$out/guest/$name.b64" ;;
    esac
  done <"$out/console.txt"
  for encoded in "$out"/guest/*.b64; do
    [[ -e $encoded ]] || continue
    base64 -d "$encoded" >"${encoded%.b64}"
    rm "$encoded"
  done
  grep -q -- "--- guest done" "$out/console.txt" || {
    echo "the guest did not run to its end: $(tail -n 20 "$out/console.txt")" >&2
    exit 1
  }
}
