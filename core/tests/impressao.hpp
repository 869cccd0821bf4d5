#pragma once
// Impressão legível de Decimal nas mensagens de falha do GoogleTest.

#include <optional>
#include <ostream>

#include "core/decimal.hpp"

namespace conferix {

inline void PrintTo(const Decimal& d, std::ostream* os) {
    *os << d.texto() << " (escala " << static_cast<int>(d.escala()) << ")";
}

}  // namespace conferix
