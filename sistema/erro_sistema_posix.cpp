#include "sistema/erro_sistema.hpp"

#include "core/erro_sistema.hpp"

namespace conferix {

// No POSIX a categoria do sistema também é o errno.
std::string mensagem_do_sistema(const std::error_code& codigo) {
    if (codigo.category() == std::system_category()) {
        if (const auto texto = texto_do_errno(codigo.value())) return std::string(*texto);
    }
    return texto_do_erro(codigo);
}

}  // namespace conferix
