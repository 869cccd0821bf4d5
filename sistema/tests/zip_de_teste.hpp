#pragma once
// Arquivos .zip montados nos próprios testes pela API de gravação do minizip, com os defeitos
// que cada teste pede (CRC errado, outro método, tamanhos declarados falsos, nomes sem a
// marca de UTF-8...).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace conferix::teste {

struct MembroDeTeste {
    std::string nome{};  // os bytes como vão para o .zip
    std::string dados{};  // descomprimidos (ou já comprimidos, com `bruto`)
    bool utf8 = false;  // a marca de nome em UTF-8
    bool guardado = false;  // sem compressão
    // Defeitos, gravando os bytes comprimidos por conta própria:
    bool bruto = false;                          // `dados` já é o deflate cru
    std::optional<std::uint32_t> crc{};          // CRC declarado (o certo, sem isto)
    std::optional<std::uint64_t> descomprimido{};  // tamanho descomprimido declarado
    int metodo = -1;                             // outro método declarado (com `bruto`)
    bool cifrado = false;                        // a marca de protegido por senha
};

// Deflate cru (sem cabeçalho zlib), como vai dentro do .zip.
std::string deflate_cru(const std::string& dados);

// Grava o .zip em `caminho` e devolve os bytes dele.
std::string gravar_zip(const std::filesystem::path& caminho, const std::vector<MembroDeTeste>& membros);

}  // namespace conferix::teste
