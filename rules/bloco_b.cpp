// Bloco B: conciliação das NF-e da pasta com os C100/C190 da EFD da competência.

#include "rules/bloco_b.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace conferix {

namespace {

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

using Passo = std::expected<void, ErroCatalogo>;

class Conciliacao {
public:
    Conciliacao(const EscrituracaoEfd& efd, const Catalogo& catalogo, const DestinoBlocoB& destino)
        : efd_(efd),
          catalogo_(catalogo),
          destino_(destino),
          empresa_(efd.registro_0000()),
          casadas_(efd.quantidade_chaves(), false) {}

    // As classificações saem depois de todos os achados: cada uma é refeita na segunda
    // passada, em vez de guardada.
    Passo executar(const std::vector<ResumoNfe>& nfes) {
        for (const ResumoNfe& nfe : nfes) {
            if (auto conferida = conferir_nfe(nfe, classificar(nfe, catalogo_.classificacao)); !conferida) {
                return conferida;
            }
        }
        for (const C100Proprio& c100 : efd_.c100_proprios()) {
            if (auto conferido = lastro_002(c100); !conferido) return conferido;
        }
        if (destino_.classificacao) {
            for (const ResumoNfe& nfe : nfes) destino_.classificacao(classificar(nfe, catalogo_.classificacao));
        }
        return {};
    }

private:
    Passo conferir_nfe(const ResumoNfe& nfe, const ClassificacaoNfe& classificacao) {
        const std::string_view data = nfe.data_emissao;
        const std::string_view chave = nfe.chave.como_str();
        if (const ChaveEscriturada* escriturada = procurar(nfe)) {
            if (classificacao.balde == Balde::SoIbsCbs) {
                return aplicar("B-ESCRIT-001", data, [&](const RegraMeta& regra) {
                    emitir(nfe.chave, regra,
                           "nota só IBS/CBS foi escriturada na EFD ICMS/IPI — " + classificacao.motivo,
                           escriturada->vl_doc());
                });
            }
            if (auto passo = aplicar("B-TOTAL-001", data, [&](const RegraMeta& regra) {
                    total_001(nfe, *escriturada, data, regra);
                });
                !passo) {
                return passo;
            }
            return aplicar("B-C190-001", data, [&](const RegraMeta& regra) { c190_001(nfe, *escriturada, regra); });
        }

        if (classificacao.balde == Balde::SoIbsCbs) {
            return aplicar("B-BALDE-001", data, [&](const RegraMeta& regra) {
                emitir(nfe.chave, regra,
                       "nota só IBS/CBS ausente da EFD (ausência esperada) — " + classificacao.motivo,
                       std::nullopt);
            });
        }
        // Denegada, cancelada ou outro status: não há o que escriturar.
        if (!nfe.autorizada) return {};
        return aplicar("B-LASTRO-001", data, [&](const RegraMeta& regra) {
            emitir(nfe.chave, regra,
                   "NF-e " + std::string(chave) + " (" + std::string(nome_balde(classificacao.balde)) +
                       ") autorizada e sem documento na EFD da competência",
                   nfe.v_nf);
        });
    }

    // Emissão própria nos C100 de IND_EMIT 0; nota recebida, nos de terceiros. A chave achada
    // num dos lados deixa de ser um C100 próprio sem nota (B-LASTRO-002), mesmo achada do
    // lado de terceiros.
    const ChaveEscriturada* procurar(const ResumoNfe& nfe) {
        const bool propria = !empresa_.identificada() || empresa_.e(nfe.emitente);
        const ChaveEscriturada* escriturada = efd_.procurar(nfe.chave, propria);
        if (!escriturada) return nullptr;
        casadas_[escriturada->posicao()] = true;
        if (!propria) {
            if (const ChaveEscriturada* tambem = efd_.procurar(nfe.chave, true)) casadas_[tambem->posicao()] = true;
        }
        return escriturada;
    }

    // B-TOTAL-001: VL_DOC do primeiro C100 contra o total da NF-e.
    void total_001(const ResumoNfe& nfe, const ChaveEscriturada& escriturada, std::string_view data,
                   const RegraMeta& regra) {
        const auto ilegivel = [&](std::string_view campo, std::string_view texto) {
            if (destino_.ilegivel) destino_.ilegivel(ComparacaoIlegivel{regra.id, nfe.chave, campo, texto});
        };
        const std::optional<Decimal> vl_doc = escriturada.vl_doc();
        if (!vl_doc) {
            if (const std::string* texto = efd_.vl_doc_ilegivel(escriturada)) ilegivel("VL_DOC", *texto);
            return;
        }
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
        if (!total) {
            // O vNF é o que falta nos dois casos: sem vNFTot legível, a comparação cai no vNF.
            if (nfe.totais_ilegiveis) {
                for (const ValorInvalido& v : *nfe.totais_ilegiveis) {
                    if (v.caminho == "vNF") ilegivel(v.caminho, v.texto);
                }
            }
            return;
        }
        const std::optional<Decimal> diferenca_com_sinal = vl_doc->subtrair(*total);
        if (!diferenca_com_sinal) return;  // estouro do decimal: sem comparação possível
        const Decimal diferenca = diferenca_com_sinal->absoluto();
        if (diferenca <= um_centavo()) return;
        emitir(nfe.chave, regra,
               "VL_DOC " + vl_doc->texto() + " do C100 diverge de " + std::string(rotulo) + " = " + total->texto() +
                   " da NF-e (diferença " + diferenca.texto() + ")",
               diferenca);
    }

    // B-C190-001: soma de VL_OPR acima do vNF por um valor próximo de vIBS+vCBS. Sem soma
    // (nenhum VL_OPR legível, ou estouro do decimal) não há o que comparar.
    void c190_001(const ResumoNfe& nfe, const ChaveEscriturada& escriturada, const RegraMeta& regra) {
        const std::optional<Decimal> soma = escriturada.soma_vl_opr();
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
        emitir(nfe.chave, regra,
               "soma de VL_OPR dos C190 (" + soma->texto() + ") excede vNF (" + v_nf->texto() + ") em ~" +
                   excesso->texto() + ", próximo de vIBS+vCBS (" + novos->texto() +
                   ") — VL_OPR pode incluir os novos tributos",
               *excesso);
    }

    // B-LASTRO-002: C100 de emissão própria sem NF-e na pasta.
    Passo lastro_002(const C100Proprio& c100) {
        if (c100.chave && casadas_[c100.posicao]) return {};
        if (sem_efeito(c100.situacao)) return {};
        // Sem DT_DOC a data é vazia: uma versão da regra com início de vigência não se aplica.
        const std::string data = c100.dt_doc ? c100.dt_doc->iso() : std::string{};
        return aplicar("B-LASTRO-002", data, [&](const RegraMeta& regra) {
            if (!c100.chave) return;  // CHV_NFE inválida não identifica documento algum
            emitir(*c100.chave, regra,
                   "C100 mod " + c100.cod_mod + " nº " + std::to_string(c100.num_doc) +
                       " escriturado sem NF-e correspondente na pasta",
                   c100.vl_doc);
        });
    }

    void emitir(const Chave& chave, const RegraMeta& regra, std::string mensagem, std::optional<Decimal> valor) {
        if (destino_.achado) destino_.achado(novo_achado(chave, regra, std::nullopt, std::move(mensagem), valor));
    }

    // Busca a regra (id ausente encerra a execução) e roda a lógica se vigente na data.
    template <typename Logica>
    Passo aplicar(std::string_view id, std::string_view data, Logica&& logica) {
        auto regra = buscar_regra(catalogo_, id);
        if (!regra) return std::unexpected(regra.error());
        if (vigente(**regra, data)) std::forward<Logica>(logica)(**regra);
        return {};
    }

    const EscrituracaoEfd& efd_;
    const Catalogo& catalogo_;
    const DestinoBlocoB& destino_;
    const EmpresaEfd empresa_;
    std::vector<bool> casadas_;  // por posição de ChaveEscriturada: achada por alguma NF-e
};

}  // namespace

EmpresaEfd::EmpresaEfd(const Registro0000& registro) {
    if (registro.cnpj) cnpj_ = DocumentoCompacto(Documento::Tipo::Cnpj, *registro.cnpj);
    if (registro.cpf) cpf_ = DocumentoCompacto(Documento::Tipo::Cpf, *registro.cpf);
}

std::expected<void, ErroCatalogo> conciliar_bloco_b(const std::vector<ResumoNfe>& nfes, const EscrituracaoEfd& efd,
                                                    const Catalogo& catalogo, const DestinoBlocoB& destino) {
    return Conciliacao(efd, catalogo, destino).executar(nfes);
}

std::expected<ResultadoBlocoB, ErroCatalogo> conciliar_bloco_b(const std::vector<ResumoNfe>& nfes,
                                                               const EscrituracaoEfd& efd,
                                                               const Catalogo& catalogo) {
    ResultadoBlocoB resultado;
    resultado.classificacoes.reserve(nfes.size());
    const DestinoBlocoB destino{
        .achado = [&](Achado&& achado) { resultado.achados.push_back(std::move(achado)); },
        .classificacao = [&](ClassificacaoNfe&& c) { resultado.classificacoes.push_back(std::move(c)); },
    };
    if (auto conciliado = conciliar_bloco_b(nfes, efd, catalogo, destino); !conciliado) {
        return std::unexpected(std::move(conciliado.error()));
    }
    return resultado;
}

std::expected<ResultadoBlocoB, ErroCatalogo> conciliar_bloco_b(const std::vector<ResumoNfe>& nfes,
                                                               const ArquivoEfd& efd,
                                                               const Catalogo& catalogo) {
    return conciliar_bloco_b(nfes, EscrituracaoEfd::de(efd), catalogo);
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
