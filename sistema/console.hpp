#pragma once
// Toda saída do programa passa por aqui. Num console interativo do Windows o texto vai como
// UTF-16 pela interface de caracteres largos (acentos certos em qualquer página de código);
// em arquivo ou pipe os bytes UTF-8 saem como estão. Só uma thread escreve no console.

#include <string_view>

namespace conferix {

// Resultados e listagens.
void escrever_saida(std::string_view texto);

// Erros e avisos. A saída padrão é esvaziada antes, para as duas saírem na ordem do programa.
void escrever_erros(std::string_view texto);

// A saída de erros é um terminal (no Windows, um console) e não um arquivo ou pipe.
bool erros_no_terminal();

// Linha provisória no fim da saída de erros, para mostrar um andamento: cada chamada volta ao
// começo da linha e a reescreve, sem "\n"; a linha vazia a apaga. Só num terminal: em arquivo
// ou pipe não sai byte nenhum. escrever_saida e escrever_erros a apagam antes de escrever, e
// ela só volta na próxima chamada daqui.
void mostrar_linha_provisoria(std::string_view linha);

}  // namespace conferix
