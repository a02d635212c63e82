# shellcheck shell=bash
# A real MySQL server, run from a root made by tests/mysql_server/make_root.sh,
# for its test and its benchmark. The server runs as the system account
# mysql under systemd-nspawn, in a network namespace of its own, where it
# owns 127.0.0.1:3306 while the host's port stays the MariaDB test
# server's. What talks to it over TCP (the agent, a receiver) runs in that
# namespace too, through in_netns; the namespace outlives the server, so a
# server started again is reached by the same processes.
#   server_netns NAME   makes the namespace, loopback up
#   in_netns CMD...     runs CMD in it
#   start_in_netns CMD...  starts CMD in it in the background and adds its
#                       pid to the caller's pids (the end-to-end harness's,
#                       which ends each at exit)
#   server_start ROOT   starts mysqld and waits until it answers; sets
#                       server_root, server_nspawn and server_pid (mysqld)
#   server_sql [MYSQL_OPTION...]   the root's mysql client, as the server's
#                       root account by default, through the socket
#   server_kill         ends mysqld at once, as a crash or an OOM kill does
#   agent_query         the one statement the agent sends (agent.sh)
#   server_cleanup      ends the server and removes the namespace
# Needs root, systemd-nspawn and ip.


server_netns() {
  netns=$1
  ip netns add "$netns"
  ip -n "$netns" link set lo up
}

in_netns() { nsenter --net="/run/netns/$netns" "$@"; }
# nsenter is started as the job itself, not inside a backgrounded function:
# it execs CMD, so the pid kept is CMD's own and the harness's kill reaches
# it (a function's subshell would die alone and leave CMD running).
start_in_netns() {
  nsenter --net="/run/netns/$netns" "$@" &
  pids+=($!)
}

server_sql() { chroot "$server_root" mysql --defaults-file=/etc/mysql/my.cnf -uroot "$@"; }

server_start() {
  server_root=$1
  systemd-nspawn -q -D "$server_root" -M "qv-mysql-$$" --register=no --keep-unit \
    --network-namespace-path="/run/netns/$netns" --user=mysql \
    /usr/bin/env -u NOTIFY_SOCKET /usr/sbin/mysqld --defaults-file=/etc/mysql/my.cnf \
    </dev/null >>"$server_root.server.log" 2>&1 &
  server_nspawn=$!
  server_pid=
  for _ in $(seq 120); do
    if server_sql -N -e 'SELECT 1' >/dev/null 2>&1; then
      server_pid=$(pgrep -x mysqld -P "$server_nspawn" || pgrep -x mysqld -n)
      return 0
    fi
    kill -0 "$server_nspawn" 2>/dev/null || break
    sleep 0.5
  done
  tail -20 "$server_root/var/lib/mysql/error.log" "$server_root.server.log" >&2 || true
  return 1
}

server_kill() {
  [[ -n ${server_nspawn:-} ]] || return 0
  [[ -n ${server_pid:-} ]] && kill -KILL "$server_pid" 2>/dev/null
  kill "$server_nspawn" 2>/dev/null || true
  wait "$server_nspawn" 2>/dev/null || true
  server_nspawn='' server_pid=''
}

server_cleanup() {
  server_kill
  [[ -n ${netns:-} ]] && ip netns delete "$netns" 2>/dev/null
  return 0
}
