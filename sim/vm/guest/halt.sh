#!/bin/sh
# Runs as the emulated board goes down (devkit-vm.service's stop): keeps
# what the guest did on the results disk.
out=/mnt/io/out
mkdir -p $out
echo "down=$(cut -d' ' -f1 /proc/uptime)" >>$out/events.txt
journalctl -b -o short-monotonic --no-pager -u devkit-installer.service >$out/installer.journal 2>&1
journalctl -b -o short-monotonic --no-pager -u devkit-announcer.service >$out/announcer.journal 2>&1
journalctl -b -o short-monotonic --no-pager >$out/journal.txt 2>&1
for unit in devkit-xserver devkit-installer devkit-announcer devkit-vm-driver; do
  systemctl show -p Id,ActiveState,SubState,Result,ExecMainStatus,NRestarts $unit.service | tr '\n' ' '
  echo
done >$out/units.txt
systemctl status --no-pager -l devkit-xserver.service devkit-installer.service devkit-announcer.service >$out/status.txt 2>&1
sha256sum /usr/bin/devkit-installer >$out/installed.sha256 2>&1
cp /tmp/latest.txt $out/latest.txt 2>/dev/null
kill "$(cat /run/devkit-vm-findmnt.pid)" 2>/dev/null
sync
