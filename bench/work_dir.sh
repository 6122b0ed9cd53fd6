# Sourced by benchmarks: bench_work_dir NAME [DIR] sets $work to DIR (made if
# missing, kept afterwards) or to a fresh folder in /tmp removed on exit.
bench_work_dir() {
  if [ -n "${2:-}" ]; then
    work=$2
    mkdir -p "$work"
  else
    work=$(mktemp -d "/tmp/tamsel-bench-$1.XXXXXX")
    trap 'rm -rf "$work"' EXIT
  fi
}
