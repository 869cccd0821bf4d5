#pragma once

#include <cstddef>

namespace conferix {

// Ajusta o alocador para um processo de vida curta que junta dezenas de MB de documentos:
// memória liberada não volta ao sistema, e o heap cresce em blocos grandes, servidos (no
// Linux) por páginas grandes, o que troca milhares de faltas de página por poucas dezenas.
// Chamada uma vez, no início do main. Onde não há o que ajustar, não faz nada.
void preparar_memoria();

// Devolve ao sistema as páginas livres do alocador (de todas as threads), depois de liberado
// algo grande que não volta: sem isso, o que vem depois ocupa páginas novas e a memória de
// pico soma as duas coisas. Onde não há como, não faz nada.
void devolver_memoria_livre();

// Quantas threads de leitura cabem no espaço de endereços do processo, de `pedidas`: sob um
// limite (ulimit -v ou -d), a pilha de cada thread e os buffers do seu leitor ficam em um quarto
// dele, o resto para os documentos. Sem limite, todas. Ao menos uma.
std::size_t threads_que_cabem_na_memoria(std::size_t pedidas);

}  // namespace conferix
