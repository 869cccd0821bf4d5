#pragma once
// Toda saída do programa passa por aqui. Num console interativo do Windows o texto vai como
// UTF-16 pela interface de caracteres largos (acentos certos em qualquer página de código);
// em arquivo ou pipe os bytes UTF-8 saem como estão.

#include <string_view>

namespace conferix {

// Resultados e listagens.
void escrever_saida(std::string_view texto);

// Erros e avisos. A saída padrão é esvaziada antes, para as duas saírem na ordem do programa.
void escrever_erros(std::string_view texto);

}  // namespace conferix
