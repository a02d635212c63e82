# shellcheck shell=bash
# A FUSE mount on which no operation answers while a hold file exists
# (tests/fuse/stall_fs.py), for the tests and the benchmark of places that
# stop answering. Needs root, /dev/fuse and python3-fusepy.
#
#   start_stall_fs MOUNT HOLD OUTPUT   mounts it at MOUNT (an empty
#                                      directory) in the background, its
#                                      output in OUTPUT, and waits up to ten
#                                      seconds for the mount; sets stall_fs
#                                      (its pid); fails, showing OUTPUT,
#                                      when no mount came

stall_fs_program=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../../tests/fuse/stall_fs.py")
readonly stall_fs_program

start_stall_fs() {
  /usr/bin/python3 "$stall_fs_program" "$1" --hold "$2" >"$3" 2>&1 &
  # shellcheck disable=SC2034 # for the caller, which ends it
  stall_fs=$!
  local _
  for _ in $(seq 100); do
    grep -q " $1 .* - fuse " /proc/self/mountinfo && return 0
    sleep 0.1
  done
  cat "$3" >&2
  return 1
}
