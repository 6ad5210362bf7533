#!/usr/bin/env bash
# Makes throwaway TLS material for one test run in folder $1: a CA, a second
# CA nobody trusts, and server certificates signed with them. Nothing here is
# kept in the repository, so no key can expire in it or be reused elsewhere.
#   ca.pem                  the CA the tests trust (SSL_CERT_FILE)
#   good.pem/.key           localhost and 127.0.0.1, valid for two days
#   wrong-host.pem/.key     only "other.invalid"
#   expired.pem/.key        localhost and 127.0.0.1, ended yesterday
#   untrusted.pem/.key      localhost and 127.0.0.1, from the other CA
#   cn-only.pem/.key        localhost in its subject's CN, no subjectAltName
#   ipv6-loopback.pem/.key  the address ::1 only
set -euo pipefail
cd "$1"
key() { echo "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"; }
# shellcheck disable=SC2046
openssl req -x509 $(key) -keyout ca.key -out ca.pem -days 2 -subj "/CN=Tamrix Test CA" 2>/dev/null
# shellcheck disable=SC2046
openssl req -x509 $(key) -keyout other-ca.key -out other-ca.pem -days 2 \
    -subj "/CN=Untrusted Test CA" 2>/dev/null
# server <name> <ca> <days> <subjectAltName> [<CN>]; an empty subjectAltName leaves it out
server() {
    {
        [[ -n "$4" ]] && printf 'subjectAltName=%s\n' "$4"
        printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n'
    } >"$1.ext"
    # shellcheck disable=SC2046
    openssl req -new $(key) -keyout "$1.key" -out "$1.csr" -subj "/CN=${5:-$1}" 2>/dev/null
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial \
        -out "$1.pem" -days "$3" -extfile "$1.ext" 2>/dev/null
}
server good ca 2 "DNS:localhost,IP:127.0.0.1"
server wrong-host ca 2 "DNS:other.invalid"
server expired ca -1 "DNS:localhost,IP:127.0.0.1"
server untrusted other-ca 2 "DNS:localhost,IP:127.0.0.1"
server cn-only ca 2 "" localhost
server ipv6-loopback ca 2 "IP:::1"
