#pragma once
// Os erros do sistema operacional que o programa encontra, em português. O texto da
// biblioteca C sai na língua do sistema (no Linux e no wine, em inglês), e o usuário lê o
// resto das mensagens em português: a tabela fica num lugar só, usada onde um erro do
// sistema é impresso.

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace conferix {

// O texto do errno; vazio para um código fora da tabela.
std::optional<std::string_view> texto_do_errno(int codigo);

// O texto de um erro da categoria genérica (errno) pela tabela; de outra categoria, ou fora
// da tabela, o texto do próprio código. Os erros com código do Windows passam antes por
// mensagem_do_sistema (sistema/erro_sistema.hpp).
std::string texto_do_erro(const std::error_code& codigo);

}  // namespace conferix
