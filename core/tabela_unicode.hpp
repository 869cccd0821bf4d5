#pragma once
// Tabela interna do núcleo: faixas ordenadas e disjuntas de caracteres não imprimíveis,
// geradas por ferramentas/gerar_tabela_unicode.py (ver o comentário em tabela_unicode.cpp).

#include <cstddef>

namespace conferix::detalhe {

struct FaixaUnicode {
    char32_t inicio;
    char32_t fim;  // inclusive
};

extern const FaixaUnicode faixas_nao_imprimiveis[];
extern const std::size_t total_faixas_nao_imprimiveis;

// Busca binária nas faixas acima.
bool nao_imprimivel(char32_t c);

}  // namespace conferix::detalhe
