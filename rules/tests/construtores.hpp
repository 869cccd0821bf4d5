#pragma once
// Documentos pequenos montados em código para os testes das regras: uma NF-e base que cada
// teste ajusta, itens nos três formatos (só ICMS, híbrido, só IBS/CBS) e registros da EFD.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/chave.hpp"
#include "core/decimal.hpp"
#include "core/nfe.hpp"
#include "core/valores.hpp"
#include "efd/efd.hpp"

namespace conferix {

// Impressão legível nas falhas do GoogleTest (achada por ADL).
inline void PrintTo(const Decimal& valor, std::ostream* saida) { *saida << valor.texto(); }
inline void PrintTo(const Chave& chave, std::ostream* saida) { *saida << chave.como_str(); }

}  // namespace conferix

namespace conferix::teste {

inline ValorDecimal valor(std::string_view texto) { return ValorDecimal::ler(texto); }

inline Decimal decimal(std::string_view texto) { return *Decimal::ler(texto); }

// Chave válida (com dígito verificador) distinta para cada número.
inline Chave chave_numero(std::uint32_t numero) {
    ComponentesChave componentes;
    componentes.cnpj_cpf = "12345678000195";
    componentes.c_uf = 35;
    componentes.aamm = 2609;
    componentes.modelo = 55;
    componentes.serie = 1;
    componentes.numero = numero;
    componentes.tp_emis = 1;
    componentes.codigo_numerico = 10000000 + numero;
    return *Chave::montar(componentes);
}

inline std::string texto_chave(std::uint32_t numero) { return std::string(chave_numero(numero).como_str()); }

// Item com ICMS (CST 00), sem IBS/CBS.
inline Item item_icms(std::uint16_t n_item, std::string cfop = "5102", std::string_view v_prod = "100.00") {
    Item item;
    item.n_item = n_item;
    item.c_prod = "P" + std::to_string(n_item);
    item.ncm = "84713012";
    item.cfop = std::move(cfop);
    item.v_prod = valor(v_prod);
    item.icms = GrupoIcms{GrupoIcms::Tipo::Cst, "00"};
    return item;
}

// Item com ICMS (CST 00) e IBS/CBS.
inline Item item_hibrido(std::uint16_t n_item, std::string cfop = "5102", std::string_view v_prod = "100.00") {
    Item item = item_icms(n_item, std::move(cfop), v_prod);
    item.ibscbs = GrupoIbsCbs{"000", "000001"};
    return item;
}

// Item só com IBS/CBS.
inline Item item_so_ibscbs(std::uint16_t n_item, std::string cfop = "5102", std::string_view v_prod = "100.00") {
    Item item = item_hibrido(n_item, std::move(cfop), v_prod);
    item.icms.reset();
    return item;
}

inline TotaisIbsCbs totais_ibscbs(std::string_view v_ibs = "100.00", std::string_view v_cbs = "50.00") {
    return TotaisIbsCbs{valor("1000.00"), valor(v_ibs), valor(v_cbs)};
}

inline Protocolo protocolo(const Chave& chave, std::uint16_t c_stat) {
    return Protocolo{chave, StatusProtocolo::de_codigo(c_stat), "2026-09-15T10:05:00-03:00", "135260000000001"};
}

// NF-e autorizada, emitida em 2026-09-15 por emitente do Regime Normal, operação interna,
// vNF 1000.00, vICMS 180.00, com os itens dados e IBSCBSTot quando algum item tem IBS/CBS.
inline NFe nfe_com(std::vector<Item> itens, std::uint32_t numero = 1) {
    const Chave chave = chave_numero(numero);
    bool tem_ibscbs = false;
    for (const Item& item : itens) tem_ibscbs = tem_ibscbs || item.ibscbs.has_value();
    NFe nfe{
        .chave = chave,
        .ide = Identificacao{.c_uf = 35,
                             .nat_op = "VENDA",
                             .modelo = 55,
                             .serie = 1,
                             .numero = numero,
                             .dh_emi = "2026-09-15T10:00:00-03:00",
                             .tp_nf = 1,
                             .id_dest = 1,
                             .tp_emis = 1,
                             .ambiente = Ambiente::de_codigo(1),
                             .fin_nfe = 1},
        .emitente = Emitente{Documento{Documento::Tipo::Cnpj, "12345678000195"}, "SP", 3},
        .destinatario = Destinatario{Documento{Documento::Tipo::Cnpj, "98765432000198"}, "SP"},
        .itens = std::move(itens),
        .totais = Totais{valor("1000.00"), valor("1000.00"), valor("180.00"), std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt},
        .protocolo = protocolo(chave, 100),
        .valores_invalidos = {},
    };
    if (tem_ibscbs) nfe.totais.ibscbs = totais_ibscbs();
    return nfe;
}

// C100 de emissão própria, regular, NF-e modelo 55 de 2026-09-15.
inline RegistroC100 c100(std::optional<std::string> chv_nfe, std::optional<std::string_view> vl_doc = "1000.00",
                         std::uint32_t num_doc = 1) {
    RegistroC100 registro;
    registro.ind_oper = 1;
    registro.ind_emit = 0;
    registro.cod_part = "CLI001";
    registro.cod_mod = "55";
    registro.situacao = SituacaoDocumento::de_codigo(0);
    registro.ser = "1";
    registro.num_doc = num_doc;
    registro.chv_nfe = std::move(chv_nfe);
    registro.dt_doc = DataEfd{2026, 9, 15};
    registro.dt_e_s = DataEfd{2026, 9, 15};
    if (vl_doc) registro.vl_doc = valor(*vl_doc);
    return registro;
}

inline RegistroC190 c190(std::string_view vl_opr) {
    return RegistroC190{"000", "5102", valor("18.00"), valor(vl_opr), valor(vl_opr), valor("0.00")};
}

inline ArquivoEfd efd_com(std::vector<RegistroC100> registros) {
    ArquivoEfd efd;
    efd.registro_0000.cod_ver = "019";
    efd.registro_0000.dt_ini = DataEfd{2026, 9, 1};
    efd.registro_0000.dt_fin = DataEfd{2026, 9, 30};
    efd.registro_0000.nome = "EMPRESA TESTE LTDA";
    efd.registro_0000.uf = "SP";
    efd.c100 = std::move(registros);
    return efd;
}

}  // namespace conferix::teste
