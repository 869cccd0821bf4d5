#!/usr/bin/env python3
"""Gera core/tabela_unicode.cpp: faixas de caracteres não imprimíveis para a forma citada.

Não imprimível = categorias Cc, Cf, Zl, Zp, Co, Cs, Cn e Zs exceto U+0020.
A tabela sai com a versão Unicode do módulo unicodedata de quem roda o script;
o build não roda Python: o .cpp gerado fica no repositório.

Uso: python3 ferramentas/gerar_tabela_unicode.py > core/tabela_unicode.cpp
"""

import sys
import unicodedata

CATEGORIAS = {"Cc", "Cf", "Zl", "Zp", "Zs", "Co", "Cs", "Cn"}


def nao_imprimivel(cp: int) -> bool:
    if cp == 0x20:
        return False
    return unicodedata.category(chr(cp)) in CATEGORIAS


def faixas():
    inicio = None
    for cp in range(0x110000):
        if nao_imprimivel(cp):
            if inicio is None:
                inicio = cp
        elif inicio is not None:
            yield inicio, cp - 1
            inicio = None
    if inicio is not None:
        yield inicio, 0x10FFFF


def main() -> None:
    lista = list(faixas())
    saida = sys.stdout
    saida.write("// Gerado por ferramentas/gerar_tabela_unicode.py; não editar à mão.\n")
    saida.write(f"// Unicode {unicodedata.unidata_version}: categorias Cc, Cf, Zl, Zp, Zs (exceto U+0020), Co, Cs e Cn.\n\n")
    saida.write('#include "core/tabela_unicode.hpp"\n\n')
    saida.write("namespace conferix::detalhe {\n\n")
    saida.write(f"const FaixaUnicode faixas_nao_imprimiveis[{len(lista)}] = {{\n")
    for a, b in lista:
        saida.write(f"    {{0x{a:04X}, 0x{b:04X}}},\n")
    saida.write("};\n\n")
    saida.write(f"const std::size_t total_faixas_nao_imprimiveis = {len(lista)};\n\n")
    saida.write("}  // namespace conferix::detalhe\n")


if __name__ == "__main__":
    main()
