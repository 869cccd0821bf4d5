#pragma once
// Texto para o console. A escrita em si (e o console do Windows) está em sistema/console.hpp.

#include <string>
#include <string_view>

#include "core/texto.hpp"
#include "sistema/console.hpp"

namespace conferix {

// Caminho pronto para uma mensagem: bytes que não são UTF-8 aparecem como U+FFFD.
inline std::string exibir(std::string_view caminho) { return utf8_com_substituicao(caminho); }

}  // namespace conferix
