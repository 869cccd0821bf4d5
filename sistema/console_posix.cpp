#include "sistema/console.hpp"

#include <cstdio>

namespace conferix {

void escrever_saida(std::string_view texto) { std::fwrite(texto.data(), 1, texto.size(), stdout); }

void escrever_erros(std::string_view texto) {
    std::fflush(stdout);
    std::fwrite(texto.data(), 1, texto.size(), stderr);
    std::fflush(stderr);
}

}  // namespace conferix
