#!/usr/bin/env bash
# Starts the image server inside the sandbox: lighttpd on 127.0.0.1:8080
# serving $SIM_RUN/www (Range support is lighttpd's own), and in front of it on
# 127.0.0.1:80 our fault proxy, which passes bytes through unchanged until a
# fault is set with simctl. PACE (bytes per second, 0 for none) is the
# board's link: every answer goes through it, whatever the fault.
# Usage: server.sh start [FAULT [PACE]]
set -euo pipefail
[[ "${1:-}" == start ]] || { echo "usage: server.sh start [FAULT [PACE]]" >&2; exit 2; }
S=$SIM_RUN

cat > "$S/lighttpd.conf" <<CONF
server.document-root = "$S/www"
server.bind = "127.0.0.1"
server.port = 8080
server.errorlog = "$S/lighttpd-error.log"
server.pid-file = "$S/lighttpd.pid"
server.follow-symlink = "enable"
# Files change under a running test (simctl publish); never serve a cached one.
server.stat-cache-engine = "disable"
server.max-keep-alive-requests = 0
server.modules = ( "mod_accesslog" )
accesslog.filename = "$S/lighttpd-access.log"
mimetype.assign = ( ".txt" => "text/plain", "" => "application/octet-stream" )
CONF
lighttpd -D -f "$S/lighttpd.conf" >>"$S/lighttpd-error.log" 2>&1 &

printf '%s\n' "${2:-none}" > "$S/fault"
/usr/bin/python3 -B "$SIM_ROOT/lib/proxy.py" --listen 127.0.0.1:80 --backend 127.0.0.1:8080 \
  --control "$S/fault" --log "$SIM_LOG" --uplink "${3:-0}" >>"$S/proxy.log" 2>&1 &
echo $! > "$S/proxy.pid"

# Ready when lighttpd answers through the proxy (or, under the refuse
# fault, when lighttpd answers directly).
for _ in $(seq 200); do
  if wget -q -t 1 -T 1 -O /dev/null "http://127.0.0.1:8080${SIM_SERVER_PATH}latest.txt" 2>/dev/null; then
    [[ "${2:-none}" == refuse* ]] && exit 0
    simctl wait-http 5 && exit 0
  fi
  sleep 0.05
done
echo "server.sh: no answer (see $S/lighttpd-error.log, $S/proxy.log)" >&2
exit 1
