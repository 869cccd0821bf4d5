#include "cli/console.hpp"

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <string>
#ifndef NOMINMAX  // o MinGW já define
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace conferix {
namespace {

#ifdef _WIN32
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
        const int n = MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()),
                                          nullptr, 0);
        std::wstring largo(static_cast<std::size_t>(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), largo.data(), n);
        DWORD escritos = 0;
        WriteConsoleW(h, largo.data(), static_cast<DWORD>(largo.size()), &escritos, nullptr);
        return;
    }
    std::fwrite(texto.data(), 1, texto.size(), fluxo);
}
#else
void escrever(std::FILE* fluxo, int, std::string_view texto) {
    std::fwrite(texto.data(), 1, texto.size(), fluxo);
}
#endif

}  // namespace

void escrever_saida(std::string_view texto) {
#ifdef _WIN32
    escrever(stdout, STD_OUTPUT_HANDLE, texto);
#else
    escrever(stdout, 1, texto);
#endif
}

void escrever_erros(std::string_view texto) {
    std::fflush(stdout);
#ifdef _WIN32
    escrever(stderr, STD_ERROR_HANDLE, texto);
#else
    escrever(stderr, 2, texto);
#endif
    std::fflush(stderr);
}

}  // namespace conferix
