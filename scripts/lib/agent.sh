# shellcheck shell=bash
# The agent reads its settings from one fixed path; this is how the scripts
# give it one, and what they ask a database server in its place.
#
#   agent_config              that path
#   write_agent_config ROOT   standard input as the settings of the agent
#                             of the root ROOT ("" for this machine's):
#                             ROOT$agent_config, its directory made, mode
#                             600 as the package's guide says
#   in_agent_namespace        an array: "${in_agent_namespace[@]}" CONFIG
#                             COMMAND... runs COMMAND in a private mount
#                             namespace (in a user namespace that maps the
#                             caller to root, when not root) where /home is
#                             an empty tmpfs but for the file CONFIG at
#                             $agent_config (no settings at all when CONFIG
#                             is ""), so the machine's own /home is neither
#                             read nor changed. unshare and sh exec
#                             COMMAND: $! of a run in the background is
#                             COMMAND's own pid, and a signal sent to it
#                             reaches COMMAND.
#   agent_query               the one statement the agent sends to the
#                             database server, read from the C++ that
#                             sends it (src/lib/core/database.h), so that
#                             "the server's answer to the same query" is
#                             to the same query

# Read once, however many of the sourced files source it.
[[ -v agent_config ]] && return 0
readonly agent_config=/home/tavik/agent/config

write_agent_config() {
  mkdir -p "$1${agent_config%/*}"
  cat >"$1$agent_config"
  chmod 600 "$1$agent_config"
}

agent_namespace=(unshare --mount)
[[ $(id -u) -eq 0 ]] || agent_namespace=(unshare --user --map-root-user --mount)
# shellcheck disable=SC2034 # for the scripts that source this
readonly in_agent_namespace=("${agent_namespace[@]}" sh -c "
  mount -t tmpfs tmpfs /home && mkdir -p ${agent_config%/*} || exit 1
  if [ -n \"\$1\" ]; then cp \"\$1\" $agent_config && chmod 600 $agent_config || exit 1; fi
  shift; exec \"\$@\"" sh)
unset agent_namespace

# The constant's string literals, joined: every line of its declaration
# that holds a quoted part, up to the semicolon.
agent_query=$(sed -n '/kSchemaSizesQuery =/,/;$/ s/^[^"]*"\(.*\)"[^"]*$/\1/p' \
  "$(dirname "${BASH_SOURCE[0]}")/../../src/lib/core/database.h" | tr -d '\n')
[[ $agent_query == SELECT\ * ]] || { echo "agent.sh: the agent's query not found" >&2; return 1; }
# shellcheck disable=SC2034 # for the scripts that source this
readonly agent_query
