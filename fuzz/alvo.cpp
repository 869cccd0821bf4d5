/*
 * Reports a broken invariant on stderr and aborts, and judges reader error messages through that
 * same exit.
 */
#include "fuzz/alvo.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/texto.hpp"

namespace conferix::fuzz {

void exigir(bool condicao, std::string_view mensagem) {
    if (condicao) return;
    // A string_view need not end in NUL, so the length bounds the print.
    std::fprintf(stderr, "invariante violada: %.*s\n", static_cast<int>(mensagem.size()), mensagem.data());
    std::abort();
}

void conferir_mensagem_de_erro(std::string_view mensagem) {
    exigir(!mensagem.empty(), "mensagem de erro vazia");
    exigir(utf8_valido(mensagem), "mensagem de erro não é UTF-8 válido");
}

}  // namespace conferix::fuzz
