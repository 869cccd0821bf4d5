#!/usr/bin/env python3
"""Confere as camadas: cada `#include "pasta/..."` do código só pode apontar para uma pasta que
a tabela do mapa em DESENVOLVIMENTO.md permite à pasta do arquivo (a própria sempre pode). Os
testes (`*/tests/`) ficam de fora: ligam o que precisam para montar os casos.

    camadas.py <raiz do projeto>

Status 1 com a lista dos includes fora do mapa; 0 quando o código é o mapa.
"""

import os
import re
import sys
from pathlib import Path

EXTENSOES = {".cpp", ".hpp", ".h", ".c", ".in"}
IGNORADAS = {".git", "ferramentas", "cmake", "dist"}
CELULA = re.compile(r"`([a-z_/]+)/?`")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def ler_mapa(raiz):
    """{pasta: {pastas que pode incluir}} da tabela "Pasta | ... | Pode incluir | ..."."""
    texto = (raiz / "DESENVOLVIMENTO.md").read_text(encoding="utf-8")
    mapa = {}
    coluna = None
    for linha in texto.splitlines():
        if not linha.startswith("|"):
            coluna = None if mapa else coluna
            continue
        celulas = [c.strip() for c in linha.strip().strip("|").split("|")]
        if "Pode incluir" in celulas:
            coluna = celulas.index("Pode incluir")
            continue
        if coluna is None or set(celulas[0]) <= set("-: "):
            continue
        pasta = CELULA.fullmatch(celulas[0])
        if pasta:
            mapa[pasta.group(1).rstrip("/")] = {m.rstrip("/") for m in CELULA.findall(celulas[coluna])}
    if not mapa:
        sys.exit("camadas: a tabela do mapa (coluna \"Pode incluir\") não está em DESENVOLVIMENTO.md")
    return mapa


def pasta_de(caminho, pastas):
    """A pasta do mapa que contém `caminho` (a mais funda), ou None."""
    achadas = [p for p in pastas if caminho == p or caminho.startswith(p + "/")]
    return max(achadas, key=len) if achadas else None


def main():
    raiz = Path(sys.argv[1]).resolve()
    mapa = ler_mapa(raiz)
    erros = []
    # As pastas de compilação e as de testes nem são percorridas: enquanto este teste roda,
    # outros criam e apagam pastas de trabalho dentro delas.
    arquivos = []
    for pasta, subpastas, nomes in os.walk(raiz):
        no_topo = Path(pasta) == raiz
        subpastas[:] = sorted(d for d in subpastas
                              if d != "tests" and not (no_topo and (d in IGNORADAS or d.startswith("build"))))
        arquivos.extend(Path(pasta) / n for n in nomes)
    for arquivo in sorted(arquivos):
        relativo = arquivo.relative_to(raiz)
        if arquivo.suffix not in EXTENSOES or not arquivo.is_file():
            continue
        origem = pasta_de(relativo.as_posix(), mapa)
        if origem is None:
            erros.append(f"{relativo}: pasta fora do mapa de DESENVOLVIMENTO.md")
            continue
        for incluido in INCLUDE.findall(arquivo.read_text(encoding="utf-8", errors="replace")):
            destino = pasta_de(incluido, mapa)
            if destino is None or destino == origem or destino in mapa[origem]:
                continue
            erros.append(f"{relativo}: inclui \"{incluido}\", mas {origem}/ não pode incluir {destino}/")
    for erro in erros:
        print(erro)
    return 1 if erros else 0


if __name__ == "__main__":
    sys.exit(main())
