# shellcheck shell=bash
# Sourced by the scripts that handle the repository's keys:
# key_fingerprints [FILE...] prints the fingerprints of the primary keys in
# the key files (secret or public, armoured or not; standard input without
# a FILE), sorted, each once, one a line. It reads the files only: no
# keyring is read or changed.
key_fingerprints() {
  gpg --batch --quiet --no-tty --with-colons --show-keys "$@" 2>/dev/null |
    awk -F: '/^(pub|sec):/ { p = 1 } p && /^fpr:/ { print $10; p = 0 }' | sort -u
}
