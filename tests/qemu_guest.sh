#!/usr/bin/env bash
# Boots a Debian kernel in QEMU (software emulation) with the real parport,
# parport_pc and ppdev drivers, and runs fernwick in the guest on
# /dev/parport0. The guest's port is QEMU's ISA parallel port in its
# hardware mode: every register access of the guest becomes a ppdev ioctl on
# the host node /dev/parport-qemu, which the preloaded ppdev stand-in takes,
# with the simulated chip in its socket.
#
#   qemu_guest.sh OUT KERNEL_DIR FERNWICK STANDIN HEX [PORT]
#
# OUT          a fresh folder for what the run leaves: ppdev.log (the
#              stand-in's log of every call QEMU made), socket.txt (the
#              chip), console.txt (the guest's serial console), guest/ (the
#              guest's files, below)
# KERNEL_DIR   the unpacked kernel package: boot/vmlinuz-* and the three
#              modules under lib/modules (.ko, .ko.xz or .ko.zst)
# FERNWICK     the tool; it and the libraries it links go into the guest
# STANDIN      the ppdev stand-in library, preloaded into QEMU
# HEX          the program to write
# PORT         FERNWICK_LPT1 in the guest (empty: unset, /dev/parport0 with
#              the default map); the stand-in's socket is wired with the
#              map of PPDEV_STANDIN_PINS, which the caller sets
#
# In the guest, in this order: a write job of HEX (write.*); a read job
# (read.*) that stops at its insertion prompt, with the port held, while a
# second read job runs (second.*); then the first goes on. Each job leaves
# NAME.out (standard output), NAME.err and NAME.status; the read job also
# read.hex, and times holds the guest's uptime around each job. Exits 0 when
# the guest ran to its end, whatever the jobs did.
set -euo pipefail

out=$1 kernel_dir=$2 tool=$3 standin=$4 hex=$5 port=${6:-}
if [[ ! $port =~ ^[A-Za-z0-9=,~/._-]*$ ]]; then
  echo "PORT holds characters the guest's script cannot take: $port" >&2
  exit 2
fi

vmlinuz=$(find "$kernel_dir/boot" -maxdepth 1 -name 'vmlinuz-*' | sort | tail -n 1)
[[ -n $vmlinuz ]] || {
  echo "no boot/vmlinuz-* in $kernel_dir" >&2
  exit 2
}

root=$out/root
mkdir -p "$root"/{bin,dev,proc,sys,mod,work} "$out/guest"
cp /bin/busybox "$root/bin/busybox"
cp "$tool" "$root/bin/fernwick"
strip --strip-debug "$root/bin/fernwick" 2>/dev/null || true
# The libraries they link and the dynamic loader, at their own paths (none
# for a static busybox).
while read -r library; do
  mkdir -p "$root$(dirname "$library")"
  cp -L "$library" "$root$library"
done < <({ ldd "$tool" && ldd /bin/busybox || true; } 2>/dev/null | grep -o '/[^ ]*' | sort -u)
# busybox's insmod takes only uncompressed modules.
for module in parport parport_pc ppdev; do
  file=$(find "$kernel_dir/lib/modules" -name "$module.ko*" | head -n 1)
  case $file in
    *.ko) cp "$file" "$root/mod/$module.ko" ;;
    *.ko.xz) xz -dc "$file" >"$root/mod/$module.ko" ;;
    *.ko.zst) zstd -qdc "$file" >"$root/mod/$module.ko" ;;
    *)
      echo "no module $module in $kernel_dir" >&2
      exit 2
      ;;
  esac
done
cp "$hex" "$root/work/program.hex"

port_line="unset FERNWICK_LPT1"
[[ -n $port ]] && port_line="export FERNWICK_LPT1='$port'"
cat >"$root/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for module in parport parport_pc ppdev; do
  insmod /mod/\$module.ko || echo "insmod \$module failed"
done
dmesg | grep -E 'parport|ppdev' >/work/drivers
cd /work
$port_line
unset FERNWICK_LPT2 FERNWICK_LPT3 FERNWICK_LPT4 FERNWICK_TRACE
stamp() { echo "\$1 \$(cut -d' ' -f1 /proc/uptime)" >>times; }

stamp write
printf '\ry' | fernwick /1 -w program.hex >write.out 2>write.err
echo \$? >write.status

stamp read
mkfifo keys
fernwick /1 -r read.hex <keys >read.out 2>read.err &
reader=\$!
exec 3>keys
tries=0
while ! grep -q 'Press ENTER' read.out && [ \$tries -lt 2000 ]; do
  usleep 5000
  tries=\$((tries + 1))
done
fernwick /1 -r second.hex </dev/null >second.out 2>second.err
echo \$? >second.status
[ -e second.hex ] && echo "second.hex was made" >>second.err
printf '\r' >&3
exec 3>&-
wait \$reader
echo \$? >read.status
stamp end

for file in drivers times write.out write.err write.status read.out read.err read.status read.hex \
  second.out second.err second.status; do
  [ -e \$file ] || continue
  echo "--- \$file"
  base64 \$file
  echo "--- end"
done
echo "--- guest done"
poweroff -f
EOF
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet) >"$out/initrd.cpio"

# The stand-in as QEMU needs it: none of its other settings (failures, a
# fixed status, a clock of its own), only the node, the log, the chip and
# the socket's wiring.
pins=${PPDEV_STANDIN_PINS:-}
while read -r variable; do unset "$variable"; done < <(compgen -e | grep '^PPDEV_STANDIN_')
export PPDEV_STANDIN_NODE=/dev/parport-qemu
export PPDEV_STANDIN_LOG=$out/ppdev.log
export PPDEV_STANDIN_CHIP=$out/socket.txt
export PPDEV_STANDIN_PINS=$pins
LD_PRELOAD=$standin timeout 240 qemu-system-x86_64 -accel tcg -m 256 -nodefaults -no-user-config \
  -display none -monitor none -no-reboot -serial "file:$out/console.txt" \
  -kernel "$vmlinuz" -initrd "$out/initrd.cpio" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1" \
  -chardev parallel,id=lpt,path=/dev/parport-qemu -device isa-parallel,chardev=lpt \
  >"$out/qemu.out" 2>&1 || {
  echo "qemu ended with status $?: $(cat "$out/qemu.out")" >&2
  exit 1
}

# The guest's files, from the base64 sections of its console.
name=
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
