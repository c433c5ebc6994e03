# Shared by the benchmarks' run scripts (sourced, with $bench_name set): building the
# project's targets, and the npm peers that bench/package-lock.json pins.
bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$bench_dir/.." && pwd)

bench_fail() {
  echo "$bench_name bench: $*" >&2
  exit 1
}

# build_in DIR TYPE TARGET...: configures the project in DIR (build type TYPE) if needed
# and builds TARGETs. On failure the compiler's output is shown, not hidden.
build_in() {
  local dir=$1 type=$2
  shift 2
  local log
  log=$(mktemp /tmp/nuv-bench-build-XXXXXX)
  if [[ ! -f $dir/build.ninja ]] &&
    ! cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    bench_fail "cannot configure the build in $dir (cmake's output above)"
  fi
  if ! cmake --build "$dir" -j 4 --target "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    bench_fail "the build of $* failed (the compiler's output above)"
  fi
  rm -f "$log"
}

# The project's own build (NUV_BUILD_DIR, default build/), where NuvCore comes from.
build_project() { build_in "${NUV_BUILD_DIR:-$top/build}" RelWithDebInfo "$@"; }

# A Release build of the benchmark programs themselves.
release_dir=$top/build-release
build_release() { build_in "$release_dir" Release "$@"; }

# Installs the pinned npm peers into bench/node_modules once (again when the lock file
# changes); node and npm must be on the PATH.
install_peers() {
  command -v node >/dev/null ||
    bench_fail "node is missing; this bench compares against a Node.js peer (install Node.js 18 or later)"
  command -v npm >/dev/null || bench_fail "npm is missing; it installs the Node.js peer"
  local installed=$bench_dir/node_modules/.package-lock.json
  if [[ ! -f $installed || $bench_dir/package-lock.json -nt $installed ]]; then
    echo "$bench_name bench: installing the pinned npm packages into $bench_dir/node_modules" >&2
    (cd "$bench_dir" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund >&2) ||
      bench_fail "npm ci failed (its output above)"
  fi
}

# spread UNIT DIGITS VALUE...: "median M UNIT (quartiles Q1 to Q3, range MIN to MAX)" of
# the values, each with DIGITS decimals; the quartiles lie linearly between neighbours, as
# in bench/spread.mjs.
spread() {
  local unit=$1 digits=$2
  shift 2
  printf '%s\n' "$@" | sort -g | awk -v unit="$unit" -v digits="$digits" '
    { v[NR - 1] = $1 }
    function q(f,   at, low, high) {
      at = (NR - 1) * f; low = int(at); high = low + 1 < NR ? low + 1 : low
      return v[low] + (v[high] - v[low]) * (at - low)
    }
    END {
      f = "%." digits "f"
      printf "median " f " %s (quartiles " f " to " f ", range " f " to " f ")\n",
        q(0.5), unit, q(0.25), q(0.75), v[0], v[NR - 1]
    }'
}
