# shellcheck shell=bash
# The repository's keys, for the scripts that make, publish or check them.
#
#   gpg_quiet GPG_ARGUMENT...   gpg without questions, a terminal or its
#                               chatter (--batch --quiet --no-tty); give it
#                               --homedir for a keyring of its own
#   key_fingerprints [FILE...]  the fingerprints of the primary keys in the
#                               key files (secret or public, armoured or
#                               not; standard input without a FILE),
#                               sorted, each once, one a line; it reads the
#                               files only: no keyring is read or changed

gpg_quiet() { gpg --batch --quiet --no-tty "$@"; }

key_fingerprints() {
  gpg_quiet --with-colons --show-keys "$@" 2>/dev/null |
    awk -F: '/^(pub|sec):/ { p = 1 } p && /^fpr:/ { print $10; p = 0 }' | sort -u
}
