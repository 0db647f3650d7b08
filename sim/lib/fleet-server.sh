#!/usr/bin/env bash
# The fleet's one image server, started in the network namespace all the
# boards share: on 127.0.0.1:80 our proxy (sim/lib/proxy.py), which is the
# server's uplink (every connection shares --uplink bytes per second, fairly)
# and logs each request; behind it on 127.0.0.1:8080 the server itself:
# lighttpd, nginx, or nginx as a cache in front of an origin lighttpd on
# 127.0.0.1:8081.
#   fleet-server.sh start lighttpd|nginx|nginx-cache WWW RUN UPLINK_BPS
# State and logs go in RUN: server.pids (the server's processes, one a line,
# whose CPU the fleet reports; the proxy's is in proxy.pid), access.log (the
# proxy's log of what the boards got, see sim/README.md), origin.log
# (nginx-cache: "TIME METHOD URI STATUS BODY_BYTES" of what the cache fetched).
die() { echo "fleet-server: $*" >&2; exit 2; }

lighttpd_conf() {  # lighttpd_conf PORT [LOG]: the config on stdout
  cat <<CONF
server.document-root = "$WWW"
server.bind = "127.0.0.1"
server.port = $1
server.errorlog = "$RUN/lighttpd-$1-error.log"
server.follow-symlink = "enable"
# A published version changes under a running fleet; never a cached stat.
server.stat-cache-engine = "disable"
server.max-connections = 1024
mimetype.assign = ( ".txt" => "text/plain", "" => "application/octet-stream" )
CONF
  [[ -n ${2:-} ]] && printf '%s\n' 'server.modules = ( "mod_accesslog" )' \
    "accesslog.filename = \"$2\"" 'accesslog.format = "%{%s}t %m %U %>s %b"'
  return 0
}

start_lighttpd() {  # start_lighttpd PORT [LOG]
  lighttpd_conf "$1" "${2:-}" > "$RUN/lighttpd-$1.conf"
  lighttpd -D -f "$RUN/lighttpd-$1.conf" >>"$RUN/lighttpd-$1-error.log" 2>&1 &
  echo $! >> "$RUN/server.pids"
}

# nginx: files served directly, or a cache in front of the origin lighttpd
# on 127.0.0.1:8081. The cache keeps the images in 1 MiB slices, so a Range
# request (the size probe's footer and index) is served from whichever slices
# hold it, and only one request per slice goes to the origin however many
# boards ask at once (proxy_cache_lock). The announcement goes through
# uncached: a new version must show at once.
nginx_conf() {  # nginx_conf files|cache
  local where
  if [[ $1 == files ]]; then
    where="
    location / {
      root $WWW;
      sendfile on;
      tcp_nopush on;
    }"
  else
    where="
    location ~ \\.txt\$ {
      proxy_pass http://127.0.0.1:8081;
      proxy_cache off;
    }
    location / {
      slice 1m;
      proxy_cache images;
      proxy_cache_key \$uri\$slice_range;
      proxy_set_header Range \$slice_range;
      proxy_http_version 1.1;
      proxy_set_header Connection \"\";
      proxy_cache_valid 200 206 10m;
      proxy_cache_lock on;
      proxy_cache_lock_timeout 60s;
      proxy_cache_lock_age 60s;
      proxy_pass http://127.0.0.1:8081;
    }"
  fi
  cat <<CONF
user root;
worker_processes auto;
pid $RUN/nginx.pid;
error_log $RUN/nginx-error.log;
events { worker_connections 1024; }
http {
  types { text/plain txt; }
  default_type application/octet-stream;
  access_log off;
  client_body_temp_path $RUN/nginx-body;
  proxy_temp_path $RUN/nginx-proxy;
  fastcgi_temp_path $RUN/nginx-fastcgi;
  uwsgi_temp_path $RUN/nginx-uwsgi;
  scgi_temp_path $RUN/nginx-scgi;
  proxy_cache_path $RUN/nginx-cache levels=1:2 keys_zone=images:10m max_size=20g inactive=60m use_temp_path=off;
  server {
    listen 127.0.0.1:8080;
    server_name _;$where
  }
}
CONF
}

start_nginx() {  # start_nginx files|cache
  command -v nginx >/dev/null || die "nginx is not installed (tools/deps.sh)"
  nginx_conf "$1" > "$RUN/nginx.conf"
  nginx -e "$RUN/nginx-error.log" -p "$RUN" -c "$RUN/nginx.conf" -g 'daemon off;' \
    >>"$RUN/nginx-error.log" 2>&1 &
  local master=$! workers=""
  echo "$master" >> "$RUN/server.pids"
  # The workers, for the CPU count: children of the master once it is up.
  for _ in $(seq 100); do
    workers=$(cat "/proc/$master/task/$master/children" 2>/dev/null || true)
    [[ -n $workers ]] && break
    sleep 0.05
  done
  for w in $workers; do echo "$w" >> "$RUN/server.pids"; done
}

answers() { wget -q -t 1 -T 1 -O /dev/null "$1" 2>/dev/null; }

start() {
  local mode=$1 rate=$4
  WWW=$2 RUN=$3
  : > "$RUN/server.pids"
  case $mode in
    lighttpd) start_lighttpd 8080 ;;
    nginx) start_nginx files ;;
    nginx-cache)
      start_lighttpd 8081 "$RUN/origin.log"
      start_nginx cache ;;
    *) die "--server takes lighttpd, nginx or nginx-cache" ;;
  esac
  local probe
  probe=$(cd "$WWW" && find . -name latest.txt | head -n1)
  probe=${probe#./}
  for _ in $(seq 200); do
    answers "http://127.0.0.1:8080/$probe" && break
    sleep 0.05
  done
  answers "http://127.0.0.1:8080/$probe" || die "the $mode server did not answer (see $RUN/*error.log)"
  echo none > "$RUN/fault"
  : > "$RUN/access.log"
  /usr/bin/python3 -B "$SIM_ROOT/lib/proxy.py" --listen 127.0.0.1:80 --backend 127.0.0.1:8080 \
    --control "$RUN/fault" --log "$RUN/access.log" --uplink "$rate" >>"$RUN/proxy.log" 2>&1 &
  echo $! > "$RUN/proxy.pid"
  for _ in $(seq 200); do
    answers "http://127.0.0.1/$probe" && { : > "$RUN/access.log"; [[ -f "$RUN/origin.log" ]] && : > "$RUN/origin.log"; return 0; }
    sleep 0.05
  done
  die "the proxy did not answer (see $RUN/proxy.log)"
}

[[ "${1:-}" == start && $# -eq 5 ]] || die "usage: fleet-server.sh start MODE WWW RUN UPLINK_BPS"
start "$2" "$3" "$4" "$5"
