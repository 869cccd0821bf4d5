#pragma once
// Texto para o console. A escrita em si (e o console do Windows) está em sistema/console.hpp.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/codificacao.hpp"
#include "core/texto.hpp"
#include "sistema/console.hpp"

namespace conferix {

// Caminho pronto para uma mensagem: bytes que não são UTF-8 aparecem como U+FFFD. Um nome
// com caracteres de controle (quebra de linha, ESC) sai inteiro na forma citada: um arquivo
// não pode forjar linhas do console nem comandar o terminal.
inline std::string exibir(std::string_view caminho) {
    if (tem_controle(caminho)) return forma_citada(caminho);
    // UTF-8 bem formado (quase sempre) sai como está, sem decodificar caractere a caractere.
    if (utf8_valido(caminho)) return std::string(caminho);
    return utf8_com_substituicao(caminho);
}

// Uma listagem longa (milhões de linhas) escrita aos blocos de uns 64 KB, sem montar o texto
// todo. Quem escreve anexa a `texto` sempre até o fim de uma linha e chama pronto(): no
// console do Windows cada bloco é convertido sozinho, e um caractere não pode ficar partido.
// O que sobrar sai em esvaziar(); sem essa chamada (um erro no caminho), não sai.
class SaidaEmBlocos {
public:
    SaidaEmBlocos() { texto.reserve(2 * bloco); }
    SaidaEmBlocos(const SaidaEmBlocos&) = delete;
    SaidaEmBlocos& operator=(const SaidaEmBlocos&) = delete;

    std::string texto;

    void pronto() {
        if (texto.size() >= bloco) esvaziar();
    }
    void esvaziar() {
        if (texto.empty()) return;
        escrever_saida(texto);
        texto.clear();
    }

private:
    static constexpr std::size_t bloco = 64 * 1024;
};

}  // namespace conferix
