#include <unistd.h>

#include <cstdio>

#include "sistema/console.hpp"
#include "sistema/console_plataforma.hpp"

namespace conferix {

bool erros_no_terminal() { return isatty(STDERR_FILENO) == 1; }

namespace console_plataforma {

void gravar_saida(std::string_view texto) { std::fwrite(texto.data(), 1, texto.size(), stdout); }

void gravar_erros(std::string_view texto) {
    std::fflush(stdout);
    std::fwrite(texto.data(), 1, texto.size(), stderr);
    std::fflush(stderr);
}

}  // namespace console_plataforma
}  // namespace conferix
