#pragma once
// Uso interno do sistema/: a escrita crua em cada plataforma (console_posix.cpp,
// console_win32.cpp); a linha provisória, igual nas duas, fica em console.cpp.

#include <mutex>
#include <string_view>

namespace conferix::console_plataforma {

// A trava do console: segura em cada escrita de console.cpp, em avisar_falha_console e pelo
// SilencioNaSaidaDeErros.
std::mutex& trava();

// FalhaConsole na falha.
void gravar_saida(std::string_view texto);

// Esvazia a saída padrão antes, e a de erros depois. FalhaConsole na falha de uma ou da outra.
void gravar_erros(std::string_view texto);

}  // namespace conferix::console_plataforma
