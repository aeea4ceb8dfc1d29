#!/usr/bin/env bash
# Runs the benchmark with its https endpoint trusted through the system's own store, as a user who added
# an authority with update-ca-certificates has it (a hashed link in /etc/ssl/certs and the certificate
# appended to its bundle), instead of through SSL_CERT_DIR. A copy of /etc/ssl/certs with an authority of
# this run added is mounted over /etc/ssl/certs in a mount namespace of the run's own, so the system's
# store stays as it is. This is how a bridge that reads only the system's store (an earlier build, say)
# is measured alike. Needs root (unshare, mount) and openssl; build first (bash scripts/build.sh).
# Run: bash bench/system_trust.sh [quorvane-bench options: -bridge PATH, -startups N, ...]
set -euo pipefail
cd "$(dirname "$0")/.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/identity"

# The authority, and the server's certificate for 127.0.0.1 that it issues.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=quorvane system-trust benchmark authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$scratch/authority.key" -out "$scratch/authority.pem" 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=quorvane benchmark server" \
  -keyout "$scratch/identity/server.key" -out "$scratch/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  >"$scratch/server.ext"
openssl x509 -req -in "$scratch/server.csr" -CA "$scratch/authority.pem" -CAkey "$scratch/authority.key" \
  -CAcreateserial -days 2 -extfile "$scratch/server.ext" -out "$scratch/identity/server.pem" 2>/dev/null

# The system's store with the authority added as update-ca-certificates adds one.
cp -a /etc/ssl/certs "$scratch/certs"
cp "$scratch/authority.pem" "$scratch/certs/quorvane-benchmark.pem"
hash=$(openssl x509 -hash -noout -in "$scratch/authority.pem")
n=0
while [ -e "$scratch/certs/$hash.$n" ]; do n=$((n + 1)); done
ln -s quorvane-benchmark.pem "$scratch/certs/$hash.$n"
cat "$scratch/authority.pem" >>"$scratch/certs/ca-certificates.crt"

bench=(build/bench/quorvane-bench -bridge build/quorvane-mcp -relay build/bench/quorvane-minimal-relay)
# The program's own environment may name a store; here the system's alone counts.
timeout --kill-after=10 90 env -u SSL_CERT_FILE -u SSL_CERT_DIR \
  unshare --mount --propagation private \
  sh -c 'mount --bind "$1" /etc/ssl/certs && shift && exec "$@"' sh "$scratch/certs" \
  "${bench[@]}" -system-trust "$scratch/identity" "$@"
