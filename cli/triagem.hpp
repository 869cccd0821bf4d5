#pragma once
// A triagem dos arquivos de uma pasta de NF-e, já lidos: a NF-e, entregue a quem lê a pasta;
// um cancelamento registrado pela SEFAZ (procEventoNFe); uma inutilização de numeração
// (procInutNFe); ou um aviso de arquivo ignorado. Uma
// segunda NF-e com a chave de outra já lida ganha um aviso e segue como qualquer outra. Os
// avisos saem na hora, na ordem dos arquivos.
//
// Cada arquivo passa por duas etapas: a análise (analisar_arquivo), que não depende dos outros
// arquivos e corre na thread que o leu, e a entrega, na ordem dos arquivos e na thread de quem
// lê a pasta (ler_em_ordem, em sistema/leitura_paralela.hpp). O que a análise faz de cada NF-e
// é de quem lê a pasta: a auditoria faz dela o resumo e os achados ali mesmo, e só isso cruza
// de uma thread para a outra.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/chave.hpp"
#include "core/nfe.hpp"
#include "nfe/ler_inutilizacao.hpp"
#include "nfe/ler_nfe.hpp"

namespace conferix {

// A chave da NF-e cancelada por um evento registrado.
using ReceberCancelamento = std::function<void(const Chave&)>;
// Uma inutilização de numeração concedida pela SEFAZ (cStat 102).
using ReceberInutilizacao = std::function<void(InutilizacaoNfe&&)>;
using ReceberNfe = std::function<void(NFe&&)>;

// Um procEventoNFe de cancelamento registrado pela SEFAZ: a chave da NF-e cancelada.
struct Cancelamento {
    Chave chave;
};
// O arquivo (ou membro de .zip) que nem chegou a ser lido: o erro da leitura.
struct ArquivoIlegivel {
    std::error_code erro;
};

// O que um arquivo da pasta é, visto sozinho: uma NF-e (como quem lê a pasta a quer: a NF-e
// inteira, ou já analisada), um cancelamento, uma inutilização, o erro que faz dele um
// ignorado, ou o erro de lê-lo. Um tipo novo de arquivo é mais uma alternativa aqui, em
// analisar_arquivo e em TriagemPasta::entregar.
template <class Nota>
using AnaliseArquivo = std::variant<Nota, Cancelamento, InutilizacaoNfe, ErroNfe, ArquivoIlegivel>;

// Os documentos da SEFAZ que a leitura aceita além das NF-e; sem um deles, o arquivo daquele
// tipo é um arquivo que não é NF-e, com o aviso de sempre.
struct DocumentosAceitos {
    bool cancelamentos = false;
    bool inutilizacoes = false;
};

// O que não é NF-e, sabendo o erro com que o leitor de NF-e o recusou: o cancelamento, a
// inutilização ou, quando não é nenhum dos dois (ou não é aceito), o próprio erro.
std::variant<Cancelamento, InutilizacaoNfe, ErroNfe> analisar_outro(std::string_view bytes, DocumentosAceitos aceitos,
                                                                     ErroNfe&& erro);

// Pura: corre em qualquer thread. `analisar_nota(NFe&&)` faz da NF-e lida a Nota.
template <class Nota, class AnalisarNota>
AnaliseArquivo<Nota> analisar_arquivo(std::string_view bytes, DocumentosAceitos aceitos, AnalisarNota&& analisar_nota) {
    auto nfe = ler_nfe(bytes);
    if (nfe) return analisar_nota(std::move(*nfe));
    return std::visit([](auto&& outro) { return AnaliseArquivo<Nota>(std::move(outro)); },
                      analisar_outro(bytes, aceitos, std::move(nfe.error())));
}

// A entrega, na ordem dos arquivos e numa thread só: as NF-e e os cancelamentos seguem para
// quem lê a pasta, e os avisos (ignorado, chave repetida) saem na hora.
class TriagemPastaBase {
public:
    // O caminho de um arquivo, como o usuário o vê, a partir da origem dada a entregar(); só é
    // pedido quando há o que avisar.
    using Caminho = std::function<std::string(std::size_t origem)>;
    // Quem lê a pasta e já guarda as chaves responde se uma nota com a chave veio antes (e de
    // que origem), e anota esta; sem ele, a triagem guarda as chaves que viu.
    using OrigemAnterior = std::function<std::optional<std::size_t>(const Chave& chave, std::size_t origem)>;

    TriagemPastaBase(ReceberCancelamento cancelar, ReceberInutilizacao inutilizar, Caminho caminho,
                     OrigemAnterior origem_anterior = {})
        : cancelar_(std::move(cancelar)),
          inutilizar_(std::move(inutilizar)),
          caminho_(std::move(caminho)),
          origem_anterior_(std::move(origem_anterior)) {}

    DocumentosAceitos aceitos() const {
        return {.cancelamentos = static_cast<bool>(cancelar_), .inutilizacoes = static_cast<bool>(inutilizar_)};
    }

    // O aviso de ignorado, com o motivo.
    void ignorar(std::size_t origem, std::string_view motivo) const;

    std::size_t nfe_entregues() const { return entregues_; }

protected:
    // O que não é nota. Um ArquivoIlegivel chega aqui só quando o erro não encerra a pasta: vira o aviso.
    void entregar_outro(Cancelamento&& cancelamento, std::size_t origem);
    void entregar_outro(InutilizacaoNfe&& inutilizacao, std::size_t origem);
    void entregar_outro(ErroNfe&& erro, std::size_t origem);
    void entregar_outro(ArquivoIlegivel&& ilegivel, std::size_t origem);
    // O aviso de chave repetida, antes de a nota seguir.
    void antes_da_nota(const Chave& chave, std::size_t origem);

private:
    ReceberCancelamento cancelar_;
    ReceberInutilizacao inutilizar_;
    Caminho caminho_;
    OrigemAnterior origem_anterior_;
    // Sem origem_anterior_: cada chave já entregue e a origem da primeira NF-e que a trouxe.
    std::unordered_map<Chave, std::uint32_t, HashChave> vistas_;
    std::size_t entregues_ = 0;
};

template <class Nota>
class TriagemPasta : public TriagemPastaBase {
public:
    using ReceberNota = std::function<void(Nota&&, std::size_t origem)>;
    // `chave_de(nota)` diz a chave de uma nota.
    using ChaveDe = const Chave& (*)(const Nota&);

    // Sem `cancelar`, um evento é um arquivo que não é NF-e, com o aviso de sempre; sem
    // `inutilizar`, uma inutilização também. Com ele, a não concedida (sem o retorno 102) é
    // ignorada com o motivo.
    TriagemPasta(ReceberNota receber, ChaveDe chave_de, ReceberCancelamento cancelar, ReceberInutilizacao inutilizar,
                 Caminho caminho, OrigemAnterior origem_anterior = {})
        : TriagemPastaBase(std::move(cancelar), std::move(inutilizar), std::move(caminho), std::move(origem_anterior)),
          receber_(std::move(receber)),
          chave_de_(chave_de) {}

    void entregar(AnaliseArquivo<Nota>&& analise, std::size_t origem) {
        if (Nota* nota = std::get_if<Nota>(&analise)) {
            antes_da_nota(chave_de_(*nota), origem);
            receber_(std::move(*nota), origem);
            return;
        }
        std::visit(
            [&](auto&& outro) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(outro)>, Nota>) entregar_outro(std::move(outro), origem);
            },
            std::move(analise));
    }

private:
    ReceberNota receber_;
    ChaveDe chave_de_;
};

// A NF-e inteira de cada arquivo, para quem quer os documentos (ler_pasta_nfe).
inline const Chave& chave_da_nfe(const NFe& nfe) { return nfe.chave; }

}  // namespace conferix
