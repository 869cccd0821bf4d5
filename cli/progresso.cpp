/*
 * Turns a running file count into one terminal line, redrawn when the moment passed in has reached
 * the next permitted time, and erased only if something is on display.
 */
#include "cli/progresso.hpp"

#include <utility>

#include "sistema/console.hpp"

namespace conferix {

std::string agrupar_milhares(std::size_t n) {
    const std::string digitos = std::to_string(n);
    std::string texto;
    for (std::size_t i = 0; i < digitos.size(); ++i) {
        // A space goes in wherever the digits still to come are a multiple of three: in 12345 that
        // happens at i = 2, giving "12 345".
        if (i > 0 && (digitos.size() - i) % 3 == 0) texto += ' ';
        texto += digitos[i];
    }
    return texto;
}

ProgressoLeitura::ProgressoLeitura()
    : ProgressoLeitura(erros_no_terminal() ? Tela(mostrar_linha_provisoria) : Tela(), Relogio::now()) {}

ProgressoLeitura::ProgressoLeitura(Tela tela, Relogio::time_point inicio)
    : tela_(std::move(tela)), proxima_(inicio + espera) {}

void ProgressoLeitura::atualizar(Relogio::time_point agora) {
    if (agora < proxima_) return;
    proxima_ = agora + intervalo;
    mostrada_ = true;
    tela_("lendo NF-e: " + agrupar_milhares(arquivos_) + (arquivos_ == 1 ? " arquivo…" : " arquivos…"));
}

void ProgressoLeitura::limpar() {
    if (!mostrada_) return;
    mostrada_ = false;
    tela_("");
}

}  // namespace conferix
