#!/usr/bin/env bash
# Compara o leitor de NF-e da árvore de agora com o de um commit de referência, entrada por
# entrada: tudo o que ler_nfe, ler_evento, ler_inutilizacao e o LeitorXml devolvem (despejo.cpp,
# ao lado) e o que o `conferix inspecionar` escreve (saída, erros e status).
#
#     ferramentas/diferencial-nfe/comparar.sh <commit> [pasta ou arquivo ...]
#
# Sem pastas: os meses do benchmark (/tmp/conferix-corpus/*/xml), ../shared/amostras, as
# sementes e regressões de fuzz/, os XML dos testes, o corpus do fuzzing
# (/tmp/conferix-fuzz/ler_nfe/corpus) e a saída do `conferix demo`; o que não existir fica de
# fora. Além dos arquivos, os mesmos mutantes para as duas versões: prefixos, bytes trocados,
# trechos inseridos (CDATA, comentários, entidades, UTF-8 inválido, marcas) e bytes apagados.
# O commit é compilado numa pasta temporária (git worktree); a árvore de agora, em
# build-release/. Sai com 1 se alguma entrada der resultado diferente. JOBS: processos (8).
set -euo pipefail

[ $# -ge 1 ] || { echo "uso: $0 <commit> [pasta ou arquivo ...]" >&2; exit 2; }
referencia=$1
shift
raiz=$(git rev-parse --show-toplevel)
jobs=${JOBS:-8}
tmp=$(mktemp -d)
limpar() {
    git -C "$raiz" worktree remove --force "$tmp/ref" 2>/dev/null || true
    rm -rf "$tmp"
}
trap limpar EXIT

compilar() {  # <fontes> <compilação> <saída do despejo>; a saída do compilador vai para um registro
    if ! { cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release &&
           cmake --build "$2" -j "$jobs" --target conferix_nfe conferix_core conferix &&
           c++ -std=c++23 -O2 -I"$1" "$raiz/ferramentas/diferencial-nfe/despejo.cpp" \
               "$2/nfe/libconferix_nfe.a" "$2/core/libconferix_core.a" -o "$3"; } > "$tmp/compilacao.log" 2>&1; then
        tail -30 "$tmp/compilacao.log" >&2
        echo "a compilação de $1 falhou" >&2
        exit 1
    fi
}

echo "compilando $referencia e a árvore de agora..."
git -C "$raiz" worktree add --detach "$tmp/ref" "$referencia" >/dev/null 2>&1
compilar "$tmp/ref" "$tmp/ref/build" "$tmp/despejo-ref"
compilar "$raiz" "$raiz/build-release" "$tmp/despejo-novo"
conferix_ref=$tmp/ref/build/cli/conferix
conferix_novo=$raiz/build-release/cli/conferix

# As entradas, em duas listas: as grandes (meses) e as pequenas.
if [ $# -gt 0 ]; then
    find "$@" -type f | sort > "$tmp/pequenas"
    : > "$tmp/grandes"
else
    find /tmp/conferix-corpus/*/xml -type f 2>/dev/null | sort > "$tmp/grandes" || true
    (cd "$tmp" && "$conferix_ref" demo >/dev/null 2>&1) || true
    {
        find "$raiz/../shared/amostras" "$raiz/fuzz/sementes" "$raiz/fuzz/regressoes" \
            /tmp/conferix-fuzz/ler_nfe/corpus "$tmp/conferix-demo" -type f 2>/dev/null || true
        git -C "$raiz" ls-files '*.xml' | sed "s|^|$raiz/|"
    } | sort -u > "$tmp/pequenas"
fi

diferentes=0
# <nome> <lista> [opções do despejo]: as duas versões em paralelo, por partes da lista.
comparar() {
    local nome=$1 lista=$2
    shift 2
    [ -s "$lista" ] || return 0
    split -n "l/$jobs" -d "$lista" "$tmp/parte."
    for p in "$tmp"/parte.*; do
        "$tmp/despejo-ref" "$@" < "$p" > "$p.ref" &
        "$tmp/despejo-novo" "$@" < "$p" > "$p.novo" &
    done
    wait
    cat "$tmp"/parte.*.ref > "$tmp/$nome.ref"
    cat "$tmp"/parte.*.novo > "$tmp/$nome.novo"
    rm -f "$tmp"/parte.*
    local n
    n=$(wc -l < "$tmp/$nome.ref")
    if cmp -s "$tmp/$nome.ref" "$tmp/$nome.novo"; then
        echo "$nome: $n entradas iguais"
    else
        echo "$nome: DIFERENÇAS (primeiras abaixo; refaça com --completo para ver o conteúdo)"
        diff "$tmp/$nome.ref" "$tmp/$nome.novo" | head -10
        diferentes=1
    fi
}

# O inspecionar das duas versões, em lotes de 500 arquivos.
inspecionar() {
    local nome=$1 lista=$2 n=0 lote
    [ -s "$lista" ] || return 0
    split -l 500 -d -a 5 "$lista" "$tmp/lote."
    for lote in "$tmp"/lote.*; do
        mapfile -t arquivos < "$lote"
        set +e
        "$conferix_ref" inspecionar "${arquivos[@]}" > "$tmp/io.ref" 2> "$tmp/ie.ref"; echo $? >> "$tmp/io.ref"
        "$conferix_novo" inspecionar "${arquivos[@]}" > "$tmp/io.novo" 2> "$tmp/ie.novo"; echo $? >> "$tmp/io.novo"
        set -e
        if ! cmp -s "$tmp/io.ref" "$tmp/io.novo" || ! cmp -s "$tmp/ie.ref" "$tmp/ie.novo"; then
            echo "inspecionar $nome: DIFERENÇAS no lote de ${arquivos[0]}"
            diferentes=1
        fi
        n=$((n + ${#arquivos[@]}))
    done
    rm -f "$tmp"/lote.*
    echo "inspecionar $nome: $n arquivos"
}

comparar grandes "$tmp/grandes"
comparar pequenas "$tmp/pequenas"
comparar mutantes-grandes "$tmp/grandes" --mutar=40 --mutantes=200 --passo=101
comparar mutantes-pequenas "$tmp/pequenas" --mutar=1 --mutantes=300 --passo=7
inspecionar grandes "$tmp/grandes"
inspecionar pequenas "$tmp/pequenas"
mkdir -p "$tmp/mutantes"
if [ -s "$tmp/grandes" ]; then "$tmp/despejo-ref" --mutar=200 --mutantes=100 --passo=997 --gravar="$tmp/mutantes" < "$tmp/grandes"; fi
find "$tmp/mutantes" -type f | sort > "$tmp/lista-mutantes"
inspecionar mutantes "$tmp/lista-mutantes"

if [ "$diferentes" = 0 ]; then echo "nenhuma diferença"; else echo "HÁ DIFERENÇAS"; fi
exit "$diferentes"
