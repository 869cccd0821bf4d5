#include "sistema/argumentos.hpp"

namespace conferix {

// Aqui argumentos e nomes de arquivo já são bytes: passam como estão.

std::vector<std::string> argumentos_do_processo(int argc, char** argv) {
    std::vector<std::string> argumentos;
    for (int i = 1; i < argc; ++i) argumentos.emplace_back(argv[i]);
    return argumentos;
}

std::filesystem::path caminho_de(std::string_view texto) { return std::filesystem::path(std::string(texto)); }

std::string texto_de(const std::filesystem::path& caminho) { return caminho.native(); }

// Aqui o sistema não tem limite de caminho inteiro abaixo do PATH_MAX, que o programa não alcança.
std::filesystem::path forma_longa(const std::filesystem::path& caminho) { return caminho; }

}  // namespace conferix
