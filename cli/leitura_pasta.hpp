#pragma once
// O que sai de cada arquivo de uma pasta de NF-e, já lido: a NF-e, entregue a quem lê a pasta;
// um cancelamento registrado pela SEFAZ (procEventoNFe); uma inutilização de numeração
// (procInutNFe); ou um aviso de arquivo ignorado. Uma
// segunda NF-e com a chave de outra já lida ganha um aviso e segue como qualquer outra. Os
// avisos saem na hora, na ordem dos arquivos.
//
// Cada arquivo passa por duas etapas: a análise (o XML interpretado), que não depende dos
// outros arquivos e pode correr em qualquer thread, e a entrega, na ordem dos arquivos e na
// thread de quem lê a pasta. Assim a saída é a mesma com uma thread ou com várias.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <variant>

#include "core/chave.hpp"
#include "core/nfe.hpp"
#include "nfe/ler_inutilizacao.hpp"
#include "nfe/ler_nfe.hpp"

namespace conferix {

using ReceberNfe = std::function<void(NFe&&)>;
// A chave da NF-e cancelada por um evento registrado.
using ReceberCancelamento = std::function<void(const Chave&)>;
// Uma inutilização de numeração concedida pela SEFAZ (cStat 102).
using ReceberInutilizacao = std::function<void(InutilizacaoNfe&&)>;

class LeituraPasta {
public:
    // O caminho de um arquivo, como o usuário o vê, a partir da origem dada a ler(); só é pedido
    // quando há o que avisar.
    using Caminho = std::function<std::string(std::size_t origem)>;

    // Sem `cancelar`, um evento é um arquivo que não é NF-e, com o aviso de sempre.
    LeituraPasta(const ReceberNfe& receber, const ReceberCancelamento& cancelar, Caminho caminho)
        : receber_(receber), cancelar_(cancelar), caminho_(std::move(caminho)) {}
    // Sem `inutilizar`, uma inutilização é um arquivo que não é NF-e, com o aviso de sempre; com
    // ele, a não concedida (sem retorno 102) é ignorada com o motivo.
    LeituraPasta(const ReceberNfe& receber, const ReceberCancelamento& cancelar,
                 const ReceberInutilizacao& inutilizar, Caminho caminho)
        : receber_(receber), cancelar_(cancelar), inutilizar_(&inutilizar), caminho_(std::move(caminho)) {}

    // A NF-e, o cancelamento registrado (a chave), a inutilização ou o erro que faz do arquivo um
    // ignorado.
    using Analise = std::variant<NFe, Chave, ErroNfe, InutilizacaoNfe>;

    // Pode correr em qualquer thread, ao mesmo tempo que outras análises e entregas.
    Analise analisar(std::string_view bytes) const;
    void entregar(Analise&& analise, std::size_t origem);

    void ler(std::string_view bytes, std::size_t origem) { entregar(analisar(bytes), origem); }

    // O arquivo que não se deixou ler, que encerra a leitura da pasta.
    struct FalhaLeitura {
        std::size_t origem;
        std::error_code erro;
    };
    // Traz os bytes do arquivo `origem` para `destino`, reaproveitado de um arquivo para o outro.
    using LerBytes = std::function<std::error_code(std::size_t origem, std::string& destino)>;
    // Um erro de leitura que `tolerado` aceita (um membro de .zip danificado) não encerra a
    // pasta: vira, na vez do arquivo, o aviso de ignorado.
    using ErroTolerado = std::function<bool(const std::error_code&)>;

    // Arquivos seguidos que uma thread lê e analisa de uma vez: o lote do io_uring; e a troca
    // entre threads, uma vez a cada 16 arquivos, não pesa.
    static constexpr std::size_t arquivos_por_trecho = 16;
    static constexpr std::size_t trechos(std::size_t quantidade) {
        return (quantidade + arquivos_por_trecho - 1) / arquivos_por_trecho;
    }

    // O leitor de uma thread, feito por ela mesma (o io_uring só aceita pedidos da thread que
    // o criou) e usado só por ela.
    using NovoLeitor = std::function<LerBytes()>;

    // Os arquivos 0 a quantidade - 1, lidos e analisados por `threads` threads, um trecho de
    // arquivos seguidos por vez, cada thread com o seu leitor, e entregues em ordem na thread
    // de quem chama, que também chama `lido` a cada arquivo lido, na vez dele. Para no
    // primeiro arquivo que não se lê: os anteriores foram todos entregues, e nenhum depois dele.
    std::optional<FalhaLeitura> ler_em_paralelo(std::size_t quantidade, const NovoLeitor& novo_leitor,
                                                unsigned threads, const ErroTolerado& tolerado = {},
                                                const std::function<void()>& lido = {});

    // O arquivo (ou membro de .zip) que nem chegou a ser lido: o aviso de ignorado, com o motivo.
    void ignorar(std::size_t origem, std::string_view motivo) const;

    std::size_t nfe_entregues() const { return entregues_; }

private:
    const ReceberNfe& receber_;
    const ReceberCancelamento& cancelar_;
    const ReceberInutilizacao* inutilizar_ = nullptr;
    Caminho caminho_;
    // Cada chave já entregue e a origem da primeira NF-e que a trouxe.
    std::unordered_map<Chave, std::uint32_t, HashChave> vistas_;
    std::size_t entregues_ = 0;
};

}  // namespace conferix
