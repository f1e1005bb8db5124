# Shared pieces of the benchmark scripts: tool install, clean-up of the processes a script
# starts, and helpers around wrk. Sourced; expects BENCH_DIR, ROOT, THREADS and DURATION.

say() { printf '\n== %s\n' "$*"; }
die() { printf 'bench: %s\n' "$*" >&2; exit 1; }

# ---------------------------------------------------------------------------------------
# 1. Tools and build dependencies
# ---------------------------------------------------------------------------------------
install_tools() {
  local missing=() p
  for p in wrk nginx; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if ((${#missing[@]})); then
    say "installing ${missing[*]}"
    local SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    # Keep the package from starting a system nginx on port 80: while installing, deny
    # service starts unless a policy is in place already.
    local policy=/usr/sbin/policy-rc.d added_policy=0
    if [ ! -e "$policy" ]; then
      printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
      $SUDO chmod 755 "$policy"
      added_policy=1
    fi
    export DEBIAN_FRONTEND=noninteractive
    local rc=0
    { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"; } || rc=$?
    if ((added_policy)); then $SUDO rm -f "$policy"; fi
    ((rc == 0)) || die "apt-get failed ($rc)"
  fi
  "$ROOT/scripts/install-deps"
}

# ---------------------------------------------------------------------------------------
# State for the clean-up
# ---------------------------------------------------------------------------------------
TMP=""
SERVER_PID=""
NGINX_PID=""
IDLE_PID=""

stop_pid() {  # pid, name, seconds to wait after SIGTERM
  local pid=$1 name=$2 wait_s=$3 i
  [ -n "$pid" ] || return 0
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < wait_s * 10; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "bench: $name ($pid) did not stop within ${wait_s}s, sending SIGKILL" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  stop_pid "$IDLE_PID" "idle connection holder" 5
  stop_pid "$NGINX_PID" "nginx" 10
  stop_pid "$SERVER_PID" "tessivar" 15
  if [ -n "$TMP" ] && [ -d "$TMP" ]; then rm -rf "$TMP"; fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ---------------------------------------------------------------------------------------
# Helpers
# ---------------------------------------------------------------------------------------
free_ports() {  # count -> that many distinct ports free on all interfaces
  python3 - "$1" <<'EOF'
import socket, sys
socks = []
for _ in range(int(sys.argv[1])):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("0.0.0.0", 0))
    socks.append(s)
print(" ".join(str(s.getsockname()[1]) for s in socks))
for s in socks:
    s.close()
EOF
}

rss_kb() {  # pid -> VmRSS in kB
  awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0
}
hwm_kb() {  # pid -> VmHWM (peak RSS) in kB
  awk '/^VmHWM:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0
}
threads_of() {
  awk '/^Threads:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo "?"
}
mb() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

server_alive() {
  if ! kill -0 "$SERVER_PID" 2>/dev/null; then
    echo "bench: the server (pid $SERVER_PID) is no longer running; last lines of its output:" >&2
    tail -n 40 "$TMP/server.out" >&2 || true
    SERVER_PID=""
    exit 1
  fi
}

wait_http() {  # url, seconds, pid -> 0 when the URL answers 200
  local url=$1 secs=$2 pid=$3 i code
  for ((i = 0; i < secs * 10; i++)); do
    kill -0 "$pid" 2>/dev/null || return 1
    code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "$url" || true)
    [ "$code" = 200 ] && return 0
    sleep 0.1
  done
  return 1
}

# wrk latency text ("850.00us", "3.10ms", "1.02s", "2.00m") -> milliseconds
to_ms() {
  awk -v v="$1" 'BEGIN {
    if (v == "" || v == "-") { print "-"; exit }
    n = v + 0; u = v; sub(/^[0-9.]+/, "", u)
    if (u == "us") n /= 1000; else if (u == "s") n *= 1000; else if (u == "m") n *= 60000
    printf "%.2f", n }'
}

# CPU time (user + system, in clock ticks) of a process and its children's processes (the
# nginx workers), from /proc/<pid>/stat.
cpu_ticks() {  # pid
  local pid=$1 kids
  kids=$(awk -v p="$pid" '{ sub(/^.*\) /, ""); if ($2 == p) print FILENAME }' /proc/[0-9]*/stat 2>/dev/null |
    sed 's|/proc/\([0-9]*\)/stat|\1|')
  local total=0 t q
  for q in "$pid" $kids; do
    t=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$q/stat" 2>/dev/null || echo 0)
    total=$((total + ${t:-0}))
  done
  echo "$total"
}
CLK_TCK=$(getconf CLK_TCK)
# How busy the machine was: the load average over the last minute.
load1() { awk '{print $1}' /proc/loadavg; }

# One wrk run. Stores the results in RES_<key>_{rps,p99,errs} and keeps the raw output.
declare -A RES
# With CPU_PID set, also the CPU time that process (and its children) spent per completed
# request, in microseconds ($key.cpu), and the machine's load average at the end ($key.load).
# Extra arguments go to wrk before the URL (a script, say).
run_wrk() {  # key, url, connections, [wrk options...]
  local key=$1 url=$2 c=$3 out="$TMP/wrk-$1.txt" before=0 after=0
  shift 3
  echo "-- wrk -t$THREADS -c$c -d$DURATION --latency $* $url"
  [ -n "${CPU_PID:-}" ] && before=$(cpu_ticks "$CPU_PID")
  if ! wrk -t"$THREADS" -c"$c" -d"$DURATION" --latency "$@" "$url" >"$out" 2>&1; then
    echo "bench: wrk failed for $url:" >&2
    cat "$out" >&2
  fi
  [ -n "${CPU_PID:-}" ] && after=$(cpu_ticks "$CPU_PID")
  sed 's/^/   /' "$out"
  RES[$key.rps]=$(awk '/^Requests\/sec:/ {printf "%.0f", $2}' "$out")
  RES[$key.p50]=$(to_ms "$(awk '$1 == "50%" {print $2}' "$out")")
  RES[$key.p99]=$(to_ms "$(awk '$1 == "99%" {print $2}' "$out")")
  local done_n
  done_n=$(awk '/requests in/ {print $1}' "$out")
  RES[$key.cpu]=$(awk -v t=$((after - before)) -v hz="$CLK_TCK" -v n="${done_n:-0}" \
    'BEGIN { if (n > 0 && t > 0) printf "%.1f", t * 1e6 / hz / n; else print "-" }')
  RES[$key.load]=$(load1)
  RES[$key.total]=$(awk '/requests in/ {print $1}' "$out")
  local sock non2xx
  sock=$(awk -F'Socket errors: ' '/Socket errors:/ {print $2}' "$out")
  non2xx=$(awk -F': *' '/Non-2xx or 3xx responses/ {print $2}' "$out")
  local errs=""
  [ -n "$sock" ] && errs="socket errors ($sock)"
  [ -n "$non2xx" ] && errs="${errs:+$errs; }non-2xx/3xx: $non2xx"
  RES[$key.errs]=${errs:-none}
  : "${RES[$key.rps]:=-}" "${RES[$key.p50]:=-}" "${RES[$key.p99]:=-}" "${RES[$key.total]:=-}"
}


# Release build in build-bench (without the test suite); sets BIN.
build_server() {
  say "building (Release) in build-bench"
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTESSIVAR_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" -j2
  BIN=""
  local cand
  for cand in "$BUILD/tessivar" "$BUILD/src/tessivar"; do
    if [ -x "$cand" ] && [ -f "$cand" ]; then BIN=$cand; break; fi
  done
  [ -n "$BIN" ] || die "no tessivar executable in $BUILD"
  [ -f "$BUILD/resources/web/login.html" ] || die "missing $BUILD/resources/web/login.html"
}

# nginx on 127.0.0.1:port serving root, with extra server-block lines; sets NGINX_PID.
# Needs TMP and NGINX_BIN.
start_nginx() {  # root, port, extra
  local root=$1 port=$2 extra=${3:-} user=""
  mkdir -p "$TMP/nginx/tmp"
  if [ "$(id -u)" -eq 0 ]; then user="user root;"; fi
  cat >"$TMP/nginx/nginx.conf" <<EOF
$user
daemon off;
master_process on;
worker_processes 2;
pid $TMP/nginx/nginx.pid;
error_log $TMP/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 65;
  keepalive_requests 100000000;
  client_body_temp_path $TMP/nginx/tmp/body;
  proxy_temp_path $TMP/nginx/tmp/proxy;
  fastcgi_temp_path $TMP/nginx/tmp/fastcgi;
  uwsgi_temp_path $TMP/nginx/tmp/uwsgi;
  scgi_temp_path $TMP/nginx/tmp/scgi;
  types { text/html html; text/javascript js; image/png png; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $root;
    $extra
  }
}
EOF
  say "starting nginx on 127.0.0.1:$port"
  "$NGINX_BIN" -p "$TMP/nginx" -e "$TMP/nginx/error.log" -c "$TMP/nginx/nginx.conf" \
    >"$TMP/nginx/out.log" 2>&1 &
  NGINX_PID=$!
  local i
  for ((i = 0; i < 150; i++)); do
    kill -0 "$NGINX_PID" 2>/dev/null || break
    curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/" && return 0
    sleep 0.1
  done
  echo "bench: nginx did not start:" >&2
  cat "$TMP/nginx/out.log" "$TMP/nginx/error.log" >&2 2>/dev/null || true
  exit 1
}
