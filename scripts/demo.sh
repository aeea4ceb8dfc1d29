#!/usr/bin/env bash
# The main job: builds, starts the demo MCP endpoint on 127.0.0.1, runs quorvane-mcp against it
# and shows a short MCP exchange as the MCP client sees it (> sent to the bridge, < its reply).
#
#   bash scripts/demo.sh          the bridge with an API key
#   bash scripts/demo.sh signin   login (the script plays the browser), status, the bridge on the
#                                 saved sign-in, logout; all in a throwaway configuration folder
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-apikey}
case "$mode" in
  apikey|signin) ;;
  *) echo "usage: bash scripts/demo.sh [signin]" >&2; exit 2 ;;
esac
# Only what the demo runs: the program, the endpoint and, for the sign-in, the stand-in browser;
# `bash scripts/test.sh` later builds the rest in the same tree.
source scripts/cmake_tree.sh
bash scripts/setup.sh demo
configure_main_tree
targets=(quorvane-mcp quorvane-demo-endpoint)
[ "$mode" = apikey ] || targets+=(fake_browser)
cmake --build build -j"$(nproc)" --target "${targets[@]}"

endpoint=build/demo/quorvane-demo-endpoint
bridge=build/quorvane-mcp
work=$(mktemp -d)
endpoint_pid=

stop_endpoint() {
  if [ -n "$endpoint_pid" ]; then
    kill "$endpoint_pid" 2>/dev/null || true
    wait "$endpoint_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_endpoint EXIT

# A fresh key for every run: the endpoint accepts only this one.
key=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
QUORVANE_DEMO_KEY="$key" "$endpoint" -port-file "$work/port" >"$work/endpoint.log" 2>&1 &
endpoint_pid=$!

# The endpoint writes its port file once it accepts connections.
for _ in $(seq 100); do
  [ -s "$work/port" ] && break
  if ! kill -0 "$endpoint_pid" 2>/dev/null; then
    echo "demo: the endpoint did not start:" >&2
    cat "$work/endpoint.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$work/port" ]; then
  echo "demo: the endpoint did not report its port within 10 s" >&2
  exit 1
fi
url="http://127.0.0.1:$(cat "$work/port")/mcp"
echo "Demo MCP endpoint (pid $endpoint_pid) listening on $url"
bridge_args=(-url "$url" -api-key "$key")
if [ "$mode" = signin ]; then
  # A private configuration folder, and a stand-in browser that opens the URL it is given.
  export XDG_CONFIG_HOME="$work/config"
  mkdir -p "$work/bin"
  ln -s "$PWD/build/tests/fake_browser" "$work/bin/xdg-open"
  export PATH="$work/bin:$PATH" FAKE_BROWSER_LOG="$work/browser.log"
  echo "Running: $bridge login -url $url"
  "$bridge" login -url "$url"
  echo "(the browser ended on: $(sed -n 2p "$work/browser.log" 2>/dev/null))"
  echo
  echo "Running: $bridge status"
  "$bridge" status
  echo
  bridge_args=(-url "$url")
  echo "Running: $bridge -url $url   (no API key: the saved sign-in)"
else
  echo "Running: $bridge -url $url -api-key <fresh key>"
fi
echo

messages=(
  '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"demo-script","version":"1.0.0"}}}'
  '{"jsonrpc":"2.0","method":"notifications/initialized"}'
  '{"jsonrpc":"2.0","id":2,"method":"tools/list"}'
  '{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"text":"Hello through quorvane-mcp"}}}'
)

coproc BRIDGE { exec "$bridge" "${bridge_args[@]}"; }
bridge_pid=$BRIDGE_PID
to_bridge=${BRIDGE[1]}
from_bridge=${BRIDGE[0]}

for message in "${messages[@]}"; do
  echo "> $message"
  printf '%s\n' "$message" >&"$to_bridge"
  case "$message" in
    *'"id":'*)
      if ! IFS= read -r -t 30 reply <&"$from_bridge"; then
        echo "demo: no reply from the bridge within 30 s" >&2
        exit 1
      fi
      echo "< $reply"
      ;;
    *)
      # A notification gets no reply; only a failed one is answered, with an error line.
      if IFS= read -r -t 0.5 reply <&"$from_bridge"; then
        echo "< $reply"
      else
        echo "  (a notification: accepted, no reply)"
      fi
      ;;
  esac
  echo
done

# End of input ends the bridge; it exits 0.
exec {to_bridge}>&-
status=0
wait "$bridge_pid" || status=$?
echo "quorvane-mcp exited with status $status"
if [ "$mode" = signin ] && [ "$status" -eq 0 ]; then
  echo
  echo "Running: $bridge logout"
  "$bridge" logout || status=$?
  echo "Running: $bridge status"
  "$bridge" status || true
fi
exit "$status"
