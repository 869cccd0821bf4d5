/*
 * Exercises the Bloco B reconciliation by crossing NF-e built in memory with an EFD that is either
 * built in memory or read from text, then comparing the findings by rule, order, message and
 * amount. Many tests go through the fixture's conciliar, which runs conciliar_bloco_b with the
 * embedded catalogue and drops the findings of four value rules. Tests that need those rules, an
 * error result or the callbacks call conciliar_bloco_b directly. Table-driven tests name the
 * running case with SCOPED_TRACE. The link between a note and its C100 is the key, so both sides
 * must be built from the same number.
 */
#include "rules/bloco_b.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/tests/construtores.hpp"

namespace conferix {
namespace {

using namespace teste;

// Maior mantissa de 96 bits: somar qualquer coisa a ela estoura o decimal.
constexpr const char* maximo_decimal = "79228162514264337593543950335";

class BlocoB : public ::testing::Test {
protected:
    // Sem os achados das regras de valores (B-ICMS-001, B-C190-002, B-PART-001, B-DATA-001):
    // os construtores não trazem C190, datas e valores do ICMS coerentes com as notas, e estes
    // casos olham as outras regras. Os casos das regras de valores são os de console (e, para os
    // valores ilegíveis da EFD, ValorIlegivelDaEfdViraAchadoDaRegra).
    ResultadoBlocoB conciliar(const std::vector<NFe>& nfes, const ArquivoEfd& efd) const {
        // The check is an EXPECT because GoogleTest's ASSERT macros can't be used in a function
        // that returns a value. error() is streamed only when the check fails, which matters
        // because calling it on an expected that holds a value is undefined.
        auto resultado = conciliar_bloco_b(nfes, efd, catalogo_);
        EXPECT_TRUE(resultado.has_value()) << resultado.error().mensagem();
        // On an error the test carries on with an empty result, so a later count or order check
        // may fail as well; the first failure carries the cause.
        ResultadoBlocoB r = resultado.value_or(ResultadoBlocoB{});
        // The four rules still run and still need their catalogue entries; only their findings are
        // dropped afterwards. A test about one of them would pass or fail for the wrong reason
        // through this helper, so it must call conciliar_bloco_b itself.
        std::erase_if(r.achados, [](const Achado& a) {
            return a.regra == "B-ICMS-001" || a.regra == "B-C190-002" || a.regra == "B-PART-001" ||
                   a.regra == "B-DATA-001";
        });
        return r;
    }

    // Os achados como "regra nº" (número da NF-e ou do C100, tirado da chave) para comparar a ordem.
    static std::vector<std::string> resumo(const ResultadoBlocoB& resultado) {
        std::vector<std::string> linhas;
        for (const Achado& achado : resultado.achados) {
            // In a 44-digit NF-e key the document number takes nine digits from offset 25, after
            // state (2), year and month (4), CNPJ (14), model (2) and series (3). std::stoul drops
            // the leading zeros, so "000000007" becomes 7.
            linhas.push_back(achado.regra + " " + std::to_string(std::stoul(std::string(achado.chave.como_str().substr(25, 9)))));
        }
        return linhas;
    }

    // O resultado sem os achados de uma regra: os casos de uma regra que repetem a chave em dois
    // C100 (B-DUP-001) ou têm nota denegada (B-SIT-003) de propósito.
    static ResultadoBlocoB sem(ResultadoBlocoB resultado, std::string_view regra) {
        // The result comes in by value, so the caller's own copy keeps the removed findings.
        std::erase_if(resultado.achados, [&](const Achado& a) { return a.regra == regra; });
        return resultado;
    }

    // GoogleTest builds a new fixture object for each test, so a test may change a rule or erase
    // it here without touching the others.
    Catalogo catalogo_ = carregar_catalogo();
};

// One builder per bucket. By classificar, items without an IBSCBS group give Tradicional, IBSCBS
// items without a counted ICMS group give SoIbsCbs, and a note with both gives Hibrido. The number
// ends up in the key, so hibrida(7) pairs with a C100 made from texto_chave(7).
NFe hibrida(std::uint32_t numero = 1) { return nfe_com({item_hibrido(1), item_hibrido(2)}, numero); }
NFe tradicional(std::uint32_t numero = 1) { return nfe_com({item_icms(1)}, numero); }
NFe so_ibscbs(std::uint32_t numero = 1) { return nfe_com({item_so_ibscbs(1), item_so_ibscbs(2)}, numero); }

// With no C100 at all, an authorised note gives one finding about the note as a whole: no item,
// and the note's vNF of 1000.00 as the amount at risk.
TEST_F(BlocoB, Lastro001NotaAutorizadaSemEscrituracao) {
    const NFe nfe = hibrida(7);
    const auto resultado = conciliar({nfe}, efd_com({}));
    ASSERT_EQ(resultado.achados.size(), 1u);
    const Achado& achado = resultado.achados[0];
    EXPECT_EQ(achado.regra, "B-LASTRO-001");
    EXPECT_EQ(achado.severidade, Severidade::Erro);
    EXPECT_EQ(achado.chave, nfe.chave);
    EXPECT_FALSE(achado.item.has_value());
    EXPECT_EQ(achado.mensagem,
              "NF-e " + texto_chave(7) + " (híbrida) autorizada e sem documento na EFD da competência");
    EXPECT_EQ(achado.valor_em_risco->texto(), "1000.00");
    EXPECT_EQ(achado.fonte, "Guia Prático EFD-ICMS/IPI 3.2.2, p.62 — documento que versa sobre ICMS/IPI deve ser "
                            "escriturado (C100)");

    ASSERT_EQ(resultado.classificacoes.size(), 1u);
    EXPECT_EQ(resultado.classificacoes[0].balde, Balde::Hibrido);

    // The same rule applies to a note without the new taxes; only the bucket label inside the
    // message changes.
    const auto trad = conciliar({tradicional(8)}, efd_com({}));
    ASSERT_EQ(trad.achados.size(), 1u);
    EXPECT_EQ(trad.achados[0].mensagem,
              "NF-e " + texto_chave(8) + " (tradicional) autorizada e sem documento na EFD da competência");
}

TEST_F(BlocoB, Lastro001SoParaNotaAutorizadaOuSemProtocolo) {
    struct Caso {
        std::optional<std::uint16_t> c_stat;  // ausente: NF-e avulsa
        bool achado;
    };
    // Codes 100 and 150 count as authorised, and so does a note without a protocol, since resumir
    // starts from authorised and changes that only when a protocol is present. The other codes in
    // the table keep the rule silent.
    const Caso casos[] = {
        {100, true}, {150, true}, {std::nullopt, true}, {110, false}, {101, false}, {135, false}, {0, false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.c_stat ? std::to_string(*caso.c_stat) : "sem protocolo");
        NFe nfe = hibrida();
        // The protocol is cleared first, so the nullopt case really runs without one whatever the
        // builder put there.
        nfe.protocolo.reset();
        if (caso.c_stat) nfe.protocolo = protocolo(nfe.chave, *caso.c_stat);
        // The note with code 110 is denied and has no C100, which raises B-SIT-003. That finding
        // is removed so that the count below speaks for B-LASTRO-001 alone.
        const auto resultado = sem(conciliar({nfe}, efd_com({})), "B-SIT-003");
        EXPECT_EQ(resultado.achados.size(), caso.achado ? 1u : 0u);
        // A note is classified whether or not it produces a finding.
        EXPECT_EQ(resultado.classificacoes.size(), 1u);
    }
}

// The note counts as the company's own here, so it is searched for among the C100 the company
// issued. With ind_emit = 1 the record sits on the other side: the note is reported as missing,
// and the unmatched third-party record raises nothing.
TEST_F(BlocoB, C100DeTerceirosNaoContaComoEscrituracao) {
    RegistroC100 terceiros = c100(texto_chave(1));
    terceiros.ind_emit = 1;
    const auto resultado = conciliar({hibrida(1)}, efd_com({terceiros}));
    EXPECT_EQ(resumo(resultado), (std::vector<std::string>{"B-LASTRO-001 1"}));
}

// A EFD da empresa que emite as notas de nfe_com.
ArquivoEfd efd_da_empresa(std::vector<RegistroC100> registros) {
    // The CNPJ in record 0000 is what separates own notes from received ones. It has to equal the
    // issuer set by nfe_com, or the notes of hibrida and tradicional would be treated as received.
    ArquivoEfd efd = efd_com(std::move(registros));
    efd.registro_0000.cnpj = "12345678000195";
    return efd;
}

// Nota de um fornecedor para a empresa.
NFe recebida(std::uint32_t numero) {
    // Only the parties change: the key stays the one hibrida gave it, so texto_chave(numero) still
    // finds the C100. The recipient carries the CNPJ that efd_da_empresa writes into 0000.
    NFe nfe = hibrida(numero);
    nfe.emitente.documento = Documento{Documento::Tipo::Cnpj, "99888777000166"};
    nfe.destinatario = Destinatario{Documento{Documento::Tipo::Cnpj, "12345678000195"}, "SP"};
    return nfe;
}

// Turns a C100 into an entry issued by someone else. The argument is a copy, so a record passed by
// name can be reused.
RegistroC100 de_terceiros(RegistroC100 registro) {
    registro.ind_oper = 0;
    registro.ind_emit = 1;
    return registro;
}

TEST_F(BlocoB, NotaRecebidaProcuraOC100DeTerceiros) {
    // The two C190 add up to 1150.00 against a vNF of 1000.00, while VL_DOC keeps the builder's
    // value. That way B-C190-001 fires and B-TOTAL-001 doesn't.
    RegistroC100 contaminado = de_terceiros(c100(texto_chave(1)));
    contaminado.c190 = {c190("1000.00"), c190("150.00")};
    NFe por_cpf = hibrida(1);
    por_cpf.emitente.documento = Documento{Documento::Tipo::Cpf, "12345678909"};
    // The company is identified by CPF in 0000, the same one as the note's issuer, so the note
    // must count as its own.
    ArquivoEfd efd_por_cpf = efd_com({c100(texto_chave(1))});
    efd_por_cpf.registro_0000.cpf = "12345678909";

    struct Caso {
        const char* nome;
        NFe nfe;
        ArquivoEfd efd;
        std::vector<std::string> achados;
    };
    // A received note entered only as own gives two findings: the note is missing on the
    // third-party side, and the own C100 is left without a note. The mirror case gives just one,
    // because a leftover third-party C100 isn't reported.
    const std::vector<Caso> casos = {
        {"recebida escriturada como terceiros", recebida(1), efd_da_empresa({de_terceiros(c100(texto_chave(1)))}), {}},
        {"recebida com VL_DOC divergente", recebida(1),
         efd_da_empresa({de_terceiros(c100(texto_chave(1), "1150.00"))}), {"B-TOTAL-001 1"}},
        {"recebida com VL_OPR contaminado", recebida(1), efd_da_empresa({contaminado}), {"B-C190-001 1"}},
        {"recebida escriturada só como própria", recebida(1), efd_da_empresa({c100(texto_chave(1))}),
         {"B-LASTRO-001 1", "B-LASTRO-002 1"}},
        {"própria escriturada só como terceiros", hibrida(1), efd_da_empresa({de_terceiros(c100(texto_chave(1)))}),
         {"B-LASTRO-001 1"}},
        // Achada do lado de terceiros, a chave também deixa de sobrar do lado próprio.
        // Uma chave escriturada dos dois lados também é escrituração em dobro.
        {"recebida escriturada dos dois lados", recebida(1),
         efd_da_empresa({c100(texto_chave(1)), de_terceiros(c100(texto_chave(1)))}), {"B-DUP-001 1"}},
        {"própria com a empresa pelo CPF", por_cpf, efd_por_cpf, {}},
        {"filial da empresa conta como terceiros", [] {
             // This issuer shares the first eight digits with the company but has another branch
             // number. It is matched with a third-party C100, so the comparison must use the whole
             // CNPJ and not its root.
             NFe nfe = hibrida(1);
             nfe.emitente.documento.valor = "12345678000276";
             return nfe;
         }(), efd_da_empresa({de_terceiros(c100(texto_chave(1)))}), {}},
        // Sem CNPJ nem CPF no 0000 não há como separar: toda nota conta como própria.
        {"EFD sem a empresa identificada", recebida(1), efd_com({c100(texto_chave(1))}), {}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        const auto resultado = conciliar({caso.nfe}, caso.efd);
        EXPECT_EQ(resumo(resultado), caso.achados);
        EXPECT_EQ(resultado.classificacoes.size(), 1u);
    }

    // Um C100 de terceiros sem nota na pasta nunca vira B-LASTRO-002.
    const auto sobra = conciliar({recebida(1)}, efd_da_empresa({de_terceiros(c100(texto_chave(1))),
                                                                 de_terceiros(c100(texto_chave(2)))}));
    // The received note 1 finds its record and the C100 for note 2 stays without a note, yet the
    // list is empty.
    EXPECT_TRUE(sobra.achados.empty());
}

TEST_F(BlocoB, CancelamentoPorEventoValeComoProtocoloCancelado) {
    NFe cancelada_no_protocolo = hibrida(1);
    cancelada_no_protocolo.protocolo = protocolo(cancelada_no_protocolo.chave, 101);
    // The reference result: note 1 is cancelled by its own protocol and appears twice, with note 2
    // between the copies. The event path below must give the same output from notes in the same
    // order.
    const auto pelo_protocolo = conciliar({cancelada_no_protocolo, hibrida(2), cancelada_no_protocolo}, efd_com({}));

    // A mesma nota autorizada no nfeProc, cancelada por evento; as cópias repetidas também.
    std::vector<ResumoNfe> resumos = {resumir(hibrida(1)), resumir(hibrida(2)), resumir(hibrida(1))};
    // Both copies of note 1 get marked. Key 9 matches no note in the list and has no effect, since
    // marcar_canceladas walks the summaries and not the cancelled keys.
    marcar_canceladas(resumos, std::vector<Chave>{chave_numero(1), chave_numero(9)});
    const auto resultado = conciliar_bloco_b(resumos, efd_com({}), catalogo_);
    ASSERT_TRUE(resultado.has_value());

    // Cancelled notes without a C100 give no finding, so only note 2 is left as missing.
    EXPECT_EQ(resumo(*resultado), (std::vector<std::string>{"B-LASTRO-001 2"}));
    EXPECT_EQ(resumo(*resultado), resumo(pelo_protocolo));
    ASSERT_EQ(resultado->classificacoes.size(), 3u);
    // Cancellation changes the situation but not the bucket or its reason, because classificar
    // works from the item counts and vICMS.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(resultado->classificacoes[i].chave, pelo_protocolo.classificacoes[i].chave);
        EXPECT_EQ(resultado->classificacoes[i].balde, pelo_protocolo.classificacoes[i].balde);
        EXPECT_EQ(resultado->classificacoes[i].motivo, pelo_protocolo.classificacoes[i].motivo);
    }
}

TEST_F(BlocoB, NotaSoIbsCbsAusenteOuEscriturada) {
    const NFe nfe = so_ibscbs(3);
    const std::string motivo =
        "2/2 itens com IBS/CBS e nenhum grupo ICMS aplicável — exclusivo dos novos tributos";

    // Absence is expected for this bucket, so instead of B-LASTRO-001 as an error there is an Info
    // finding with no amount at risk.
    const auto ausente = conciliar({nfe}, efd_com({}));
    ASSERT_EQ(ausente.achados.size(), 1u);
    EXPECT_EQ(ausente.achados[0].regra, "B-BALDE-001");
    EXPECT_EQ(ausente.achados[0].severidade, Severidade::Info);
    EXPECT_EQ(ausente.achados[0].mensagem, "nota só IBS/CBS ausente da EFD (ausência esperada) — " + motivo);
    EXPECT_FALSE(ausente.achados[0].valor_em_risco.has_value());

    // Escriturada com VL_DOC e C190 que dariam B-TOTAL-001 e B-C190-001: só B-ESCRIT-001.
    RegistroC100 registro = c100(texto_chave(3), "1150.00");
    registro.c190 = {c190("1150.00")};
    const auto escriturada = conciliar({nfe}, efd_com({registro}));
    ASSERT_EQ(escriturada.achados.size(), 1u);
    EXPECT_EQ(escriturada.achados[0].regra, "B-ESCRIT-001");
    EXPECT_EQ(escriturada.achados[0].severidade, Severidade::Erro);
    EXPECT_EQ(escriturada.achados[0].chave, nfe.chave);
    EXPECT_EQ(escriturada.achados[0].mensagem, "nota só IBS/CBS foi escriturada na EFD ICMS/IPI — " + motivo);
    EXPECT_EQ(escriturada.achados[0].valor_em_risco->texto(), "1150.00");

    // O valor vem do primeiro C100 da chave; sem VL_DOC nele, sem valor.
    const auto sem_vl_doc =
        sem(conciliar({nfe}, efd_com({c100(texto_chave(3), std::nullopt), c100(texto_chave(3), "5.00")})), "B-DUP-001");
    // The second C100 has 5.00, but it doesn't stand in for the VL_DOC missing from the first.
    ASSERT_EQ(sem_vl_doc.achados.size(), 1u);
    EXPECT_FALSE(sem_vl_doc.achados[0].valor_em_risco.has_value());
}

TEST_F(BlocoB, Total001ComparaVlDocComOTotalDoExercicio) {
    struct Caso {
        const char* nome;
        const char* dh_emi;
        std::optional<const char*> v_nf_tot;
        std::optional<std::string_view> vl_doc;
        const char* mensagem;   // nullptr: nada
        const char* diferenca;  // nullptr: sem valor em risco
    };
    // The tolerance of 0.01 is inclusive: 1000.01 and 999.99 pass against 1000.00, while 1000.02
    // and 999.98 are reported with a difference of 0.02, always positive. The emission year picks
    // the total: vNF in 2026, vNFTot from 2027. With vNFTot absent or unreadable in 2027 the
    // amount falls back to vNF, though the message still says vNFTot. The cases at
    // 2026-12-31T23:59:59 and 2027-01-01T00:00:00 pin that boundary.
    const Caso casos[] = {
        {"2026, diferença grande", "2026-09-15T10:00:00-03:00", std::nullopt, "1150.00",
         "VL_DOC 1150.00 do C100 diverge de vNF (ICMSTot, sem os novos tributos — exercício 2026) = 1000.00 da "
         "NF-e (diferença 150.00)",
         "150.00"},
        {"um centavo acima é tolerado", "2026-09-15T10:00:00-03:00", std::nullopt, "1000.01", nullptr, nullptr},
        {"um centavo abaixo é tolerado", "2026-09-15T10:00:00-03:00", std::nullopt, "999.99", nullptr, nullptr},
        {"dois centavos abaixo", "2026-09-15T10:00:00-03:00", std::nullopt, "999.98",
         "VL_DOC 999.98 do C100 diverge de vNF (ICMSTot, sem os novos tributos — exercício 2026) = 1000.00 da "
         "NF-e (diferença 0.02)",
         "0.02"},
        {"dois centavos acima", "2026-09-15T10:00:00-03:00", std::nullopt, "1000.02",
         "VL_DOC 1000.02 do C100 diverge de vNF (ICMSTot, sem os novos tributos — exercício 2026) = 1000.00 da "
         "NF-e (diferença 0.02)",
         "0.02"},
        {"escala maior prevalece", "2026-09-15T10:00:00-03:00", std::nullopt, "1000.5",
         "VL_DOC 1000.5 do C100 diverge de vNF (ICMSTot, sem os novos tributos — exercício 2026) = 1000.00 da "
         "NF-e (diferença 0.50)",
         "0.50"},
        {"2026 ignora vNFTot", "2026-12-31T23:59:59-03:00", "1150.00", "1150.00",
         "VL_DOC 1150.00 do C100 diverge de vNF (ICMSTot, sem os novos tributos — exercício 2026) = 1000.00 da "
         "NF-e (diferença 150.00)",
         "150.00"},
        {"2027 com vNFTot igual", "2027-01-01T00:00:00-03:00", "1150.00", "1150.00", nullptr, nullptr},
        {"2027 sem vNFTot usa vNF", "2027-01-01T00:00:00-03:00", std::nullopt, "1150.00",
         "VL_DOC 1150.00 do C100 diverge de vNFTot = 1000.00 da NF-e (diferença 150.00)", "150.00"},
        {"2027 com vNFTot ilegível usa vNF", "2027-03-10T08:00:00-03:00", "1.150,00", "1150.00",
         "VL_DOC 1150.00 do C100 diverge de vNFTot = 1000.00 da NF-e (diferença 150.00)", "150.00"},
        {"2027 com vNFTot diferente", "2027-03-10T08:00:00-03:00", "1200.00", "1150.00",
         "VL_DOC 1150.00 do C100 diverge de vNFTot = 1200.00 da NF-e (diferença 50.00)", "50.00"},
        {"sem VL_DOC", "2026-09-15T10:00:00-03:00", std::nullopt, std::nullopt, nullptr, nullptr},
        // Montado sem as linhas do arquivo, o achado não diz a linha.
        {"VL_DOC ilegível", "2026-09-15T10:00:00-03:00", std::nullopt, "1.150,00",
         "VL_DOC \"1.150,00\" do C100 ilegível: não comparado com vNF da NF-e", nullptr},
        {"VL_DOC ilegível em 2027", "2027-03-10T08:00:00-03:00", "1150.00", "1.150,00",
         "VL_DOC \"1.150,00\" do C100 ilegível: não comparado com vNFTot da NF-e", nullptr},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        NFe nfe = hibrida(4);
        nfe.ide.dh_emi = caso.dh_emi;
        // Left unset when the case has no vNFTot. The text "1.150,00" gives a total that is
        // present but has no readable value, which is different from an absent one.
        if (caso.v_nf_tot) nfe.totais.v_nf_tot = valor(*caso.v_nf_tot);
        const auto resultado = conciliar({nfe}, efd_com({c100(texto_chave(4), caso.vl_doc)}));
        // A null message means no finding at all, not merely none from B-TOTAL-001.
        if (caso.mensagem == nullptr) {
            EXPECT_TRUE(resultado.achados.empty());
            continue;
        }
        ASSERT_EQ(resultado.achados.size(), 1u);
        EXPECT_EQ(resultado.achados[0].regra, "B-TOTAL-001");
        EXPECT_EQ(resultado.achados[0].severidade, Severidade::Alerta);
        EXPECT_EQ(resultado.achados[0].mensagem, caso.mensagem);
        // A difference that was computed carries its amount; a VL_DOC that can't be read carries
        // none, since there is nothing to subtract.
        if (caso.diferenca) {
            EXPECT_EQ(resultado.achados[0].valor_em_risco->texto(), caso.diferenca);
        } else {
            EXPECT_FALSE(resultado.achados[0].valor_em_risco);
        }
        EXPECT_FALSE(resultado.achados[0].linha_efd);
    }
}

// Um valor ilegível da EFD que uma regra compararia vira um achado dela (alerta, sem valor em
// risco, na linha do registro), além do aviso da execução; legível, a regra faz o de sempre. A
// EFD é lida do texto, como nos pipelines: C100 na linha 2, C190 na linha 3.
TEST_F(BlocoB, ValorIlegivelDaEfdViraAchadoDaRegra) {
    // Posições no C100.
    constexpr std::size_t dt_doc = 9, dt_e_s = 10, vl_doc = 11, vl_icms = 21, vl_icms_st = 23, vl_ipi = 24;
    // Posições no C190.
    constexpr std::size_t aliq = 3, vl_opr = 4, vl_icms_c190 = 6;
    // `posicao` indexes the vector of fields, where entry 0 is the record name. That is why vl_doc
    // is 11 in a vector that starts with "C100".
    struct Trocado {
        std::size_t posicao;
        const char* texto;
    };
    struct Esperado {
        const char* regra;
        Severidade severidade;
        std::string mensagem;
        std::optional<std::uint32_t> linha;
        const char* valor;  // nullptr: sem valor em risco
    };
    struct Caso {
        const char* nome;
        bool recebida;
        std::vector<Trocado> c100, c190;
        std::optional<Esperado> achado;
        // How many times the `ilegivel` callback must fire. It is counted apart from the findings,
        // so a case can't pass with the finding but without the warning.
        std::size_t avisos;
    };
    // Unreadable values share one shape: severity Alerta even for B-ICMS-001, whose real
    // differences are Erro, and no amount at risk.
    const auto ilegivel = [](const char* regra, std::string mensagem, std::uint32_t linha) {
        return Esperado{regra, Severidade::Alerta, std::move(mensagem), linha, nullptr};
    };
    const std::string c190_nao_conferido = " — nenhum C190 do documento foi conferido";
    // The 29-digit value fits the decimal by itself, but its exact difference to 1000.00 with two
    // decimals needs 31 digits, more than a 96-bit mantissa holds, so it is reported like an
    // unreadable one. With two unreadable fields in a C190 only the rate is named and a single
    // warning comes out. DT_E_S is checked on received notes but not on own ones, and the C190 of
    // a received note isn't checked against the items.
    const Caso casos[] = {
        {"tudo legível e igual", false, {}, {}, std::nullopt, 0},
        {"VL_DOC diferente", false, {{vl_doc, "1100,00"}}, {},
         Esperado{"B-TOTAL-001", Severidade::Alerta,
                  "VL_DOC 1100.00 do C100 diverge de vNF (ICMSTot, sem os novos tributos — exercício 2026) = 1000.00 "
                  "da NF-e (diferença 100.00)",
                  std::nullopt, "100.00"},
         0},
        {"VL_DOC ilegível", false, {{vl_doc, "1.000,00"}}, {},
         ilegivel("B-TOTAL-001", "VL_DOC \"1.000,00\" do C100 (linha 2) ilegível: não comparado com vNF da NF-e", 2),
         1},
        // Legível, mas longe demais do vNF para a diferença caber no decimal: não comparado.
        {"VL_DOC de 29 dígitos", false, {{vl_doc, "12345678901234567890123456789"}}, {},
         ilegivel("B-TOTAL-001",
                  "VL_DOC \"12345678901234567890123456789\" do C100 (linha 2) ilegível: não comparado com vNF da NF-e",
                  2),
         1},
        {"VL_ICMS de 29 dígitos", false, {{vl_icms, "12345678901234567890123456789"}}, {},
         ilegivel("B-ICMS-001",
                  "VL_ICMS \"12345678901234567890123456789\" do C100 (linha 2) ilegível: não comparado com vICMS da NF-e",
                  2),
         1},
        {"VL_ICMS diferente", false, {{vl_icms, "190,00"}}, {},
         Esperado{"B-ICMS-001", Severidade::Erro,
                  "VL_ICMS 190.00 do C100 diverge de vICMS = 180.00 da NF-e (diferença 10.00)", std::nullopt,
                  "10.00"},
         0},
        {"VL_ICMS ilegível: alerta, não erro", false, {{vl_icms, "1.234,00"}}, {},
         ilegivel("B-ICMS-001", "VL_ICMS \"1.234,00\" do C100 (linha 2) ilegível: não comparado com vICMS da NF-e",
                  2),
         1},
        {"VL_ICMS ilegível na recebida", true, {{vl_icms, "1.234,00"}}, {},
         ilegivel("B-ICMS-001", "VL_ICMS \"1.234,00\" do C100 (linha 2) ilegível: não comparado com vICMS da NF-e",
                  2),
         1},
        {"VL_ICMS_ST ilegível", false, {{vl_icms_st, "1.000,00"}}, {},
         ilegivel("B-ICMS-001", "VL_ICMS_ST \"1.000,00\" do C100 (linha 2) ilegível: não comparado com vST da NF-e",
                  2),
         1},
        {"VL_IPI ilegível", false, {{vl_ipi, "4O,00"}}, {},
         ilegivel("B-ICMS-001", "VL_IPI \"4O,00\" do C100 (linha 2) ilegível: não comparado com vIPI da NF-e", 2), 1},
        {"VL_OPR do C190 diferente", false, {}, {{vl_opr, "110,00"}},
         Esperado{"B-C190-002", Severidade::Alerta,
                  "C190 difere dos itens da NF-e por CST, CFOP e alíquota — CST 000 CFOP 5102: VL_OPR 110.00 no C190 e "
                  "100.00 na NF-e",
                  3, "10.00"},
         0},
        {"VL_OPR do C190 ilegível", false, {}, {{vl_opr, "1OO,00"}},
         ilegivel("B-C190-002",
                  "VL_OPR \"1OO,00\" do C190 (linha 3) ilegível: não comparado com os itens da NF-e" + c190_nao_conferido,
                  3),
         1},
        {"VL_ICMS do C190 ilegível", false, {}, {{vl_icms_c190, "1.018,00"}},
         ilegivel("B-C190-002",
                  "VL_ICMS \"1.018,00\" do C190 (linha 3) ilegível: não comparado com vICMS dos itens da NF-e" +
                      c190_nao_conferido,
                  3),
         1},
        {"dois ilegíveis no C190: um achado só", false, {}, {{aliq, "18%"}, {vl_opr, "1OO,00"}},
         ilegivel("B-C190-002",
                  "ALIQ_ICMS \"18%\" do C190 (linha 3) ilegível: não comparado com pICMS dos itens da NF-e" +
                      c190_nao_conferido,
                  3),
         1},
        {"C190 ilegível da recebida não é conferido", true, {}, {{vl_opr, "1OO,00"}}, std::nullopt, 0},
        {"DT_DOC diferente", false, {{dt_doc, "16092026"}}, {},
         Esperado{"B-DATA-001", Severidade::Alerta,
                  "DT_DOC 2026-09-16 do C100 diverge da data de emissão da NF-e (2026-09-15)", std::nullopt, nullptr},
         0},
        {"DT_DOC ilegível", false, {{dt_doc, "15/09/2026"}}, {},
         ilegivel("B-DATA-001",
                  "DT_DOC \"15/09/2026\" do C100 (linha 2) ilegível: não comparado com a data de emissão da NF-e", 2),
         1},
        {"DT_E_S ilegível na recebida", true, {{dt_e_s, "15-09-26"}}, {},
         ilegivel("B-DATA-001", "DT_E_S \"15-09-26\" do C100 (linha 2) ilegível: não comparado com DT_DOC do C100", 2),
         1},
        {"DT_E_S da própria não é conferida", false, {{dt_e_s, "15-09-26"}}, {}, std::nullopt, 0},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        NFe nfe = tradicional(1);
        // A received note needs both sides changed: another issuer and the company as recipient
        // here, and the entry and third-party indicators in the C100 fields below.
        if (caso.recebida) {
            nfe.emitente.documento = Documento{Documento::Tipo::Cnpj, "99888777000166"};
            nfe.destinatario = Destinatario{Documento{Documento::Tipo::Cnpj, "12345678000195"}, "SP"};
        }
        // A nota de tradicional(): vNF 1000.00, vICMS 180.00, um item de 100.00 (CST 00, CFOP 5102).
        std::vector<std::string> c100{"C100", caso.recebida ? "0" : "1", caso.recebida ? "1" : "0", "", "55", "00",
                                      "1", "1", texto_chave(1), "15092026", "15092026", "1000,00"};
        // Fills the record up to 29 fields with empty texts. It must come before the next line and
        // the replacements, which write at positions 21, 23 and 24, beyond the 12 fields listed.
        c100.resize(29);
        c100[vl_icms] = "180,00";
        // The defaults agree with the note's single item: 100.00 at 18,00 gives 18,00 of ICMS. The
        // CFOP changes with the direction, 1102 for an entry and 5102 for an outgoing note.
        std::vector<std::string> c190{"C190", "000", caso.recebida ? "1102" : "5102", "18,00", "100,00", "100,00",
                                      "18,00", "", "", "", "", ""};
        // Replacements go in last so that they win over the defaults; a case without any leaves
        // the records fully consistent with the note.
        for (const Trocado& t : caso.c100) c100[t.posicao] = t.texto;
        for (const Trocado& t : caso.c190) c190[t.posicao] = t.texto;
        // Builds an EFD line with a bar before the first field and after each one: the fields C190
        // and 000 become "|C190|000|" plus CRLF.
        const auto linha = [](const std::vector<std::string>& campos) {
            std::string texto = "|";
            for (const std::string& campo : campos) texto += campo + "|";
            return texto + "\r\n";
        };
        const auto efd = ler_escrituracao(
            "|0000|017|0|01092026|30092026|EMPRESA TESTE LTDA|12345678000195||SP|111111111|3550308|||A|1|\r\n" +
            linha(c100) + linha(c190) + "|9999|4|\r\n");
        ASSERT_TRUE(efd.has_value()) << efd.error().mensagem();

        std::vector<Achado> achados;
        std::vector<std::string> avisos;
        // The fixture's conciliar would drop B-ICMS-001, B-C190-002 and B-DATA-001, the very rules
        // under test, so the findings are collected through callbacks. The same object also
        // gathers the warnings, and no classification callback is needed.
        const DestinoBlocoB destino{
            .achado = [&](Achado&& a) { achados.push_back(std::move(a)); },
            .classificacao = nullptr,
            .ilegivel = [&](const ComparacaoIlegivel& c) { avisos.push_back(std::string(c.campo)); },
        };
        ASSERT_TRUE(conciliar_bloco_b({resumir(nfe)}, *efd, catalogo_, destino));
        EXPECT_EQ(avisos.size(), caso.avisos);
        // All findings are joined into one text so that a wrong count shows which rules fired.
        std::string mensagens;
        for (const Achado& a : achados) mensagens += a.regra + ": " + a.mensagem + "\n";
        if (!caso.achado) {
            EXPECT_TRUE(achados.empty()) << mensagens;
            continue;
        }
        ASSERT_EQ(achados.size(), 1u) << mensagens;
        const Achado& a = achados[0];
        EXPECT_EQ(a.regra, caso.achado->regra);
        EXPECT_EQ(a.severidade, caso.achado->severidade);
        EXPECT_EQ(a.mensagem, caso.achado->mensagem);
        EXPECT_EQ(a.linha_efd, caso.achado->linha);
        if (caso.achado->valor) {
            ASSERT_TRUE(a.valor_em_risco);
            EXPECT_EQ(a.valor_em_risco->texto(), caso.achado->valor);
        } else {
            EXPECT_FALSE(a.valor_em_risco);
        }
    }
}

TEST_F(BlocoB, DuasEscrituracoesDaMesmaChave) {
    // B-TOTAL-001 olha só o primeiro C100; nenhum dos dois vira B-LASTRO-002. A chave repetida
    // é B-DUP-001, depois dos achados das notas, com o VL_DOC do segundo.
    const auto primeiro_certo =
        conciliar({tradicional(5)}, efd_com({c100(texto_chave(5), "1000.00"), c100(texto_chave(5), "1500.00")}));
    // The first C100 matches the note's 1000.00, so the repeated key is the only complaint, and
    // its amount is the VL_DOC of the extra record.
    ASSERT_EQ(resumo(primeiro_certo), (std::vector<std::string>{"B-DUP-001 5"}));
    EXPECT_EQ(primeiro_certo.achados[0].valor_em_risco->texto(), "1500.00");

    const auto primeiro_errado =
        conciliar({tradicional(5)}, efd_com({c100(texto_chave(5), "1500.00"), c100(texto_chave(5), "1000.00")}));
    ASSERT_EQ(resumo(primeiro_errado), (std::vector<std::string>{"B-TOTAL-001 5", "B-DUP-001 5"}));
    // With the records swapped, the first is 1500.00 against 1000.00, a difference of 500.00. The
    // second would have matched, but it isn't tried.
    EXPECT_EQ(primeiro_errado.achados[0].valor_em_risco->texto(), "500.00");
}

TEST_F(BlocoB, C190001SomaDeVlOprContaminadaPorIbsCbs) {
    struct Caso {
        const char* nome;
        // The outer list has one entry per C100 with the key, the inner one the VL_OPR of its
        // C190, so {{"600.00"}, {"550.00"}} is two records that add up to 1150.00.
        std::vector<std::vector<const char*>> vl_opr;  // C190 de cada C100 com a chave
        std::optional<TotaisIbsCbs> totais;
        const char* mensagem;  // nullptr: nada
        const char* excesso;
    };
    // Two limits apply. The excess over vNF must come within 0.02 of vIBS+vCBS: 1150.02 exceeds by
    // 150.02 and is reported, 1150.03 isn't. The excess must also be above 0.01: with taxes of
    // 0.01, a sum of 1000.01 is silent and 1000.02 is reported. An unreadable vCBS counts as
    // nothing, which leaves 100.00 from vIBS alone, and when both are zero the rule stays quiet.
    const Caso casos[] = {
        {"soma igual a vNF+vIBS+vCBS", {{"1000.00", "150.00"}}, totais_ibscbs(),
         "soma de VL_OPR dos C190 (1150.00) excede vNF (1000.00) em ~150.00, próximo de vIBS+vCBS (150.00) — "
         "VL_OPR pode incluir os novos tributos",
         "150.00"},
        {"três centavos longe", {{"1150.03"}}, totais_ibscbs(), nullptr, nullptr},
        {"dois centavos abaixo", {{"1149.98"}}, totais_ibscbs(),
         "soma de VL_OPR dos C190 (1149.98) excede vNF (1000.00) em ~149.98, próximo de vIBS+vCBS (150.00) — "
         "VL_OPR pode incluir os novos tributos",
         "149.98"},
        {"dois centavos acima", {{"1150.02"}}, totais_ibscbs(),
         "soma de VL_OPR dos C190 (1150.02) excede vNF (1000.00) em ~150.02, próximo de vIBS+vCBS (150.00) — "
         "VL_OPR pode incluir os novos tributos",
         "150.02"},
        {"C190 em dois C100 da mesma chave", {{"600.00"}, {"550.00"}}, totais_ibscbs(),
         "soma de VL_OPR dos C190 (1150.00) excede vNF (1000.00) em ~150.00, próximo de vIBS+vCBS (150.00) — "
         "VL_OPR pode incluir os novos tributos",
         "150.00"},
        {"VL_OPR ilegível e vazio são pulados", {{"1150.00", "abc", ""}}, totais_ibscbs(),
         "soma de VL_OPR dos C190 (1150.00) excede vNF (1000.00) em ~150.00, próximo de vIBS+vCBS (150.00) — "
         "VL_OPR pode incluir os novos tributos",
         "150.00"},
        {"só vIBS", {{"1100"}}, totais_ibscbs("100.00", "x"),
         "soma de VL_OPR dos C190 (1100) excede vNF (1000.00) em ~100.00, próximo de vIBS+vCBS (100.00) — "
         "VL_OPR pode incluir os novos tributos",
         "100.00"},
        {"excesso de um centavo é tolerado", {{"1000.01"}}, totais_ibscbs("0.01", "0.00"), nullptr, nullptr},
        {"excesso de dois centavos", {{"1000.02"}}, totais_ibscbs("0.01", "0.00"),
         "soma de VL_OPR dos C190 (1000.02) excede vNF (1000.00) em ~0.02, próximo de vIBS+vCBS (0.01) — "
         "VL_OPR pode incluir os novos tributos",
         "0.02"},
        {"sem IBSCBSTot", {{"1150.00"}}, std::nullopt, nullptr, nullptr},
        {"vIBS e vCBS zerados", {{"1150.00"}}, totais_ibscbs("0.00", "0.00"), nullptr, nullptr},
        {"soma abaixo de vNF", {{"850.00"}}, totais_ibscbs(), nullptr, nullptr},
        {"nenhum VL_OPR com valor", {{"", "abc"}}, totais_ibscbs(), nullptr, nullptr},
        {"sem C190", {{}}, totais_ibscbs(), nullptr, nullptr},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        NFe nfe = hibrida(6);
        nfe.totais.ibscbs = caso.totais;
        std::vector<RegistroC100> registros;
        for (const auto& valores : caso.vl_opr) {
            registros.push_back(c100(texto_chave(6)));  // VL_DOC = vNF: sem B-TOTAL-001
            // The C190 go to the record just added, so the grouping of the case is kept in the
            // EFD.
            for (const char* vl_opr : valores) registros.back().c190.push_back(c190(vl_opr));
        }
        // The case with two C100 repeats the key on purpose; its B-DUP-001 is removed so that one
        // expected finding fits the whole table.
        const auto resultado = sem(conciliar({nfe}, efd_com(registros)), "B-DUP-001");
        if (caso.mensagem == nullptr) {
            EXPECT_TRUE(resultado.achados.empty());
            continue;
        }
        ASSERT_EQ(resultado.achados.size(), 1u);
        EXPECT_EQ(resultado.achados[0].regra, "B-C190-001");
        EXPECT_EQ(resultado.achados[0].chave, nfe.chave);
        EXPECT_EQ(resultado.achados[0].mensagem, caso.mensagem);
        EXPECT_EQ(resultado.achados[0].valor_em_risco->texto(), caso.excesso);
    }
}

TEST_F(BlocoB, Lastro002C100ProprioSemNotaNaPasta) {
    const std::string chave = texto_chave(9);
    std::string dv_errado = chave;
    // Any last digit other than '0' becomes '0', and '0' becomes '1', so the check digit differs
    // from the right one whatever the key is.
    dv_errado.back() = dv_errado.back() == '0' ? '1' : '0';

    struct Caso {
        const char* nome;
        std::optional<std::string> chv_nfe;
        std::uint8_t ind_emit;
        std::uint8_t cod_sit;
        bool achado;
    };
    // Codes 0, 1, 6 and 99 raise the finding; 2 to 5, the cancelled, denied and voided ones,
    // don't. A missing or malformed key is silent too, since it can't be said to lack a note.
    const Caso casos[] = {
        {"regular", chave, 0, 0, true},
        {"extemporâneo", chave, 0, 1, true},
        {"complementar", chave, 0, 6, true},
        {"COD_SIT 99", chave, 0, 99, true},
        {"cancelado", chave, 0, 2, false},
        {"cancelado extemporâneo", chave, 0, 3, false},
        {"denegado", chave, 0, 4, false},
        {"numeração inutilizada", chave, 0, 5, false},
        {"terceiros", chave, 1, 0, false},
        {"sem chave", std::nullopt, 0, 0, false},
        {"43 dígitos", chave.substr(0, 43), 0, 0, false},
        {"dígito verificador errado", dv_errado, 0, 0, false},
        {"chave com letra", "A" + chave.substr(1), 0, 0, false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // Number 123 differs on purpose from the 9 inside the key. The message must show 123, from
        // the record, while the finding's key must be that of number 9.
        RegistroC100 registro = c100(caso.chv_nfe, "321.40", 123);
        registro.ind_emit = caso.ind_emit;
        registro.situacao = SituacaoDocumento::de_codigo(caso.cod_sit);
        // With no notes at all, any own C100 that qualifies is left over.
        const auto resultado = conciliar({}, efd_com({registro}));
        if (!caso.achado) {
            EXPECT_TRUE(resultado.achados.empty());
            continue;
        }
        ASSERT_EQ(resultado.achados.size(), 1u);
        const Achado& achado = resultado.achados[0];
        EXPECT_EQ(achado.regra, "B-LASTRO-002");
        EXPECT_EQ(achado.severidade, Severidade::Alerta);
        EXPECT_EQ(achado.chave, chave_numero(9));
        EXPECT_FALSE(achado.item.has_value());
        EXPECT_EQ(achado.mensagem, "C100 mod 55 nº 123 escriturado sem NF-e correspondente na pasta");
        EXPECT_EQ(achado.valor_em_risco->texto(), "321.40");
    }

    // Sem VL_DOC (ou ilegível) o achado sai sem valor; sem DT_DOC a regra sem vigência ainda vale.
    RegistroC100 sem_valor = c100(chave, std::nullopt);
    // Without DT_DOC the reference date is empty. That still passes vigente here because the
    // embedded rule has no start; the next test covers the opposite.
    sem_valor.dt_doc.reset();
    RegistroC100 ilegivel = c100(texto_chave(10), "12,3,4");
    const auto resultado = conciliar({}, efd_com({sem_valor, ilegivel}));
    ASSERT_EQ(resumo(resultado), (std::vector<std::string>{"B-LASTRO-002 9", "B-LASTRO-002 10"}));
    EXPECT_FALSE(resultado.achados[0].valor_em_risco.has_value());
    EXPECT_FALSE(resultado.achados[1].valor_em_risco.has_value());
}

TEST_F(BlocoB, Lastro002UsaDtDocComoDataDeReferencia) {
    // Uma versão da regra com início de vigência: DT_DOC em AAAA-MM-DD, vazio quando ausente.
    catalogo_.regras.at("B-LASTRO-002").vigencia_inicio = "2026-09-15";
    struct Caso {
        std::optional<DataEfd> dt_doc;
        bool achado;
    };
    // The start day itself counts and the day before doesn't. Without DT_DOC the empty text sorts
    // before "2026-09-15", so a rule that has a start is treated as not in force.
    const Caso casos[] = {
        {DataEfd{2026, 9, 15}, true},
        {DataEfd{2026, 9, 14}, false},
        {DataEfd{2027, 1, 1}, true},
        {std::nullopt, false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.dt_doc ? caso.dt_doc->iso() : "sem DT_DOC");
        RegistroC100 registro = c100(texto_chave(11));
        registro.dt_doc = caso.dt_doc;
        EXPECT_EQ(conciliar({}, efd_com({registro})).achados.size(), caso.achado ? 1u : 0u);
    }
}

TEST_F(BlocoB, RegrasDosNovosTributosValemDe20260101) {
    // B-ESCRIT-001, B-BALDE-001 e B-C190-001 não existem para notas de 2025; B-TOTAL-001 sim.
    struct Caso {
        const char* dh_emi;
        std::vector<std::string> achados;
    };
    // One second separates the two cases. Note 1 has no C100, note 2 has a VL_DOC and a VL_OPR of
    // 1150.00, and note 3 is entered, so the later date sets off all three new-tax rules. In 2025
    // only the 150.00 difference of note 2 remains, and the missing note 1 isn't reported at all.
    const Caso casos[] = {
        {"2025-12-31T23:59:59-03:00", {"B-TOTAL-001 2"}},
        {"2026-01-01T00:00:00-03:00", {"B-BALDE-001 1", "B-TOTAL-001 2", "B-C190-001 2", "B-ESCRIT-001 3"}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.dh_emi);
        std::vector<NFe> nfes{so_ibscbs(1), hibrida(2), so_ibscbs(3)};
        // The three notes get the same date, so the difference between the two cases comes from
        // the validity of the rules alone.
        for (NFe& nfe : nfes) nfe.ide.dh_emi = caso.dh_emi;
        RegistroC100 contaminado = c100(texto_chave(2), "1150.00");
        contaminado.c190 = {c190("1150.00")};
        const auto resultado = conciliar(nfes, efd_com({contaminado, c100(texto_chave(3))}));
        EXPECT_EQ(resumo(resultado), caso.achados);
    }
}

TEST_F(BlocoB, OrdemDosAchadosEClassificacoes) {
    // C100 sem nota aparece antes no arquivo mas seu achado vem depois dos das notas.
    RegistroC100 contaminado = c100(texto_chave(3), "1150.00");
    contaminado.c190 = {c190("1000.00"), c190("150.00")};
    // The records are deliberately out of step with the notes: 20 comes first and 21 last, with 2
    // and 3 between them, and notes 1 and 4 have no record.
    const ArquivoEfd efd = efd_com({c100(texto_chave(20)), c100(texto_chave(2)), contaminado, c100(texto_chave(21))});
    const auto resultado = conciliar({hibrida(1), so_ibscbs(2), hibrida(3), tradicional(4)}, efd);
    // Findings come note by note in the order the notes were given, with B-TOTAL-001 before
    // B-C190-001 within a note. The C100 without a note follow in file order.
    EXPECT_EQ(resumo(resultado),
              (std::vector<std::string>{"B-LASTRO-001 1", "B-ESCRIT-001 2", "B-TOTAL-001 3", "B-C190-001 3",
                                        "B-LASTRO-001 4", "B-LASTRO-002 20", "B-LASTRO-002 21"}));
    ASSERT_EQ(resultado.classificacoes.size(), 4u);
    const Balde baldes[] = {Balde::Hibrido, Balde::SoIbsCbs, Balde::Hibrido, Balde::Tradicional};
    // One classification per note, in input order, including the notes that were not found in the
    // EFD.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(resultado.classificacoes[i].chave, chave_numero(static_cast<std::uint32_t>(i + 1)));
        EXPECT_EQ(resultado.classificacoes[i].balde, baldes[i]);
    }
}

TEST_F(BlocoB, DuasNotasComAMesmaChaveSaoConciliadasCadaUma) {
    NFe primeira = tradicional(5);
    NFe segunda = tradicional(5);
    segunda.totais.v_nf = valor("1200.00");
    const auto resultado = conciliar({primeira, segunda}, efd_com({c100(texto_chave(5), "1000.00")}));
    EXPECT_EQ(resultado.classificacoes.size(), 2u);
    // Both notes are compared with the same C100: the first agrees at 1000.00, the second is off
    // by 200.00. Being matched once doesn't use the record up, and a note repeated in the folder
    // isn't B-DUP-001, which is about repeated C100.
    ASSERT_EQ(resumo(resultado), (std::vector<std::string>{"B-TOTAL-001 5"}));
    EXPECT_EQ(resultado.achados[0].valor_em_risco->texto(), "200.00");

    const auto sem_escrituracao = conciliar({primeira, segunda}, efd_com({}));
    // A missing record is reported once for each copy of the note, not once for the key.
    EXPECT_EQ(resumo(sem_escrituracao), (std::vector<std::string>{"B-LASTRO-001 5", "B-LASTRO-001 5"}));
}

TEST_F(BlocoB, SemNotasSoSobramOsC100Proprios) {
    RegistroC100 cancelado = c100(texto_chave(31));
    cancelado.situacao = SituacaoDocumento::de_codigo(2);
    RegistroC100 terceiros = c100(texto_chave(32));
    terceiros.ind_emit = 1;
    // Only 30 and 33 can be reported. Between them stand a cancelled record, a third-party one,
    // one without a key and one whose key "123" is malformed, each ruled out for a different
    // reason.
    const ArquivoEfd efd = efd_com({c100(texto_chave(30)), cancelado, terceiros, c100(std::nullopt),
                                    c100("123"), c100(texto_chave(33))});
    const auto resultado = conciliar({}, efd);
    EXPECT_TRUE(resultado.classificacoes.empty());
    EXPECT_EQ(resumo(resultado), (std::vector<std::string>{"B-LASTRO-002 30", "B-LASTRO-002 33"}));
}

// Um estouro do decimal nunca vira achado de valor. Na diferença do VL_DOC para o vNF, o valor
// grande demais para a conta é dito não comparado (alerta, sem valor em risco), como um ilegível.
TEST_F(BlocoB, SomaQueEstouraODecimalNaoGeraAchado) {
    const std::string negativo_maximo = std::string("-") + maximo_decimal;
    struct Caso {
        const char* nome;
        std::vector<std::string> vl_opr;
        std::string v_nf;
        std::string vl_doc;
        std::optional<TotaisIbsCbs> totais;
        std::vector<std::string> achados;
    };
    // Each case overflows at a different step: maximum + 1 while adding the C190, maximum − (−1)
    // in the excess over vNF, maximum + maximum in vIBS+vCBS, and 1000.00 − (−maximum) in the
    // VL_DOC difference. In the first three VL_DOC equals vNF, so B-TOTAL-001 has nothing to add.
    const std::vector<Caso> casos{
        {"soma dos C190", {maximo_decimal, "1"}, "1000.00", "1000.00", totais_ibscbs(), {}},
        {"excesso sobre vNF", {maximo_decimal}, "-1", "-1", totais_ibscbs(), {}},
        {"vIBS + vCBS", {"1150.00"}, "1000.00", "1000.00", totais_ibscbs(maximo_decimal, maximo_decimal), {}},
        {"diferença do VL_DOC", {}, "1000.00", negativo_maximo, std::nullopt,
         {"B-TOTAL-001 ALERTA VL_DOC \"" + negativo_maximo + "\" do C100 ilegível: não comparado com vNF da NF-e"}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        NFe nfe = hibrida(8);
        nfe.totais.v_nf = valor(caso.v_nf);
        nfe.totais.ibscbs = caso.totais;
        RegistroC100 registro = c100(texto_chave(8), caso.vl_doc);
        for (const std::string& vl_opr : caso.vl_opr) registro.c190.push_back(c190(vl_opr));
        std::vector<std::string> achados;
        for (const Achado& a : conciliar({nfe}, efd_com({registro})).achados) {
            // Holds for the last case too: its finding is an alert that says the comparison wasn't
            // made, without an amount.
            EXPECT_FALSE(a.valor_em_risco.has_value());
            achados.push_back(a.regra + " " + std::string(rotulo_severidade(a.severidade)) + " " + a.mensagem);
        }
        EXPECT_EQ(achados, caso.achados);
    }

    // A soma segue a ordem do arquivo, de um C100 da chave para o outro: o estouro da soma
    // parcial encerra a conta, mesmo que o total, somado por C100, voltasse a caber e desse
    // o achado.
    RegistroC100 primeiro = c100(texto_chave(8));
    primeiro.c190 = {c190(maximo_decimal)};
    RegistroC100 segundo = c100(texto_chave(8));
    // In file order the sum is maximum + 1 at the second step, which overflows. Added up per
    // record, the second C100 would bring the total to maximum + 1 − maximum + 1149.00 = 1150.00,
    // an excess of 150.00 that matches the taxes. The empty result shows that the file order is
    // the one used.
    segundo.c190 = {c190("1"), c190(negativo_maximo), c190("1149.00")};
    NFe nfe = hibrida(8);
    nfe.totais.ibscbs = totais_ibscbs();
    EXPECT_TRUE(sem(conciliar({nfe}, efd_com({primeiro, segundo})), "B-DUP-001").achados.empty());
}

TEST_F(BlocoB, RegraAusenteSoFalhaQuandoAlcancada) {
    // Erases the entry from this test's own catalogue. A missing rule is an error only when its
    // step runs, not when the reconciliation starts.
    catalogo_.regras.erase("B-C190-001");
    // Nenhuma nota escriturada: o passo de B-C190-001 nunca é alcançado.
    const auto sem_escrituracao = conciliar_bloco_b({hibrida(1)}, efd_com({c100(texto_chave(2))}), catalogo_);
    ASSERT_TRUE(sem_escrituracao.has_value());
    EXPECT_EQ(resumo(*sem_escrituracao), (std::vector<std::string>{"B-LASTRO-001 1", "B-LASTRO-002 2"}));

    // Escriturada: B-TOTAL-001 acha a diferença, mas a falta da regra descarta tudo.
    const auto escriturada =
        conciliar_bloco_b({hibrida(1)}, efd_com({c100(texto_chave(1), "1500.00")}), catalogo_);
    ASSERT_FALSE(escriturada.has_value());
    // The error names the rule that was looked up, which is how buscar_regra reports an id it
    // can't find.
    EXPECT_EQ(escriturada.error(), (ErroCatalogo{erro_catalogo::RegraDesconhecida{"B-C190-001"}}));
}

// Situação na SEFAZ × COD_SIT: cada caso, a nota, os C100 dela e o que sai.
// A nota com o protocolo de cStat dado, ou sem protocolo nenhum.
NFe com_protocolo(NFe nfe, std::optional<std::uint16_t> c_stat) {
    // Cleared before the optional assignment, so nullopt means a note with no protocol and not one
    // that keeps the builder's.
    nfe.protocolo.reset();
    if (c_stat) nfe.protocolo = protocolo(nfe.chave, *c_stat);
    return nfe;
}

TEST_F(BlocoB, SituacaoDaNotaContraCodSit) {
    // VL_DOC is given only for code 0. For the others it stays empty, so the 1000.00 expected in a
    // case such as "autorizada, escriturada 02" can't come from the C100 and must come from the
    // note.
    const auto com_sit = [](std::uint8_t cod_sit, std::uint32_t numero = 1) {
        RegistroC100 r = c100(texto_chave(numero), cod_sit == 0 ? std::optional<std::string_view>("1000.00")
                                                                 : std::nullopt, numero);
        r.situacao = SituacaoDocumento::de_codigo(cod_sit);
        return r;
    };
    struct Caso {
        std::string nome;
        NFe nfe;
        std::vector<RegistroC100> registros;
        std::vector<std::string> achados;
        std::optional<std::string> valor;  // do primeiro achado
    };
    // Cancelled notes accept codes 02 and 03 and denied ones 04; the other pairs listed give a
    // B-SIT finding. A code outside the table, 9 here, silences them. An authorised note with both
    // 02 and 00 is only a duplicate, because a regular record exists, but a cancelled one with the
    // same pair is also B-SIT-001. A denied note without a C100 is reported when it is the
    // company's own and not when it is received.
    const std::vector<Caso> casos = {
        {"cancelada no protocolo, escriturada 00", com_protocolo(tradicional(), 101), {com_sit(0)}, {"B-SIT-001 1"},
         "1000.00"},
        {"cancelada fora de prazo (151), escriturada 04", com_protocolo(tradicional(), 151), {com_sit(4)},
         {"B-SIT-001 1"}, "1000.00"},
        {"cancelada, escriturada 02", com_protocolo(tradicional(), 101), {com_sit(2)}, {}, {}},
        {"cancelada, escriturada 03", com_protocolo(tradicional(), 101), {com_sit(3)}, {}, {}},
        {"autorizada, escriturada 02", tradicional(), {com_sit(2)}, {"B-SIT-002 1"}, "1000.00"},
        {"sem protocolo, escriturada 03", com_protocolo(tradicional(), std::nullopt), {com_sit(3)}, {"B-SIT-002 1"},
         "1000.00"},
        {"autorizada, escriturada 04", tradicional(), {com_sit(4)}, {"B-SIT-003 1"}, "1000.00"},
        {"denegada, escriturada 04", com_protocolo(tradicional(), 110), {com_sit(4)}, {}, {}},
        {"denegada (302), escriturada 00", com_protocolo(tradicional(), 302), {com_sit(0)}, {"B-SIT-003 1"}, {}},
        {"denegada, sem C100", com_protocolo(tradicional(), 301), {}, {"B-SIT-003 1"}, {}},
        {"denegada recebida, sem C100", com_protocolo(recebida(1), 110), {}, {}, {}},
        {"COD_SIT fora da tabela cala as regras", com_protocolo(tradicional(), 101), {com_sit(9)}, {}, {}},
        {"autorizada, 02 e 00: escrituração em dobro", tradicional(), {com_sit(2), com_sit(0)}, {"B-DUP-001 1"},
         "1000.00"},
        {"cancelada, 02 e 00: as duas", com_protocolo(tradicional(), 101), {com_sit(2), com_sit(0)},
         {"B-SIT-001 1", "B-DUP-001 1"}, "1000.00"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // The EFD carries the company's CNPJ so that the received note in the table is told apart
        // from the own ones.
        const auto resultado = conciliar({caso.nfe}, efd_da_empresa(caso.registros));
        EXPECT_EQ(resumo(resultado), caso.achados);
        // Skips the amount check when nothing was found, since there is no first finding to look
        // at.
        if (resultado.achados.empty()) continue;
        const auto& valor = resultado.achados[0].valor_em_risco;
        // Both sides are turned into an optional text, so a finding without an amount matches a
        // case without one and isn't mistaken for zero.
        EXPECT_EQ(valor ? std::optional<std::string>(valor->texto()) : std::nullopt, caso.valor);
    }

    // A recebida cancelada escriturada como regular, do lado de terceiros.
    const auto recebida_cancelada =
        conciliar({com_protocolo(recebida(1), 101)}, efd_da_empresa({de_terceiros(com_sit(0))}));
    // The situation rules also hold on the third-party side: the record is found there, and code
    // 00 contradicts the cancellation.
    ASSERT_EQ(resumo(recebida_cancelada), (std::vector<std::string>{"B-SIT-001 1"}));
    EXPECT_EQ(recebida_cancelada.achados[0].mensagem,
              "NF-e " + texto_chave(1) +
                  " cancelada e escriturada sem COD_SIT de cancelamento — o C100 de nota cancelada leva COD_SIT "
                  "02 ou 03, sem valores");
}

// A conferência de uma nota guarda as duas situações finais possíveis: entregue como lida,
// dá o mesmo que a nota conferida sozinha; entregue como cancelada por evento, o mesmo que a
// nota já marcada cancelada (marcar_canceladas) conferida sozinha.
TEST_F(BlocoB, ConferenciaDaNotaValeNasDuasSituacoes) {
    const auto com_sit = [](std::uint8_t cod_sit, std::string_view vl_doc = "1000.00") {
        RegistroC100 r = c100(texto_chave(1), vl_doc);
        r.situacao = SituacaoDocumento::de_codigo(cod_sit);
        return r;
    };
    struct Caso {
        std::string nome;
        NFe nfe;
        std::vector<RegistroC100> registros;
    };
    // The mix covers notes with and without a C100, matching and contradicting codes, a denied
    // note, one already cancelled by protocol and an unreadable VL_DOC. Each is delivered both
    // ways, so a rule that depends on the situation shows up as a difference between the two
    // lists.
    const std::vector<Caso> casos = {
        {"autorizada, 00, VL_DOC diferente", tradicional(), {com_sit(0, "999.00")}},
        {"autorizada, sem C100", tradicional(), {}},
        {"autorizada, 02", tradicional(), {com_sit(2)}},
        {"autorizada, 04", tradicional(), {com_sit(4)}},
        {"denegada, 00", com_protocolo(tradicional(), 110), {com_sit(0)}},
        {"cancelada no protocolo, 00", com_protocolo(tradicional(), 101), {com_sit(0)}},
        {"sem protocolo, 00 e 02", com_protocolo(tradicional(), std::nullopt), {com_sit(0), com_sit(2)}},
        {"só IBS/CBS, sem C100", so_ibscbs(), {}},
        {"VL_DOC ilegível", tradicional(), {com_sit(0, "1.000,00")}},
    };
    // Flattens a finding to rule, message and amount, with "-" for no amount, so the two lists can
    // be compared as texts and a failure prints readably.
    const auto texto = [](const Achado& a) {
        return a.regra + " " + a.mensagem + " " + (a.valor_em_risco ? a.valor_em_risco->texto() : "-");
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        const EscrituracaoEfd efd = EscrituracaoEfd::de(efd_da_empresa(caso.registros));
        const BaseBlocoB base(efd, catalogo_);
        const ResumoNfe lida = resumir(caso.nfe);
        // The note is checked once, before the loop, in the situation it was read with. The same
        // result is then delivered as read and as cancelled, which is what the test has to prove
        // possible.
        const auto conferida = conferir_nota(lida, classificar(lida, catalogo_.classificacao), base);
        ASSERT_TRUE(conferida);
        for (const bool cancelada : {false, true}) {
            SCOPED_TRACE(cancelada ? "cancelada por evento" : "como lida");
            std::vector<ResumoNfe> sozinha = {lida};
            // Marks a copy of the summary; `lida` must stay as read for the next case of the loop
            // and for the deliveries below.
            if (cancelada) marcar_canceladas(sozinha, std::vector<Chave>{lida.chave});
            const auto esperada = conferir_nota(sozinha[0], classificar(sozinha[0], catalogo_.classificacao), base);
            ASSERT_TRUE(esperada);
            std::vector<std::string> obtidos, esperados;
            std::vector<std::string> ilegiveis_obtidos, ilegiveis_esperados;
            // The callbacks write to the caller's vectors by reference, so those vectors must
            // outlive the delivery. Findings and warnings go to separate lists, because both have
            // to agree.
            const auto coletar = [&texto](std::vector<std::string>& achados, std::vector<std::string>& ilegiveis) {
                return DestinoBlocoB{
                    .achado = [&](Achado&& a) { achados.push_back(texto(a)); },
                    .classificacao = nullptr,
                    .ilegivel = [&](const ComparacaoIlegivel& c) {
                        ilegiveis.push_back(std::string(c.regra) + " " + std::string(c.campo) + " " + std::string(c.texto));
                    },
                };
            };
            // The check made on the note as read is delivered with the flag of the loop. Only this
            // call may tell it that the note was cancelled by event.
            ASSERT_TRUE(entregar_nota(*conferida, lida.chave, cancelada, lida.data_emissao, lida.v_nf, catalogo_,
                                      coletar(obtidos, ilegiveis_obtidos)));
            // The flag is false even in the cancelled pass, because `sozinha` was already marked
            // before it was checked.
            ASSERT_TRUE(entregar_nota(*esperada, lida.chave, false, lida.data_emissao, lida.v_nf, catalogo_,
                                      coletar(esperados, ilegiveis_esperados)));
            EXPECT_EQ(obtidos, esperados);
            EXPECT_EQ(ilegiveis_obtidos, ilegiveis_esperados);
        }
    }
}

TEST_F(BlocoB, Dup001NomeiaAsLinhasESomaOsExtras) {
    // Um C100 de 29 campos (com o REG), os que faltam vazios.
    const auto linha_c100 = [](std::string_view cod_sit, std::string_view vl_doc) {
        std::string linha = "|C100|1|0|C|55|" + std::string(cod_sit) + "|1|1|" + texto_chave(1) + "|15092026|15092026|" +
                            std::string(vl_doc) + "|";
        // The text so far covers fields 0 to 11, up to VL_DOC. Seventeen more bars close the empty
        // fields 12 to 28 and complete the 29.
        for (int campo = 12; campo < 29; ++campo) linha += "|";
        return linha + "\r\n";
    };
    auto lida = ler_escrituracao("|0000|017|0|01092026|30092026|EMPRESA TESTE LTDA|12345678000195||SP|1|3550308|||A|1|\r\n" +
                                 linha_c100("00", "1000,00") + linha_c100("02", "") + linha_c100("00", "250,50") +
                                 "|9999|5|\r\n");
    ASSERT_TRUE(lida) << lida.error().mensagem();
    const EscrituracaoEfd& efd = *lida;
    const auto resultado = conciliar_bloco_b(std::vector<ResumoNfe>{resumir(tradicional(1))}, efd, catalogo_);
    ASSERT_TRUE(resultado);
    ASSERT_EQ(resumo(*resultado), (std::vector<std::string>{"B-DUP-001 1"}));
    const Achado& achado = resultado->achados[0];
    EXPECT_EQ(achado.severidade, Severidade::Erro);
    EXPECT_EQ(achado.mensagem, "chave escriturada em 3 C100 (linhas 2, 3, 4 da EFD) — cada documento tem um só C100, "
                               "cancelado ou não");
    // The first record isn't an extra, so its 1000,00 stays out. Of the other two, the empty
    // VL_DOC adds nothing and 250,50 is the whole sum.
    EXPECT_EQ(achado.valor_em_risco->texto(), "250.50");
}

TEST_F(BlocoB, Seq001LacunasDaNumeracaoPropria) {
    // Without a key the record can't raise B-LASTRO-002, yet its number still counts as used in
    // the series. That lets a case fill or widen the range without adding other findings.
    const auto c100_sem_chave = [](std::uint32_t numero, std::uint8_t cod_sit) {
        RegistroC100 r = c100(std::nullopt, std::nullopt, numero);
        r.situacao = SituacaoDocumento::de_codigo(cod_sit);
        return r;
    };
    // The status decides whether a voided range counts: 102, the default, covers its numbers,
    // while 241 in the table leaves number 2 as a gap. The CNPJ, model 55 and series 1 are those
    // of the company's notes.
    const auto inutilizacao = [](std::uint32_t inicio, std::uint32_t fim, std::uint16_t c_stat = 102) {
        return InutilizacaoNfe{Documento{Documento::Tipo::Cnpj, "12345678000195"}, 55, 1, inicio, fim, 26, c_stat};
    };
    struct Caso {
        std::string nome;
        std::vector<std::uint32_t> notas;
        std::vector<RegistroC100> registros;
        std::vector<InutilizacaoNfe> inutilizacoes;
        std::string mensagem;  // vazia: nenhum achado
        std::uint32_t apontada = 0;  // o número cuja chave o achado aponta; 0: não conferida
    };
    // With 1, 5, 6 and 8 present, the missing numbers are 2, 3, 4 and 7: four of them, written as
    // the ranges 2–4 and 7.
    const std::string lacunas_de_1_a_8 =
        "série 1: 4 números entre 1 e 8 sem NF-e na pasta, sem C100 e sem inutilização concedida: 2–4, 7";
    // The finding points at the nearest number before the first gap that has a key. With 1, 2 and
    // a keyless 3 before the gap 4–7 that is 2. If nothing before the gap has a key, as with a
    // keyless 1 before 5, it points at 5. In the sample case 3 of the 21 numbers from 10 to 30 are
    // present, so 18 are missing and the message says the numbering wasn't checked instead of
    // listing them.
    const std::vector<Caso> casos = {
        {"sem lacuna", {1, 2, 3}, {}, {}, ""},
        {"lacunas listadas em faixas", {1, 5, 6, 8}, {}, {}, lacunas_de_1_a_8, 1},
        // Pasta e EFD fora da ordem dos números, ou cada uma na sua ordem: o mesmo achado.
        {"notas fora de ordem", {6, 8, 1, 5}, {}, {}, lacunas_de_1_a_8, 1},
        {"C100 sem nota entre as notas", {1, 6, 8}, {c100_sem_chave(5, 0)}, {}, lacunas_de_1_a_8, 1},
        {"C100 sem chave antes das notas", {5, 6, 8}, {c100_sem_chave(1, 0)}, {}, lacunas_de_1_a_8, 5},
        {"lacuna depois de C100 sem chave", {1, 2, 8}, {c100_sem_chave(3, 0)}, {},
         "série 1: 4 números entre 1 e 8 sem NF-e na pasta, sem C100 e sem inutilização concedida: 4–7", 2},
        {"inutilização fora de ordem", {1, 8}, {}, {inutilizacao(6, 7), inutilizacao(2, 4)},
         "série 1: 1 número entre 1 e 8 sem NF-e na pasta, sem C100 e sem inutilização concedida: 5", 1},
        {"C100 de qualquer COD_SIT cobre", {1, 4}, {c100_sem_chave(2, 5), c100_sem_chave(3, 2)}, {}, ""},
        {"inutilização concedida cobre", {1, 5}, {}, {inutilizacao(2, 4)}, ""},
        {"inutilização rejeitada não cobre", {1, 3}, {}, {inutilizacao(2, 2, 241)},
         "série 1: 1 número entre 1 e 3 sem NF-e na pasta, sem C100 e sem inutilização concedida: 2"},
        {"C100 alarga a faixa", {2}, {c100_sem_chave(4, 0)}, {},
         "série 1: 1 número entre 2 e 4 sem NF-e na pasta, sem C100 e sem inutilização concedida: 3"},
        {"amostra da série", {10, 20, 30}, {}, {},
         "série 1: só 3 números entre 10 e 30 têm NF-e, C100 ou inutilização (faltam 18) — a pasta parece não "
         "conter a série inteira; a numeração não foi conferida"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        std::vector<ResumoNfe> resumos;
        for (std::uint32_t n : caso.notas) resumos.push_back(resumir(tradicional(n)));
        // The case's own records go in ahead of those of the notes, so the EFD need not be in
        // number order either.
        std::vector<RegistroC100> registros = caso.registros;
        // Each note gets a matching C100 with the same number and total, which keeps B-LASTRO-001
        // and B-TOTAL-001 out of the way and leaves the numbering as the only possible complaint.
        for (std::uint32_t n : caso.notas) registros.push_back(c100(texto_chave(n), "1000.00", n));
        const ArquivoEfd arquivo = efd_da_empresa(registros);
        const auto resultado =
            conciliar_bloco_b(resumos, EscrituracaoEfd::de(arquivo), catalogo_, caso.inutilizacoes);
        ASSERT_TRUE(resultado);
        if (caso.mensagem.empty()) {
            EXPECT_TRUE(resultado->achados.empty());
            continue;
        }
        ASSERT_EQ(resultado->achados.size(), 1u);
        EXPECT_EQ(resultado->achados[0].regra, "B-SEQ-001");
        EXPECT_EQ(resultado->achados[0].mensagem, caso.mensagem);
        EXPECT_FALSE(resultado->achados[0].valor_em_risco);
        if (caso.apontada != 0) {
            EXPECT_EQ(resultado->achados[0].chave.como_str(), texto_chave(caso.apontada));
        }
    }

    // Muitas lacunas: as primeiras 20 faixas e a contagem do resto.
    std::vector<ResumoNfe> resumos;
    std::vector<RegistroC100> registros;
    // Odd numbers from 1 to 61 give 31 notes and 30 gaps of one number each. The first 20 gaps, 2
    // to 40, are listed, and 42 to 60 become "mais 10 números". With more numbers present than
    // missing, the series isn't taken for a sample.
    for (std::uint32_t n = 1; n <= 61; n += 2) {
        resumos.push_back(resumir(tradicional(n)));
        registros.push_back(c100(texto_chave(n), "1000.00", n));
    }
    const ArquivoEfd arquivo = efd_da_empresa(registros);
    const auto muitas = conciliar_bloco_b(resumos, EscrituracaoEfd::de(arquivo), catalogo_);
    ASSERT_TRUE(muitas);
    ASSERT_EQ(muitas->achados.size(), 1u);
    EXPECT_EQ(muitas->achados[0].mensagem,
              "série 1: 30 números entre 1 e 61 sem NF-e na pasta, sem C100 e sem inutilização concedida: 2, 4, 6, "
              "8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40 e mais 10 números");
}

// Os C100 pela data intercalam as séries; a pasta vem pela chave. Cada série é conferida
// sozinha, em ordem de série, e o achado aponta a chave do número antes da lacuna.
TEST_F(BlocoB, Seq001SeriesIntercaladasNaEfd) {
    // The key is built from 100 + numero so that it can't coincide with a key of series 1: number
    // 10 gets texto_chave(110). The series the check sees comes from the `ser` field.
    const auto da_serie_2 = [](std::uint32_t numero) {
        RegistroC100 r = c100(texto_chave(100 + numero), "1000.00", numero);
        r.ser = "2";
        return r;
    };
    std::vector<ResumoNfe> resumos;
    for (const std::uint32_t n : {1u, 2u, 4u}) resumos.push_back(resumir(tradicional(n)));
    const ArquivoEfd arquivo = efd_da_empresa({c100(texto_chave(1), "1000.00", 1), da_serie_2(10),
                                               c100(texto_chave(2), "1000.00", 2), da_serie_2(13),
                                               c100(texto_chave(4), "1000.00", 4)});
    const auto resultado = conciliar_bloco_b(resumos, EscrituracaoEfd::de(arquivo), catalogo_);
    ASSERT_TRUE(resultado);
    std::vector<std::pair<std::string, std::string>> sequencia;
    for (const Achado& a : resultado->achados) {
        // The C100 of series 2 have no notes in the folder, so they are also left over as
        // B-LASTRO-002; only the sequence findings matter here.
        if (a.regra == "B-SEQ-001") sequencia.emplace_back(a.mensagem, std::string(a.chave.como_str()));
    }
    // Series 1 has 1, 2 and 4, so 3 is missing and the key is that of 2. Series 2 has 10 and 13,
    // so 11–12 are missing and the key is 110, that of number 10. Had the interleaved records been
    // read as one sequence, the ranges would run across both series.
    EXPECT_EQ(sequencia,
              (std::vector<std::pair<std::string, std::string>>{
                  {"série 1: 1 número entre 1 e 4 sem NF-e na pasta, sem C100 e sem inutilização concedida: 3",
                   texto_chave(2)},
                  {"série 2: 2 números entre 10 e 13 sem NF-e na pasta, sem C100 e sem inutilização concedida: 11–12",
                   texto_chave(110)},
              }));
}

}  // namespace
}  // namespace conferix
