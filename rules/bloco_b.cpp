// Bloco B: conciliação das NF-e da pasta com os C100/C190 da EFD da competência.

#include "rules/bloco_b.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace conferix {

namespace {

// Índice de escrituração: CHV_NFE -> C100 com essa chave, em ordem do arquivo. As views e
// ponteiros apontam para o ArquivoEfd, que vive mais que a execução.
using IndiceEscrituracao = std::unordered_map<std::string_view, std::vector<const RegistroC100*>>;

// Os C100 com chave de um lado da escrituração: emissão própria (IND_EMIT 0) ou terceiros.
IndiceEscrituracao indexar(const ArquivoEfd& efd, bool propria) {
    IndiceEscrituracao indice;
    if (propria) indice.reserve(efd.c100.size());  // uma chave por C100, quase sempre: sem refazer a tabela
    for (const RegistroC100& c100 : efd.c100) {
        if ((c100.ind_emit == 0) != propria || !c100.chv_nfe) continue;
        indice[*c100.chv_nfe].push_back(&c100);
    }
    return indice;
}

// Tolerâncias de arredondamento, em decimal exato.
const Decimal& um_centavo() {
    static const Decimal valor = *Decimal::ler("0.01");
    return valor;
}
const Decimal& dois_centavos() {
    static const Decimal valor = *Decimal::ler("0.02");
    return valor;
}

// Até 2026-12-31 o VL_DOC não inclui os novos tributos; a partir daí compara com vNFTot.
constexpr std::string_view inicio_vnftot = "2027-01-01";

// COD_SIT 02 a 05: documento cancelado, denegado ou numeração inutilizada.
bool sem_efeito(const SituacaoDocumento& situacao) {
    switch (situacao.tipo()) {
        case SituacaoDocumento::Tipo::Cancelado:
        case SituacaoDocumento::Tipo::CanceladoExtemporaneo:
        case SituacaoDocumento::Tipo::Denegado:
        case SituacaoDocumento::Tipo::NumeracaoInutilizada: return true;
        default: return false;
    }
}

class Conciliacao {
public:
    Conciliacao(const ArquivoEfd& efd, const Catalogo& catalogo)
        : efd_(efd), catalogo_(catalogo), empresa_(efd.registro_0000), propria_(indexar(efd, true)) {}

    std::expected<ResultadoBlocoB, ErroCatalogo> executar(const std::vector<ResumoNfe>& nfes) {
        for (const ResumoNfe& nfe : nfes) {
            ClassificacaoNfe classificacao = classificar(nfe, catalogo_.classificacao);
            if (auto conferida = conferir_nfe(nfe, classificacao); !conferida) {
                return std::unexpected(conferida.error());
            }
            resultado_.classificacoes.push_back(std::move(classificacao));
        }
        for (const RegistroC100& c100 : efd_.c100) {
            if (auto conferido = lastro_002(c100); !conferido) return std::unexpected(conferido.error());
        }
        return std::move(resultado_);
    }

private:
    using Passo = std::expected<void, ErroCatalogo>;

    Passo conferir_nfe(const ResumoNfe& nfe, const ClassificacaoNfe& classificacao) {
        const std::string_view data = nfe.data_emissao;
        const std::string_view chave = nfe.chave.como_str();
        const IndiceEscrituracao& indice = indice_para(nfe);
        const auto escriturada = indice.find(chave);
        if (escriturada != indice.end()) {
            casadas_.insert(chave);
            const std::vector<const RegistroC100*>& c100s = escriturada->second;
            if (classificacao.balde == Balde::SoIbsCbs) {
                return aplicar("B-ESCRIT-001", data, [&](const RegraMeta& regra) {
                    registrar_achado(resultado_.achados, nfe.chave, regra, std::nullopt,
                                     "nota só IBS/CBS foi escriturada na EFD ICMS/IPI — " + classificacao.motivo,
                                     valor_de(c100s.front()->vl_doc));
                });
            }
            if (auto passo = aplicar("B-TOTAL-001", data, [&](const RegraMeta& regra) {
                    total_001(nfe, *c100s.front(), data, regra);
                });
                !passo) {
                return passo;
            }
            return aplicar("B-C190-001", data, [&](const RegraMeta& regra) { c190_001(nfe, c100s, regra); });
        }

        if (classificacao.balde == Balde::SoIbsCbs) {
            return aplicar("B-BALDE-001", data, [&](const RegraMeta& regra) {
                registrar_achado(resultado_.achados, nfe.chave, regra, std::nullopt,
                                 "nota só IBS/CBS ausente da EFD (ausência esperada) — " + classificacao.motivo,
                                 std::nullopt);
            });
        }
        // Denegada, cancelada ou outro status: não há o que escriturar.
        if (!nfe.autorizada) return {};
        return aplicar("B-LASTRO-001", data, [&](const RegraMeta& regra) {
            registrar_achado(resultado_.achados, nfe.chave, regra, std::nullopt,
                             "NF-e " + std::string(chave) + " (" + std::string(nome_balde(classificacao.balde)) +
                                 ") autorizada e sem documento na EFD da competência",
                             nfe.v_nf);
        });
    }

    // Emissão própria nos C100 de IND_EMIT 0; nota recebida, nos de terceiros. O índice de
    // terceiros só é montado na primeira nota recebida: uma pasta só de emissão própria não
    // paga por ele.
    const IndiceEscrituracao& indice_para(const ResumoNfe& nfe) {
        if (!empresa_.identificada() || empresa_.e(nfe.emitente)) return propria_;
        if (!terceiros_) terceiros_ = indexar(efd_, false);
        return *terceiros_;
    }

    // B-TOTAL-001: VL_DOC do primeiro C100 contra o total da NF-e.
    void total_001(const ResumoNfe& nfe, const RegistroC100& c100, std::string_view data, const RegraMeta& regra) {
        const std::optional<Decimal> vl_doc = valor_de(c100.vl_doc);
        if (!vl_doc) return;
        std::optional<Decimal> total;
        std::string_view rotulo;
        if (data < inicio_vnftot) {
            total = nfe.v_nf;
            rotulo = "vNF (ICMSTot, sem os novos tributos — exercício 2026)";
        } else {
            total = nfe.v_nf_tot;
            if (!total) total = nfe.v_nf;
            rotulo = "vNFTot";
        }
        if (!total) return;
        const std::optional<Decimal> diferenca_com_sinal = vl_doc->subtrair(*total);
        if (!diferenca_com_sinal) return;  // estouro do decimal: sem comparação possível
        const Decimal diferenca = diferenca_com_sinal->absoluto();
        if (diferenca <= um_centavo()) return;
        registrar_achado(resultado_.achados, nfe.chave, regra, std::nullopt,
                         "VL_DOC " + vl_doc->texto() + " do C100 diverge de " + std::string(rotulo) + " = " +
                             total->texto() + " da NF-e (diferença " + diferenca.texto() + ")",
                         diferenca);
    }

    // B-C190-001: soma de VL_OPR acima do vNF por um valor próximo de vIBS+vCBS.
    void c190_001(const ResumoNfe& nfe, const std::vector<const RegistroC100*>& c100s, const RegraMeta& regra) {
        std::optional<Decimal> soma;
        for (const RegistroC100* c100 : c100s) {
            for (const RegistroC190& c190 : c100->c190) {
                if (!c190.vl_opr.valor) continue;
                soma = soma ? soma->somar(*c190.vl_opr.valor) : c190.vl_opr.valor;
                if (!soma) return;  // estouro do decimal
            }
        }
        if (!soma) return;
        const std::optional<Decimal>& v_nf = nfe.v_nf;
        if (!v_nf) return;
        const std::optional<Decimal> excesso = soma->subtrair(*v_nf);
        if (!excesso || *excesso <= um_centavo()) return;

        // vIBS e vCBS do IBSCBSTot; sem o grupo, nada a somar.
        std::optional<Decimal> novos = Decimal{};
        for (const auto* parcela : {&nfe.v_ibs, &nfe.v_cbs}) {
            if (*parcela) novos = novos->somar(**parcela);
            if (!novos) return;
        }
        if (*novos <= Decimal{}) return;
        const std::optional<Decimal> distancia = excesso->subtrair(*novos);
        if (!distancia || distancia->absoluto() > dois_centavos()) return;
        registrar_achado(resultado_.achados, nfe.chave, regra, std::nullopt,
                         "soma de VL_OPR dos C190 (" + soma->texto() + ") excede vNF (" + v_nf->texto() + ") em ~" +
                             excesso->texto() + ", próximo de vIBS+vCBS (" + novos->texto() +
                             ") — VL_OPR pode incluir os novos tributos",
                         *excesso);
    }

    // B-LASTRO-002: C100 de emissão própria sem NF-e na pasta.
    Passo lastro_002(const RegistroC100& c100) {
        if (c100.ind_emit != 0 || !c100.chv_nfe || casadas_.contains(*c100.chv_nfe)) return {};
        if (sem_efeito(c100.situacao)) return {};
        // Sem DT_DOC a data é vazia: uma versão da regra com início de vigência não se aplica.
        const std::string data = c100.dt_doc ? c100.dt_doc->iso() : std::string{};
        return aplicar("B-LASTRO-002", data, [&](const RegraMeta& regra) {
            auto chave = Chave::de_texto(*c100.chv_nfe);
            if (!chave) return;  // CHV_NFE inválida não identifica documento algum
            registrar_achado(resultado_.achados, *chave, regra, std::nullopt,
                             "C100 mod " + c100.cod_mod + " nº " + std::to_string(c100.num_doc) +
                                 " escriturado sem NF-e correspondente na pasta",
                             valor_de(c100.vl_doc));
        });
    }

    // Busca a regra (id ausente encerra a execução) e roda a lógica se vigente na data.
    template <typename Logica>
    Passo aplicar(std::string_view id, std::string_view data, Logica&& logica) {
        auto regra = buscar_regra(catalogo_, id);
        if (!regra) return std::unexpected(regra.error());
        if (vigente(**regra, data)) std::forward<Logica>(logica)(**regra);
        return {};
    }

    const ArquivoEfd& efd_;
    const Catalogo& catalogo_;
    const EmpresaEfd empresa_;
    const IndiceEscrituracao propria_;
    std::optional<IndiceEscrituracao> terceiros_;
    std::unordered_set<std::string_view> casadas_;  // chaves de NF-e achadas num dos índices
    ResultadoBlocoB resultado_;
};

}  // namespace

EmpresaEfd::EmpresaEfd(const Registro0000& registro) {
    if (registro.cnpj) cnpj_ = DocumentoCompacto(Documento::Tipo::Cnpj, *registro.cnpj);
    if (registro.cpf) cpf_ = DocumentoCompacto(Documento::Tipo::Cpf, *registro.cpf);
}

std::expected<ResultadoBlocoB, ErroCatalogo> conciliar_bloco_b(const std::vector<ResumoNfe>& nfes,
                                                               const ArquivoEfd& efd,
                                                               const Catalogo& catalogo) {
    return Conciliacao(efd, catalogo).executar(nfes);
}

std::expected<ResultadoBlocoB, ErroCatalogo> conciliar_bloco_b(const std::vector<NFe>& nfes,
                                                               const ArquivoEfd& efd,
                                                               const Catalogo& catalogo) {
    std::vector<ResumoNfe> resumos;
    resumos.reserve(nfes.size());
    for (const NFe& nfe : nfes) resumos.push_back(resumir(nfe));
    return conciliar_bloco_b(resumos, efd, catalogo);
}

}  // namespace conferix
