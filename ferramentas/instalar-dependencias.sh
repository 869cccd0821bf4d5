#!/usr/bin/env bash
# Instala os pacotes Debian de que o projeto precisa, só os que faltam.
# Com o argumento "fuzz", também os do `make fuzz` (clang 16, libc++, o libFuzzer e o
# simbolizador das pilhas).
set -euo pipefail

pacotes=(
  cmake make g++ pkg-config
  libgtest-dev
  libxlsxwriter-dev zlib1g-dev libminizip-dev
  liburing-dev
  libtomlplusplus-dev
  python3 python3-openpyxl
)
if [ "${1:-}" = fuzz ]; then
  pacotes+=(clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev llvm-16)
fi

faltando=()
for p in "${pacotes[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    faltando+=("$p")
  fi
done

[ ${#faltando[@]} -eq 0 ] && exit 0

echo "instalando: ${faltando[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${faltando[@]}"
