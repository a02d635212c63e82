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
#   gpg_stop HOME               ends the agents gpg started for the keyring
#                               in HOME, so that nothing holds it (or lives
#                               on) once it goes

gpg_quiet() { gpg --batch --quiet --no-tty "$@"; }

gpg_stop() { gpgconf --homedir "$1" --kill all 2>/dev/null || true; }

key_fingerprints() {
  gpg_quiet --with-colons --show-keys "$@" 2>/dev/null |
    awk -F: '/^(pub|sec):/ { p = 1 } p && /^fpr:/ { print $10; p = 0 }' | sort -u
}
