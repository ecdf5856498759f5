#!/usr/bin/env bash
# The whole program's CPU use with the dashboard shown (idle, servers loaded) and then
# minimised, each over 20 s, as a share of one core. Run it inside the test services, on any
# build tree:
#
#   bash scripts/with-test-services.sh bash scripts/measure-dashboard-cpu.sh [BUILD_DIR] [SECONDS]
#
# A throw-away local HTTPS panel serves twelve servers; pelqctl fetches them into the
# encrypted cache as the client would; the settings point at that panel without automatic
# updates, so the program starts on the cached list and asks nobody else.
set -euo pipefail

# The geo-IP and public-IP lookups stay on a closed loopback port, whatever the build names.
export PELQ_GEO_LOOKUP_URL=http://127.0.0.1:9
export PELQ_PUBLIC_IP_URL_PRIMARY=https://127.0.0.1:9/ PELQ_PUBLIC_IP_URL_SECONDARY=https://127.0.0.1:9/

build=${1:-build-test}
seconds=${2:-20}
bin="$build/bin"
[ -x "$bin/pelq_test_program" ] && [ -x "$bin/pelqctl" ] || { echo "no $bin/pelq_test_program or $bin/pelqctl" >&2; exit 2; }
[ -n "${DISPLAY:-}" ] || { echo "no display: run it under scripts/with-test-services.sh" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -addext subjectAltName=DNS:localhost \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

names=(Germany Germany Netherlands France Finland Poland Japan Singapore Russia USA Bulgaria "United States")
for i in "${!names[@]}"; do
  name="${names[$i]// /%20}"
  echo "vless://11111111-2222-3333-4444-55555555555$((i % 10))@127.0.0.2:$((20001 + i))?security=reality&pbk=k#${name}%20$((i + 1))"
done > "$work/sub.txt"

port_file="$work/port"
python3 - "$work" <<'PY' &
import http.server, ssl, sys, os
work = sys.argv[1]
body = open(os.path.join(work, "sub.txt"), "rb").read()
class Panel(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Panel)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(work, "cert.pem"), os.path.join(work, "key.pem"))
server.socket = context.wrap_socket(server.socket, server_side=True)
open(os.path.join(work, "port"), "w").write(str(server.server_address[1]))
server.serve_forever()
PY
pids+=($!)
for _ in $(seq 50); do [ -s "$port_file" ] && break; sleep 0.1; done
url="https://localhost:$(cat "$port_file")/sub"

"$bin/pelqctl" fetch --ca "$work/cert.pem" "$url" > "$work/fetched.json"
count=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["servers"]))' "$work/fetched.json")
echo "cached servers: $count"

# The settings as the program stores them (QSettings under XDG_CONFIG_HOME), checked by
# reading them back through pelqctl.
config="${XDG_CONFIG_HOME:-$HOME/.config}/pelq/pelq.conf"
mkdir -p "$(dirname "$config")"
python3 - "$config" "$url" <<'PY'
import json, sys
value = json.dumps({"subscriptionUrl": sys.argv[2], "autoUpdateSubscription": False, "autoConnect": False},
                   separators=(",", ":"))
escaped = value.replace("\\", "\\\\").replace('"', '\\"')
open(sys.argv[1], "w").write('[General]\npelq_settings_v1="%s"\n' % escaped)
PY
"$bin/pelqctl" settings --file "$config" | grep -q '"autoUpdateSubscription": false' \
  || { echo "the settings file was not read back" >&2; exit 1; }

# The test build's program: the real one, with the address rule accepting the local panel.
PELQ_TEST_ALLOWED_SUBSCRIPTION_HOST=localhost "$bin/pelq_test_program" > "$work/pelq.log" 2>&1 &
app=$!
pids+=($app)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
measure() {
  local before after
  before=$(cpu_ticks "$app")
  sleep "$seconds"
  after=$(cpu_ticks "$app")
  python3 -c "import os,sys; print('%.3f' % ((int(sys.argv[2]) - int(sys.argv[1])) / os.sysconf('SC_CLK_TCK') / float(sys.argv[3])))" \
    "$before" "$after" "$seconds"
}

# Start-up, the first latency probes and the first frames settle first.
sleep 8
kill -0 "$app" || { cat "$work/pelq.log" >&2; exit 1; }
shown=$(measure)
echo "dashboard shown:     $shown of one core over ${seconds} s"

# Minimise the program's window through the window manager, as its own button does.
python3 - "$app" <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                         ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)), ctypes.POINTER(ctypes.c_uint)]
x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
                                 ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
x.XIconifyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
x.XFlush.argtypes = [ctypes.c_void_p]
display = x.XOpenDisplay(None)
pid_atom = x.XInternAtom(display, b"_NET_WM_PID", 0)
target = int(sys.argv[1])

def pid_of(window):
    kind, fmt, n, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.POINTER(ctypes.c_ubyte)()
    if x.XGetWindowProperty(display, window, pid_atom, 0, 1, 0, 6, ctypes.byref(kind), ctypes.byref(fmt),
                            ctypes.byref(n), ctypes.byref(after), ctypes.byref(data)) != 0 or n.value == 0:
        return None
    return ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0]

def walk(window):
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    x.XQueryTree(display, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count))
    for i in range(count.value):
        yield children[i]
        yield from walk(children[i])

done = 0
for window in walk(x.XDefaultRootWindow(display)):
    if pid_of(window) == target:
        done += x.XIconifyWindow(display, window, 0)
x.XFlush(display)
sys.exit(0 if done else "the program's window was not found")
PY
sleep 3
minimised=$(measure)
echo "dashboard minimised: $minimised of one core over ${seconds} s"
