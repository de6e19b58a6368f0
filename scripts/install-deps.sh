#!/usr/bin/env bash
# Installs the Debian packages a build needs:
#   --run    what `make run` needs to build the release build and start the server, no more;
#   (none)   that, and what `make test` needs on top: the test and fuzz toolchains and the tools the
#            tests drive;
#   --bench  all of that, and the programs the benchmarks compare against.
# Idempotent: asks apt only for what is missing, and refreshes the package lists once, only then.
set -euo pipefail

# The build, the server's libraries, and python3 for the demo bot's recording of `make run`.
packages=(
  cmake ninja-build make g++
  libsqlite3-dev liblzma-dev libssl-dev
  # The scripts' HTTP requests.
  libcurl4-openssl-dev
  python3
)
case "${1:-}" in
  --run) ;;
  "" | --bench)
    packages+=(
      # The fuzz build (libFuzzer) and `make check-format`.
      clang clang-format libclang-rt-14-dev
      libgtest-dev libgmock-dev googletest libbenchmark-dev
      sqlite3 python3-aiosmtpd
      # The scripted telnet session of the remote-console tests.
      telnet expect
      # Network namespaces with address translation for the punch-through test.
      iproute2 nftables
      # The stop points of the start-up signal check.
      gdb
      # The libraries the side-by-side benchmarks link: `make test` compiles every benchmark.
      libenet-dev liblua5.4-dev libluajit-5.1-dev
    )
    if [[ "${1:-}" == "--bench" ]]; then
      packages+=(lua5.4 luajit valgrind)
    fi
    ;;
  *)
    echo "usage: install-deps.sh [--run | --bench]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "install-deps: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
