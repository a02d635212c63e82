# shellcheck shell=bash
# The processes a script starts in the background, to be ended with it.
#
#   pids             their ids: add each one started, pids+=($!)
#   stop_processes   kills each of them, waits for each, and forgets them
#                    (for the script's EXIT trap, before it removes its
#                    work directory)
#   cpu_ticks PID    the processor time the process has had (user and
#                    system, /proc/PID/stat), in clock ticks

pids=()

stop_processes() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}

# The fields after the command's name, which may hold blanks and brackets:
# utime and stime are the 12th and 13th of them.
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }
