# Shared by the bench scripts, sourced after they set $root: running inside a
# loopback-only network namespace, a scratch folder, and nginx on
# 127.0.0.1:$port over a folder with its own config, plain or over TLS.

# enter_loopback_namespace "$0" "$@": runs the calling script again inside
# the namespace, once; returns when already inside.
enter_loopback_namespace() {
    if [[ -z "${TAMRIX_IN_NAMESPACE:-}" ]]; then
        export TAMRIX_IN_NAMESPACE=1
        exec "$root/scripts/in-loopback-namespace" "$@"
    fi
}

# install_missing PACKAGE...: installs those of the packages that are not
# installed yet; nothing inside the namespace, where no package source is
# reachable.
install_missing() {
    [[ -z "${TAMRIX_IN_NAMESPACE:-}" ]] || return 0
    export DEBIAN_FRONTEND=noninteractive
    local package
    for package in "$@"; do
        dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -q installed \
            || apt-get install -y -q "$package" >/dev/null
    done
}

# timed_run COMMAND...: runs the command with its output dropped (peers end
# with non-zero codes for a site's few broken links) and sets $run_seconds
# (wall time) and $run_rss_kb (its peak resident set). Needs $work. A run
# that takes longer than RUN_SECONDS_MAX (default 600) is ended, with a line
# on standard error, so that no client can hold a script up for long.
timed_run() {
    local start end code=0
    start=$(date +%s.%N)
    /usr/bin/time -f '%M' -o "$work/rss" \
        timeout -k 5 "${RUN_SECONDS_MAX:-600}" "$@" >/dev/null 2>&1 || code=$?
    end=$(date +%s.%N)
    [[ $code -ne 124 && $code -ne 137 ]] \
        || echo "cut off after ${RUN_SECONDS_MAX:-600} s: $*" >&2
    run_rss_kb=$(tail -n 1 "$work/rss")
    run_seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
}

# median_of: the median of the numbers on standard input, one per line.
median_of() { sort -g | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'; }

# make_work: sets $work to a readable scratch folder that goes, with any
# nginx still running, when the script ends.
make_work() {
    work=$(mktemp -d)
    chmod 755 "$work"
    trap 'stop_nginx; rm -rf "$work"' EXIT
}

# start_nginx WORK ROOT PORT [access-log-file]  -- sets nginx_pid
start_nginx() {
    write_nginx_conf "$1" "$2" "${4:-off}" "listen 127.0.0.1:$3;" ""
    launch_nginx "$1" curl -s -o /dev/null "http://127.0.0.1:$3/"
}

# start_nginx_tls WORK ROOT PORT TLS-FOLDER [access-log-file]  -- sets nginx_pid
# The same over TLS 1.2 and 1.3 with TLS-FOLDER's good.pem and good.key (see
# tests/support/make_test_certificates.sh); sessions resume by cache and by
# ticket. TLS_PROTOCOLS narrows the versions (default "TLSv1.2 TLSv1.3");
# NGINX_TLS_EXTRA adds lines to the server block.
#
# Both forms: each access log line starts with the connection's serial
# number and "r" when its session was resumed, "." after a full handshake
# ("-" over plain http), then the request in quotes and the status; it ends
# with the request's number on its connection, the bytes nginx sent for it,
# head included, and the moment it was logged, in seconds with
# milliseconds (read those three as the last fields: the request may hold
# blanks). NGINX_GZIP=on makes nginx compress pages, style sheets, text
# and scripts for clients that accept gzip.
start_nginx_tls() {
    local tls=$4
    write_nginx_conf "$1" "$2" "${5:-off}" "listen 127.0.0.1:$3 ssl;" "
        ssl_certificate $tls/good.pem;
        ssl_certificate_key $tls/good.key;
        ssl_protocols ${TLS_PROTOCOLS:-TLSv1.2 TLSv1.3};
        ssl_session_cache shared:bench:10m;
        ssl_session_tickets on;${NGINX_TLS_EXTRA:-}"
    launch_nginx "$1" curl -s -o /dev/null --cacert "$tls/ca.pem" "https://127.0.0.1:$3/"
}

# write_nginx_conf WORK ROOT ACCESS-LOG LISTEN-LINE EXTRA-SERVER-LINES
write_nginx_conf() {
    local work=$1 site=$2 access=$3 listen=$4 extra=$5
    local log="access_log $access;" gzip=""
    [[ "$access" == off ]] || log="access_log $access bench;"
    [[ ${NGINX_GZIP:-off} != on ]] \
        || gzip="gzip on; gzip_types text/css text/plain application/javascript;"
    mkdir -p "$work/nginx"
    cat >"$work/nginx/nginx.conf" <<CONF
user root;
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
    log_format bench '\$connection \$ssl_session_reused "\$request" \$status \$connection_requests \$bytes_sent \$msec';
    $log
    $gzip
    sendfile on;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    types { text/html html htm; text/css css; image/png png; image/gif gif; image/jpeg jpg; image/svg+xml svg; text/plain txt; application/javascript js; }
    default_type application/octet-stream;
    server {
        $listen
        root $site;$extra
    }
}
CONF
}

# access_summary LOG: "connections full_handshakes bytes_sent interval_ms"
# over the lines of an access log written in the format above. A
# connection's handshake is full when its session was not resumed; over
# plain http none is. interval_ms is the mean time from one request's end
# to the next one's on the same connection (0 when no connection carried
# two): a round trip plus what client and server add.
access_summary() {
    awk '{ reused[$1] = $2; bytes += $(NF - 1)
            if ($1 in last) { gaps++; total += $NF - last[$1] }
            last[$1] = $NF }
        END { for (c in reused) { n++; if (reused[c] == ".") f++ }
            printf "%d %d %.0f %.2f\n", n, f, bytes, gaps ? total * 1000 / gaps : 0 }' "$1"
}

# launch_nginx WORK PROBE-COMMAND...: starts nginx on WORK's config and waits
# until the probe succeeds.
launch_nginx() {
    local work=$1
    shift
    nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
    nginx_pid=$!
    local _
    for _ in $(seq 100); do
        "$@" && return 0
        sleep 0.1
    done
    echo "nginx did not start" >&2
    return 1
}

stop_nginx() {
    if [[ -n "${nginx_pid:-}" ]]; then
        kill -QUIT "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
        nginx_pid=
    fi
}

# tree PID: the process and all its descendants.
tree() {
    local pid=$1 child
    echo "$pid"
    for child in $(ps -o pid= --ppid "$pid"); do
        tree "$child"
    done
}

# reset_peak PID: the peak RSS of the tree starts again from its current RSS.
reset_peak() {
    local pid
    for pid in $(tree "$1"); do
        echo 5 >"/proc/$pid/clear_refs" 2>/dev/null || true
    done
}

# peak_kb PID: sum of VmHWM over the tree.
peak_kb() {
    local pid sum=0 kb
    for pid in $(tree "$1"); do
        kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
        sum=$((sum + ${kb:-0}))
    done
    echo "$sum"
}

# mark_stored FOLDER URL_PREFIX: every file in FOLDER gets the attributes a
# run writes with a copy (type, date, and the origin URL_PREFIX<name> by which
# the proxy tells a stored copy), so the proxy serves it.
mark_stored() {
    python3 - "$1" "$2" <<'PY'
import os, sys
def value(text):
    raw = text.encode()
    return b"\xfd\xff" + len(raw).to_bytes(2, "little") + raw
for name in os.listdir(sys.argv[1]):
    path = os.path.join(sys.argv[1], name)
    os.setxattr(path, "user.HTTP.CTYPE", value("application/octet-stream"))
    os.setxattr(path, "user.HTTP.LMODIFIED", value("Mon, 01 Jan 2024 00:00:00 GMT"))
    os.setxattr(path, "user.xdg.origin.url", (sys.argv[2] + name).encode())
PY
}
