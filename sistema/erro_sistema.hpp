#pragma once
// A mensagem em português de um erro do sistema operacional: errno pela tabela de
// core/erro_sistema.hpp; no Windows, também os códigos da API (GetLastError), que chegam na
// categoria do sistema. Um código que nenhuma tabela conhece fica com o texto do sistema.

#include <string>
#include <system_error>

namespace conferix {

std::string mensagem_do_sistema(const std::error_code& codigo);

}  // namespace conferix
