# shellcheck shell=bash
# The kernel's caches, for the benchmarks that measure a cold walk. Sourced
# by bench/big_host.sh and bench/busy_cpu.sh; needs root.
#
#   drop_caches   the whole machine's page cache, dentries and inodes,
#                 dropped twice (what is in use during the first pass goes
#                 in the second): run nothing else that they would slow

drop_caches() {
  sync
  echo 3 >/proc/sys/vm/drop_caches
  sleep 1
  echo 3 >/proc/sys/vm/drop_caches
}
