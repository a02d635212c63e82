#!/bin/bash
# Lays out the hosting content of the container before it boots: two web
# servers (nginx on 80, apache2 on 8080) serving a site whose logs they
# write themselves, sites owned by their own user with a directory only
# that user may read, more logs, and a backup cache under /root.
# Usage: content.sh ROOT   (the container's root directory, from the host)
set -euo pipefail

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 ROOT" >&2
  exit 2
}
(($# == 1)) || usage "one argument, the root"
[[ -d $1 ]] || usage "no directory $1"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/readings.sh"
root=$1
sites=$root/home/tavik/sites
logs=$root/home/tavik/logs

chroot "$root" useradd --system --no-create-home --shell /usr/sbin/nologin siteowner

# Sites: files, hidden and empty directories, a fourth level that the
# listing never reaches, a file and a link beside the sites.
mkdir -p "$sites"/shop.example/{public/img,private/keys,cache/empty,.git/objects} \
         "$sites"/blog.example/{public/uploads,wp/content/plugins/seo} "$sites"/empty.example
head -c 100000 /dev/urandom >"$sites/shop.example/public/index.html"
head -c 3000 /dev/urandom >"$sites/shop.example/public/img/logo.png"
head -c 700 /dev/urandom >"$sites/shop.example/private/keys/site.key"
printf 'id,total\n1,9.99\n' >"$sites/shop.example/private/orders.csv"
echo 'ref: refs/heads/main' >"$sites/shop.example/.git/HEAD"
head -c 12345 /dev/urandom >"$sites/blog.example/wp/content/plugins/seo/seo.php"
echo '<?php echo "blog";' >"$sites/blog.example/public/index.php"
echo 'sites of this server' >"$sites/README"
ln -s shop.example "$sites/current"
owner=$(chroot "$root" id -u siteowner):$(chroot "$root" id -g siteowner)
chown -R "$owner" "$sites"/*.example
chmod 755 "$sites"/*.example
chmod 700 "$sites/shop.example/private" # only the site's owner may read it

# Logs: shop.example's are written by nginx and apache2 (below); blog's
# are files of known sizes, rotated and compressed ones, a sparse one, an
# empty one, and one that no category counts.
mkdir -p "$logs"/{shop.example,blog.example}
head -c 20000 /dev/urandom >"$logs/blog.example/nginx-access.log"
head -c 9000 /dev/urandom >"$logs/blog.example/nginx-access.log.1"
head -c 2500 /dev/urandom >"$logs/blog.example/nginx-access.log.2.gz"
truncate -s 1M "$logs/blog.example/nginx-error.log"
head -c 5000 /dev/urandom >"$logs/blog.example/apache-error.log"
: >"$logs/blog.example/nginx-access.log.3"
head -c 5000 /dev/urandom >"$logs/blog.example/error.log"
echo 'logs of this server' >"$logs/README"

# The backup tool's cache, readable by root only.
cache=$root$backup_cache
mkdir -p "$cache"/{blobs,contents/p0}
head -c 50000 /dev/urandom >"$cache/blobs/p1"
head -c 7000 /dev/urandom >"$cache/contents/p0/c1"
chmod -R go-rwx "$cache"

# nginx serves shop.example on port 80 and writes its logs there.
cat >"$root/etc/nginx/sites-enabled/shop.example" <<'CONF'
server {
  listen 80;
  server_name shop.example;
  root /home/tavik/sites/shop.example/public;
  access_log /home/tavik/logs/shop.example/nginx-access.log;
  error_log /home/tavik/logs/shop.example/nginx-error.log;
}
CONF
# apache2 listens on 8080 instead of 80 and serves the same site.
sed -i 's/^Listen 80$/Listen 8080/' "$root/etc/apache2/ports.conf"
sed -i 's/<VirtualHost \*:80>/<VirtualHost *:8080>/' \
  "$root/etc/apache2/sites-available/000-default.conf"
cat >"$root/etc/apache2/sites-available/shop.example.conf" <<'CONF'
<VirtualHost *:8080>
  ServerName shop.example
  DocumentRoot /home/tavik/sites/shop.example/public
  ErrorLog /home/tavik/logs/shop.example/apache-error.log
  CustomLog /home/tavik/logs/shop.example/apache-access.log combined
  <Directory /home/tavik/sites/shop.example/public>
    Require all granted
  </Directory>
</VirtualHost>
CONF
ln -s ../sites-available/shop.example.conf "$root/etc/apache2/sites-enabled/shop.example.conf"
