#pragma once
// Arquivos lidos e gravados de uma vez.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace conferix {

// Lê o arquivo inteiro em `destino` (o conteúdo anterior é descartado, a capacidade fica).
std::error_code ler_arquivo_inteiro(const std::filesystem::path& caminho, std::string& destino);

// Cria ou trunca o arquivo e grava todos os bytes.
std::error_code gravar_arquivo_inteiro(const std::filesystem::path& caminho, std::string_view bytes);

}  // namespace conferix
