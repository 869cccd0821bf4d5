#include "rules/classificacao.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>

#include "rules/texto_montado.hpp"

namespace conferix {

namespace {

// Soma que fica ausente no primeiro valor ausente ou no estouro.
void acumular(std::optional<Decimal>& soma, const std::optional<Decimal>& valor) {
    // Once empty, the sum stays empty: 10, absent, 5 ends as absent and not as 5.
    if (!soma) return;
    soma = valor ? soma->somar(*valor) : std::nullopt;
}

// O VL_OPR de um item: vProd + vFrete + vSeg + vOutro + vICMSST + vFCPST + vIPI − vDesc; os
// opcionais ausentes valem zero (o leiaute os omite quando não há).
std::optional<Decimal> vl_opr_do_item(const Item& item) {
    std::optional<Decimal> soma = item.v_prod.valor;
    for (const auto* parcela : {&item.v_frete, &item.v_seg, &item.v_outro, &item.v_icms_st, &item.v_fcp_st, &item.v_ipi}) {
        // An absent part is skipped here because acumular would take it as unknown and empty the
        // whole sum. Only an unreadable vProd or an overflow does that.
        if (*parcela) acumular(soma, *parcela);
    }
    // Example: vProd 100, vFrete 10 and vDesc 5 give 105.
    if (soma && item.v_desc) soma = soma->subtrair(*item.v_desc);
    return soma;
}

// Igualdade de códigos curtos (CST, CFOP), byte a byte: sem chamar memcmp para 2 a 4 bytes.
bool mesmo_codigo(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// Os itens juntos por CST de 3 dígitos, CFOP e alíquota, como o C190. Vazio quando a nota não
// se compara: emitente do Simples Nacional (CRT 1 ou 4), algum item sem grupo ICMS de CST.
std::vector<GrupoC190Nfe> agrupar_c190(const NFe& nfe) {
    std::vector<GrupoC190Nfe> grupos;
    if (nfe.emitente.crt == 1 || nfe.emitente.crt == 4) return grupos;
    for (const Item& item : nfe.itens) {
        if (!item.icms || item.icms->tipo != GrupoIcms::Tipo::Cst) return {};
    }
    for (const Item& item : nfe.itens) {
        // O CST de 3 dígitos é a origem (ausente conta como 0, nacional) seguida do CST do
        // grupo ICMS: comparado em duas partes, sem montar o texto a cada item.
        char origem[4];
        const auto [fim_origem, erro] = std::to_chars(origem, origem + sizeof origem, item.orig.value_or(0));
        (void)erro;  // um uint8_t cabe sempre em 3 dígitos
        const std::string_view prefixo(origem, static_cast<std::size_t>(fim_origem - origem));
        const std::string_view codigo = item.icms->codigo.vista();
        const std::string_view cfop = item.cfop.vista();
        auto grupo = std::find_if(grupos.begin(), grupos.end(), [&](const GrupoC190Nfe& g) {
            const std::string_view cst = g.cst.vista();
            return cst.size() == prefixo.size() + codigo.size() && mesmo_codigo(cst.substr(0, prefixo.size()), prefixo) &&
                   mesmo_codigo(cst.substr(prefixo.size()), codigo) && mesmo_codigo(g.cfop.vista(), cfop) &&
                   g.aliquota == item.p_icms;
        });
        if (grupo == grupos.end()) {
            std::string cst(prefixo);
            cst += codigo;
            grupos.push_back(GrupoC190Nfe{.cst = TextoCurto(cst), .cfop = item.cfop, .aliquota = item.p_icms,
                                          .vl_opr = Decimal{}, .vl_bc_icms = Decimal{}, .vl_icms = Decimal{}});
            grupo = std::prev(grupos.end());
        }
        acumular(grupo->vl_opr, vl_opr_do_item(item));
        acumular(grupo->vl_bc_icms, item.v_bc);
        acumular(grupo->vl_icms, item.v_icms);
    }
    grupos.shrink_to_fit();
    return grupos;
}

}  // namespace

ResumoNfe resumir(const NFe& nfe) {
    // Starts from the assumption that the note is authorised; the protocol, if there is one,
    // corrects it below.
    ResumoNfe resumo{.chave = nfe.chave,
                     .autorizada = true,
                     .com_protocolo = nfe.protocolo.has_value(),
                     .situacao = SituacaoNfe::Autorizada,
                     .modelo = nfe.ide.modelo,
                     .serie = nfe.ide.serie,
                     .numero = nfe.ide.numero,
                     .data_emissao = nfe.ide.data_emissao(),
                     .emitente = DocumentoCompacto(nfe.emitente.documento),
                     .destinatario = {},
                     .v_nf = nfe.totais.v_nf.valor,
                     .v_icms = nfe.totais.v_icms.valor,
                     .v_st = std::nullopt,
                     .v_ipi = std::nullopt,
                     .v_nf_tot = valor_de(nfe.totais.v_nf_tot),
                     .v_ibs = std::nullopt,
                     .v_cbs = std::nullopt,
                     .itens = static_cast<std::uint32_t>(nfe.itens.size()),
                     .itens_ibscbs = 0,
                     .itens_icms_cst = 0,
                     .itens_icms_csosn = 0,
                     .crt = 0,
                     .grupos_c190 = {}};
    resumo.v_st = valor_de(nfe.totais.v_st);
    resumo.v_ipi = valor_de(nfe.totais.v_ipi);
    resumo.crt = nfe.emitente.crt.value_or(0);
    // Collects values that are present but unreadable, with their text. An optional total that is
    // simply absent is not listed.
    std::vector<ValorInvalido> ilegiveis;
    if (!nfe.totais.v_icms.valor) ilegiveis.push_back({"vICMS", std::string(nfe.totais.v_icms.texto.str())});
    if (nfe.totais.v_st && !nfe.totais.v_st->valor) ilegiveis.push_back({"vST", std::string(nfe.totais.v_st->texto.str())});
    if (nfe.totais.v_ipi && !nfe.totais.v_ipi->valor)
        ilegiveis.push_back({"vIPI", std::string(nfe.totais.v_ipi->texto.str())});
    // Um valor ilegível de item deixa sem comparação os grupos do C190 (qualquer um deles).
    bool itens_ilegiveis = false;
    for (const ValorInvalido& v : nfe.valores_invalidos) {
        if (v.caminho.starts_with("det/")) {
            ilegiveis.push_back(v);
            itens_ilegiveis = true;
        }
    }
    if (!itens_ilegiveis) resumo.grupos_c190 = agrupar_c190(nfe);
    if (!nfe.totais.v_nf.valor) ilegiveis.push_back({"vNF", std::string(nfe.totais.v_nf.texto.str())});
    if (nfe.totais.v_nf_tot && !nfe.totais.v_nf_tot->valor)
        ilegiveis.push_back({"vNFTot", std::string(nfe.totais.v_nf_tot->texto.str())});
    // The pointer stays null when everything was readable. Copies of the summary share the one
    // constant list.
    if (!ilegiveis.empty()) resumo.totais_ilegiveis = std::make_shared<const std::vector<ValorInvalido>>(std::move(ilegiveis));
    if (nfe.destinatario && nfe.destinatario->documento) {
        resumo.destinatario = DocumentoCompacto(*nfe.destinatario->documento);
    }
    if (nfe.protocolo) {
        const auto tipo = nfe.protocolo->status.tipo();
        resumo.autorizada =
            tipo == StatusProtocolo::Tipo::Autorizada || tipo == StatusProtocolo::Tipo::AutorizadaForaDePrazo;
        // No default branch, so each status kind is mapped explicitly to a SituacaoNfe.
        switch (tipo) {
            case StatusProtocolo::Tipo::Autorizada:
            case StatusProtocolo::Tipo::AutorizadaForaDePrazo: break;
            case StatusProtocolo::Tipo::Cancelada: resumo.situacao = SituacaoNfe::Cancelada; break;
            case StatusProtocolo::Tipo::Denegada: resumo.situacao = SituacaoNfe::Denegada; break;
            case StatusProtocolo::Tipo::Outro: resumo.situacao = SituacaoNfe::Outra; break;
        }
    }
    if (const auto& totais = nfe.totais.ibscbs) {
        resumo.v_ibs = valor_de(totais->v_ibs);
        resumo.v_cbs = valor_de(totais->v_cbs);
    }
    // As contagens são independentes: um item pode contar num grupo, no outro, nos dois.
    for (const Item& item : nfe.itens) {
        if (item.ibscbs) ++resumo.itens_ibscbs;
        if (!item.icms) continue;
        // Whatever is not of type Cst counts as CSOSN, so a third type added to GrupoIcms would
        // land there.
        if (item.icms->tipo == GrupoIcms::Tipo::Cst) {
            ++resumo.itens_icms_cst;
        } else {
            ++resumo.itens_icms_csosn;
        }
    }
    return resumo;
}

void marcar_canceladas(std::vector<ResumoNfe>& resumos, std::span<const Chave> canceladas) {
    if (canceladas.empty()) return;
    // The set holds views and not copies, so the text of canceladas must stay in place until the
    // loop ends. It makes the cost one lookup per summary instead of a scan of all cancellations.
    std::unordered_set<std::string_view> chaves;
    for (const Chave& chave : canceladas) chaves.insert(chave.como_str());
    for (ResumoNfe& resumo : resumos) {
        if (!chaves.contains(resumo.chave.como_str())) continue;
        resumo.autorizada = false;
        resumo.situacao = SituacaoNfe::Cancelada;
    }
}

// Goes through resumir so that both overloads share one decision.
ClassificacaoNfe classificar(const NFe& nfe, const ConfigClassificacao& config) {
    return classificar(resumir(nfe), config);
}

ClassificacaoNfe classificar(const ResumoNfe& nfe, const ConfigClassificacao& config) {
    const std::size_t n = nfe.itens;
    const std::size_t n_ibscbs = nfe.itens_ibscbs;
    const std::size_t n_icms =
        std::size_t{nfe.itens_icms_cst} + (config.csosn_conta_como_icms ? nfe.itens_icms_csosn : 0);

    // Os motivos montados numa alocação só: um por nota do mês.
    const Numero total(n);
    if (n_ibscbs == 0) {
        return {nfe.chave, Balde::Tradicional, juntar({"nenhum dos ", total, " itens tem grupo det/imposto/IBSCBS"})};
    }

    const Numero com_ibscbs(n_ibscbs);
    constexpr std::string_view itens_com_ibscbs = " itens com IBS/CBS e ";
    const auto& v_icms = nfe.v_icms;
    const bool vicms_positivo = v_icms && *v_icms > Decimal{};
    if (n_icms == 0 || (config.exige_vicms_positivo && !vicms_positivo)) {
        return {nfe.chave, Balde::SoIbsCbs,
                juntar({com_ibscbs, "/", total, itens_com_ibscbs,
                        "nenhum grupo ICMS aplicável — exclusivo dos novos tributos"})};
    }
    // Na dúvida, híbrida: o documento precisa estar escriturado.
    return {nfe.chave, Balde::Hibrido,
            juntar({com_ibscbs, "/", total, itens_com_ibscbs, Numero(n_icms), "/", total,
                    " com grupo ICMS — versa sobre ICMS"})};
}

}  // namespace conferix
