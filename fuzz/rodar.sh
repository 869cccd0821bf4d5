#!/usr/bin/env bash
# Roda um alvo do libFuzzer até o prazo, num processo só, e recomeça depois de cada queda ou
# travamento (o libFuzzer para no primeiro). O corpus achado fica em <saída>/corpus, e cada
# recomeço parte dele; as entradas que derrubaram o alvo ficam em <saída>/achados.
# (O modo -fork do libFuzzer também segue depois de quedas, mas recarrega parte do corpus a
# cada job curto: nesta máquina rendia um terço das execuções por segundo.)
#
#   fuzz/rodar.sh <alvo> <saída> <minutos> [opções do libFuzzer...] -- [pastas de sementes...]
set -uo pipefail

alvo=$1 saida=$2 minutos=$3
shift 3
opcoes=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  opcoes+=("$1")
  shift
done
[ $# -gt 0 ] && shift
mkdir -p "$saida/corpus" "$saida/achados"
# Pilhas das quedas com arquivo e linha: o simbolizador da mesma versão do clang.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x /usr/lib/llvm-16/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
fi

fim=$(($(date +%s) + minutos * 60))
rodada=0
while resto=$((fim - $(date +%s))); [ "$resto" -gt 0 ]; do
  rodada=$((rodada + 1))
  inicio=$(date +%s)
  echo "== rodada $rodada, $(date -u +%FT%TZ), faltam ${resto} s"
  "$alvo" -max_total_time="$resto" -print_final_stats=1 -artifact_prefix="$saida/achados/" \
    "${opcoes[@]}" "$saida/corpus" "$@"
  status=$?
  # A segunda linha de `times` é o tempo de CPU dos alvos até aqui (usuário, sistema).
  echo "== rodada $rodada terminou com status $status; tempo de CPU acumulado:"
  times
  [ "$status" -eq 0 ] && exit 0
  # Queda logo ao carregar as sementes: recomeçar só repetiria a mesma.
  if [ $(($(date +%s) - inicio)) -lt 5 ]; then
    echo "== o alvo caiu ao carregar o corpus e as sementes; veja $saida/achados" >&2
    exit "$status"
  fi
done
