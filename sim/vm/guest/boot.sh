#!/bin/sh
# Runs at boot on the emulated board (devkit-vm.service), from the disk
# labelled devkit-io: installs the package as an integrator's first boot
# would, lets systemd start the X server and the installer, and starts the
# driver beside them. run.conf says which run this is (MODE install or
# update) and what to measure.
io=/mnt/io
out=$io/out
. $io/run.conf
mkdir -p $out
say() { echo "devkit-vm: $*" >/dev/console; echo "$*" >>$out/events.txt; }
mark() { say "$1=$(cut -d' ' -f1 /proc/uptime)"; }
mark up

# The card as the guest's kernel sees it: driver, type and where it hangs.
{
  echo "device=$(readlink -f /sys/block/mmcblk0/device 2>/dev/null)"
  echo "type=$(cat /sys/block/mmcblk0/device/type 2>/dev/null)"
  echo "driver=$(basename "$(readlink -f /sys/block/mmcblk0/device/driver 2>/dev/null)")"
  echo "bytes=$(blockdev --getsize64 /dev/mmcblk0 2>/dev/null)"
} >$out/card.txt

# The size probe's mounts as they come and go.
findmnt --poll --output ACTION,TARGET,FSTYPE >$out/mounts.txt 2>&1 &
echo $! >/run/devkit-vm-findmnt.pid

if ! dpkg -s devkit-installer >/dev/null 2>&1; then
  dpkg -i $io/devkit-installer.deb >$out/dpkg.txt 2>&1
  say "dpkg=$?"
  mark installed
fi

# No display manager and no screen: the package's X server is the display
# manager, with Xvfb in place of Xorg.
mkdir -p /etc/systemd/system/devkit-xserver.service.d
cat >/etc/systemd/system/devkit-xserver.service.d/screenless.conf <<CONF
[Service]
Environment=DEVKIT_XSERVER=Xvfb
ExecStart=
ExecStart=/usr/libexec/devkit-installer/xserver -screen 0 ${SCREEN}x24
CONF
systemctl enable devkit-xserver.service >>$out/dpkg.txt 2>&1
systemctl daemon-reload
# graphical.target's start is already queued without what the package
# added to it; asking again takes in its new wants.
systemctl start --no-block graphical.target
systemd-run --unit=devkit-vm-driver --collect \
  -E DISPLAY=:0 -E XAUTHORITY=/run/devkit-installer/Xauthority \
  sh -c "python3 $io/driver.py $MODE $out; echo \$? > $out/driver.status; sh $io/after.sh"
mark started
