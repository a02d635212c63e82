# shellcheck shell=bash
# The Debian releases the agent is built and tested for, stated once, and
# the facts the scripts need of each. Sourced by the scripts that build the
# package, boot a release's root or publish the repository.
#
#   release_known RELEASE      succeeds for a release of the table
#   release_suffix RELEASE     the version suffix of its builds (+deb12u1)
#   release_nginx RELEASE      the nginx package of its hosting server
#   release_apt_audit RELEASE  succeeds when its apt has `apt --audit`
#   host_release               the release this machine runs (from
#                              /etc/os-release); fails for one the table
#                              does not hold
#   release_of_version VERSION the release whose suffix VERSION carries
#   debian_mirror              the Debian mirror of the host's apt, when one
#                              is configured (none printed otherwise:
#                              mmdebstrap then picks its own)
#   write_etc_hosts ROOT       the names a Debian system resolves without a
#                              network, in ROOT/etc/hosts

# Read once, however many of the sourced files source it.
[[ -v releases_table ]] && return 0

#                codename  suffix    nginx package  apt --audit
readonly releases_table="bookworm  +deb12u1  nginx-light    no
trixie    +deb13u1  nginx          yes"
mapfile -t known_releases < <(awk '{ print $1 }' <<<"$releases_table")
readonly known_releases

# release_field RELEASE COLUMN: the column of the release's row; fails,
# naming the known releases, for one the table does not hold.
release_field() {
  local value
  value=$(awk -v r="$1" -v c="$2" '$1 == r { print $c }' <<<"$releases_table")
  if [[ -z $value ]]; then
    echo "unknown release '$1' (${known_releases[*]})" >&2
    return 2
  fi
  echo "$value"
}
release_known() { release_field "$1" 1 >/dev/null 2>&1; }
release_suffix() { release_field "$1" 2; }
release_nginx() { release_field "$1" 3; }
release_apt_audit() { [[ $(release_field "$1" 4) == yes ]]; }

host_release() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  release_field "$codename" 1
}

release_of_version() {
  local release
  for release in "${known_releases[@]}"; do
    [[ $1 == *"$(release_suffix "$release")" ]] && { echo "$release"; return 0; }
  done
  echo "version $1 carries no release's suffix" >&2
  return 1
}

debian_mirror() {
  cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
    awk '/^URIs:/ { print $2; exit } /^deb / { print $2; exit }' || true
}

# write_etc_hosts ROOT: the names a Debian system resolves without a
# network, in ROOT/etc/hosts. Debian 12's roots made by mmdebstrap have no
# such file (Debian 13's netbase writes one), so localhost does not resolve
# there without it.
write_etc_hosts() {
  printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$1/etc/hosts"
}
