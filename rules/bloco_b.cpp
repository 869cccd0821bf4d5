// Bloco B: conciliação das NF-e da pasta com os C100/C190 da EFD da competência.

#include "rules/bloco_b.hpp"

#include <algorithm>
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
struct Presente {
    std::uint16_t serie;
    std::uint32_t numero;
    const Chave* chave;
};

class Conciliacao {
public:
    Conciliacao(const EscrituracaoEfd& efd, const Catalogo& catalogo, const DestinoBlocoB& destino,
                std::span<const InutilizacaoNfe> inutilizacoes)
        : efd_(efd),
          catalogo_(catalogo),
          destino_(destino),
          empresa_(efd.registro_0000()),
          inutilizacoes_(inutilizacoes),
          casadas_(efd.quantidade_chaves(), false) {}

    // As classificações saem depois de todos os achados: cada uma é refeita na segunda
    // passada, em vez de guardada.
    Passo executar(const std::vector<ResumoNfe>& nfes) {
        for (const ResumoNfe& nfe : nfes) {
            if (auto conferida = conferir_nfe(nfe, classificar(nfe, catalogo_.classificacao)); !conferida) {
                return conferida;
            }
        }
        for (const ChaveRepetida* repetida : efd_.repetidas()) {
            if (auto conferida = dup_001(*repetida); !conferida) return conferida;
        }
        for (const C100Proprio& c100 : efd_.c100_proprios()) {
            if (auto conferido = lastro_002(c100); !conferido) return conferido;
        }
        if (auto conferida = seq_001(nfes); !conferida) return conferida;
        if (destino_.classificacao) {
            for (const ResumoNfe& nfe : nfes) destino_.classificacao(classificar(nfe, catalogo_.classificacao));
        }
        return {};
    }

private:
    Passo conferir_nfe(const ResumoNfe& nfe, const ClassificacaoNfe& classificacao) {
        const std::string_view data = nfe.data_emissao;
        const std::string_view chave = nfe.chave.como_str();
        const bool propria = !empresa_.identificada() || empresa_.e(nfe.emitente);
        const ChaveEscriturada* escriturada = procurar(nfe, propria);
        if (auto passo = situacao(nfe, escriturada, propria); !passo) return passo;
        if (escriturada) {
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
                   "NF-e " + std::string(chave) + " (" + std::string(rotulo_balde(classificacao.balde)) +
                       ") autorizada e sem documento na EFD da competência",
                   nfe.v_nf);
        });
    }

    // Emissão própria nos C100 de IND_EMIT 0; nota recebida, nos de terceiros. A chave achada
    // num dos lados deixa de ser um C100 próprio sem nota (B-LASTRO-002), mesmo achada do
    // lado de terceiros.
    const ChaveEscriturada* procurar(const ResumoNfe& nfe, bool propria) {
        const ChaveEscriturada* escriturada = efd_.procurar(nfe.chave, propria);
        if (!escriturada) return nullptr;
        casadas_[escriturada->posicao()] = true;
        if (!propria) {
            if (const ChaveEscriturada* tambem = efd_.procurar(nfe.chave, true)) casadas_[tambem->posicao()] = true;
        }
        return escriturada;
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
                if (!escriturada || !(sit & ~situacao_c100::cancelado)) return {};
                return aplicar("B-SIT-001", data, [&](const RegraMeta& regra) {
                    emitir(nfe.chave, regra,
                           "NF-e " + chave() +
                               " cancelada e escriturada sem COD_SIT de cancelamento — o C100 de nota "
                               "cancelada leva COD_SIT 02 ou 03, sem valores",
                           nfe.v_nf);
                });
            case SituacaoNfe::Autorizada:
                // Um C100 regular ao lado do cancelado ou denegado é escrituração em dobro (B-DUP-001).
                if (!escriturada || (sit & situacao_c100::regular)) return {};
                if (sit & situacao_c100::cancelado) {
                    return aplicar("B-SIT-002", data, [&](const RegraMeta& regra) {
                        emitir(nfe.chave, regra,
                               "NF-e " + chave() +
                                   " escriturada como cancelada (COD_SIT 02/03), mas está autorizada na pasta e "
                                   "sem evento de cancelamento — o evento pode faltar na pasta: confirme a "
                                   "situação na SEFAZ",
                               nfe.v_nf);
                    });
                }
                if (sit & situacao_c100::denegado) {
                    return aplicar("B-SIT-003", data, [&](const RegraMeta& regra) {
                        emitir(nfe.chave, regra,
                               "NF-e " + chave() + " escriturada como denegada (COD_SIT 04), mas está autorizada na pasta",
                               nfe.v_nf);
                    });
                }
                return {};
            case SituacaoNfe::Denegada:
                if (!propria || (escriturada && sit == situacao_c100::denegado)) return {};
                return aplicar("B-SIT-003", data, [&](const RegraMeta& regra) {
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
    Passo seq_001(const std::vector<ResumoNfe>& nfes) {
        if (!empresa_.identificada()) return {};  // sem a empresa, não se sabe de quem é a série
        std::vector<Presente> presentes;
        presentes.reserve(nfes.size() + efd_.numeracao_propria().size());
        for (const ResumoNfe& nfe : nfes) {
            if (nfe.modelo == 55 && empresa_.e(nfe.emitente)) presentes.push_back({nfe.serie, nfe.numero, &nfe.chave});
        }
        for (const NumeroProprio& n : efd_.numeracao_propria()) presentes.push_back({n.serie, n.numero, n.chave});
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
        std::ranges::sort(cobertas, {}, &Faixa::inicio);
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
        const Chave* chave = nullptr;
        for (const Presente& p : numeros) {
            if (p.numero > faltam.front().inicio && chave) break;
            if (p.chave) chave = p.chave;
        }
        if (!chave) return {};  // só C100 sem chave e inutilizações: nada a que apontar

        return aplicar("B-SEQ-001", data, [&](const RegraMeta& regra) {
            const std::string prefixo = "série " + std::to_string(serie) + ": ";
            const std::string entre = " entre " + std::to_string(menor) + " e " + std::to_string(maior);
            if (faltantes > presentes) {
                emitir(*chave, regra,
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
            emitir(*chave, regra,
                   prefixo + std::to_string(faltantes) + (faltantes == 1 ? " número" : " números") + entre +
                       " sem NF-e na pasta, sem C100 e sem inutilização concedida: " + lista,
                   std::nullopt);
        });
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
    std::span<const InutilizacaoNfe> inutilizacoes_;
    std::vector<bool> casadas_;  // por posição de ChaveEscriturada: achada por alguma NF-e
};

}  // namespace

EmpresaEfd::EmpresaEfd(const Registro0000& registro) {
    if (registro.cnpj) cnpj_ = DocumentoCompacto(Documento::Tipo::Cnpj, *registro.cnpj);
    if (registro.cpf) cpf_ = DocumentoCompacto(Documento::Tipo::Cpf, *registro.cpf);
}

std::expected<void, ErroCatalogo> conciliar_bloco_b(const std::vector<ResumoNfe>& nfes, const EscrituracaoEfd& efd,
                                                    const Catalogo& catalogo, const DestinoBlocoB& destino,
                                                    std::span<const InutilizacaoNfe> inutilizacoes) {
    return Conciliacao(efd, catalogo, destino, inutilizacoes).executar(nfes);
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
