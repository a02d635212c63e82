#!/usr/bin/env bash
# Brings up the local MariaDB server that the database tests talk to, on
# 127.0.0.1:3306, without systemd: installs Debian's mariadb-server when it
# is missing (scripts/install-deps.sh), starts mysqld_safe in the background,
# waits until the server answers, then (re)creates the test account and the fixture schemas.
# Safe to run again: a running server is reused and the fixtures are reset.
# Must run as root (the server's root account logs in over the socket).
set -euo pipefail

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0" >&2
  exit 2
}
(($# == 0)) || usage "no arguments"

# The test account; the password holds ':', '@' and '/' on purpose. The
# tests in src/lib/core/database_test.cpp use the same values.
test_user=quorvane_test
test_password='q:u@o/rvane-7'

log_dir=/var/log/mysql
start_log=$log_dir/quorvane-test-server.log

"$(dirname "$0")/install-deps.sh" mariadb

server_answers() {
  mysqladmin --protocol=socket --user=root ping >/dev/null 2>&1
}

if ! server_answers; then
  install -d -o mysql -g mysql -m 0755 /run/mysqld
  install -d -o mysql -g adm -m 2750 "$log_dir" 2>/dev/null || install -d "$log_dir"
  if [[ ! -d /var/lib/mysql/mysql ]]; then
    mariadb-install-db --user=mysql --datadir=/var/lib/mysql >"$start_log" 2>&1
  fi
  # setsid: the server outlives this script and its terminal.
  setsid mysqld_safe --user=mysql --bind-address=127.0.0.1 --port=3306 \
    </dev/null >>"$start_log" 2>&1 &
  for _ in $(seq 1 120); do
    server_answers && break
    sleep 0.5
  done
  if ! server_answers; then
    echo "mariadb-test-server: the server did not start; see $start_log" >&2
    tail -n 40 "$start_log" >&2 || true
    exit 1
  fi
fi

# Fixtures. information_schema shows a user only the schemas it holds
# rights on, so the test account sees exactly the quorvane_ schemas.
mysql --protocol=socket --user=root <<SQL
CREATE USER IF NOT EXISTS '$test_user'@'localhost';
CREATE USER IF NOT EXISTS '$test_user'@'127.0.0.1';
CREATE USER IF NOT EXISTS '$test_user'@'::1';
ALTER USER '$test_user'@'localhost'
  IDENTIFIED VIA mysql_native_password USING PASSWORD('$test_password');
ALTER USER '$test_user'@'127.0.0.1'
  IDENTIFIED VIA mysql_native_password USING PASSWORD('$test_password');
ALTER USER '$test_user'@'::1' IDENTIFIED VIA mysql_native_password USING PASSWORD('$test_password');

CREATE DATABASE IF NOT EXISTS quorvane_shop CHARACTER SET utf8mb4;
CREATE OR REPLACE TABLE quorvane_shop.items (
  id INT PRIMARY KEY, name VARCHAR(40), KEY by_name (name)) ENGINE=InnoDB;
INSERT INTO quorvane_shop.items VALUES (1, 'kettle'), (2, 'teapot'), (3, 'cup');
CREATE OR REPLACE TABLE quorvane_shop.orders (
  id INT PRIMARY KEY, item INT, qty INT) ENGINE=MyISAM;
INSERT INTO quorvane_shop.orders VALUES (1, 1, 2), (2, 3, 6), (3, 2, 1), (4, 1, 1), (5, 3, 4);

CREATE DATABASE IF NOT EXISTS quorvane_blog CHARACTER SET utf8mb4;
CREATE OR REPLACE TABLE quorvane_blog.posts (
  id INT PRIMARY KEY, title VARCHAR(80)) ENGINE=Aria;
INSERT INTO quorvane_blog.posts VALUES (1, 'Hello'), (2, 'Second post');

CREATE DATABASE IF NOT EXISTS \`quorvane_café\` CHARACTER SET utf8mb4;
CREATE OR REPLACE TABLE \`quorvane_café\`.menu (id INT PRIMARY KEY) ENGINE=MyISAM;
INSERT INTO \`quorvane_café\`.menu VALUES (1), (2);

-- A schema holding only a view: the server reports its size as NULL.
CREATE DATABASE IF NOT EXISTS quorvane_views CHARACTER SET utf8mb4;
CREATE OR REPLACE VIEW quorvane_views.one AS SELECT 1 AS one;

GRANT SELECT, SHOW VIEW ON \`quorvane\\_%\`.* TO '$test_user'@'localhost';
GRANT SELECT, SHOW VIEW ON \`quorvane\\_%\`.* TO '$test_user'@'127.0.0.1';
GRANT SELECT, SHOW VIEW ON \`quorvane\\_%\`.* TO '$test_user'@'::1';
FLUSH PRIVILEGES;
SQL

echo "mariadb-test-server: ready on 127.0.0.1:3306"
