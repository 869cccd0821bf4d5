#pragma once
// Escritores dos documentos sintéticos do demo: NF-e XML e EFD ICMS/IPI, byte a byte no formato
// que os leitores do próprio conferix aceitam. Não é um gerador geral de NF-e nem de EFD.
// Todos os documentos são da mesma empresa fictícia (CNPJ 57390264000116, SP) e de setembro/2026.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chave.hpp"

namespace conferix {

// CNPJ e nome do emitente fictício e código IBGE de SP, comuns a todos os documentos do demo.
inline constexpr std::string_view cnpj_demo = "57390264000116";
inline constexpr std::string_view nome_demo = "DEMO AUDITORIA FISCAL LTDA";
// O destinatário de todas as notas do demo (o 0150 "001" da EFD).
inline constexpr std::string_view cnpj_cliente_demo = "28461037000136";
inline constexpr std::string_view nome_cliente_demo = "CLIENTE DEMO LTDA";
inline constexpr std::uint8_t c_uf_demo = 35;

struct IbsCbsSintetico {
    std::string cst = "000";
    std::string c_class_trib = "000001";
    bool operator==(const IbsCbsSintetico&) const = default;
};

struct ItemSintetico {
    std::uint16_t n_item = 1;
    std::string cfop = "5102";
    std::optional<IbsCbsSintetico> ibscbs = IbsCbsSintetico{};
    std::uint64_t centavos = 0;
    bool operator==(const ItemSintetico&) const = default;
};

struct NotaSintetica {
    std::string uf_dest = "MG";
    std::vector<ItemSintetico> itens;
    std::uint64_t ibs_centavos = 0;
    std::uint64_t cbs_centavos = 0;
    std::uint32_t n_nf = 0;
    std::uint32_t c_nf = 0;   // código numérico de 8 dígitos da chave
    std::uint16_t serie = 0;
    bool tem_icms = true;        // todo item leva o grupo ICMS
    bool tem_ibscbs_tot = true;  // o documento leva total/IBSCBSTot
    std::uint8_t crt = 3;
    std::uint8_t dia = 1;        // dia de setembro/2026
    std::uint8_t id_dest = 1;
    std::uint8_t fin_nfe = 1;
    // Com cStat, a nota sai num nfeProc com o protocolo (protNFe) desse status; sem, só a NFe.
    std::optional<std::uint16_t> c_stat;
    bool operator==(const NotaSintetica&) const = default;
};

struct C190Sintetico {
    std::string cfop;
    std::string vl_opr;  // texto escrito como está
    bool operator==(const C190Sintetico&) const = default;
};

// Um C100 da EFD do demo, na ordem em que o demo os registra.
struct LancamentoC100 {
    std::string chave;  // os 44 dígitos
    std::uint32_t num_doc = 0;
    std::uint8_t dia = 1;  // dia de setembro/2026: DT_DOC e DT_E_S
    std::string vl_doc;    // texto escrito como está
    std::optional<C190Sintetico> c190;
    std::string cod_sit = "00";
    std::string cod_part = "001";
    std::string vl_icms{};                // vazio: campo vazio
    std::optional<std::uint8_t> dia_doc{};  // DT_DOC em outro dia que o da emissão
    bool operator==(const LancamentoC100&) const = default;
};

// Um 0150 da EFD do demo.
struct ParticipanteSintetico {
    std::string cod_part;
    std::string cnpj;
    std::string nome;
};

// Nota com `n` itens e os demais campos no padrão; o item i recebe o i-ésimo valor da lista,
// ou 10000 centavos (100,00) quando a lista acaba antes.
NotaSintetica nova_nota(std::size_t n, std::uint8_t dia, std::uint16_t serie, std::uint32_t n_nf,
                        std::uint32_t c_nf, const std::vector<std::uint64_t>& centavos);

// Chave da nota: SP, 2609, modelo 55, tpEmis 1, série, nNF e cNF da nota.
std::expected<Chave, ErroChave> chave_da_nota(const NotaSintetica& nota);

// Texto monetário a partir de centavos: "1200.00" (XML) e "1200,00" (EFD).
std::string texto_monetario_xml(std::uint64_t centavos);
std::string texto_monetario_efd(std::uint64_t centavos);

// Texto XML da NF-e (UTF-8, linhas separadas por LF, sem LF final); a chave é montada antes
// de qualquer escrita e a sua recusa é o único erro.
std::expected<std::string, ErroChave> escrever_xml(const NotaSintetica& nota);

// Texto da EFD: 0000, os 0150, C100 (e o seu C190) de cada lançamento, 9999 com QTD_LIN; CR LF
// em toda linha, inclusive a última; ASCII, sem BOM.
std::string escrever_efd(const std::vector<LancamentoC100>& lancamentos,
                         const std::vector<ParticipanteSintetico>& participantes = {});

}  // namespace conferix
