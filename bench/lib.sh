# Shared by the bench scripts, sourced after they set $root: running inside a
# loopback-only network namespace, a scratch folder, and nginx on
# 127.0.0.1:$port over a folder with its own config.

# enter_loopback_namespace "$0" "$@": runs the calling script again inside
# the namespace, once; returns when already inside.
enter_loopback_namespace() {
    if [[ -z "${TAMRIX_IN_NAMESPACE:-}" ]]; then
        export TAMRIX_IN_NAMESPACE=1
        exec "$root/scripts/in-loopback-namespace" "$@"
    fi
}

# make_work: sets $work to a readable scratch folder that goes, with any
# nginx still running, when the script ends.
make_work() {
    work=$(mktemp -d)
    chmod 755 "$work"
    trap 'stop_nginx; rm -rf "$work"' EXIT
}

# start_nginx WORK ROOT PORT [access-log-file]  -- sets nginx_pid
start_nginx() {
    local work=$1 site=$2 port=$3 access=${4:-off}
    mkdir -p "$work/nginx"
    cat >"$work/nginx/nginx.conf" <<CONF
user root;
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
    access_log $access;
    sendfile on;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    types { text/html html htm; text/css css; image/png png; image/gif gif; image/jpeg jpg; image/svg+xml svg; text/plain txt; }
    default_type application/octet-stream;
    server { listen 127.0.0.1:$port; root $site; }
}
CONF
    nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
    nginx_pid=$!
    local _
    for _ in $(seq 100); do
        curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0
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
