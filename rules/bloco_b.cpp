// Bloco B: conciliação das NF-e da pasta com os C100/C190 da EFD da competência.

#include "rules/bloco_b.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/texto.hpp"
#include "rules/texto_montado.hpp"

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

// Faixas listadas numa lacuna de numeração antes de resumir o resto numa contagem.
constexpr std::size_t faixas_listadas = 20;

// Um intervalo fechado de números de uma série.
struct Faixa {
    std::uint32_t inicio;
    std::uint32_t fim;
};

std::string texto_faixa(const Faixa& f) {
    if (f.inicio == f.fim) return std::to_string(f.inicio);
    return std::to_string(f.inicio) + "–" + std::to_string(f.fim);
}

// Um número presente numa série (NF-e ou C100), com a chave do documento quando há.
using Presente = NumeroNaPasta;

// Roda a lógica com a regra já buscada, se vigente na data; a busca que falhou (id ausente
// encerra a execução) devolve o erro dela.
template <typename Logica>
Passo aplicar(const BuscaRegra& regra, std::string_view data, Logica&& logica) {
    if (!regra) return std::unexpected(regra.error());
    if (vigente(**regra, data)) std::forward<Logica>(logica)(**regra);
    return {};
}

// Busca a regra e a aplica.
template <typename Logica>
Passo aplicar(const Catalogo& catalogo, std::string_view id, std::string_view data, Logica&& logica) {
    return aplicar(buscar_regra(catalogo, id), data, std::forward<Logica>(logica));
}

Achado montar_achado(const Chave& chave, const RegraMeta& regra, std::string mensagem, std::optional<Decimal> valor,
                     std::optional<Severidade> severidade, std::optional<std::uint32_t> linha_efd) {
    Achado achado = novo_achado(chave, regra, std::nullopt, std::move(mensagem), valor);
    if (severidade) achado.severidade = *severidade;
    achado.linha_efd = linha_efd;
    return achado;
}

// B-SIT-001: a nota cancelada escriturada sem COD_SIT de cancelamento.
Achado sit_001(const Chave& chave, const std::optional<Decimal>& v_nf, const RegraMeta& regra) {
    return montar_achado(chave, regra,
                         "NF-e " + std::string(chave.como_str()) +
                             " cancelada e escriturada sem COD_SIT de cancelamento — o C100 de nota cancelada leva "
                             "COD_SIT 02 ou 03, sem valores",
                         v_nf, std::nullopt, std::nullopt);
}

// A conferência de uma NF-e contra a escrituração, numa situação dada (a lida ou a de
// cancelada): o que as regras emitem fica na ConferenciaNota, marcado com essa situação.
class ConferenciaDaNota {
public:
    ConferenciaDaNota(const BaseBlocoB& base, ConferenciaNota& saida)
        : efd_(base.efd), regras_(base.regras), base_(base), saida_(saida) {}

    Passo conferir(const ResumoNfe& nfe, const ClassificacaoNfe& classificacao) {
        const std::string_view data = nfe.data_emissao;
        const std::string_view chave = nfe.chave.como_str();
        const bool propria = base_.empresa.propria(nfe.emitente);
        const ChaveEscriturada* escriturada = procurar(nfe, propria);
        // Já cancelada pelo protocolo, um evento não muda nada: tudo vale sempre.
        const bool cancelada = nfe.situacao == SituacaoNfe::Cancelada;
        vale_ = cancelada ? vale_se::sempre : vale_se::como_lida;
        if (auto passo = situacao(nfe, escriturada, propria); !passo) return passo;
        if (!cancelada) saida_.sit_001_se_cancelada = sit_001_se_cancelada(escriturada);
        // Daqui até as regras de valores, nada depende da situação da nota.
        vale_ = vale_se::sempre;
        if (escriturada) {
            if (classificacao.balde == Balde::SoIbsCbs) {
                return aplicar(regras_.escrit_001, data, [&](const RegraMeta& regra) {
                    emitir(nfe.chave, regra,
                           "nota só IBS/CBS foi escriturada na EFD ICMS/IPI — " + classificacao.motivo,
                           escriturada->vl_doc());
                });
            }
            if (auto passo = aplicar(regras_.total_001, data, [&](const RegraMeta& regra) {
                    total_001(nfe, *escriturada, data, regra);
                });
                !passo) {
                return passo;
            }
            c190_001_disparou_ = false;
            if (auto passo = aplicar(regras_.c190_001, data,
                                     [&](const RegraMeta& regra) { c190_001(nfe, *escriturada, regra); });
                !passo) {
                return passo;
            }
            vale_ = cancelada ? vale_se::sempre : vale_se::como_lida;
            return valores(nfe, *escriturada, propria);
        }

        if (classificacao.balde == Balde::SoIbsCbs) {
            return aplicar(regras_.balde_001, data, [&](const RegraMeta& regra) {
                emitir(nfe.chave, regra,
                       "nota só IBS/CBS ausente da EFD (ausência esperada) — " + classificacao.motivo,
                       std::nullopt);
            });
        }
        // Denegada, cancelada ou outro status: não há o que escriturar.
        if (!nfe.autorizada) return {};
        vale_ = vale_se::como_lida;
        return aplicar(regras_.lastro_001, data, [&](const RegraMeta& regra) {
            emitir(nfe.chave, regra,
                   "NF-e " + std::string(chave) + " (" + std::string(rotulo_balde(classificacao.balde)) +
                       ") autorizada e sem documento na EFD da competência",
                   nfe.v_nf);
        });
    }

private:
    // Emissão própria nos C100 de IND_EMIT 0; nota recebida, nos de terceiros. A chave achada
    // num dos lados deixa de ser um C100 próprio sem nota (B-LASTRO-002), mesmo achada do
    // lado de terceiros.
    const ChaveEscriturada* procurar(const ResumoNfe& nfe, bool propria) {
        const ChaveEscriturada* escriturada = efd_.procurar(nfe.chave, propria);
        if (!escriturada) return nullptr;
        saida_.casadas[0] = escriturada->posicao();
        if (!propria) {
            if (const ChaveEscriturada* tambem = efd_.procurar(nfe.chave, true)) saida_.casadas[1] = tambem->posicao();
        }
        return escriturada;
    }

    // A nota cancelada escriturada com um C100 que não é de cancelamento. Um COD_SIT fora da
    // tabela em algum C100 da chave cala as regras de situação.
    static bool sit_001_se_cancelada(const ChaveEscriturada* escriturada) {
        if (!escriturada) return false;
        const std::uint8_t sit = escriturada->situacoes();
        return !(sit & situacao_c100::desconhecida) && (sit & ~situacao_c100::cancelado);
    }

    // A situação da NF-e (protocolo e eventos da pasta) contra o COD_SIT dos seus C100: no máximo
    // uma das três regras. Um COD_SIT fora da tabela em algum C100 da chave cala as três.
    Passo situacao(const ResumoNfe& nfe, const ChaveEscriturada* escriturada, bool propria) {
        const std::uint8_t sit = escriturada ? escriturada->situacoes() : 0;
        if (sit & situacao_c100::desconhecida) return {};
        const std::string_view data = nfe.data_emissao;
        const auto chave = [&] { return std::string(nfe.chave.como_str()); };  // só quando dispara
        switch (nfe.situacao) {
            case SituacaoNfe::Cancelada:
                if (!sit_001_se_cancelada(escriturada)) return {};
                return aplicar(regras_.sit_001, data, [&](const RegraMeta& regra) {
                    saida_.achados.push_back(AchadoDaNota{sit_001(nfe.chave, nfe.v_nf, regra), vale_});
                });
            case SituacaoNfe::Autorizada:
                // Um C100 regular ao lado do cancelado ou denegado é escrituração em dobro (B-DUP-001).
                if (!escriturada || (sit & situacao_c100::regular)) return {};
                if (sit & situacao_c100::cancelado) {
                    return aplicar(regras_.sit_002, data, [&](const RegraMeta& regra) {
                        emitir(nfe.chave, regra,
                               "NF-e " + chave() +
                                   " escriturada como cancelada (COD_SIT 02/03), mas está autorizada na pasta e "
                                   "sem evento de cancelamento — o evento pode faltar na pasta: confirme a "
                                   "situação na SEFAZ",
                               nfe.v_nf);
                    });
                }
                if (sit & situacao_c100::denegado) {
                    return aplicar(regras_.sit_003, data, [&](const RegraMeta& regra) {
                        emitir(nfe.chave, regra,
                               "NF-e " + chave() + " escriturada como denegada (COD_SIT 04), mas está autorizada na pasta",
                               nfe.v_nf);
                    });
                }
                return {};
            case SituacaoNfe::Denegada:
                if (!propria || (escriturada && sit == situacao_c100::denegado)) return {};
                return aplicar(regras_.sit_003, data, [&](const RegraMeta& regra) {
                    emitir(nfe.chave, regra,
                           "NF-e " + chave() + " denegada " +
                               (escriturada ? "e escriturada com COD_SIT diferente de 04" : "e sem C100 na EFD") +
                               " — a NF-e denegada de emissão própria é escriturada com COD_SIT 04, sem valores",
                           std::nullopt);
                });
            case SituacaoNfe::Outra: return {};
        }
        return {};
    }

    // B-TOTAL-001: VL_DOC do primeiro C100 contra o total da NF-e.
    void total_001(const ResumoNfe& nfe, const ChaveEscriturada& escriturada, std::string_view data,
                   const RegraMeta& regra) {
        const std::optional<Decimal> vl_doc = escriturada.vl_doc();
        if (!vl_doc) {
            if (const ValorIlegivelEfd* v = efd_.ilegivel(escriturada, "VL_DOC")) {
                nao_comparado(regra, nfe.chave, *v, "C100", data < inicio_vnftot ? "vNF da NF-e" : "vNFTot da NF-e");
            }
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
                    if (v.caminho == "vNF") avisar_ilegivel(regra, v);
                }
            }
            return;
        }
        const std::optional<Decimal> diferenca_com_sinal = vl_doc->subtrair(*total);
        if (!diferenca_com_sinal) {
            const std::string_view campo = data < inicio_vnftot || !nfe.v_nf_tot ? "vNF" : "vNFTot";
            nao_comparavel(regra, nfe.chave, escriturada, "VL_DOC", *vl_doc, campo, *total);
            return;
        }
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
        // A soma é a de todos os C190 da chave: o achado aponta o primeiro.
        std::optional<std::uint32_t> linha;
        if (const auto c190 = efd_.c190(escriturada); !c190.empty() && c190.front().linha != 0) linha = c190.front().linha;
        emitir(nfe.chave, regra,
               "soma de VL_OPR dos C190 (" + soma->texto() + ") excede vNF (" + v_nf->texto() + ") em ~" +
                   excesso->texto() + ", próximo de vIBS+vCBS (" + novos->texto() +
                   ") — VL_OPR pode incluir os novos tributos",
               *excesso, linha);
        c190_001_disparou_ = true;
    }

    // As regras de valores, na ordem B-ICMS-001, B-C190-002, B-PART-001, B-DATA-001: só a NF-e
    // autorizada com todos os C100 da chave regulares (COD_SIT 00, 01, 06, 07, 08).
    Passo valores(const ResumoNfe& nfe, const ChaveEscriturada& escriturada, bool propria) {
        if (nfe.situacao != SituacaoNfe::Autorizada || escriturada.situacoes() != situacao_c100::regular) return {};
        const std::string_view data = nfe.data_emissao;
        if (auto passo = aplicar(regras_.icms_001, data, [&](const RegraMeta& regra) { icms_001(nfe, escriturada, propria, regra); });
            !passo) {
            return passo;
        }
        if (auto passo = aplicar(regras_.c190_002, data, [&](const RegraMeta& regra) { c190_002(nfe, escriturada, propria, regra); });
            !passo) {
            return passo;
        }
        if (auto passo = aplicar(regras_.part_001, data, [&](const RegraMeta& regra) { part_001(nfe, escriturada, propria, regra); });
            !passo) {
            return passo;
        }
        return aplicar(regras_.data_001, data, [&](const RegraMeta& regra) { data_001(nfe, escriturada, propria, regra); });
    }

    // O texto de um valor ilegível anotado para a NF-e.
    static const ValorInvalido* ilegivel_nfe(const ResumoNfe& nfe, std::string_view prefixo) {
        if (nfe.totais_ilegiveis) {
            for (const ValorInvalido& v : *nfe.totais_ilegiveis) {
                if (v.caminho.starts_with(prefixo)) return &v;
            }
        }
        return nullptr;
    }
    void avisar_ilegivel(const RegraMeta& regra, const ValorInvalido& v) {
        saida_.ilegiveis.push_back(IlegivelDaNota{regra.id, v.caminho, v.texto, 0, vale_});
    }
    void avisar_ilegivel(const RegraMeta& regra, const ValorIlegivelEfd& v) {
        saida_.ilegiveis.push_back(IlegivelDaNota{regra.id, v.campo, v.texto, v.linha, vale_});
    }

    // Um valor ilegível da EFD deixou a comparação da regra por fazer: o aviso da execução e um
    // achado da regra, alerta e sem valor em risco, na linha do registro (C100 ou C190). `com` é
    // o que o valor teria encontrado do outro lado ("vICMS da NF-e").
    void nao_comparado(const RegraMeta& regra, const Chave& chave, const ValorIlegivelEfd& v, std::string_view registro,
                       std::string_view com) {
        avisar_ilegivel(regra, v);
        // O VL_ICMS do C190 vem anotado com o registro, para não se confundir com o do C100.
        std::string_view campo = v.campo;
        if (const std::string sufixo = " do " + std::string(registro); campo.ends_with(sufixo)) {
            campo.remove_suffix(sufixo.size());
        }
        std::string mensagem =
            std::string(campo) + " " + forma_citada(cortado(v.texto)) + " do " + std::string(registro);
        if (v.linha != 0) mensagem += " (linha " + std::to_string(v.linha) + ")";
        mensagem += " ilegível: não comparado com " + std::string(com);
        std::optional<std::uint32_t> linha;
        if (v.linha != 0) linha = v.linha;
        emitir(chave, regra, std::move(mensagem), std::nullopt, Severidade::Alerta, linha);
    }

    // Os dois valores se leem, mas a diferença passa do decimal: um deles está muito além do que
    // uma NF-e ou um C100 traz (13 dígitos inteiros), e é esse, o maior, que não se compara,
    // dito como um valor ilegível do seu lado: o da EFD com aviso e achado, o da NF-e com aviso.
    void nao_comparavel(const RegraMeta& regra, const Chave& chave, const ChaveEscriturada& escriturada,
                        std::string_view campo_efd, const Decimal& valor_efd, std::string_view campo_nfe,
                        const Decimal& valor_nfe) {
        if (valor_efd.absoluto() >= valor_nfe.absoluto()) {
            nao_comparado(regra, chave, ValorIlegivelEfd{escriturada.linha(), campo_efd, valor_efd.texto()}, "C100",
                          std::string(campo_nfe) + " da NF-e");
        } else {
            avisar_ilegivel(regra, ValorInvalido{campo_nfe, valor_nfe.texto()});
        }
    }

    // B-ICMS-001: VL_ICMS (erro), VL_ICMS_ST e VL_IPI (alerta) do C100 contra o ICMSTot. Na
    // emissão própria, qualquer diferença; na recebida, só o valor escriturado acima do da nota
    // (o crédito acima do destacado; escriturar menos é permitido).
    void icms_001(const ResumoNfe& nfe, const ChaveEscriturada& escriturada, bool propria, const RegraMeta& regra) {
        struct Par {
            std::string_view campo;
            std::optional<Decimal> efd;
            std::string_view rotulo;
            const std::optional<Decimal>& nfe;
            Severidade severidade;
        };
        const Par pares[] = {
            {"VL_ICMS", escriturada.vl_icms(), "vICMS", nfe.v_icms, regra.severidade},
            {"VL_ICMS_ST", escriturada.vl_icms_st(), "vST", nfe.v_st, Severidade::Alerta},
            {"VL_IPI", escriturada.vl_ipi(), "vIPI", nfe.v_ipi, Severidade::Alerta},
        };
        const Decimal tolerancia = regra.tolerancia.value_or(Decimal{});
        for (const Par& par : pares) {
            if (!par.efd) {
                if (const ValorIlegivelEfd* v = efd_.ilegivel(escriturada, par.campo)) {
                    nao_comparado(regra, nfe.chave, *v, "C100", std::string(par.rotulo) + " da NF-e");
                }
                continue;
            }
            if (!par.nfe) {
                if (const ValorInvalido* v = ilegivel_nfe(nfe, par.rotulo)) avisar_ilegivel(regra, *v);
                continue;
            }
            const std::optional<Decimal> diferenca = par.efd->subtrair(*par.nfe);
            if (!diferenca) {
                nao_comparavel(regra, nfe.chave, escriturada, par.campo, *par.efd, par.rotulo, *par.nfe);
                continue;
            }
            // Os textos só se montam quando há achado: quase toda nota confere.
            if (propria ? diferenca->absoluto() <= tolerancia : *diferenca <= tolerancia) continue;
            const std::string valores = std::string(par.campo) + " " + par.efd->texto() + " do C100";
            const std::string da_nota = std::string(par.rotulo) + " = " + par.nfe->texto() + " da NF-e";
            if (propria) {
                emitir(nfe.chave, regra,
                       valores + " diverge de " + da_nota + " (diferença " + diferenca->absoluto().texto() + ")",
                       diferenca->absoluto(), par.severidade);
            } else {
                emitir(nfe.chave, regra,
                       valores + " acima de " + da_nota + " recebida (excesso " + diferenca->texto() +
                           ") — crédito escriturado acima do destacado na nota",
                       *diferenca, par.severidade);
            }
        }
    }

    // Um grupo por CST, CFOP e alíquota, com os valores de cada lado.
    struct GrupoComparado {
        std::string_view cst, cfop;
        std::optional<Decimal> aliquota;
        bool na_nfe = false, no_c190 = false;
        std::optional<Decimal> nfe[3], efd[3];  // VL_OPR, VL_BC_ICMS, VL_ICMS
        std::uint32_t linha = 0;                // do primeiro C190 do grupo; 0 sem ele
    };

    // B-C190-002: os itens da NF-e própria juntos por CST de 3 dígitos, CFOP e alíquota contra
    // os C190 do C100. A alíquota só entra na chave quando todos os itens e todos os C190 a
    // trazem; um valor que falta de um lado não se compara. Um achado por C100.
    void c190_002(const ResumoNfe& nfe, const ChaveEscriturada& escriturada, bool propria, const RegraMeta& regra) {
        if (!propria) return;
        if (nfe.grupos_c190.empty()) {
            if (const ValorInvalido* v = ilegivel_nfe(nfe, "det/")) avisar_ilegivel(regra, *v);
            return;
        }
        // O primeiro valor ilegível dos C190 deixa o documento inteiro sem comparação: um achado só.
        struct Campo {
            std::string_view nome, com;
        };
        static constexpr Campo campos[] = {
            {"ALIQ_ICMS", "pICMS dos itens da NF-e"},
            {"VL_OPR", "os itens da NF-e"},
            {"VL_BC_ICMS", "vBC dos itens da NF-e"},
            {"VL_ICMS do C190", "vICMS dos itens da NF-e"},
        };
        for (const Campo& campo : campos) {
            if (const ValorIlegivelEfd* v = efd_.ilegivel(escriturada, campo.nome)) {
                nao_comparado(regra, nfe.chave, *v, "C190",
                              std::string(campo.com) + " — nenhum C190 do documento foi conferido");
                return;
            }
        }
        // C100 sem nenhum C190 (o de documento só IBS/CBS, o segundo de uma chave em dobro) não
        // tem com o que se comparar.
        const auto linhas = efd_.c190(escriturada);
        if (linhas.empty()) return;
        bool com_aliquota = true;
        for (const GrupoC190Nfe& g : nfe.grupos_c190) com_aliquota = com_aliquota && g.aliquota.has_value();
        for (const LinhaC190& l : linhas) com_aliquota = com_aliquota && l.aliquota.has_value();

        std::vector<GrupoComparado> grupos;
        const auto grupo = [&](std::string_view cst, std::string_view cfop,
                               const std::optional<Decimal>& aliquota) -> GrupoComparado& {
            const std::optional<Decimal> chave = com_aliquota ? aliquota : std::nullopt;
            for (GrupoComparado& g : grupos) {
                if (g.cst == cst && g.cfop == cfop && g.aliquota == chave) return g;
            }
            grupos.push_back(GrupoComparado{cst, cfop, chave, false, false, {Decimal{}, Decimal{}, Decimal{}},
                                            {Decimal{}, Decimal{}, Decimal{}}, 0});
            return grupos.back();
        };
        const auto somar = [](std::optional<Decimal>& soma, const std::optional<Decimal>& valor) {
            if (soma) soma = valor ? soma->somar(*valor) : std::nullopt;
        };
        for (const GrupoC190Nfe& g : nfe.grupos_c190) {
            GrupoComparado& c = grupo(g.cst, g.cfop, g.aliquota);
            c.na_nfe = true;
            somar(c.nfe[0], g.vl_opr);
            somar(c.nfe[1], g.vl_bc_icms);
            somar(c.nfe[2], g.vl_icms);
        }
        for (const LinhaC190& l : linhas) {
            GrupoComparado& c = grupo(l.cst, l.cfop, l.aliquota);
            c.no_c190 = true;
            if (c.linha == 0) c.linha = l.linha;
            somar(c.efd[0], l.vl_opr);
            somar(c.efd[1], l.vl_bc_icms);
            somar(c.efd[2], l.vl_icms);
        }

        static constexpr std::string_view nomes[3] = {"VL_OPR", "VL_BC_ICMS", "VL_ICMS"};
        const Decimal tolerancia = regra.tolerancia.value_or(Decimal{});
        std::string partes;
        Decimal maior;
        std::optional<std::uint32_t> linha;  // o C190 do primeiro grupo apontado que tem um
        const auto anotar = [&](const GrupoComparado& g, const std::string& texto, const Decimal& diferenca) {
            if (!linha && g.linha != 0) linha = g.linha;
            if (!partes.empty()) partes += "; ";
            partes += "CST " + trecho(g.cst) + " CFOP " + trecho(g.cfop);
            if (g.aliquota) partes += " alíquota " + g.aliquota->texto();
            partes += ": " + texto;
            if (diferenca > maior) maior = diferenca;
        };
        for (const GrupoComparado& g : grupos) {
            if (g.na_nfe != g.no_c190) {
                const std::optional<Decimal>& opr = g.na_nfe ? g.nfe[0] : g.efd[0];
                anotar(g, std::string(g.na_nfe ? "na NF-e e sem C190" : "no C190 e sem itens na NF-e") +
                              (opr ? " (VL_OPR " + opr->texto() + ")" : std::string{}),
                       opr ? opr->absoluto() : Decimal{});
                continue;
            }
            std::string texto;
            Decimal maior_do_grupo;
            // O VL_OPR já apontado por B-C190-001 (IBS/CBS dentro dele) não é achado de novo.
            for (std::size_t i = c190_001_disparou_ ? 1 : 0; i < 3; ++i) {
                if (!g.nfe[i] || !g.efd[i]) continue;
                const std::optional<Decimal> diferenca = g.efd[i]->subtrair(*g.nfe[i]);
                if (!diferenca || diferenca->absoluto() <= tolerancia) continue;
                if (!texto.empty()) texto += ", ";
                texto += std::string(nomes[i]) + " " + g.efd[i]->texto() + " no C190 e " + g.nfe[i]->texto() +
                         " na NF-e";
                if (diferenca->absoluto() > maior_do_grupo) maior_do_grupo = diferenca->absoluto();
            }
            if (!texto.empty()) anotar(g, texto, maior_do_grupo);
        }
        if (partes.empty()) return;
        emitir(nfe.chave, regra, "C190 difere dos itens da NF-e por CST, CFOP e alíquota — " + partes, maior, linha);
    }

    // B-PART-001: o participante do C100 (COD_PART -> 0150) contra a contraparte da NF-e: o
    // destinatário na emissão própria, o emitente na recebida. Sem nenhum 0150 no arquivo, não
    // se confere; sem COD_PART no C100, também não.
    void part_001(const ResumoNfe& nfe, const ChaveEscriturada& escriturada, bool propria, const RegraMeta& regra) {
        if (!efd_.com_0150()) return;
        switch (escriturada.participante()) {
            case ParticipanteC100::SemCodPart: return;
            case ParticipanteC100::Sem0150: {
                const std::string* cod_part = efd_.cod_part_sem_0150(escriturada);
                emitir(nfe.chave, regra,
                       "COD_PART " + (cod_part ? trecho(*cod_part) : std::string{}) +
                           " do C100 sem registro 0150 — o participante não pôde ser conferido",
                       std::nullopt, Severidade::Alerta);
                return;
            }
            case ParticipanteC100::Com0150: break;
        }
        const DocumentoCompacto& contraparte = propria ? nfe.destinatario : nfe.emitente;
        const DocumentoCompacto& participante = efd_.documento_participante(escriturada);
        if (!contraparte.legivel() || !participante.legivel() || participante.mesmo_que(contraparte)) return;
        const Registro0150& r0150 = efd_.participante(escriturada.indice_participante());
        const std::string documento = r0150.cnpj ? "CNPJ " + trecho(*r0150.cnpj) : "CPF " + trecho(r0150.cpf.value_or(""));
        emitir(nfe.chave, regra,
               "COD_PART " + trecho(r0150.cod_part) + " do C100 é o " + documento + " (0150), que não é o " +
                   (propria ? "destinatário da NF-e (emissão própria)" : "emitente da NF-e (recebida)"),
               nfe.v_nf);
    }

    // B-DATA-001: DT_DOC contra a data de dhEmi; na recebida, DT_E_S antes de DT_DOC. Uma
    // data ilegível deixa a sua comparação por fazer, com aviso e achado.
    void data_001(const ResumoNfe& nfe, const ChaveEscriturada& escriturada, bool propria, const RegraMeta& regra) {
        const auto& dt_doc = escriturada.dt_doc();
        for (std::string_view campo : {"DT_DOC", "DT_E_S"}) {
            if (campo == "DT_E_S" && (propria || escriturada.dt_e_s())) continue;
            if (campo == "DT_DOC" && dt_doc) continue;
            if (const ValorIlegivelEfd* v = efd_.ilegivel(escriturada, campo)) {
                nao_comparado(regra, nfe.chave, *v, "C100",
                              campo == "DT_DOC" ? "a data de emissão da NF-e" : "DT_DOC do C100");
            }
        }
        if (!dt_doc) return;
        const DataIso doc_iso(*dt_doc);
        const std::string_view doc = doc_iso;
        std::string texto;
        const std::string_view emissao = nfe.data_emissao;
        if (emissao.size() == 10 && doc != emissao) {
            texto = "DT_DOC " + std::string(doc) + " do C100 diverge da data de emissão da NF-e (" + trecho(emissao) +
                    ")";
        }
        if (!propria && escriturada.dt_e_s()) {
            const DataIso e_s_iso(*escriturada.dt_e_s());
            const std::string_view e_s = e_s_iso;
            if (e_s < doc) {
                if (!texto.empty()) texto += "; ";
                texto += "DT_E_S " + std::string(e_s) + " anterior a DT_DOC " + std::string(doc) +
                         " — entrada antes da emissão";
            }
        }
        if (!texto.empty()) emitir(nfe.chave, regra, std::move(texto), std::nullopt);
    }

    void emitir(const Chave& chave, const RegraMeta& regra, std::string mensagem, std::optional<Decimal> valor,
                std::optional<std::uint32_t> linha_efd = std::nullopt) {
        saida_.achados.push_back(
            AchadoDaNota{montar_achado(chave, regra, std::move(mensagem), valor, std::nullopt, linha_efd), vale_});
    }
    // A variante de outra severidade de uma regra (o COD_PART sem 0150 da B-PART-001, o
    // ICMS-ST e o IPI da B-ICMS-001, o valor ilegível da EFD).
    void emitir(const Chave& chave, const RegraMeta& regra, std::string mensagem, std::optional<Decimal> valor,
                Severidade severidade, std::optional<std::uint32_t> linha_efd = std::nullopt) {
        saida_.achados.push_back(
            AchadoDaNota{montar_achado(chave, regra, std::move(mensagem), valor, severidade, linha_efd), vale_});
    }

    template <typename Logica>
    Passo aplicar(const BuscaRegra& regra, std::string_view data, Logica&& logica) {
        return conferix::aplicar(regra, data, std::forward<Logica>(logica));
    }

    const EscrituracaoEfd& efd_;
    const RegrasDaNota& regras_;
    const BaseBlocoB& base_;
    ConferenciaNota& saida_;
    std::uint8_t vale_ = vale_se::sempre;  // em que situação final vale o que a regra emite agora
    bool c190_001_disparou_ = false;  // para a NF-e em conferência
};

// O fim da conferência, com a pasta inteira lida: as chaves em dobro, os C100 próprios sem nota
// e as lacunas da numeração.
class FimDoBlocoB {
public:
    FimDoBlocoB(const BaseBlocoB& base, const std::vector<bool>& casadas, std::span<const InutilizacaoNfe> inutilizacoes,
                const DestinoBlocoB& destino)
        : efd_(base.efd), catalogo_(base.catalogo), empresa_(base.empresa), casadas_(casadas),
          inutilizacoes_(inutilizacoes), destino_(destino), lastro_002_(buscar_regra(base.catalogo, "B-LASTRO-002")) {}

    Passo executar(std::vector<NumeroNaPasta>&& numeros) {
        for (const ChaveRepetida* repetida : efd_.repetidas()) {
            if (auto conferida = dup_001(*repetida); !conferida) return conferida;
        }
        for (const C100Proprio& c100 : efd_.c100_proprios()) {
            if (auto conferido = lastro_002(c100); !conferido) return conferido;
        }
        return seq_001(std::move(numeros));
    }

private:
    // B-DUP-001: uma chave em mais de um C100. O valor é o VL_DOC dos que vêm depois do primeiro.
    Passo dup_001(const ChaveRepetida& repetida) {
        const std::string data = repetida.dt_doc ? repetida.dt_doc->iso() : std::string{};
        return aplicar("B-DUP-001", data, [&](const RegraMeta& regra) {
            std::string linhas;
            for (const std::uint32_t linha : repetida.linhas) {
                if (!linhas.empty()) linhas += ", ";
                linhas += std::to_string(linha);
            }
            emitir(repetida.chave, regra,
                   "chave escriturada em " + std::to_string(repetida.linhas.size()) + " C100 (linhas " + linhas +
                       " da EFD) — cada documento tem um só C100, cancelado ou não",
                   repetida.vl_doc_extras);
        });
    }

    // B-SEQ-001: por série de NF-e modelo 55 da empresa do 0000, os números entre o menor e o
    // maior da pasta e dos C100 próprios que não têm NF-e, C100 nem inutilização concedida.
    // Os números das NF-e chegam numa lista que recebe os dos C100 e é ordenada ali mesmo: num
    // mês grande são centenas de milhares, no fim, quando todo o resto ainda está na memória.
    Passo seq_001(std::vector<NumeroNaPasta>&& presentes) {
        if (!empresa_.identificada()) return {};  // sem a empresa, não se sabe de quem é a série
        presentes.reserve(presentes.size() + efd_.quantidade_numeracao_propria());
        efd_.numeracao_propria([&](const NumeroProprio& n) { presentes.push_back({n.serie, n.numero, n.chave}); });
        // Por série e número; de um número repetido fica o primeiro com chave.
        std::ranges::sort(presentes, [](const Presente& a, const Presente& b) {
            if (a.serie != b.serie) return a.serie < b.serie;
            if (a.numero != b.numero) return a.numero < b.numero;
            return a.chave && !b.chave;
        });
        const auto repetido = std::ranges::unique(
            presentes, [](const Presente& a, const Presente& b) { return a.serie == b.serie && a.numero == b.numero; });
        presentes.erase(repetido.begin(), repetido.end());

        const std::string data = efd_.registro_0000().dt_fin.iso();
        for (auto inicio = presentes.begin(); inicio != presentes.end();) {
            const auto fim = std::find_if(inicio, presentes.end(),
                                          [&](const Presente& p) { return p.serie != inicio->serie; });
            if (auto passo = lacunas(std::span<const Presente>(inicio, fim), data); !passo) return passo;
            inicio = fim;
        }
        return {};
    }

    // As lacunas de uma série, dados os números presentes em ordem.
    Passo lacunas(std::span<const Presente> numeros, std::string_view data) {
        const std::uint16_t serie = numeros.front().serie;
        const std::uint32_t menor = numeros.front().numero;
        const std::uint32_t maior = numeros.back().numero;
        // O que está coberto, em faixas ordenadas, dentro de [menor, maior].
        std::vector<Faixa> cobertas;
        cobertas.reserve(numeros.size());
        for (const Presente& p : numeros) cobertas.push_back(Faixa{p.numero, p.numero});
        for (const InutilizacaoNfe& inut : inutilizacoes_) {
            if (!inut.concedida() || inut.modelo != 55 || inut.serie != serie) continue;
            if (!empresa_.e(DocumentoCompacto(inut.emitente)) || inut.fim < menor || inut.inicio > maior) continue;
            cobertas.push_back(Faixa{std::max(inut.inicio, menor), std::min(inut.fim, maior)});
        }
        // Sem inutilização que caia na série, as faixas já estão em ordem (os números, um a um).
        // Entre faixas de mesmo início a ordem não muda as lacunas: qualquer ordenação serve.
        if (!std::ranges::is_sorted(cobertas, {}, &Faixa::inicio)) std::ranges::sort(cobertas, {}, &Faixa::inicio);
        std::vector<Faixa> faltam;
        std::uint64_t faltantes = 0;
        std::uint64_t proximo = menor;  // o primeiro número ainda não coberto
        for (const Faixa& f : cobertas) {
            if (f.inicio > proximo) {
                faltam.push_back(Faixa{static_cast<std::uint32_t>(proximo), f.inicio - 1});
                faltantes += f.inicio - proximo;
            }
            proximo = std::max<std::uint64_t>(proximo, std::uint64_t{f.fim} + 1);
        }
        if (faltam.empty()) return {};
        const std::uint64_t presentes = std::uint64_t{maior} - menor + 1 - faltantes;

        // A chave do achado: a do último documento com chave antes da primeira lacuna (a nota
        // depois da qual a numeração pula); sem nenhum antes, a do primeiro com chave.
        const ChaveCompacta* compacta = nullptr;
        for (const Presente& p : numeros) {
            if (p.numero > faltam.front().inicio && compacta) break;
            if (p.chave) compacta = p.chave;
        }
        if (!compacta) return {};  // só C100 sem chave e inutilizações: nada a que apontar
        const Chave chave = compacta->chave();

        return aplicar("B-SEQ-001", data, [&](const RegraMeta& regra) {
            const std::string prefixo = "série " + std::to_string(serie) + ": ";
            const std::string entre = " entre " + std::to_string(menor) + " e " + std::to_string(maior);
            if (faltantes > presentes) {
                emitir(chave, regra,
                       prefixo + "só " + std::to_string(presentes) + " números" + entre +
                           " têm NF-e, C100 ou inutilização (faltam " + std::to_string(faltantes) +
                           ") — a pasta parece não conter a série inteira; a numeração não foi conferida",
                       std::nullopt);
                return;
            }
            std::string lista;
            std::uint64_t listados = 0;
            for (std::size_t i = 0; i < faltam.size() && i < faixas_listadas; ++i) {
                if (i > 0) lista += ", ";
                lista += texto_faixa(faltam[i]);
                listados += std::uint64_t{faltam[i].fim} - faltam[i].inicio + 1;
            }
            if (listados < faltantes) lista += " e mais " + std::to_string(faltantes - listados) + " números";
            emitir(chave, regra,
                   prefixo + std::to_string(faltantes) + (faltantes == 1 ? " número" : " números") + entre +
                       " sem NF-e na pasta, sem C100 e sem inutilização concedida: " + lista,
                   std::nullopt);
        });
    }

    // B-LASTRO-002: C100 de emissão própria sem NF-e na pasta.
    Passo lastro_002(const C100Proprio& c100) {
        if (c100.sem_chave_de_acesso()) return {};
        if (c100.chave && casadas_[c100.posicao]) return {};
        if (sem_efeito(c100.situacao)) return {};
        // Sem DT_DOC a data é vazia: uma versão da regra com início de vigência não se aplica.
        std::optional<DataIso> dt_doc;
        if (c100.dt_doc()) dt_doc.emplace(c100.data_documento);
        const std::string_view data = dt_doc ? std::string_view(*dt_doc) : std::string_view{};
        return conferix::aplicar(lastro_002_, data, [&](const RegraMeta& regra) {
            if (!c100.chave) return;  // CHV_NFE inválida não identifica documento algum
            emitir(c100.chave->chave(), regra,
                   juntar({"C100 mod ", c100.cod_mod.vista(), " nº ", Numero(c100.num_doc),
                           " escriturado sem NF-e correspondente na pasta"}),
                   c100.vl_doc);
        });
    }

    void emitir(const Chave& chave, const RegraMeta& regra, std::string mensagem, std::optional<Decimal> valor) {
        if (destino_.achado) destino_.achado(montar_achado(chave, regra, std::move(mensagem), valor, std::nullopt, std::nullopt));
    }

    template <typename Logica>
    Passo aplicar(std::string_view id, std::string_view data, Logica&& logica) {
        return conferix::aplicar(catalogo_, id, data, std::forward<Logica>(logica));
    }

    const EscrituracaoEfd& efd_;
    const Catalogo& catalogo_;
    const EmpresaEfd& empresa_;
    const std::vector<bool>& casadas_;
    std::span<const InutilizacaoNfe> inutilizacoes_;
    const DestinoBlocoB& destino_;
    const BuscaRegra lastro_002_;  // buscada uma vez: vale para cada C100 próprio
};

}  // namespace

EmpresaEfd::EmpresaEfd(const Registro0000& registro) {
    if (registro.cnpj) cnpj_ = DocumentoCompacto(Documento::Tipo::Cnpj, *registro.cnpj);
    if (registro.cpf) cpf_ = DocumentoCompacto(Documento::Tipo::Cpf, *registro.cpf);
}

RegrasDaNota::RegrasDaNota(const Catalogo& catalogo)
    : sit_001(buscar_regra(catalogo, "B-SIT-001")), sit_002(buscar_regra(catalogo, "B-SIT-002")),
      sit_003(buscar_regra(catalogo, "B-SIT-003")), escrit_001(buscar_regra(catalogo, "B-ESCRIT-001")),
      total_001(buscar_regra(catalogo, "B-TOTAL-001")), c190_001(buscar_regra(catalogo, "B-C190-001")),
      balde_001(buscar_regra(catalogo, "B-BALDE-001")), lastro_001(buscar_regra(catalogo, "B-LASTRO-001")),
      icms_001(buscar_regra(catalogo, "B-ICMS-001")), c190_002(buscar_regra(catalogo, "B-C190-002")),
      part_001(buscar_regra(catalogo, "B-PART-001")), data_001(buscar_regra(catalogo, "B-DATA-001")) {}

BaseBlocoB::BaseBlocoB(const EscrituracaoEfd& efd_lida, const Catalogo& catalogo_lido)
    : efd(efd_lida), catalogo(catalogo_lido), empresa(efd_lida.registro_0000()), regras(catalogo_lido) {}

std::expected<ConferenciaNota, ErroCatalogo> conferir_nota(const ResumoNfe& nfe, const ClassificacaoNfe& classificacao,
                                                           const BaseBlocoB& base) {
    ConferenciaNota saida;
    if (auto passo = ConferenciaDaNota(base, saida).conferir(nfe, classificacao); !passo) {
        return std::unexpected(std::move(passo.error()));
    }
    return saida;
}

std::expected<void, ErroCatalogo> entregar_nota(const ConferenciaNota& conferencia, const Chave& chave,
                                                bool cancelada_por_evento, std::string_view data_emissao,
                                                const std::optional<Decimal>& v_nf, const Catalogo& catalogo,
                                                const DestinoBlocoB& destino) {
    const std::uint8_t situacao = cancelada_por_evento ? vale_se::cancelada : vale_se::como_lida;
    if (cancelada_por_evento && conferencia.sit_001_se_cancelada) {
        if (auto passo = aplicar(catalogo, "B-SIT-001", data_emissao, [&](const RegraMeta& regra) {
                if (destino.achado) destino.achado(sit_001(chave, v_nf, regra));
            });
            !passo) {
            return passo;
        }
    }
    if (destino.achado) {
        for (const AchadoDaNota& a : conferencia.achados) {
            if (a.vale & situacao) destino.achado(Achado(a.achado));
        }
    }
    if (destino.ilegivel) {
        for (const IlegivelDaNota& i : conferencia.ilegiveis) {
            if (i.vale & situacao) destino.ilegivel(ComparacaoIlegivel{i.regra, chave, i.campo, i.texto, i.linha_efd});
        }
    }
    return {};
}

std::expected<void, ErroCatalogo> concluir_bloco_b(const BaseBlocoB& base, const std::vector<bool>& casadas,
                                                   std::vector<NumeroNaPasta>&& numeros,
                                                   std::span<const InutilizacaoNfe> inutilizacoes,
                                                   const DestinoBlocoB& destino) {
    return FimDoBlocoB(base, casadas, inutilizacoes, destino).executar(std::move(numeros));
}

std::expected<void, ErroCatalogo> conciliar_bloco_b(const std::vector<ResumoNfe>& nfes, const EscrituracaoEfd& efd,
                                                    const Catalogo& catalogo, const DestinoBlocoB& destino,
                                                    std::span<const InutilizacaoNfe> inutilizacoes) {
    const BaseBlocoB base(efd, catalogo);
    std::vector<bool> casadas(efd.quantidade_chaves(), false);
    std::vector<NumeroNaPasta> numeros;
    VetorEmBlocos<ChaveCompacta> compactas;  // as chaves dos números, que não mudam de lugar
    for (const ResumoNfe& nfe : nfes) {
        auto conferida = conferir_nota(nfe, classificar(nfe, catalogo.classificacao), base);
        if (!conferida) return std::unexpected(std::move(conferida.error()));
        conferida->marcar_casadas(casadas);
        if (auto entregue = entregar_nota(*conferida, nfe.chave, false, nfe.data_emissao, nfe.v_nf, catalogo, destino);
            !entregue) {
            return entregue;
        }
        if (base.numerada(nfe.modelo, nfe.emitente))
            numeros.push_back({nfe.serie, nfe.numero, &compactas.emplace_back(nfe.chave)});
    }
    if (auto concluido = concluir_bloco_b(base, casadas, std::move(numeros), inutilizacoes, destino); !concluido) {
        return concluido;
    }
    if (destino.classificacao) {
        for (const ResumoNfe& nfe : nfes) destino.classificacao(classificar(nfe, catalogo.classificacao));
    }
    return {};
}

std::expected<ResultadoBlocoB, ErroCatalogo> conciliar_bloco_b(const std::vector<ResumoNfe>& nfes,
                                                               const EscrituracaoEfd& efd,
                                                               const Catalogo& catalogo,
                                                               std::span<const InutilizacaoNfe> inutilizacoes) {
    ResultadoBlocoB resultado;
    resultado.classificacoes.reserve(nfes.size());
    const DestinoBlocoB destino{
        .achado = [&](Achado&& achado) { resultado.achados.push_back(std::move(achado)); },
        .classificacao = [&](ClassificacaoNfe&& c) { resultado.classificacoes.push_back(std::move(c)); },
    };
    if (auto conciliado = conciliar_bloco_b(nfes, efd, catalogo, destino, inutilizacoes); !conciliado) {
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
