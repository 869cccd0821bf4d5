// Bloco A: seis regras sobre uma NF-e isolada, na ordem fixa de auditar_bloco_a.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "core/texto.hpp"
#include "rules/achado.hpp"

namespace conferix {

namespace {

// Dígito ASCII apenas; o formato vem do XSD, que não aceita outros dígitos Unicode.
bool so_digitos(std::string_view texto, std::size_t tamanho) {
    // Length is counted in bytes and tested first, so an empty text fails for both sizes used
    // here. "00" against 3 fails on length, and "0A0" passes the length test but fails on the
    // letter.
    return texto.size() == tamanho &&
           std::all_of(texto.begin(), texto.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string numero(unsigned valor) { return std::to_string(valor); }

using Regra = void (*)(const NFe&, const RegraMeta&, std::vector<Achado>&);

// A-IBSCBS-001: emitente do Regime Normal (CRT 3) com item sem o grupo IBS/CBS.
void ibscbs_001(const NFe& nfe, const RegraMeta& regra, std::vector<Achado>& achados) {
    // Complementar (2) e devolução (4) não exigem o grupo.
    if (nfe.ide.fin_nfe == 2 || nfe.ide.fin_nfe == 4) return;
    // The comparison is between optionals, so an absent CRT also differs from 3 and leaves the
    // rule silent.
    if (nfe.emitente.crt != std::optional<std::uint8_t>{3}) return;
    for (const Item& item : nfe.itens) {
        if (item.ibscbs) continue;
        // One finding per item lacking the group. The value at risk is the item's product value,
        // not a tax amount.
        registrar_achado(achados, nfe.chave, regra, item.n_item,
                         "item " + numero(item.n_item) + " de emitente CRT=3 sem grupo det/imposto/IBSCBS",
                         item.v_prod.valor);
    }
}

// A-IBSCBS-002: CST com 3 dígitos e cClassTrib com 6, testes independentes.
void ibscbs_002(const NFe& nfe, const RegraMeta& regra, std::vector<Achado>& achados) {
    for (const Item& item : nfe.itens) {
        if (!item.ibscbs) continue;
        // No early exit follows this test: an item with CST "00" and cClassTrib "00000" yields two
        // findings, the CST one first.
        if (!so_digitos(item.ibscbs->cst, 3)) {
            registrar_achado(achados, nfe.chave, regra, item.n_item,
                             "IBSCBS/CST " + forma_citada(item.ibscbs->cst) + " fora do formato de 3 dígitos",
                             std::nullopt);
        }
        if (!so_digitos(item.ibscbs->c_class_trib, 6)) {
            registrar_achado(achados, nfe.chave, regra, item.n_item,
                             "IBSCBS/cClassTrib " + forma_citada(item.ibscbs->c_class_trib) +
                                 " fora do formato de 6 dígitos",
                             std::nullopt);
        }
    }
}

// Both total rules depend on this answer and use it in opposite senses, so at most one of them
// fires for a note. With no items it is false, so an IBSCBSTot on such a note triggers
// A-TOTAL-002.
bool algum_item_com_ibscbs(const NFe& nfe) {
    return std::any_of(nfe.itens.begin(), nfe.itens.end(), [](const Item& item) { return item.ibscbs.has_value(); });
}

// A-TOTAL-001: há item com IBS/CBS e falta o total IBSCBSTot (rejeição 1119).
void total_001(const NFe& nfe, const RegraMeta& regra, std::vector<Achado>& achados) {
    if (!algum_item_com_ibscbs(nfe) || nfe.totais.ibscbs) return;
    // The finding concerns the whole document, hence no item number and the note's total as the
    // value at risk.
    registrar_achado(achados, nfe.chave, regra, std::nullopt,
                     "há item com IBS/CBS mas o grupo total/IBSCBSTot está ausente", nfe.totais.v_nf.valor);
}

// A-TOTAL-002: IBSCBSTot informado sem item com IBS/CBS (rejeição 1118).
void total_002(const NFe& nfe, const RegraMeta& regra, std::vector<Achado>& achados) {
    if (algum_item_com_ibscbs(nfe) || !nfe.totais.ibscbs) return;
    registrar_achado(achados, nfe.chave, regra, std::nullopt,
                     "grupo total/IBSCBSTot informado mas nenhum item tem IBS/CBS", std::nullopt);
}

// A-CFOP-001: o 1º dígito do CFOP determina o idDest esperado.
void cfop_001(const NFe& nfe, const RegraMeta& regra, std::vector<Achado>& achados) {
    for (const Item& item : nfe.itens) {
        if (item.cfop.empty()) continue;
        unsigned esperado = 0;
        std::string_view operacao;
        // The `continue` in the default case advances the item loop, so past the switch `esperado`
        // is 1, 2 or 3 and `operacao` is filled in.
        switch (item.cfop.front()) {
            case '1':
            case '5': esperado = 1; operacao = "interna"; break;
            case '2':
            case '6': esperado = 2; operacao = "interestadual"; break;
            case '3':
            case '7': esperado = 3; operacao = "com o exterior"; break;
            default: continue;  // 4, 0, 8, 9 ou não dígito: sem idDest associado
        }
        // CFOP 6102 expects idDest 2: a note with idDest 1 gets a finding for that item, one with
        // idDest 2 gets none.
        if (nfe.ide.id_dest == esperado) continue;
        registrar_achado(achados, nfe.chave, regra, item.n_item,
                         "CFOP " + item.cfop + " indica operação " + std::string(operacao) + " (idDest " +
                             numero(esperado) + "), mas o documento tem idDest " + numero(nfe.ide.id_dest),
                         item.v_prod.valor);
    }
}

// A-CFOP-002: CFOP de operação com o exterior pede destinatário com UF "EX".
void cfop_002(const NFe& nfe, const RegraMeta& regra, std::vector<Achado>& achados) {
    for (const Item& item : nfe.itens) {
        // The empty test must come first, since front() on an empty string is undefined.
        if (item.cfop.empty() || (item.cfop.front() != '3' && item.cfop.front() != '7')) continue;
        // This text remains when either the recipient or its UF is absent; both cases are
        // reported, not skipped.
        std::string uf = "(ausente)";
        if (nfe.destinatario && nfe.destinatario->uf) {
            uf = *nfe.destinatario->uf;
            if (uf == "EX") continue;
        }
        registrar_achado(achados, nfe.chave, regra, item.n_item,
                         "CFOP " + item.cfop + " é de operação com o exterior mas a UF do destinatário é " + uf,
                         item.v_prod.valor);
    }
}

struct RegraBlocoA {
    std::string_view id;
    Regra aplicar;
};

// A position here is also the position in RegrasBlocoA::metas, and it sets the order of the
// findings. A new rule needs both array sizes raised and one more lookup in the constructor.
constexpr std::array<RegraBlocoA, 6> regras_bloco_a{{
    {"A-IBSCBS-001", ibscbs_001},
    {"A-IBSCBS-002", ibscbs_002},
    {"A-TOTAL-001", total_001},
    {"A-TOTAL-002", total_002},
    {"A-CFOP-001", cfop_001},
    {"A-CFOP-002", cfop_002},
}};

}  // namespace

// Slot i must hold the lookup for regras_bloco_a[i]; a swapped pair would run one rule's function
// with another's metadata.
RegrasBlocoA::RegrasBlocoA(const Catalogo& catalogo)
    : metas{buscar_regra(catalogo, regras_bloco_a[0].id), buscar_regra(catalogo, regras_bloco_a[1].id),
            buscar_regra(catalogo, regras_bloco_a[2].id), buscar_regra(catalogo, regras_bloco_a[3].id),
            buscar_regra(catalogo, regras_bloco_a[4].id), buscar_regra(catalogo, regras_bloco_a[5].id)} {}

std::expected<std::vector<Achado>, ErroCatalogo> auditar_bloco_a(const NFe& nfe, const RegrasBlocoA& regras) {
    // Validity is judged at the note's own issue date, so an old note is audited with the rules of
    // its time.
    const std::string_view data = nfe.ide.data_emissao();
    std::vector<Achado> achados;
    for (std::size_t i = 0; i < regras_bloco_a.size(); ++i) {
        const auto& meta = regras.metas[i];
        // Checked before validity, so a missing rule fails the audit even for a date it might not
        // cover. Findings already gathered are dropped: if A-TOTAL-001 is missing, those of both
        // IBSCBS rules are lost.
        if (!meta) return std::unexpected(meta.error());
        if (vigente(**meta, data)) regras_bloco_a[i].aplicar(nfe, **meta, achados);
    }
    // An empty vector is a success: no rule in force fired.
    return achados;
}

std::expected<std::vector<Achado>, ErroCatalogo> auditar_bloco_a(const NFe& nfe, const Catalogo& catalogo) {
    // Repeats the six lookups on each call. The temporary lives until the inner call returns, so
    // passing it by reference is valid.
    return auditar_bloco_a(nfe, RegrasBlocoA(catalogo));
}

}  // namespace conferix
