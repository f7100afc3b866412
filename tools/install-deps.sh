#!/usr/bin/env bash
# Installs what building, testing and running Korvanel need (Debian, as root).
set -euo pipefail
pkgs=(build-essential cmake pkg-config libglib2.0-dev libhdf5-dev hdf5-tools
      python3 python3-dev libgtest-dev googletest gzip bzip2 xz-utils p7zip-full
      python3-gemmi python3-mrcfile python3-numpy cif-tools freesasa clang libclang-rt-14-dev
      python3-scipy python3-mdanalysis python3-distributed python3-h5py tm-align
      emboss fasta3 cd-hit ncbi-blast+ hmmer libparasail-dev flake8 clang-format)
# The per-job TLS certificate of local parallel jobs.
pkgs+=(python3-cryptography)
# Signals sent at a chosen system call by the tests of file writers.
pkgs+=(strace)
# Other readers of the mmCIF files written (Biopython, DSSP).
pkgs+=(python3-biopython dssp)
# Access control lists set on files that writes replace (setfacl, getfacl).
pkgs+=(acl)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
