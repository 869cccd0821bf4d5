#!/usr/bin/env bash
# Compilação cruzada do conferix para Windows 64 bits (chamado por `make windows` e
# `make windows-test`):
#   1. instala os pacotes Debian que faltam (instalar-dependencias.sh windows);
#   2. compila as dependências para Windows em $BUILD_WINDOWS/deps, se ainda não estão lá;
#   3. compila a árvore inteira com cmake/windows-mingw.cmake em $BUILD_WINDOWS/conferix e
#      deixa o executável sem símbolos em dist/conferix.exe;
#   4. com --testes, roda toda a suíte (GoogleTest, casos de console, planilhas) sob o wine64.
#
# Variáveis: BUILD_WINDOWS (build-windows), TIPO (RelWithDebInfo), CMAKE_FLAGS, JOBS (2).
set -euo pipefail
cd "$(dirname "$0")/../.."

testes=false
case "${1:-}" in
  --testes) testes=true ;;
  "") ;;
  *) echo "uso: $0 [--testes]" >&2; exit 2 ;;
esac

pasta=${BUILD_WINDOWS:-build-windows}
jobs=${JOBS:-2}
obra=$pasta/conferix
inicio=$SECONDS

./ferramentas/instalar-dependencias.sh windows
JOBS=$jobs ./ferramentas/windows/dependencias.sh "$pasta/deps"

# shellcheck disable=SC2086  # CMAKE_FLAGS pode trazer várias opções
cmake -S . -B "$obra" -DCMAKE_TOOLCHAIN_FILE=cmake/windows-mingw.cmake \
  -DCONFERIX_PREFIXO_WINDOWS="$(realpath "$pasta/deps")" \
  -DCMAKE_BUILD_TYPE="${TIPO:-RelWithDebInfo}" ${CMAKE_FLAGS:-}
if $testes; then
  cmake --build "$obra" -j "$jobs"
else
  cmake --build "$obra" -j "$jobs" --target conferix
fi

mkdir -p dist
x86_64-w64-mingw32-strip -o dist/conferix.exe "$obra/cli/conferix.exe"
echo "dist/conferix.exe: $(( $(stat -c %s dist/conferix.exe) / 1024 )) KiB" \
     "(compilado em $(( SECONDS - inicio )) s)"

$testes || exit 0

# O mesmo prefixo que cmake/windows-mingw.cmake dá ao emulador dos testes. Iniciado uma vez
# aqui, e não pelo primeiro teste que rodar: assim nenhum teste paga a criação do prefixo.
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
WINEPREFIX="$(realpath "$obra")/wine"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= LC_ALL=C.UTF-8
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
# O prefixo novo fica gravado quando o servidor que o criou termina.
[ -f "$WINEPREFIX/system.reg" ] || { "$wine64" wineboot --init; "$wineserver" -w; }
# Um wineserver só, vivo durante toda a suíte. Sem isso, cada intervalo sem processo do wine
# deixa o servidor sair, e um teste que parte nesse instante pode encontrá-lo saindo e
# falhar sem saída nenhuma (visto na CI: um teste falhou em 0,00 s, com a saída vazia).
# -p falha com outro servidor vivo neste prefixo (o de uma rodada interrompida).
"$wineserver" -k 2>/dev/null || true
"$wineserver" -p
# Os processos de sistema do wine (services.exe, explorer.exe…) nascem com o primeiro programa
# e, com o servidor persistente, não morrem mais: herdariam a saída do primeiro teste e o CTest
# esperaria por ela até o prazo. Partem aqui, com a saída descartada.
"$wine64" wineboot </dev/null >/dev/null 2>&1
trap '"$wineserver" -k 2>/dev/null || true' EXIT
inicio_testes=$SECONDS
# Um teste que falha sob o wine roda de novo uma vez. Com a máquina carregada, o wine às vezes
# perde um processo inteiro (visto: um teste falhou em 0,00 s sem saída nenhuma; um caso de
# console saiu com status 1 e stdout vazio), e o mesmo teste passou em 15 repetições seguidas.
# A saída da falha continua no registro; um defeito de verdade falha nas duas vezes, e as
# outras partes da CI rodam os mesmos testes no Linux sem repetição.
ctest --test-dir "$obra" --output-on-failure -j "$jobs" --repeat until-pass:2
echo "testes sob o wine64 em $(( SECONDS - inicio_testes )) s"
