#pragma once
// Uso interno do sistema/: a extensão de um nome, para a pasta (caminhos da plataforma) e
// para os membros de um .zip (bytes).

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace conferix {

// Verdadeiro quando `nome` termina em "." e `extensao` (ASCII minúsculo) em qualquer caixa, com
// ao menos um caractere antes do ponto que não seja separador de pastas: ".xml" sozinho e
// "sub/.xml" não contam. Sem decodificar nada: os bytes finais são comparados com o ASCII.
template <class C>
bool tem_extensao(std::basic_string_view<C> nome, std::string_view extensao) {
    const std::size_t k = extensao.size();
    if (nome.size() < k + 2) return false;
    const std::size_t ponto = nome.size() - k - 1;
    if (nome[ponto] != C('.')) return false;
    const C antes = nome[ponto - 1];
    if (antes == C('/') || antes == C(std::filesystem::path::preferred_separator)) return false;
    for (std::size_t i = 0; i < k; ++i) {
        const C c = nome[ponto + 1 + i];
        const char e = extensao[i];
        const bool letra = e >= 'a' && e <= 'z';
        if (c != C(e) && !(letra && c == C(e - 'a' + 'A'))) return false;
    }
    return true;
}

// Termina numa das extensões.
template <class C>
bool com_extensao(std::basic_string_view<C> nome, std::initializer_list<std::string_view> extensoes) {
    for (std::string_view e : extensoes) {
        if (tem_extensao(nome, e)) return true;
    }
    return false;
}

inline bool tem_extensao(const std::filesystem::path& caminho, std::string_view extensao) {
    return tem_extensao(std::basic_string_view<std::filesystem::path::value_type>(caminho.native()), extensao);
}

}  // namespace conferix
