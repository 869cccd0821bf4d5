#!/usr/bin/env bash
# Instala os pacotes Debian de que o projeto precisa, só os que faltam.
#   instalar-dependencias.sh           compilação e testes no Linux
#   instalar-dependencias.sh windows   também a compilação cruzada para Windows e o wine64
#   instalar-dependencias.sh fuzz      também os do `make fuzz` (clang 16, libc++, o libFuzzer
#                                      e o simbolizador das pilhas)
set -euo pipefail

pacotes=(
  cmake make g++ pkg-config
  libgtest-dev
  libxlsxwriter-dev zlib1g-dev libminizip-dev libdeflate-dev
  liburing-dev
  libtomlplusplus-dev
  python3 python3-openpyxl
  libseccomp-dev util-linux  # testes de situações adversas: filtro seccomp, prlimit, mount
)
case "${1:-}" in
  "") ;;
  windows)
    # MinGW-w64 com threads posix, a zlib estática para Windows, o fonte do GoogleTest
    # (/usr/src/googletest), o dpkg-source e o patch para o pacote-fonte do libxlsxwriter, e
    # o wine64 para rodar os testes.
    pacotes+=(
      g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
      googletest dpkg-dev patch
      wine64
    )
    ;;
  fuzz)
    pacotes+=(clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev llvm-16)
    ;;
  *) echo "uso: $0 [windows|fuzz]" >&2; exit 2 ;;
esac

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
