#pragma once

namespace conferix {

// Ajusta o alocador para um processo de vida curta que junta dezenas de MB de documentos:
// memória liberada não volta ao sistema, e o heap cresce em blocos grandes, servidos (no
// Linux) por páginas grandes, o que troca milhares de faltas de página por poucas dezenas.
// Chamada uma vez, no início do main. Onde não há o que ajustar, não faz nada.
void preparar_memoria();

}  // namespace conferix
