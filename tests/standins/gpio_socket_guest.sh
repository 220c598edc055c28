#!/usr/bin/env bash
# Boots a Debian kernel in QEMU (software emulation) with a GPIO chip of the
# tests in it (tests/standins/kernel/gpio_socket.c, built here against the
# kernel's headers), and runs fernwick in the guest on /dev/gpiochip0
# through the kernel's gpiolib and its character device. A model in the
# guest's user space (tests/standins/gpio_socket_model.c) sees every change
# of the chip's lines, hands them to the simulated PIC, and answers each
# read of the input line.
#
#   gpio_socket_guest.sh OUT KERNEL_DIR HEADERS FERNWICK MODEL HEX CASES
#
# OUT         a fresh folder for what the run leaves: module/ (the module's
#             build), console.txt (the guest's serial console) and guest/
#             (the guest's files, below)
# KERNEL_DIR  the unpacked kernel package (boot/vmlinuz-*)
# HEADERS     the headers of that kernel (/usr/src/linux-headers-VERSION)
# FERNWICK    the tool; it, the model and the libraries they link go into
#             the guest
# MODEL       the chip model
# HEX         the program the write jobs write
# CASES       one case a line, run in order, fields split by "|":
#               NAME|JOB|CHIP|SETTING|PINS|MODEL OPTIONS
#             JOB w (a write of HEX), r (a read into NAME.hex), or
#             hold:OFFSET:CONSUMER (a read while another program holds line
#             OFFSET with that consumer name); CHIP the name of the chip's
#             file (kept from case to case); SETTING the value of
#             FERNWICK_LPT1; PINS the model's wiring; the model's options
#             (space-separated)
#
# Each case: the model is started on the chip; the job runs, its input
# from a FIFO, and once it shows its first prompt the kernel's view of the
# lines is taken (NAME.gpio, /sys/kernel/debug/gpio) before the keys go
# in; after the job it is taken again (NAME.after); then the model is
# stopped, which saves the chip. Each case leaves NAME.out, NAME.err,
# NAME.status, NAME.model (the model's log), NAME.gpio, NAME.after,
# NAME.times (the guest's uptime at the job's start and end) and NAME.hex
# for a read; the chip files are left too, and kernel holds the kernel's
# messages about the module. Exits 0 when the guest ran to its end,
# whatever the jobs did.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../support/guest_boot.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/guest_boot.sh"

out=$1 kernel_dir=$2 headers=$3 tool=$4 model=$5 hex=$6 cases=$7
if grep -q "[^A-Za-z0-9=,~/._:@| -]" "$cases"; then
  echo "the cases hold characters the guest's script cannot take: $(cat "$cases")" >&2
  exit 2
fi

# The module, out of tree, in a copy of its folder.
mkdir -p "$out/module"
cp "$(dirname "${BASH_SOURCE[0]}")"/kernel/{Kbuild,gpio_socket.c,gpio_socket.h} "$out/module/"
make -s -C "$headers" M="$out/module" modules >"$out/module/build.log" 2>&1 || {
  echo "the module did not build against $headers: $(tail -n 20 "$out/module/build.log")" >&2
  exit 1
}

vmlinuz=$(guest_kernel "$kernel_dir")
root=$out/root
guest_root "$root" "$out"
cp "$tool" "$root/bin/fernwick"
cp "$model" "$root/bin/gpio-socket-model"
strip --strip-debug "$root/bin/fernwick" "$root/bin/gpio-socket-model" 2>/dev/null || true
guest_libraries "$root" "$tool" "$model"
cp "$out/module/gpio_socket.ko" "$root/mod/"
cp "$hex" "$root/work/program.hex"
cp "$cases" "$root/work/cases"

cat >"$root/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
trap '' PIPE
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t debugfs debugfs /sys/kernel/debug
insmod /mod/gpio_socket.ko || echo "insmod gpio_socket failed"
dmesg | grep -i gpio >/work/kernel
cd /work
unset FERNWICK_LPT2 FERNWICK_LPT3 FERNWICK_LPT4 FERNWICK_TRACE
uptime_s() { cut -d' ' -f1 /proc/uptime; }
wait_for() { # wait_for FILE TEXT [PID]: up to 20 s, or until PID has ended
  tries=0
  while ! grep -q "\$2" "\$1" 2>/dev/null && [ \$tries -lt 4000 ]; do
    [ -n "\${3:-}" ] && ! kill -0 \$3 2>/dev/null && break
    usleep 5000
    tries=\$((tries + 1))
  done
}

while IFS='|' read -r name job chip setting pins options; do
  [ -n "\$name" ] || continue
  holder=
  case \$job in
    hold:*)
      offset=\${job#hold:}
      gpio-socket-model hold /dev/gpiochip0 \${offset%%:*} \${offset#*:} >\$name.holder 2>&1 &
      holder=\$!
      wait_for \$name.holder held
      job=r
      ;;
  esac
  rm -f tool.pid keys
  gpio-socket-model model \$chip \$name.model \$pins pidfile=/work/tool.pid \$options 2>\$name.device &
  model=\$!
  wait_for \$name.model ready
  if [ \$job = w ]; then
    keys='\ry'
    set -- -w program.hex
  else
    keys='\r'
    set -- -r \$name.hex
  fi
  mkfifo keys
  echo "start \$(uptime_s)" >\$name.times
  FERNWICK_LPT1="\$setting" timeout -s KILL 150 fernwick /1 "\$@" <keys >\$name.out 2>\$name.err &
  tool=\$!
  echo \$tool >tool.pid
  exec 3>keys
  wait_for \$name.out 'Press ENTER' \$tool
  cat /sys/kernel/debug/gpio >\$name.gpio
  printf "\$keys" >&3 2>/dev/null
  exec 3>&-
  wait \$tool
  echo \$? >\$name.status
  echo "end \$(uptime_s)" >>\$name.times
  cat /sys/kernel/debug/gpio >\$name.after
  kill -TERM \$model 2>/dev/null
  wait \$model
  [ -n "\$holder" ] && kill \$holder && wait \$holder
done <cases

for file in kernel *.out *.err *.status *.model *.device *.gpio *.after *.times *.holder *.hex *.chip; do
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
