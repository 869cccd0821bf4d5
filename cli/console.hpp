#pragma once
// Texto para o console. A escrita em si (e o console do Windows) está em sistema/console.hpp.

#include <string>
#include <string_view>

#include "core/texto.hpp"
#include "sistema/console.hpp"

namespace conferix {

// Caminho pronto para uma mensagem: bytes que não são UTF-8 aparecem como U+FFFD. Um nome
// com caracteres de controle (quebra de linha, ESC) sai inteiro na forma citada: um arquivo
// não pode forjar linhas do console nem comandar o terminal.
inline std::string exibir(std::string_view caminho) {
    return tem_controle(caminho) ? forma_citada(caminho) : utf8_com_substituicao(caminho);
}

}  // namespace conferix
