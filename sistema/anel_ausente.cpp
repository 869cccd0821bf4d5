#include "sistema/anel.hpp"
#include "sistema/pasta.hpp"

namespace conferix {

// Sem io_uring nesta compilação: o leitor da pasta fica com as outras estratégias.
struct AnelLeitura::Estado {};

AnelLeitura::AnelLeitura() = default;
AnelLeitura::~AnelLeitura() = default;

std::unique_ptr<AnelLeitura> AnelLeitura::criar() { return nullptr; }

bool AnelLeitura::ler_lote(int, const NomesPasta&, std::size_t, unsigned) { return false; }

}  // namespace conferix
