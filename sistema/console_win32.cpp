#include "sistema/console.hpp"
#include "sistema/console_plataforma.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "core/codificacao.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace conferix {
namespace {

// Verdadeiro quando o fluxo é um console de verdade (e não arquivo ou pipe).
bool console_interativo(DWORD qual, HANDLE& h) {
    h = GetStdHandle(qual);
    DWORD modo = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &modo) != 0;
}

void escrever(std::FILE* fluxo, DWORD qual, std::string_view texto) {
    // Modo binário: as linhas terminam em "\n" só, sem o "\r" que o modo texto acrescentaria.
    static const bool binario = [] {
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
        return true;
    }();
    (void)binario;
    HANDLE h = nullptr;
    if (!texto.empty() && console_interativo(qual, h)) {
        std::fflush(fluxo);
        const std::u16string largo = wtf8_para_utf16(texto);
        DWORD escritos = 0;
        WriteConsoleW(h, largo.data(), static_cast<DWORD>(largo.size()), &escritos, nullptr);
        return;
    }
    std::fwrite(texto.data(), 1, texto.size(), fluxo);
}

}  // namespace

bool erros_no_terminal() {
    HANDLE h = nullptr;
    return console_interativo(STD_ERROR_HANDLE, h);
}

namespace console_plataforma {

void gravar_saida(std::string_view texto) { escrever(stdout, STD_OUTPUT_HANDLE, texto); }

void gravar_erros(std::string_view texto) {
    std::fflush(stdout);
    escrever(stderr, STD_ERROR_HANDLE, texto);
    std::fflush(stderr);
}

}  // namespace console_plataforma
}  // namespace conferix
