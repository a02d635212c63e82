# shellcheck shell=bash
# The readings' skip keys (SKIP_ and the reading's word), stated once for
# the scripts that write the agent's configuration: the end-to-end tests,
# the package check, the hosting-server test and the real MySQL server's.
#
#   reading_words                  every reading's word, in the report's order
#   skip_readings VALUE [WORD...]  SKIP_WORD=VALUE for every reading but
#                                  the words given, which get the other value
#   skip_all_readings [WORD...]    SKIP_WORD=true for every reading but the
#                                  words given, which keep their default (on)

readonly reading_words=(CPU MEMORY SPACE UPTIME STATUS SYSTEM WEBSITES AUTO_DIR DATABASES LOGS
  BACKUPS_CACHE_SIZE)

skip_readings() {
  local value=$1 other=true word
  [[ $value == true ]] && other=false
  shift
  for word in "${reading_words[@]}"; do
    if [[ " $* " == *" $word "* ]]; then echo "SKIP_$word=$other"; else echo "SKIP_$word=$value"; fi
  done
}

skip_all_readings() { skip_readings true "$@" | grep '=true$'; }
