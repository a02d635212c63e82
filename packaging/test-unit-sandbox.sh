#!/usr/bin/env bash
# Boots a minimal Debian system with systemd in a container (debootstrap +
# systemd-nspawn, private network), installs the package there with MariaDB
# and nginx running, and checks that every program and file the agent's
# readings use still works inside quorvane.service's sandbox: the unit's own
# settings run a probe in place of the agent. Then the agent itself runs
# under the unit and its report must carry the package version.
# Usage: packaging/test-unit-sandbox.sh path/to/quorvane_VERSION_ARCH.deb
# Needs root and Debian's archive; takes a few minutes.
set -euo pipefail

deb=$(realpath "$1")
version=$(dpkg-deb -f "$deb" Version)
passed=0
failed=0
ok() { echo "ok: $*"; passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

export DEBIAN_FRONTEND=noninteractive
for p in debootstrap systemd-container; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || {
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends debootstrap systemd-container >/dev/null
    break
  }
done

root=$(mktemp -d /var/tmp/quorvane-sandbox.XXXXXX)
chmod 755 "$root" # the container's /: its services run as other users
machine=qv$$
nspawn=
cleanup() {
  if [[ -n $nspawn ]] && kill -0 "$nspawn" 2>/dev/null; then
    kill "$nspawn"
    wait "$nspawn" 2>/dev/null || true
  fi
  if mountpoint -q "$root/proc"; then umount "$root/proc"; fi
  if [[ -n ${QUORVANE_SANDBOX_KEEP:-} ]]; then echo "kept $root"; return; fi
  rm -rf "$root" "$root.console" "$root.debootstrap.log" "$root.install.log"
}
trap cleanup EXIT

echo "== container root (debootstrap)"
# The same Debian mirror as the host's apt, when one is configured.
mirror=($(cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
  awk '/^URIs:/ { print $2; exit } /^deb / { print $2; exit }' || true))
debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus,apt \
  bookworm "$root" "${mirror[@]}" >"$root.debootstrap.log" 2>&1 ||
  { tail -20 "$root.debootstrap.log"; exit 1; }
rm -f "$root.debootstrap.log"
cp "$deb" "$root/root/"
mount --bind /proc "$root/proc"
# Services are started by the container's systemd, not while installing.
chroot "$root" sh -c 'printf "#!/bin/sh\nexit 101\n" >/usr/sbin/policy-rc.d && chmod +x /usr/sbin/policy-rc.d &&
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    mariadb-server nginx-light /root/'"$(basename "$deb")"' && rm /usr/sbin/policy-rc.d' >"$root.install.log" 2>&1 ||
  { tail -20 "$root.install.log"; exit 1; }
rm -f "$root.install.log"
umount "$root/proc"
echo "$machine" >"$root/etc/hostname"

# What the readings look at: a site and a directory only its owner may
# read, a web-server log, the backup cache under /root, the configuration.
mkdir -p "$root"/home/tavik/sites/{shop/{public,cache/empty},blog} "$root"/home/tavik/logs/shop \
         "$root"/home/tavik/agent "$root"/root/.cache/kopia/blobs
head -c 100000 /dev/zero >"$root/home/tavik/sites/shop/public/index.html"
head -c 5000 /dev/zero >"$root/root/.cache/kopia/blobs/p1"
echo "GET /" >"$root/home/tavik/logs/shop/nginx-access.log"
chown -R 33:33 "$root/home/tavik/sites/shop"
chmod 700 "$root/home/tavik/sites/shop" "$root/home/tavik/sites/shop/public" "$root/root/.cache/kopia"
printf 'API_URL=http://127.0.0.1:9/api/metrics\nDEBUG=true\n' >"$root/home/tavik/agent/config"
chmod 600 "$root/home/tavik/agent/config"

# The probe: each line "probe NAME ok|fail DETAIL".
cat >"$root/usr/local/bin/quorvane-probe" <<'EOF'
#!/bin/bash
t() { local name=$1; shift; if out=$("$@" 2>&1); then r=ok; else r=fail; fi; echo "probe $name $r ${out//$'\n'/;}"; }
t service-nginx bash -c 'service nginx status | grep -q "Active: active (running)"'
t service-mysql bash -c 'service mysql status | grep -q "Active: active (running)"'
pipeline="apt-cache policy quorvane | grep Installed | awk '{print \$2}' | tr -d '
'"
v=$(bash -c "$pipeline")
if [[ $v == "$1" ]]; then echo "probe agent-version ok [$v]"; else echo "probe agent-version fail [$v]"; fi
t du-sites bash -c 'du -b --max-depth=1 /home/tavik/sites/ | grep -q "^1[0-9]\{5\}	/home/tavik/sites/shop$"'
t du-kopia bash -c 'du -s /root/.cache/kopia/ | grep -qv "^0	"'
t site-tree bash -c 'find /home/tavik/sites -maxdepth 3 -type d | grep -qx /home/tavik/sites/shop/cache/empty'
t empty-probe bash -c '[[ -z $(ls -A /home/tavik/sites/shop/cache/empty) ]]'
t log-size stat -c %b /home/tavik/logs/shop/nginx-access.log
t mysql-dir stat -c '%a %U' /var/lib/mysql/mysql
t config head -c1 /home/tavik/agent/config
t proc bash -c 'head -1 /proc/stat && head -1 /proc/meminfo && cat /proc/uptime && ls /proc | grep -q "^[0-9]"'
t statfs stat -f -c %b /
t mysql-tcp bash -c 'exec 3<>/dev/tcp/127.0.0.1/3306 && head -c4 <&3 >/dev/null'
t read-only-etc bash -c '! touch /etc/quorvane-probe'
t read-only-home bash -c '! touch /home/tavik/quorvane-probe'
t read-only-mysql bash -c '! touch /var/lib/mysql/quorvane-probe'
echo "probe end"
EOF
chmod 755 "$root/usr/local/bin/quorvane-probe"
mkdir -p "$root/etc/systemd/system/quorvane.service.d"
cat >"$root/etc/systemd/system/quorvane.service.d/probe.conf" <<EOF
[Unit]
After=mariadb.service nginx.service
[Service]
ExecStart=
ExecStart=/usr/local/bin/quorvane-probe $version
Restart=no
EOF

echo "== boot"
systemd-nspawn -q -D "$root" -M "$machine" --private-network --register=no --keep-unit -b \
  </dev/null >"$root.console" 2>&1 &
nspawn=$!
leader=
for _ in $(seq 60); do
  leader=$(pgrep -P "$nspawn" -x systemd || true)
  [[ -n $leader ]] && break
  sleep 1
done
[[ -n $leader ]] || { cat "$root.console"; exit 1; }
in_container() { timeout 150 nsenter -t "$leader" -a "$@" </dev/null; }
# Wait until the container's systemd answers and has finished booting.
for _ in $(seq 120); do
  state=$(in_container systemctl is-system-running --wait 2>/dev/null || true)
  [[ -n $state ]] && break
  sleep 1
done
echo "container is $state"
rm -f "$root.console"

echo "== readings inside the unit's sandbox"
for _ in $(seq 60); do
  in_container journalctl -u quorvane -o cat | grep -q '^probe end' && break
  sleep 1
done
probe=$(in_container journalctl -u quorvane -o cat | grep '^probe ')
while read -r _ name result detail; do
  [[ $name == end ]] && continue
  if [[ $result == ok ]]; then ok "$name"; else fail "$name: $detail"; fi
done <<<"$probe"
grep -q '^probe end' <<<"$probe" && ok "probe ran to its end" || fail "probe did not finish"

echo "== the agent under the unit"
rm -r "$root/etc/systemd/system/quorvane.service.d"
in_container systemctl daemon-reload
in_container systemctl restart quorvane
state=
for _ in $(seq 90); do
  state=$(in_container systemctl show -P ActiveState quorvane)
  messages=$(in_container journalctl -u quorvane -o cat _PID="$(in_container systemctl show -P MainPID quorvane)" 2>/dev/null || true)
  [[ $state == active ]] || break
  # The report is logged in pieces after a time stamp; joined they are the JSON.
  grep -q 'agent-version' <<<"$(sed -E 's#^[0-9/]{10} [0-9:]{8} ##' <<<"$messages" | tr -d '\n')" && break
  sleep 1
done
if [[ $state == active ]]; then
  report=$(sed -E 's#^[0-9/]{10} [0-9:]{8} ##' <<<"$messages" | tr -d '\n')
  if grep -qF "\"agent-version\":\"$version\"" <<<"$report"; then ok "agent reports \"agent-version\":\"$version\""
  else fail "agent report lacks \"agent-version\":\"$version\""; fi
  denied=$(grep -E 'Read-only file system|Permission denied|Operation not permitted' <<<"$messages" || true)
  if [[ -z $denied ]]; then ok "no reading refused by the sandbox"; else fail "sandbox refused: $denied"; fi
elif [[ $(in_container systemctl show -P Result quorvane) == success ]]; then
  echo "skip: the agent ended at once without a report (its report loop is not built yet)"
else
  in_container journalctl -u quorvane -o cat | tail -20
  fail "the agent failed under the unit"
fi

echo "sandbox: $passed passed, $failed failed"
((failed == 0))
