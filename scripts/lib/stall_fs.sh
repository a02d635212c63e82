# shellcheck shell=bash
# A FUSE mount on which no operation answers while a hold file exists
# (tests/fuse/stall_fs.py), for the tests and the benchmark of places that
# stop answering, and the figures the tests hold the agent to beside one.
# Needs root, /dev/fuse and python3-fusepy.
#
#   stall_fs_program                   the file system's program
#   start_stall_fs MOUNT HOLD OUTPUT [detached]
#                                      mounts it at MOUNT (an empty
#                                      directory) in the background, its
#                                      output in OUTPUT, and waits up to ten
#                                      seconds for the mount; sets stall_fs
#                                      (its pid), or, detached, leaves it to
#                                      init (no child of the caller's; end it
#                                      by name); fails, showing OUTPUT, when
#                                      no mount came
# A hang under one site, which the website sizes meet first and give up
# on after a minute without progress; the site listing, after it, and
# every later reading leave that site out at once:
#   stall_first_report_within          seconds from the hang to the first
#                                      report: a cycle, then that minute
#   stall_first_report_wait            how long a test waits for that report
#   stall_next_report_wait             ... and for each of the next ones
#   stall_next_report_gap              the largest gap between the next
#                                      reports, which leave the site out at once
#   stall_given_up_after               the give-up line's time, a regular
#                                      expression ("after 60 s")

stall_fs_program=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../../tests/fuse/stall_fs.py")
readonly stall_fs_program
# shellcheck disable=SC2034 # for the scripts that source this
readonly stall_first_report_within=110 stall_first_report_wait=150 stall_next_report_wait=80 \
  stall_next_report_gap=75 stall_given_up_after='6[01] s'

start_stall_fs() {
  if [[ ${4:-} == detached ]]; then
    (/usr/bin/python3 "$stall_fs_program" "$1" --hold "$2" >"$3" 2>&1 &)
    stall_fs=
  else
    /usr/bin/python3 "$stall_fs_program" "$1" --hold "$2" >"$3" 2>&1 &
    # shellcheck disable=SC2034 # for the caller, which ends it
    stall_fs=$!
  fi
  local _
  for _ in $(seq 100); do
    grep -q " $1 .* - fuse " /proc/self/mountinfo && return 0
    sleep 0.1
  done
  cat "$3" >&2
  return 1
}
