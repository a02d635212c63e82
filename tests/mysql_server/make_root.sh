#!/usr/bin/env bash
# Makes ROOT, a root of Debian's development suite (sid) holding the MySQL
# server and client of that suite, for the tests and benchmarks that run
# the agent against a real MySQL server (scripts/lib/mysql_server.sh
# starts it). Besides the packages it holds what a packaged server's
# maintainer scripts would have made: the system account "mysql", the
# configuration file /etc/mysql/my.cnf (TCP on 127.0.0.1:3306, the
# socket in the data directory) and a data directory initialised with a
# root account that logs in through the socket without a password.
#
# The suite's index is past its Valid-Until date (the archive reachable
# here is a frozen copy), so apt is told not to check the date for that
# one source, and for nothing else.
#
# Usage: tests/mysql_server/make_root.sh ROOT
#   ROOT  a directory that does not exist yet
# Needs root and Debian's archive; about a minute. Fails with a line that
# names the step.
set -euo pipefail

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 ROOT" >&2
  exit 2
}
(($# == 1)) || usage "one argument, the root to make"
root=$1
[[ ! -e $root ]] || { echo "make_root.sh: $root exists already" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$(dirname "$here")")

"$src/scripts/install-deps.sh" container
source "$here/../../scripts/lib/releases.sh"
archive=$(debian_mirror)

step() { echo "== mysql root: $*"; }
failed() { echo "make_root.sh: $* failed" >&2; exit 1; }

step "mmdebstrap sid with mysql-server-core and mysql-client-core"
mmdebstrap --variant=apt --include=mysql-server-core,mysql-client-core,passwd \
  --aptopt='Acquire::Retries "3"' sid "$root" \
  "deb [check-valid-until=no] ${archive:-http://deb.debian.org/debian} sid main" \
    >"$root.log" 2>&1 ||
  { tail -20 "$root.log" >&2; failed "making the root (mmdebstrap sid, log: $root.log)"; }

step "the system account and the configuration"
chroot "$root" useradd --system --user-group --no-create-home --home-dir /nonexistent \
  --shell /usr/sbin/nologin mysql || failed "adding the system account mysql"
install -d -m 750 "$root/var/lib/mysql"
chroot "$root" chown mysql:mysql /var/lib/mysql
install -d "$root/etc/mysql"
cat >"$root/etc/mysql/my.cnf" <<'EOF'
[mysqld]
datadir = /var/lib/mysql
socket = /var/lib/mysql/mysqld.sock
bind-address = 127.0.0.1
port = 3306
mysqlx = OFF
secure-file-priv = NULL
log-error = /var/lib/mysql/error.log

[client]
socket = /var/lib/mysql/mysqld.sock
EOF

step "initialising the data directory"
systemd-nspawn -q -D "$root" -M "qv-mysql-init-$$" --register=no --keep-unit --private-network \
  --user=mysql /usr/sbin/mysqld --defaults-file=/etc/mysql/my.cnf --initialize-insecure \
  >>"$root.log" 2>&1 ||
  { tail -20 "$root/var/lib/mysql/error.log" >&2; failed \
    "initialising the data directory (mysqld --initialize-insecure)"; }
echo "== mysql root: $(chroot "$root" /usr/sbin/mysqld --version)"
