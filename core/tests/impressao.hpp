#pragma once
// Impressão legível de Decimal, Chave e ErroChave nas mensagens de falha do GoogleTest.

#include <optional>
#include <ostream>

#include "core/chave.hpp"
#include "core/decimal.hpp"

namespace conferix {

inline void PrintTo(const Decimal& d, std::ostream* os) {
    *os << d.texto() << " (escala " << static_cast<int>(d.escala()) << ")";
}

inline void PrintTo(const Chave& c, std::ostream* os) { *os << c.como_str(); }

inline void PrintTo(const ErroChave& e, std::ostream* os) { *os << e.depuracao(); }

}  // namespace conferix
