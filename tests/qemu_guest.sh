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
# shellcheck source-path=SCRIPTDIR source=support/guest_boot.sh
source "$(dirname "${BASH_SOURCE[0]}")/support/guest_boot.sh"

out=$1 kernel_dir=$2 tool=$3 standin=$4 hex=$5 port=${6:-}
if [[ ! $port =~ ^[A-Za-z0-9=,~/._-]*$ ]]; then
  echo "PORT holds characters the guest's script cannot take: $port" >&2
  exit 2
fi

vmlinuz=$(guest_kernel "$kernel_dir")
root=$out/root
guest_root "$root" "$out"
cp "$tool" "$root/bin/fernwick"
strip --strip-debug "$root/bin/fernwick" 2>/dev/null || true
guest_libraries "$root" "$tool" /bin/busybox
guest_modules "$kernel_dir" "$root" "" parport parport_pc ppdev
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
guest_initrd "$root" "$out"

# The stand-in as QEMU needs it: none of its other settings (failures, a
# fixed status, a clock of its own), only the node, the log, the chip and
# the socket's wiring.
pins=${PPDEV_STANDIN_PINS:-}
while read -r variable; do unset "$variable"; done < <(compgen -e | grep '^PPDEV_STANDIN_')
export PPDEV_STANDIN_NODE=/dev/parport-qemu
export PPDEV_STANDIN_LOG=$out/ppdev.log
export PPDEV_STANDIN_CHIP=$out/socket.txt
export PPDEV_STANDIN_PINS=$pins
LD_PRELOAD=$standin guest_boot "$out" "$vmlinuz" 240 \
  -chardev parallel,id=lpt,path=/dev/parport-qemu -device isa-parallel,chardev=lpt

guest_files "$out"
