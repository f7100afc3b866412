#!/usr/bin/env bash
# Installs what the modelling benchmark needs (Debian, as root): TMscore and
# TMalign, ProMod3 with its data and Python package (its structure database
# gives the broad pair set's chains), EMBOSS (needle), NCBI BLAST+ (the
# search that made broad_pairs.tsv), gemmi and numpy.
set -euo pipefail
pkgs=(tm-align promod3 python3-promod3 promod3-data emboss ncbi-blast+ python3-gemmi python3-numpy)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
