#pragma once
// A triagem dos arquivos de uma pasta de NF-e, já lidos: a NF-e, entregue a quem lê a pasta;
// um cancelamento registrado pela SEFAZ (procEventoNFe); uma inutilização de numeração
// (procInutNFe); ou um aviso de arquivo ignorado. Uma
// segunda NF-e com a chave de outra já lida ganha um aviso e segue como qualquer outra. Os
// avisos saem na hora, na ordem dos arquivos.
//
// Cada arquivo passa por duas etapas: a análise (analisar_arquivo), que não depende dos outros
// arquivos e corre na thread que o leu, e a entrega, na ordem dos arquivos e na thread de quem
// lê a pasta (ler_em_ordem, em sistema/leitura_paralela.hpp).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/chave.hpp"
#include "core/nfe.hpp"
#include "nfe/ler_inutilizacao.hpp"
#include "nfe/ler_nfe.hpp"
#include "rules/achado.hpp"
#include "rules/catalogo.hpp"
#include "rules/classificacao.hpp"

namespace conferix {

// Uma NF-e lida e o que dela não depende dos outros arquivos, feito na thread que a leu: o
// resumo que a conciliação usa e, quando pedido, o Bloco A.
struct NotaLida {
    NFe nfe;
    ResumoNfe resumo;
    std::optional<std::expected<std::vector<Achado>, ErroCatalogo>> bloco_a;
    std::string arquivo;  // o caminho como a execução o mostra; preenchido na entrega
};

using ReceberNota = std::function<void(NotaLida&&)>;
using ReceberNfe = std::function<void(NFe&&)>;
// A chave da NF-e cancelada por um evento registrado.
using ReceberCancelamento = std::function<void(const Chave&)>;
// Uma inutilização de numeração concedida pela SEFAZ (cStat 102).
using ReceberInutilizacao = std::function<void(InutilizacaoNfe&&)>;

// Um procEventoNFe de cancelamento registrado pela SEFAZ: a chave da NF-e cancelada.
struct Cancelamento {
    Chave chave;
};
// O arquivo (ou membro de .zip) que nem chegou a ser lido: o erro da leitura.
struct ArquivoIlegivel {
    std::error_code erro;
};

// O que um arquivo da pasta é, visto sozinho: uma NF-e, um cancelamento, uma inutilização, o
// erro que faz dele um ignorado, ou o erro de lê-lo. Um tipo novo de arquivo é mais uma
// alternativa aqui, em analisar_arquivo e em TriagemPasta::entregar.
using AnaliseArquivo = std::variant<NotaLida, Cancelamento, InutilizacaoNfe, ErroNfe, ArquivoIlegivel>;

// Os documentos da SEFAZ que a leitura aceita além das NF-e; sem um deles, o arquivo daquele
// tipo é um arquivo que não é NF-e, com o aviso de sempre.
struct DocumentosAceitos {
    bool cancelamentos = false;
    bool inutilizacoes = false;
};

// Pura: corre em qualquer thread. Com `catalogo`, cada NF-e já sai com o Bloco A.
AnaliseArquivo analisar_arquivo(std::string_view bytes, DocumentosAceitos aceitos, const Catalogo* catalogo = nullptr);

// A NF-e com o resumo e, com `catalogo`, o Bloco A.
NotaLida analisar_nota(NFe&& nfe, const Catalogo* catalogo);

// A entrega, na ordem dos arquivos e numa thread só: as NF-e e os cancelamentos seguem para
// quem lê a pasta, e os avisos (ignorado, chave repetida) saem na hora.
class TriagemPasta {
public:
    // O caminho de um arquivo, como o usuário o vê, a partir da origem dada a entregar(); só é
    // pedido quando há o que avisar.
    using Caminho = std::function<std::string(std::size_t origem)>;

    // Sem `cancelar`, um evento é um arquivo que não é NF-e, com o aviso de sempre; sem
    // `inutilizar`, uma inutilização também. Com ele, a não concedida (sem o retorno 102) é
    // ignorada com o motivo.
    TriagemPasta(ReceberNota receber, ReceberCancelamento cancelar, ReceberInutilizacao inutilizar, Caminho caminho)
        : receber_(std::move(receber)),
          cancelar_(std::move(cancelar)),
          inutilizar_(std::move(inutilizar)),
          caminho_(std::move(caminho)) {}

    DocumentosAceitos aceitos() const {
        return {.cancelamentos = static_cast<bool>(cancelar_), .inutilizacoes = static_cast<bool>(inutilizar_)};
    }

    // Um ArquivoIlegivel chega aqui só quando o erro não encerra a pasta: vira o aviso.
    void entregar(AnaliseArquivo&& analise, std::size_t origem);

    void ler(std::string_view bytes, std::size_t origem) {
        entregar(analisar_arquivo(bytes, aceitos()), origem);
    }

    // O aviso de ignorado, com o motivo.
    void ignorar(std::size_t origem, std::string_view motivo) const;

    std::size_t nfe_entregues() const { return entregues_; }

private:
    ReceberNota receber_;
    ReceberCancelamento cancelar_;
    ReceberInutilizacao inutilizar_;
    Caminho caminho_;
    // Cada chave já entregue e a origem da primeira NF-e que a trouxe.
    std::unordered_map<Chave, std::uint32_t, HashChave> vistas_;
    std::size_t entregues_ = 0;
};

}  // namespace conferix
