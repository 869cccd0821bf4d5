#include "sistema/argumentos.hpp"

#include "core/codificacao.hpp"

#include "sistema/windows.hpp"
#include <shellapi.h>  // depois de windows.h, de que depende

namespace conferix {
namespace {

// Aqui wchar_t é uma unidade UTF-16.
std::string de_utf16(std::wstring_view largo) {
    return utf16_para_wtf8(std::u16string(largo.begin(), largo.end()));
}

}  // namespace

// O argv da biblioteca C vem na página de código ANSI, que perde o que ela não tem: a linha
// de comando é relida em UTF-16.
std::vector<std::string> argumentos_do_processo(int, char**) {
    std::vector<std::string> argumentos;
    int n = 0;
    wchar_t** largos = CommandLineToArgvW(GetCommandLineW(), &n);
    if (largos != nullptr) {
        for (int i = 1; i < n; ++i) argumentos.push_back(de_utf16(largos[i]));
        LocalFree(largos);
    }
    return argumentos;
}

std::filesystem::path caminho_de(std::string_view texto) {
    const std::u16string largo = wtf8_para_utf16(texto);
    return std::filesystem::path(std::wstring(largo.begin(), largo.end()));
}

std::string texto_de(const std::filesystem::path& caminho) { return de_utf16(caminho.native()); }

// O limite é o de CreateDirectoryW (MAX_PATH menos os 12 de um nome 8.3), o menor da API:
// acima dele, qualquer operação pode recusar o caminho sem o prefixo.
std::filesystem::path forma_longa(const std::filesystem::path& caminho) {
    constexpr std::size_t limite = MAX_PATH - 12;
    const std::wstring& nativo = caminho.native();
    if (nativo.empty() || nativo.starts_with(LR"(\\?\)") || nativo.starts_with(LR"(\\.\)")) return caminho;
    // Relativo, ele é curto só se a pasta corrente também for: quem sabe é GetFullPathNameW,
    // que aceita qualquer comprimento e devolve o tamanho necessário (com o nulo).
    const DWORD necessario = GetFullPathNameW(nativo.c_str(), 0, nullptr, nullptr);
    if (necessario == 0 || necessario - 1 < limite) return caminho;
    std::wstring completo(necessario, L'\0');
    const DWORD n = GetFullPathNameW(nativo.c_str(), necessario, completo.data(), nullptr);
    if (n == 0 || n >= necessario) return caminho;
    completo.resize(n);
    if (completo.starts_with(LR"(\\)")) return std::filesystem::path(LR"(\\?\UNC\)" + completo.substr(2));
    return std::filesystem::path(LR"(\\?\)" + completo);
}

}  // namespace conferix
