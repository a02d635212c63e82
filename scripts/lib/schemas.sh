# shellcheck shell=bash
# The schemas of a hosting server's sites, for the benchmarks that put a
# MariaDB or MySQL server under the agent's query.
#
#   cms_schemas COUNT   the SQL that makes COUNT schemas (site001_cms to
#                       site300_cms for 300)
#                       of the eight tables a CMS makes, each with a key
#                       beside its primary one and three rows

cms_schemas() {
  local s t
  for s in $(seq -w 1 "$1"); do
    echo "CREATE DATABASE site${s}_cms;"
    for t in posts postmeta options users usermeta comments terms term_taxonomy; do
      echo "CREATE TABLE site${s}_cms.$t" \
        "(id INT PRIMARY KEY AUTO_INCREMENT, v VARCHAR(200), KEY by_v (v));"
      echo "INSERT INTO site${s}_cms.$t (v) VALUES ('$s $t'), ('$t $s'), ('$s');"
    done
  done
}
