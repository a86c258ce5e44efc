# Sourced by scripts/run, scripts/test and the benchmarks: configure and build into build/ (or
# build-tsan/, build-bench/).
# Arguments: <build dir> <sanitizer: "", address or thread> [cmake --build arguments...]
# TESSARY_JOBS caps the build and test parallelism (default: every core).
# The array TESSARY_CONFIGURE, when set, adds its options to the configure step (-DNAME=value).
tessary_build() {
  local dir="$1" sanitize="$2"
  shift 2
  local gen=()
  if [[ ! -f "$dir/CMakeCache.txt" ]] && command -v ninja >/dev/null; then gen=(-G Ninja); fi
  tessary_compiler_cache
  cmake -S "$TESSARY_ROOT" -B "$dir" "${gen[@]}" -DTESSARY_SANITIZE="$sanitize" "${TESSARY_LAUNCHER[@]}" \
    ${TESSARY_CONFIGURE[@]+"${TESSARY_CONFIGURE[@]}"} >"$dir/configure.log" 2>&1 \
    || { cat "$dir/configure.log" >&2; return 1; }
  cmake --build "$dir" --parallel "${TESSARY_JOBS:-$(nproc)}" "$@"
}

# The compiler cache (ccache, from scripts/setup) of every build: a build with the same options
# that another checkout on this machine made already, or this one before its build folder was
# removed, compiles almost nothing. Sets TESSARY_LAUNCHER, the configure options that put it in
# front of the compilers (or take it away). The cache lives outside the checkout: CCACHE_DIR when
# set, else ${XDG_CACHE_HOME:-~/.cache}/tessary-ccache (ccache's own limit of 5 GB holds the
# three builds of scripts/test many times over). Paths under the checkout count relative to it,
# so that every checkout shares it. TESSARY_CCACHE=0 builds without it.
tessary_compiler_cache() {
  TESSARY_LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER=)
  [[ "${TESSARY_CCACHE:-1}" != 0 ]] && command -v ccache >/dev/null || return 0
  TESSARY_LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tessary-ccache}"
  export CCACHE_BASEDIR="$TESSARY_ROOT"
}

# The benchmarks' build: Release, in build-bench/, of the targets given (a build of its own, so
# that the tests' build keeps its type).
tessary_bench_build() {
  local -a TESSARY_CONFIGURE=(-DCMAKE_BUILD_TYPE=Release)
  mkdir -p "$TESSARY_ROOT/build-bench"
  tessary_build "$TESSARY_ROOT/build-bench" "" --target "$@"
}
