# Sourced by the benchmarks:
#   start_app BUILD WORK PORT   the server on the simulated instruments, HOME=WORK (sets APP_PID)
#   start_app_in_workdir BUILD NAME   the same in a fresh folder on a free port, both cleaned up
#                               on exit (sets WORK, PORT, APP: the server's address)
#   stop_app
#   start_nginx PORT            nginx with one worker serving a 10-byte file, the reference the
#                               server's figures are compared with (sets NGINX_DIR, NGINX_PID)
#   stop_nginx
#   wait_for_answer URL METHOD, free_port, wrk_rate, median
start_app() {
  HOME="$2" "$1/QuolvarApp" -p "$3" --mock server > "$2/app.out" 2> "$2/app.err" &
  APP_PID=$!
  wait_for_answer "http://127.0.0.1:$3/" PUT
}

start_app_in_workdir() {
  WORK="$(mktemp -d "/tmp/qv-bench-$2.XXXXXX")"
  trap 'stop_app || true; rm -rf "$WORK"' EXIT
  PORT="$(free_port)"
  start_app "$1" "$WORK" "$PORT"
  APP="http://127.0.0.1:$PORT"
}

stop_app() {
  [ -n "${APP_PID:-}" ] && kill "$APP_PID" 2>/dev/null
  APP_PID=""
}

start_nginx() {
  NGINX_DIR="$(mktemp -d /tmp/qv-bench-nginx.XXXXXX)"
  chmod 755 "$NGINX_DIR"
  mkdir -p "$NGINX_DIR/html" "$NGINX_DIR/logs"
  printf 'I am alive' > "$NGINX_DIR/html/alive"
  chmod -R a+rX "$NGINX_DIR"
  cat > "$NGINX_DIR/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $NGINX_DIR/nginx.pid;
error_log $NGINX_DIR/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $NGINX_DIR/tmp-body;
  proxy_temp_path $NGINX_DIR/tmp-proxy;
  fastcgi_temp_path $NGINX_DIR/tmp-fastcgi;
  uwsgi_temp_path $NGINX_DIR/tmp-uwsgi;
  scgi_temp_path $NGINX_DIR/tmp-scgi;
  server {
    listen 127.0.0.1:$1;
    root $NGINX_DIR/html;
    default_type text/html;
  }
}
CONF
  nginx -p "$NGINX_DIR" -c "$NGINX_DIR/nginx.conf" &
  NGINX_PID=$!
  wait_for_answer "http://127.0.0.1:$1/alive" GET
}

stop_nginx() {
  [ -n "${NGINX_PID:-}" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
  [ -n "${NGINX_DIR:-}" ] && rm -rf "$NGINX_DIR"
  NGINX_PID=""
}

# Polls an address until it answers (10 s at most).
wait_for_answer() {
  for _ in $(seq 1 1000); do
    curl -sf -o /dev/null -X "$2" "$1" && return 0
    sleep 0.01
  done
  echo "no answer from $1" >&2
  return 1
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null ||
    echo $((20000 + RANDOM % 20000))
}

# Requests per second from wrk's output.
wrk_rate() { awk '/Requests\/sec/ {print $2}'; }

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
