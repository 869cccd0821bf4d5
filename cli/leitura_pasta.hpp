#pragma once
// O que sai de cada arquivo de uma pasta de NF-e, já lido: a NF-e, entregue a quem lê a pasta;
// um cancelamento registrado pela SEFAZ (procEventoNFe); ou um aviso de arquivo ignorado. Uma
// segunda NF-e com a chave de outra já lida ganha um aviso e segue como qualquer outra. Os
// avisos saem na hora, na ordem dos arquivos.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/chave.hpp"
#include "core/nfe.hpp"

namespace conferix {

using ReceberNfe = std::function<void(NFe&&)>;
// A chave da NF-e cancelada por um evento registrado.
using ReceberCancelamento = std::function<void(const Chave&)>;

class LeituraPasta {
public:
    // O caminho de um arquivo, como o usuário o vê, a partir da origem dada a ler(); só é pedido
    // quando há o que avisar.
    using Caminho = std::function<std::string(std::size_t origem)>;

    // Sem `cancelar`, um evento é um arquivo que não é NF-e, com o aviso de sempre.
    LeituraPasta(const ReceberNfe& receber, const ReceberCancelamento& cancelar, Caminho caminho)
        : receber_(receber), cancelar_(cancelar), caminho_(std::move(caminho)) {}

    void ler(std::string_view bytes, std::size_t origem);

    std::size_t nfe_entregues() const { return entregues_; }

private:
    struct HashChave {
        std::size_t operator()(const Chave& chave) const noexcept {
            return std::hash<std::string_view>{}(chave.como_str());
        }
    };

    const ReceberNfe& receber_;
    const ReceberCancelamento& cancelar_;
    Caminho caminho_;
    // Cada chave já entregue e a origem da primeira NF-e que a trouxe.
    std::unordered_map<Chave, std::uint32_t, HashChave> vistas_;
    std::size_t entregues_ = 0;
};

}  // namespace conferix
