#!/bin/bash
# Runs inside the container: the system's own tools answer what the agent's
# report says, one file each in OUT, for compare.py.
# Usage: expected.sh OUT QUERY [MYSQL_USER]   (QUERY: the agent's, which
# the host reads from the agent's source; password in MYSQL_PWD; no user:
# the anonymous account)
set -euo pipefail

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 OUT QUERY [MYSQL_USER]" >&2
  exit 2
}
[[ $# -ge 2 && $# -le 3 ]] || usage "two or three arguments"
[[ -n $1 ]] || usage "an empty OUT"
[[ $2 == SELECT\ * ]] || usage "QUERY is no SELECT statement"
out=$1
query=$2
user=${3-}
mkdir -p "$out"
cd "$out"
sites=/home/tavik/sites
logs=/home/tavik/logs

du -b --max-depth=1 "$sites/" >du-sites.txt
# Every directory three levels deep, with its depth and its entry count.
find "$sites" -mindepth 1 -maxdepth 3 -type d -printf '%d\t%p\n' |
  while IFS=$'\t' read -r depth path; do
    printf '%s\t%s\t%s\n' "$depth" "$path" \
      "$(find "$path" -mindepth 1 -maxdepth 1 -printf . | wc -c)"
  done >site-dirs.txt
find "$logs" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' >log-dirs.txt
while read -r dir; do
  find "$logs/$dir" -mindepth 1 -maxdepth 1 -printf '%f\n' | while read -r name; do
    # Allocated 512-byte blocks, following links; a dangling link has none.
    if blocks=$(stat -L -c %b "$logs/$dir/$name" 2>/dev/null); then
      printf '%s\t%s\t%s\n' "$dir" "$name" "$blocks"
    fi
  done
done <log-dirs.txt >log-files.txt
du -s /root/.cache/kopia/ >du-kopia.txt
# The same statement as the agent's, over TCP, as the same account; -N -B
# prints each row as name TAB size, and NULL for a missing size. The mysql
# client replaces an empty user name by the login name (root), so the
# anonymous account is reached as the server does for any name that no
# account has: such a login becomes ''@localhost (current-user.txt shows it).
mysql_as() {
  mysql --protocol=TCP -h localhost -P 3306 --user="${user:-no-such-account}" -N -B -e "$1"
}
mysql_as 'SELECT CURRENT_USER()' >current-user.txt
mysql_as "$query" >mysql.txt
# Each database directory: the sizes of everything beneath it, links not
# followed, the directory itself included.
find /var/lib/mysql/ -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | while read -r db; do
  printf '%s\t%s\n' "$db" \
    "$(find "/var/lib/mysql/$db" -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')"
done >database-dirs.txt
for unit in nginx apache2 mariadb; do
  echo "$unit $(systemctl is-active "$unit" || true)"
done >services.txt
cp /etc/os-release os-release
uname -r >uname-r.txt
apt-cache policy quorvane >apt-cache-policy.txt
stat -f -c '%s %b %a' / >statfs-root.txt
