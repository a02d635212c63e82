#!/bin/bash
# Runs in place of the agent, under quorvane.service's own sandbox settings,
# and tries every program and file the readings use. Each line:
# "probe NAME ok|fail DETAIL". Usage: probe.sh EXPECTED_VERSION
# Not -e: a probe that fails is a result, and every probe runs.
set -uo pipefail

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 EXPECTED_VERSION" >&2
  exit 2
}
(($# == 1)) || usage "one argument, the version"
# t NAME COMMAND...: one probe.
t() {
  local name=$1 out r
  shift
  if out=$("$@" 2>&1); then r=ok; else r=fail; fi
  echo "probe $name $r ${out//$'\n'/;}"
}
t service-nginx bash -c 'service nginx status | grep -q "Active: active (running)"'
t service-apache2 bash -c 'service apache2 status | grep -q "Active: active (running)"'
t service-mysql bash -c 'service mysql status | grep -q "Active: active (running)"'
pipeline="apt-cache policy quorvane | grep Installed | awk '{print \$2}' | tr -d '
'"
v=$(bash -c "$pipeline")
if [[ $v == "$1" ]]; then
  echo "probe agent-version ok [$v]"
else
  echo "probe agent-version fail [$v]"
fi
t du-sites bash -c \
  'du -b --max-depth=1 /home/tavik/sites/ | grep -q "	/home/tavik/sites/shop.example$"'
t du-kopia bash -c 'du -s /root/.cache/kopia/ | grep -qv "^0	"'
t site-tree bash -c 'find /home/tavik/sites -maxdepth 3 -type d |
  grep -qx /home/tavik/sites/shop.example/private/keys'
t empty-probe bash -c '[[ -z $(ls -A /home/tavik/sites/shop.example/cache/empty) ]]'
t log-size stat -c %b /home/tavik/logs/blog.example/nginx-access.log
t mysql-dir stat -c '%a %U' /var/lib/mysql/mysql
t config head -c1 /home/tavik/agent/config
t proc bash -c \
  'head -1 /proc/stat && head -1 /proc/meminfo && cat /proc/uptime && ls /proc | grep -q "^[0-9]"'
t statfs stat -f -c %b /
t mysql-tcp bash -c 'exec 3<>/dev/tcp/127.0.0.1/3306 && head -c4 <&3 >/dev/null'
t read-only-etc bash -c '! touch /etc/quorvane-probe'
t read-only-home bash -c '! touch /home/tavik/quorvane-probe'
t read-only-mysql bash -c '! touch /var/lib/mysql/quorvane-probe'
# A lift of the walks' priority, as the agent makes one where the kernel
# does not group processes by session: setpriority passes the filter, and
# LimitNICE= reaches nice 0 and no higher wherever the service manager may
# grant it (a container without CAP_SYS_RESOURCE leaves the limit at its
# own, and says so).
t setpriority bash -c 'renice -n 11 -p $$'
if grep -Eq '^Max nice priority +20 ' /proc/self/limits; then
  t lift-to-nice-0 bash -c 'renice -n 0 -p $$'
else
  echo "probe lift-to-nice-0 ok not granted here: $(grep 'Max nice' /proc/self/limits)"
fi
t no-lift-past-0 bash -c '! renice -n -1 -p $$'
echo "probe end"
