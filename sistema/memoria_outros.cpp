#include "sistema/memoria.hpp"

namespace conferix {

// Sem ajuste: o alocador do sistema fica como está.
void preparar_memoria() {}

void devolver_memoria_livre() {}

// Sem limite de espaço de endereços a conferir.
std::size_t threads_que_cabem_na_memoria(std::size_t pedidas) { return pedidas < 1 ? 1 : pedidas; }

}  // namespace conferix
