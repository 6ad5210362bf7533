#!/usr/bin/env bash
# Loads the local proxy with ApacheBench (HTTP/1.0, a new connection per
# request) and compares it with nginx serving the same files directly,
# tinyproxy relaying to that nginx and Squid answering from its memory cache:
# files of 1 KB, 16 KB and 1 MB at concurrency 1, 10 and 100. Prints
# requests/s, mean and 99th percentile latency, failed requests and peak RSS,
# then the reliability checks: 500 idle connections held open during a run,
# 10,000 malformed requests, clients that close early. Run as root; installs
# apache2-utils, tinyproxy and squid when missing, then runs in a
# loopback-only namespace.
# Usage: bench/proxy.sh [build folder, default build/plain]
# Environment: ROUNDS (default 3), SMALL_REQUESTS per round for the 1 KB and
# 16 KB files (default 10000), LARGE_REQUESTS per round for 1 MB (default 1000).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/plain}
if [[ -z "${TAMRIX_IN_NAMESPACE:-}" ]]; then
    export DEBIAN_FRONTEND=noninteractive
    missing=()
    for package in nginx apache2-utils tinyproxy squid python3 curl; do
        dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -q '^installed$' \
            || missing+=("$package")
    done
    if ((${#missing[@]} > 0)); then
        # The peers run with their own configs below; the packages must not
        # start system-wide copies.
        policy=/usr/sbin/policy-rc.d
        own_policy=
        if [[ ! -e $policy ]]; then
            printf '#!/bin/sh\nexit 101\n' >"$policy"
            chmod 755 "$policy"
            own_policy=1
        fi
        trap '[[ -n $own_policy ]] && rm -f "$policy"' EXIT
        apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
        [[ -n $own_policy ]] && rm -f "$policy"
        trap - EXIT
    fi
fi
. "$root/bench/lib.sh"
enter_loopback_namespace "$0" "$@"

rounds=${ROUNDS:-3}
small_requests=${SMALL_REQUESTS:-10000}
large_requests=${LARGE_REQUESTS:-1000}
cmake --build "$build" --target proxy_run >/dev/null
# Connections closed by the thousand per second would otherwise use up the
# client ports for TIME_WAIT; the setting lives in this namespace only.
sysctl -q -w net.ipv4.ip_local_port_range="10000 65000"
# The 500 idle connections and their proxy side, with room to spare.
ulimit -n 4096

make_work
proxy_pid=
tinyproxy_pid=
squid_pid=
stop_peers() {
    local pid
    for pid in "$proxy_pid" "$tinyproxy_pid" "$squid_pid"; do
        [[ -n $pid ]] || continue
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    proxy_pid=''
    tinyproxy_pid=''
    squid_pid=''
}
trap 'stop_peers; stop_nginx; rm -rf "$work"' EXIT

# free_port: a TCP port nothing listens on in this namespace.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wait_for URL [curl options...]: until a fetch succeeds, ten seconds at most.
wait_for() {
    local url=$1 _
    shift
    for _ in $(seq 100); do
        curl -s -f -o /dev/null "$@" "$url" && return 0
        sleep 0.1
    done
    echo "no answer for $url $*" >&2
    return 1
}

# The files: random bytes, an old modification time so that Squid holds its
# copies fresh, and in the proxy's tree the type and date as a run stores them.
site="$work/site"
data="$work/data"
mkdir -p "$site" "$data/127.0.0.1"
sizes=(1k 16k 1m)
declare -A bytes=([1k]=1024 [16k]=16384 [1m]=1048576)
for size in "${sizes[@]}"; do
    head -c "${bytes[$size]}" /dev/urandom >"$site/$size.bin"
    touch -d '2024-01-01 00:00:00 UTC' "$site/$size.bin"
    cp -p "$site/$size.bin" "$data/127.0.0.1/$size.bin"
done
mark_stored "$data/127.0.0.1" "http://127.0.0.1/"

nginx_port=$(free_port)
start_nginx "$work" "$site" "$nginx_port"
origin="http://127.0.0.1:$nginx_port"

proxy_port=$(free_port)
"$build/bench/proxy_run" "$data" "$proxy_port" >"$work/proxy.log" 2>&1 &
proxy_pid=$!
wait_for "$origin/1k.bin" -x "127.0.0.1:$proxy_port"

tinyproxy_port=$(free_port)
mkdir -p "$work/tinyproxy"
cat >"$work/tinyproxy/tinyproxy.conf" <<CONF
Port $tinyproxy_port
Listen 127.0.0.1
Timeout 60
MaxClients 512
LogFile "$work/tinyproxy/tinyproxy.log"
LogLevel Error
PidFile "$work/tinyproxy/tinyproxy.pid"
Allow 127.0.0.1
DisableViaHeader Yes
CONF
tinyproxy -d -c "$work/tinyproxy/tinyproxy.conf" >"$work/tinyproxy/stderr" 2>&1 &
tinyproxy_pid=$!
wait_for "$origin/1k.bin" -x "127.0.0.1:$tinyproxy_port"

# Squid: memory cache only (no cache_dir), objects up to 2 MB in memory, no
# name server but loopback, one process (-N), its files in $work.
squid_port=$(free_port)
mkdir -p "$work/squid"
printf '127.0.0.1 localhost\n' >"$work/squid/hosts"
cat >"$work/squid/squid.conf" <<CONF
http_port 127.0.0.1:$squid_port
visible_hostname bench.localhost
pid_filename $work/squid/squid.pid
cache_log $work/squid/cache.log
access_log stdio:$work/squid/access.log
buffered_logs off
cache_store_log none
logfile_rotate 0
coredump_dir $work/squid
dns_nameservers 127.0.0.1
hosts_file $work/squid/hosts
pinger_enable off
netdb_filename none
client_db off
cache_mem 256 MB
maximum_object_size_in_memory 2 MB
maximum_object_size 2 MB
memory_cache_mode always
refresh_pattern . 60 100% 4320
shutdown_lifetime 1 seconds
http_access allow localhost
http_access deny all
CONF
chown -R proxy:proxy "$work/squid"
squid -N -f "$work/squid/squid.conf" >"$work/squid/stderr" 2>&1 &
squid_pid=$!
wait_for "$origin/1k.bin" -x "127.0.0.1:$squid_port"
# Warm: the first fetch stores, the next ones must be memory hits.
for size in "${sizes[@]}"; do
    for _ in 1 2 3; do
        curl -s -f -o /dev/null -x "127.0.0.1:$squid_port" "$origin/$size.bin"
    done
done

# listen_overflows: connections the kernel turned away for a full accept
# queue, all listeners of this namespace together.
listen_overflows() {
    awk '/^TcpExt:/ { if (!names) { for (i = 2; i <= NF; i++) name[i] = $i; names = 1 }
        else for (i = 2; i <= NF; i++) if (name[i] == "ListenOverflows") print $i }' /proc/net/netstat
}

threads_of() { awk '/^Threads:/ { print $2 }' "/proc/$1/status"; }
fds_of() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 | wc -l; }

# run_ab OUT N C URL [ab options...]: prints "rps mean_ms p99_ms failed"
run_ab() {
    local out=$1 n=$2 c=$3 url=$4
    shift 4
    ab -q -r -n "$n" -c "$c" -e "$out.csv" "$@" "$url" >"$out" 2>&1 || true
    awk -v n="$n" -v csv="$out.csv" '
        /^Complete requests:/ { complete = $3 }
        /^Failed requests:/ { failed = $3 }
        /^Non-2xx responses:/ { non2xx = $3 }
        /^Requests per second:/ { rps = $4 }
        /^Time per request:/ && !mean { mean = $4 }
        END {
            p99 = "-"
            while ((getline line < csv) > 0) {
                split(line, f, ",")
                if (f[1] == "99") p99 = f[2]
            }
            if (rps == "") { rps = 0; mean = "-"; p99 = "-" }
            printf "%s %s %s %d\n", rps, mean, p99, failed + non2xx + (n - complete)
        }' "$out"
}

results="$work/results"
: >"$results"
squid_checks="$work/squid_checks"
: >"$squid_checks"
# measure NAME PID C SIZE ab-options...: one round of a case, one line in
# $results: name size c requests rps mean p99 failed peak-kb overflows.
measure() {
    local name=$1 pid=$2 c=$3 size=$4
    shift 4
    local n=$small_requests
    [[ $size == 1m ]] && n=$large_requests
    # ab refuses fewer requests than clients, and its 99th percentile needs
    # more than 50.
    ((n >= 100)) || n=100
    ((n >= c)) || n=$c
    local log_before=0
    [[ $name == squid ]] && log_before=$(wc -l <"$work/squid/access.log")
    reset_peak "$pid"
    local figures overflows
    overflows=$(listen_overflows)
    figures=$(run_ab "$work/ab.$name.$size.$c" "$n" "$c" "$origin/$size.bin" "$@")
    overflows=$(($(listen_overflows) - overflows))
    local length
    length=$(awk '/^Document Length:/ { print $3 }' "$work/ab.$name.$size.$c")
    [[ $length == "${bytes[$size]}" ]] || echo "$name $size c=$c: document length ${length:-none}" >&2
    echo "$name $size $c $n $figures $(peak_kb "$pid") $overflows" >>"$results"
    if [[ $name == squid ]]; then
        tail -n +"$((log_before + 1))" "$work/squid/access.log" \
            | awk -v s="$size" -v c="$c" '{ split($4, code, "/"); print s, c, code[1] }' >>"$squid_checks"
    fi
}

peers=("tamrix $proxy_pid -X 127.0.0.1:$proxy_port"
    "nginx $nginx_pid"
    "tinyproxy $tinyproxy_pid -X 127.0.0.1:$tinyproxy_port"
    "squid $squid_pid -X 127.0.0.1:$squid_port")
# The peers take turns on each case, round after round, so that a slower
# spell of the shared machine does not fall on one of them alone.
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for size in "${sizes[@]}"; do
    for c in 1 10 100; do
        for _ in $(seq "$rounds"); do
            for peer in "${peers[@]}"; do
                read -r name pid options <<<"$peer"
                # shellcheck disable=SC2086 # options are two words or none
                measure "$name" "$pid" "$c" "$size" $options
            done
        done
    done
done

# Per case, the round of median requests/s with its latencies; failed
# requests and overflows summed over the rounds, peak RSS the highest.
summary="$work/summary"
awk '{ print ($2 == "1k" ? 1 : $2 == "16k" ? 2 : 3), $0 }' "$results" \
    | sort -k2,2 -k1,1n -k4,4n -k6,6g | cut -d' ' -f2- | awk '
    function flush() {
        if (!count) return
        split(lines[int((count + 1) / 2)], m, " ")
        print m[1], m[2], m[3], requests, m[5], m[6], m[7], failed, peak, overflows
    }
    { key = $1 " " $2 " " $3
      if (key != last) { flush(); last = key; count = 0; requests = 0; failed = 0; peak = 0; overflows = 0 }
      lines[++count] = $0; requests += $4; failed += $8; overflows += $10; if ($9 > peak) peak = $9 }
    END { flush() }' >"$summary"

echo "## Load: ab, HTTP/1.0, a new connection per request"
echo
echo "$rounds rounds of $small_requests requests (1k, 16k) or $large_requests (1m) per server and case, taken in turn;"
echo "the round of median requests/s is shown, failed requests are all rounds'."
echo "Load average (1, 5, 15 min) before the first case: $load_before."
echo
echo "| server | file | concurrency | requests/s | mean ms | p99 ms | failed | peak RSS MB |"
echo "|---|---|---:|---:|---:|---:|---:|---:|"
# Grouped by server, in the order of the cases.
awk 'BEGIN { split("tamrix nginx tinyproxy squid", order, " ")
        label["tamrix"] = "our proxy, stored copies"; label["nginx"] = "nginx direct"
        label["tinyproxy"] = "tinyproxy -> nginx"; label["squid"] = "Squid memory hits" }
    { row[$1, ++count[$1]] = sprintf("| %s | %s | %d | %.0f | %.3f | %s | %d | %.1f |", label[$1], $2, $3, $5, $6, $7, $8, $9 / 1024) }
    END { for (p = 1; p <= 4; p++) for (i = 1; i <= count[order[p]]; i++) print row[order[p], i] }' "$summary"
echo
awk '{ o[$1] += $10 } END { printf "Listen queue overflows while measured: ours %d, nginx %d, tinyproxy %d, Squid %d\n", o["tamrix"], o["nginx"], o["tinyproxy"], o["squid"] }' "$summary"
echo
echo "Squid hits while measured:"
awk '{ key = $1 " c=" $2; if (!(key in total)) order[++n] = key; total[key]++
        if ($3 == "TCP_MEM_HIT") hits[key]++; else { if (!((key, $3) in other)) codes[key] = codes[key] " " $3; other[key, $3]++ } }
    END { for (i = 1; i <= n; i++) {
            k = order[i]; printf "- %s: %d of %d logged requests TCP_MEM_HIT", k, hits[k], total[k]
            m = split(codes[k], c, " "); for (j = 1; j <= m; j++) printf ", %d %s", other[k, c[j]], c[j]
            printf "\n" } }' "$squid_checks"
echo
echo "## Targets"
echo
echo "| file | concurrency | ours / nginx (>= 0.5) | ours / Squid (> 1) | our peak RSS MB (< 64 at c=100) | our failed requests (0) |"
echo "|---|---:|---:|---:|---:|---:|"
awk '{ key = $2 " " $3; rps[$1, key] = $5; rss[$1, key] = $9; failed[$1, key] = $8; if (!(key in seen)) { seen[key] = 1; order[++n] = key } }
    END {
        for (i = 1; i <= n; i++) {
            k = order[i]; split(k, p, " ")
            a = rps["tamrix", k] / rps["nginx", k]; b = rps["tamrix", k] / rps["squid", k]
            f = failed["tamrix", k]
            printf "| %s | %s | %.2f %s | %.2f %s | %.1f %s | %d %s |\n", p[1], p[2],
                a, (a >= 0.5 ? "met" : "MISSED"), b, (b > 1 ? "met" : "MISSED"),
                rss["tamrix", k] / 1024, (p[2] != 100 || rss["tamrix", k] < 65536 ? "met" : "MISSED"),
                f, (f == 0 ? "met" : "MISSED")
        }
    }' "$summary"

# ---- Reliability, against our proxy only.
proxy=127.0.0.1:$proxy_port
idle_threads=$(threads_of "$proxy_pid")
idle_fds=$(fds_of "$proxy_pid")

# settled: waits (30 s at most) until threads and descriptors are back to the
# idle values; prints "threads fds seconds".
settled() {
    local start=$SECONDS t f
    while :; do
        t=$(threads_of "$proxy_pid")
        f=$(fds_of "$proxy_pid")
        if [[ $t == "$idle_threads" && $f == "$idle_fds" ]] || ((SECONDS - start >= 30)); then
            echo "$t $f $((SECONDS - start))"
            return
        fi
        sleep 0.2
    done
}

answers() {
    curl -s -f -o /dev/null -x "$proxy" "$origin/1k.bin" && echo yes || echo NO
}

echo
echo "## Reliability (our proxy; idle: $idle_threads thread(s), $idle_fds descriptors)"
echo

# 1. 500 idle connections held open during a 1 KB run at c=10.
cat >"$work/hold.py" <<'PY'
import socket, sys, time
held = []
for _ in range(int(sys.argv[2])):
    s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
    held.append(s)
open(sys.argv[3], "w").close()
time.sleep(3600)
PY
read -r base_rps base_mean base_p99 base_failed < <(run_ab "$work/ab.base" "$small_requests" 10 "$origin/1k.bin" -X "$proxy")
rm -f "$work/held"
python3 "$work/hold.py" "$proxy_port" 500 "$work/held" &
hold_pid=$!
while [[ ! -e "$work/held" ]]; do sleep 0.1; done
sleep 0.5
held_threads=$(threads_of "$proxy_pid")
reset_peak "$proxy_pid"
read -r held_rps held_mean held_p99 held_failed < <(run_ab "$work/ab.held" "$small_requests" 10 "$origin/1k.bin" -X "$proxy")
held_rss=$(peak_kb "$proxy_pid")
kill "$hold_pid"
wait "$hold_pid" 2>/dev/null || true
read -r t f s < <(settled)
read -r after_rps after_mean after_p99 after_failed < <(run_ab "$work/ab.after" "$small_requests" 10 "$origin/1k.bin" -X "$proxy")
echo "1. 500 idle connections held open (proxy threads while held: $held_threads, peak RSS $((held_rss / 1024)) MB):"
echo
echo "   | 1k, c=10 | requests/s | mean ms | p99 ms | failed |"
echo "   |---|---:|---:|---:|---:|"
echo "   | without idle connections | $base_rps | $base_mean | $base_p99 | $base_failed |"
echo "   | with 500 idle connections | $held_rps | $held_mean | $held_p99 | $held_failed |"
echo "   | without, again afterwards | $after_rps | $after_mean | $after_p99 | $after_failed |"
echo
echo "   After closing them: $t threads, $f descriptors after ${s} s; answers: $(answers)"
echo

# 2. 10,000 malformed or oversized requests, 20 at a time.
cat >"$work/malformed.py" <<'PY'
import collections, random, re, socket, sys, threading
port, origin_port, total = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
kinds = ["random bytes", "10,000-character request line", "10,000 characters, no line end, closed",
         "request line cut short, closed", "connect and close"]
outcome = collections.Counter()
lock = threading.Lock()

def one(i):
    rnd = random.Random(i)
    kind = i % len(kinds)
    if kind == 0:
        payload, wait = rnd.randbytes(rnd.randint(1, 2000)), True
    elif kind == 1:
        payload, wait = (f"GET http://127.0.0.1:{origin_port}/" + "a" * 10000 + " HTTP/1.0\r\n\r\n").encode(), True
    elif kind == 2:
        payload, wait = bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz/: ") for _ in range(10000)), False
    elif kind == 3:
        payload, wait = f"GET http://127.0.0.1:{origin_port}/1k.b".encode(), False
    else:
        payload, wait = b"", False
    result = "closed by client"
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            if payload:
                s.sendall(payload)
            if wait:
                s.shutdown(socket.SHUT_WR)
                reply = b""
                while True:
                    got = s.recv(65536)
                    if not got:
                        break
                    reply += got
                if not reply:
                    result = "closed without answer"
                elif reply.startswith(b"HTTP/"):
                    result = "answered " + reply.split(b"\r\n", 1)[0].decode("latin-1")
                else:
                    title = re.search(rb"<title>(.*?)</title>", reply)
                    result = "answered without status line (origin's body: " + (title.group(1).decode("latin-1") if title else "?") + ")"
    except socket.timeout:
        result = "timed out"
    except OSError as error:
        result = "error " + type(error).__name__
    with lock:
        outcome[kinds[kind], result] += 1

def worker(start):
    for i in range(start, total, 20):
        one(i)

threads = [threading.Thread(target=worker, args=(k,)) for k in range(20)]
for t in threads: t.start()
for t in threads: t.join()
for (kind, result), count in sorted(outcome.items()):
    print(f"   - {kind}: {count} {result}")
PY
echo "2. 10,000 malformed or oversized requests (20 clients at a time):"
echo
python3 "$work/malformed.py" "$proxy_port" "$nginx_port" 10000
read -r t f s < <(settled)
echo
echo "   Afterwards: $t threads, $f descriptors after ${s} s (idle: $idle_threads, $idle_fds); answers: $(answers)"
echo

# 3. Clients that ask for the 1 MB file and close early.
cat >"$work/early.py" <<'PY'
import collections, socket, sys, threading
port, origin_port, total = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
request = f"GET http://127.0.0.1:{origin_port}/1m.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n".encode()
outcome = collections.Counter()
lock = threading.Lock()

def one(i):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(request)
            if i % 2 == 0:
                got = b""
                while len(got) < 1024:
                    piece = s.recv(1024 - len(got))
                    if not piece:
                        break
                    got += piece
                result = "read 1 KB, closed" if len(got) == 1024 else "short answer"
            else:
                result = "read nothing, closed"
    except OSError as error:
        result = "error " + type(error).__name__
    with lock:
        outcome[result] += 1

def worker(start):
    for i in range(start, total, 20):
        one(i)

threads = [threading.Thread(target=worker, args=(k,)) for k in range(20)]
for t in threads: t.start()
for t in threads: t.join()
for result, count in sorted(outcome.items()):
    print(f"   - {count} {result}")
PY
echo "3. 2,000 clients asking for 1m.bin and closing early (20 at a time):"
echo
python3 "$work/early.py" "$proxy_port" "$nginx_port" 2000
read -r t f s < <(settled)
echo
echo "   Afterwards: $t threads, $f descriptors after ${s} s (idle: $idle_threads, $idle_fds); answers: $(answers)"
