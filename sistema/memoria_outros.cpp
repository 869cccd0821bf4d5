#include "sistema/memoria.hpp"

namespace conferix {

// Sem ajuste: o alocador do sistema fica como está.
void preparar_memoria() {}

}  // namespace conferix
