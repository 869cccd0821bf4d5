#pragma once
// Toda saída do programa passa por aqui. Num console interativo do Windows o texto vai como
// UTF-16 pela interface de caracteres largos (acentos certos em qualquer página de código);
// em arquivo ou pipe os bytes UTF-8 saem como estão.

#include <string>
#include <string_view>

#include "core/texto.hpp"

namespace conferix {

// Caminho pronto para uma mensagem: bytes que não são UTF-8 aparecem como U+FFFD.
inline std::string exibir(std::string_view caminho) { return utf8_com_substituicao(caminho); }

// Resultados e listagens.
void escrever_saida(std::string_view texto);

// Erros e avisos. A saída padrão é esvaziada antes, para as duas saírem na ordem do programa.
void escrever_erros(std::string_view texto);

}  // namespace conferix
