#include "sistema/console.hpp"
#include "sistema/console_plataforma.hpp"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "core/codificacao.hpp"

#include "sistema/windows.hpp"
#include <shellapi.h>  // depois de windows.h, de que depende

namespace conferix {
namespace {

// Verdadeiro quando o fluxo é um console de verdade (e não arquivo ou pipe).
bool console_interativo(DWORD qual, HANDLE& h) {
    h = GetStdHandle(qual);
    DWORD modo = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &modo) != 0;
}

[[noreturn]] void falhar(std::FILE* fluxo, int erro, bool na_saida_de_erros) {
    std::clearerr(fluxo);
    throw FalhaConsole{{erro != 0 ? erro : EIO, std::generic_category()}, na_saida_de_erros};
}

void esvaziar(std::FILE* fluxo, bool na_saida_de_erros) {
    errno = 0;
    if (std::fflush(fluxo) != 0 || std::ferror(fluxo)) falhar(fluxo, errno, na_saida_de_erros);
}

void escrever(std::FILE* fluxo, DWORD qual, std::string_view texto, bool na_saida_de_erros) {
    // Modo binário: as linhas terminam em "\n" só, sem o "\r" que o modo texto acrescentaria.
    static const bool binario = [] {
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
        return true;
    }();
    (void)binario;
    HANDLE h = nullptr;
    if (!texto.empty() && console_interativo(qual, h)) {
        esvaziar(fluxo, na_saida_de_erros);
        const std::u16string largo = wtf8_para_utf16(texto);
        DWORD escritos = 0;
        if (!WriteConsoleW(h, largo.data(), static_cast<DWORD>(largo.size()), &escritos, nullptr) ||
            escritos != largo.size())
            falhar(fluxo, EIO, na_saida_de_erros);
        return;
    }
    errno = 0;
    if (std::fwrite(texto.data(), 1, texto.size(), fluxo) != texto.size() || std::ferror(fluxo))
        falhar(fluxo, errno, na_saida_de_erros);
}

}  // namespace

// Aqui um fluxo fechado não tem número de descritor reservado que outro arquivo tome.
void preparar_console() {}

void concluir_saida() { esvaziar(stdout, false); }

void avisar_falha_console(std::string_view texto) noexcept {
    const std::lock_guard guarda(console_plataforma::trava());
    std::fwrite(texto.data(), 1, texto.size(), stderr);
    std::fflush(stderr);
}

// O gravador daqui é compilado sem as linhas de erro dele (ferramentas/windows/dependencias.sh).
SilencioNaSaidaDeErros::SilencioNaSaidaDeErros() {}
SilencioNaSaidaDeErros::~SilencioNaSaidaDeErros() {}

bool erros_no_terminal() {
    HANDLE h = nullptr;
    return console_interativo(STD_ERROR_HANDLE, h);
}

bool console_proprio() {
    HANDLE entrada = nullptr;
    if (!console_interativo(STD_INPUT_HANDLE, entrada)) return false;
    DWORD processos[2];
    return GetConsoleProcessList(processos, 2) == 1;
}

void esperar_enter() {
    HANDLE entrada = GetStdHandle(STD_INPUT_HANDLE);
    FlushConsoleInputBuffer(entrada);  // teclas apertadas durante a execução não contam
    wchar_t lido[64];
    DWORD n = 0;
    while (ReadConsoleW(entrada, lido, 64, &n, nullptr) && n > 0) {
        if (std::wstring_view(lido, n).find(L'\n') != std::wstring_view::npos) return;
    }
}

void abrir_no_programa_associado(std::string_view caminho) {
    const std::u16string largo = wtf8_para_utf16(caminho);
    const std::wstring w(largo.begin(), largo.end());
    ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

namespace console_plataforma {

void gravar_saida(std::string_view texto) { escrever(stdout, STD_OUTPUT_HANDLE, texto, false); }

void gravar_erros(std::string_view texto) {
    esvaziar(stdout, false);
    escrever(stderr, STD_ERROR_HANDLE, texto, true);
    esvaziar(stderr, true);
}

}  // namespace console_plataforma
}  // namespace conferix
