#!/bin/sh
# Makes the certificates of the TLS cases in FOLDER: a test authority (ca.pem) and, signed by it
# unless said, a key and certificate for each case:
#   good        for 127.0.0.1 and localhost
#   wrongname   for other.invalid only
#   expired     valid in 2020 only
#   notyet      valid from 2090 on
#   selfsigned  for 127.0.0.1, signed by itself
#   stranger    for 127.0.0.1, signed by an authority nobody trusts
#   make_test_pki.sh FOLDER
set -eu
cd "$1"
days=3650
quiet() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; "$@"; exit 1; }; }

authority() { # name
  quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days $days \
    -subj "/CN=KovaroDL test authority $1" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign
}

# The authority's own database, so that "openssl ca" can set any start and end date.
database() { # authority
  mkdir -p "db-$1"
  : > "db-$1/index.txt"
  [ -f "db-$1/serial" ] || echo 1000 > "db-$1/serial"
  cat > "db-$1/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
database = db-$1/index.txt
serial = db-$1/serial
new_certs_dir = db-$1
certificate = $1.pem
private_key = $1.key
default_md = sha256
policy = anything
copy_extensions = copy
unique_subject = no
[anything]
commonName = supplied
CNF
}

leaf() { # name authority san startdate enddate
  quiet openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$1" \
    -addext "subjectAltName=$3" -addext basicConstraints=CA:FALSE \
    -addext extendedKeyUsage=serverAuth
  quiet openssl ca -batch -config "db-$2/ca.cnf" -in "$1.csr" -out "$1.pem" -notext \
    -startdate "$4" -enddate "$5"
}

authority ca
authority strangerca
database ca
database strangerca
now=20200101000000Z
later=20991231235959Z
leaf good ca "IP:127.0.0.1,DNS:localhost" $now $later
leaf wrongname ca "DNS:other.invalid" $now $later
leaf expired ca "IP:127.0.0.1,DNS:localhost" 20200101000000Z 20210101000000Z
leaf notyet ca "IP:127.0.0.1,DNS:localhost" 20900101000000Z $later
leaf stranger strangerca "IP:127.0.0.1,DNS:localhost" $now $later
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout selfsigned.key -out selfsigned.pem \
  -days $days -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1,DNS:localhost"
chmod 644 ./*.key ./*.pem
