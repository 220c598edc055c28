#!/usr/bin/env bash
# Boots a Debian kernel in QEMU (software emulation) with the kernel's own USB
# stack (usbcore, usbfs) and usbip's virtual host controller (usbip-core,
# vhci-hcd), and runs fernwick in the guest, with the real libftdi1 and
# libusb, on an FTDI chip that tests/standins/ftdi_usbip_device.cc models
# below the kernel: it plugs itself into the virtual controller through a
# Unix socket pair, so the kernel enumerates it, and the tool reaches it
# through usbfs as it reaches a real chip. The guest has no network, and
# nothing in it or on the host opens an IP socket.
#
#   ftdi_usbip_guest.sh OUT KERNEL_DIR FERNWICK DEVICE HEX CASES
#
# OUT         a fresh folder for what the run leaves: console.txt (the guest's
#             serial console) and guest/ (the guest's files, below)
# KERNEL_DIR  the unpacked kernel package: boot/vmlinuz-* and the modules
#             usb-common, usbcore, usbip-core and vhci-hcd under lib/modules
#             (.ko, .ko.xz or .ko.zst)
# FERNWICK    the tool; it, the device model and the libraries they link go
#             into the guest
# DEVICE      the device model
# HEX         the program the write jobs write
# CASES       one case a line, run in order, fields split by "|":
#               NAME|PID|JOB|CHIP|SETTING|DEVICE OPTIONS
#             PID the chip model (6001, 6014), JOB w or r, CHIP the name of
#             the chip's file (kept from case to case), SETTING the value of
#             FERNWICK_LPT1, and the device model's options (space-separated)
#
# Each case: the model is started and plugged in; once the kernel has
# enumerated and configured the chip, the job runs (a write of HEX, or a
# read into NAME.hex), answering its prompts; then the model is stopped and
# unplugged, and the chip has left the bus before the next case. Each case
# leaves NAME.out (standard output), NAME.err, NAME.status, NAME.model (the
# model's log), NAME.times (the guest's uptime at the job's start and end),
# and NAME.hex for a read; the chip files are left too, and kernel holds the
# kernel's messages about USB. Exits 0 when the guest ran to its end,
# whatever the jobs did.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../support/guest_boot.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/guest_boot.sh"

out=$1 kernel_dir=$2 tool=$3 device=$4 hex=$5 cases=$6
if grep -q "[^A-Za-z0-9=,~/._:@| -]" "$cases"; then
  echo "the cases hold characters the guest's script cannot take: $(cat "$cases")" >&2
  exit 2
fi

vmlinuz=$(guest_kernel "$kernel_dir")
root=$out/root
guest_root "$root" "$out"
cp "$tool" "$root/bin/fernwick"
cp "$device" "$root/bin/ftdi-device"
strip --strip-debug "$root/bin/fernwick" "$root/bin/ftdi-device" 2>/dev/null || true
# The libraries they link: libftdi1, libusb, libudev, the C++ runtime.
guest_libraries "$root" "$tool" "$device"
modules=(usb-common usbcore usbip-core vhci-hcd)
guest_modules "$kernel_dir" "$root" " (a kernel cache from before the USB test: remove it)" "${modules[@]}"
cp "$hex" "$root/work/program.hex"
cp "$cases" "$root/work/cases"

cat >"$root/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for module in ${modules[*]}; do
  insmod /mod/\$module.ko || echo "insmod \$module failed"
done
cd /work
unset FERNWICK_LPT2 FERNWICK_LPT3 FERNWICK_LPT4 FERNWICK_TRACE
uptime_s() { cut -d' ' -f1 /proc/uptime; }

# The chip on the bus, configured, with its node: 0 once it is there.
chip_ready() {
  for d in /sys/bus/usb/devices/*; do
    [ "\$(cat \$d/idVendor 2>/dev/null)" = 0403 ] || continue
    [ -e \$d:1.0 ] || continue
    node=/dev/bus/usb/\$(printf %03d \$(cat \$d/busnum))/\$(printf %03d \$(cat \$d/devnum))
    [ -e \$node ] && return 0
  done
  return 1
}
chip_gone() {
  ! grep -qs 0403 /sys/bus/usb/devices/*/idVendor
}
wait_for() { # wait_for TEST: up to 20 s
  tries=0
  while ! \$1 && [ \$tries -lt 400 ]; do
    usleep 50000
    tries=\$((tries + 1))
  done
}

while IFS='|' read -r name pid job chip setting options; do
  [ -n "\$name" ] || continue
  rm -f tool.pid
  ftdi-device \$pid \$chip \$name.model pidfile=/work/tool.pid \$options 2>\$name.device &
  model=\$!
  wait_for chip_ready
  if [ \$job = w ]; then
    input='\ry'
    set -- -w program.hex
  else
    input='\r'
    set -- -r \$name.hex
  fi
  echo "start \$(uptime_s)" >\$name.times
  printf "\$input" | FERNWICK_LPT1="\$setting" timeout -s KILL 150 fernwick /1 "\$@" >\$name.out 2>\$name.err &
  echo \$! >tool.pid
  wait \$!
  echo \$? >\$name.status
  echo "end \$(uptime_s)" >>\$name.times
  kill -TERM \$model 2>/dev/null
  wait \$model
  wait_for chip_gone
done <cases

dmesg | grep -iE 'usb|vhci' >kernel
for file in kernel *.out *.err *.status *.model *.times *.device *.hex *.chip; do
  [ -e \$file ] || continue
  [ \$file = program.hex ] && continue
  echo "--- \$file"
  base64 \$file
  echo "--- end"
done
echo "--- guest done"
poweroff -f
EOF
guest_initrd "$root" "$out"

guest_boot "$out" "$vmlinuz" 800

guest_files "$out"
