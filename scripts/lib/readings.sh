# shellcheck shell=bash
# The readings' skip keys (SKIP_ and the reading's word), stated once for
# the scripts that write the agent's configuration: the end-to-end tests,
# the package check, the hosting-server test and the real MySQL server's;
# and the one fixed place a reading measures.
#
#   reading_words                  every reading's word, in the report's order
#   backup_cache                   the backup cache's directory, as the agent
#                                  reads it (from its C++), without the final
#                                  slash that the agent hands to du
#   skip_readings VALUE [WORD...]  SKIP_WORD=VALUE for every reading but
#                                  the words given, which get the other value
#   skip_all_readings [WORD...]    SKIP_WORD=true for every reading but the
#                                  words given, which keep their default (on)

readonly reading_words=(CPU MEMORY SPACE UPTIME STATUS SYSTEM WEBSITES AUTO_DIR DATABASES LOGS
  BACKUPS_CACHE_SIZE)

backup_cache=$(sed -n 's|^constexpr const char\* kCacheDir = "\(/.*\)/";$|\1|p' \
  "$(dirname "${BASH_SOURCE[0]}")/../../src/lib/core/backups_cache.cpp")
[[ $backup_cache == /* ]] ||
  { echo "readings.sh: the backup cache's path not found" >&2; return 1; }
readonly backup_cache

skip_readings() {
  local value=$1 other=true word
  [[ $value == true ]] && other=false
  shift
  for word in "${reading_words[@]}"; do
    if [[ " $* " == *" $word "* ]]; then echo "SKIP_$word=$other"; else echo "SKIP_$word=$value"; fi
  done
}

skip_all_readings() { skip_readings true "$@" | grep '=true$'; }
