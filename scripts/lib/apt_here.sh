# shellcheck shell=bash
# Sourced by the scripts that ask apt about a repository without touching
# the machine's own apt: apt_here DIR SOURCE_LINE [STATUS] sets the array
# apt_here to an apt-get whose lists, cache and sources are in DIR (made
# here), whose only source is SOURCE_LINE and whose dpkg status is STATUS
# (the machine's own by default). It takes no lock, so several may run at
# once, beside the machine's apt. machine_id TEXT prints a machine id made
# from TEXT, 32 hex digits as systemd writes them, for apt's
# APT::Machine-ID (its phased updates draw from it): the same text gives the
# same id, different ones spread out.
machine_id() { printf '%s' "$1" | md5sum | cut -c1-32; }

apt_here() {
  mkdir -p "$1/lists/partial" "$1/cache/archives/partial"
  echo "$2" >"$1/sources.list"
  # shellcheck disable=SC2034 # the caller's
  apt_here=(apt-get -o Dir::State::status="${3:-/var/lib/dpkg/status}" -o \
    Dir::State::Lists="$1/lists"
    -o Dir::Cache="$1/cache" -o Dir::Etc::SourceList="$1/sources.list"
    -o Dir::Etc::SourceParts=/nonexistent -o Debug::NoLocking=1)
}
