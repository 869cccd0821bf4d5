#pragma once
// Classificação de cada NF-e em balde antes da conciliação com a EFD.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/chave.hpp"
#include "core/decimal.hpp"
#include "core/documento_compacto.hpp"
#include "core/nfe.hpp"
#include "core/texto_curto.hpp"
#include "rules/catalogo.hpp"

namespace conferix {

enum class Balde : std::uint8_t { Tradicional, Hibrido, SoIbsCbs };

// Rótulo mostrado ao usuário: "tradicional", "híbrida", "só IBS/CBS".
constexpr std::string_view rotulo_balde(Balde balde) {
    switch (balde) {
        case Balde::Tradicional: return "tradicional";
        case Balde::Hibrido: return "híbrida";
        case Balde::SoIbsCbs: return "só IBS/CBS";
    }
    return {};
}

struct ClassificacaoNfe {
    Chave chave;
    Balde balde;
    std::string motivo;
};

// O que a classificação e o Bloco B olham de uma NF-e: chave, data, status, emitente e
// destinatário, cinco totais e as contagens de itens. Os pipelines de pasta guardam só isto de
// cada documento; os itens de um mês inteiro não precisam ficar na memória até a EFD chegar.
// Um por NF-e do mês: os campos vão na ordem que não deixa buracos entre eles.
// A situação da NF-e pelo protocolo e pelos eventos da pasta.
enum class SituacaoNfe : std::uint8_t { Autorizada, Cancelada, Denegada, Outra };

// Um grupo dos itens da NF-e como o C190 os junta: CST de 3 dígitos (origem + CST), CFOP e
// alíquota do ICMS, com as somas de VL_OPR, da base e do ICMS. Um valor ausente não se compara:
// algum item do grupo não o trazia (ou o trazia ilegível).
struct GrupoC190Nfe {
    TextoCurto cst;
    TextoCurto cfop;
    std::optional<Decimal> aliquota;
    std::optional<Decimal> vl_opr, vl_bc_icms, vl_icms;
};

struct ResumoNfe {
    Chave chave;
    bool autorizada = true;         // sem protocolo de autorização conta como autorizada
    bool com_protocolo = false;     // protNFe presente, qualquer que seja o cStat
    SituacaoNfe situacao = SituacaoNfe::Autorizada;
    std::uint8_t modelo = 55;
    std::uint16_t serie = 0;
    std::uint32_t numero = 0;
    TextoCurto data_emissao;        // Identificacao::data_emissao()
    DocumentoCompacto emitente;
    DocumentoCompacto destinatario;  // ausente quando a nota não tem dest/CNPJ|CPF
    std::optional<Decimal> v_nf;    // ICMSTot
    std::optional<Decimal> v_icms;  // ICMSTot
    std::optional<Decimal> v_st{};  // ICMSTot
    std::optional<Decimal> v_ipi{}; // ICMSTot
    std::optional<Decimal> v_nf_tot;
    std::optional<Decimal> v_ibs;   // IBSCBSTot
    std::optional<Decimal> v_cbs;   // IBSCBSTot
    std::uint32_t itens = 0;
    std::uint32_t itens_ibscbs = 0;      // com grupo det/imposto/IBSCBS
    std::uint32_t itens_icms_cst = 0;    // com grupo ICMS de CST
    std::uint32_t itens_icms_csosn = 0;  // com grupo ICMS de CSOSN
    std::uint8_t crt = 0;                // do emitente; 0 quando não veio
    // Os itens juntos como nos C190, na ordem do primeiro item de cada grupo; vazio quando a
    // nota não se compara com os C190 (algum item sem grupo ICMS de CST, emitente do Simples).
    std::vector<GrupoC190Nfe> grupos_c190{};
    // vNF, vNFTot (e os demais valores que o Bloco B compara) presentes mas ilegíveis, com o texto como lido, para dizer por que uma
    // comparação não se fez. Quase nunca há: fica fora do resumo, que existe para cada NF-e.
    std::shared_ptr<const std::vector<ValorInvalido>> totais_ilegiveis = nullptr;
};

ResumoNfe resumir(const NFe& nfe);

// Cancelamento por evento: as NF-e com essas chaves passam a contar como as de protocolo
// Cancelada. Todas as cópias de uma chave repetida são marcadas.
void marcar_canceladas(std::vector<ResumoNfe>& resumos, std::span<const Chave> canceladas);

ClassificacaoNfe classificar(const ResumoNfe& nfe, const ConfigClassificacao& config);
ClassificacaoNfe classificar(const NFe& nfe, const ConfigClassificacao& config);

}  // namespace conferix
