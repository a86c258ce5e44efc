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
  cmake -S "$TESSARY_ROOT" -B "$dir" "${gen[@]}" -DTESSARY_SANITIZE="$sanitize" \
    ${TESSARY_CONFIGURE[@]+"${TESSARY_CONFIGURE[@]}"} >"$dir/configure.log" 2>&1 \
    || { cat "$dir/configure.log" >&2; return 1; }
  cmake --build "$dir" --parallel "${TESSARY_JOBS:-$(nproc)}" "$@"
}

# The benchmarks' build: Release, in build-bench/, of the targets given (a build of its own, so
# that the tests' build keeps its type).
tessary_bench_build() {
  local -a TESSARY_CONFIGURE=(-DCMAKE_BUILD_TYPE=Release)
  mkdir -p "$TESSARY_ROOT/build-bench"
  tessary_build "$TESSARY_ROOT/build-bench" "" --target "$@"
}
