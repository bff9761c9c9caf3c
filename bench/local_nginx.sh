# Shared by the benchmarks (sourced): a work folder removed on exit, free loopback ports and a local
# nginx serving $work/www, run from a configuration in the work folder (never as a system service).
#   start_work PREFIX             sets work to a new folder under TMPDIR, removed (nginx stopped) on exit
#   free_port                     prints a loopback port where nothing listens
#   start_nginx LISTEN READY_URL  serves $work/www with the server block's LISTEN lines (listen,
#                                 ssl_certificate, ...) and waits until READY_URL answers

start_work() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    nginx_pid=""
    trap stop_work EXIT
}

stop_work() {
    if [ -n "$nginx_pid" ] && kill -0 "$nginx_pid" 2>/dev/null; then
        kill "$nginx_pid"
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}

free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 40000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return
        fi
    done
}

start_nginx() {
    local listen=$1 ready_url=$2
    mkdir -p "$work/logs" "$work/www"
    # nginx's workers drop root rights: they must be able to read what they serve.
    chmod -R a+rX "$work"
    cat >"$work/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log warn;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path $work/logs;
    proxy_temp_path $work/logs;
    fastcgi_temp_path $work/logs;
    uwsgi_temp_path $work/logs;
    scgi_temp_path $work/logs;
    sendfile on;
    tcp_nopush on;
    default_type application/octet-stream;
    server {
        $listen
        root $work/www;
    }
}
EOF
    ${NGINX_WRAPPER:-} nginx -p "$work" -c "$work/nginx.conf" &
    nginx_pid=$!
    for _ in $(seq 50); do
        curl -s --fail --insecure -o /dev/null "$ready_url" && break
        sleep 0.1
    done
}
