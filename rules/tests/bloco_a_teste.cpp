/*
 * Exercises auditar_bloco_a with the embedded catalogue, checking which documents raise a finding
 * and with what rule, message, item and value at risk. The tests build an NFe with the helpers of
 * construtores.hpp, alter the fields that one rule looks at, and set the others so that no second
 * rule fires, which is what lets them expect exact counts. The last ones cover the order of the
 * findings, an unreadable value, a rule missing from the catalogue, and registrar_achado called
 * directly.
 */
#include "rules/achado.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/tests/construtores.hpp"

namespace conferix {
namespace {

using namespace teste;

// GoogleTest builds a new fixture for each test, so each one loads its own catalogue and may copy
// or alter it without affecting the rest.
class BlocoA : public ::testing::Test {
protected:
    std::vector<Achado> auditar(const NFe& nfe) const {
        // EXPECT is used because ASSERT macros return void and do not fit in a function that
        // returns a value. The streamed error() is evaluated only on failure, when there is an
        // error to read; value_or then gives an empty list so the test can carry on.
        auto achados = auditar_bloco_a(nfe, catalogo_);
        EXPECT_TRUE(achados.has_value()) << achados.error().mensagem();
        return achados.value_or(std::vector<Achado>{});
    }

    // Só as mensagens, para comparar listas de uma vez.
    std::vector<std::string> mensagens(const NFe& nfe) const {
        std::vector<std::string> textos;
        for (const Achado& achado : auditar(nfe)) textos.push_back(achado.mensagem);
        return textos;
    }

    // Comes from the embedded TOML, so sources, severities and start dates expected below follow
    // that text and have to change along with it. If it does not load, the whole test process
    // aborts.
    Catalogo catalogo_ = carregar_catalogo();
};

// The baseline for the other tests: hybrid items straight from the builder raise nothing, so a
// finding elsewhere comes from what that test changed.
TEST_F(BlocoA, DocumentoCorretoNaoGeraAchado) {
    EXPECT_TRUE(auditar(nfe_com({item_hibrido(1), item_hibrido(2, "5405")})).empty());
}

TEST_F(BlocoA, Ibscbs001ItemSemGrupoEmEmitenteDoRegimeNormal) {
    const NFe nfe = nfe_com({item_icms(1, "5102", "100.00"), item_icms(2, "5102", "250.5")});
    const auto achados = auditar(nfe);
    // ASSERT and not EXPECT, because the lines below index the list and must not run if it is
    // shorter.
    ASSERT_EQ(achados.size(), 2u);  // sem item com IBS/CBS não há A-TOTAL-001
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(achados[i].chave, nfe.chave);
        EXPECT_EQ(achados[i].regra, "A-IBSCBS-001");
        EXPECT_EQ(achados[i].severidade, Severidade::Erro);
        // Findings carry the item's own number, which starts at 1, while the list index starts at
        // 0.
        EXPECT_EQ(achados[i].item, i + 1);
        EXPECT_EQ(achados[i].fonte, "NT 2025.002, grupo UB — rejeição 1115 (Grupo IBSCBS não informado)");
    }
    EXPECT_EQ(achados[0].mensagem, "item 1 de emitente CRT=3 sem grupo det/imposto/IBSCBS");
    EXPECT_EQ(achados[1].mensagem, "item 2 de emitente CRT=3 sem grupo det/imposto/IBSCBS");
    // O valor mantém a escala com que foi lido.
    EXPECT_EQ(achados[0].valor_em_risco->texto(), "100.00");
    EXPECT_EQ(achados[1].valor_em_risco->texto(), "250.5");
}

TEST_F(BlocoA, Ibscbs001SoValeParaCrt3ForaDeComplementarEDevolucaoAPartirDe20260803) {
    struct Caso {
        const char* nome;
        std::string dh_emi;
        std::uint8_t fin_nfe;
        std::optional<std::uint8_t> crt;
        std::size_t achados;
    };
    // The first two cases are one second apart and pin the start of validity as inclusive:
    // 23:59:59 on 2 August gives nothing, 00:00:00 on 3 August gives one finding. The others share
    // a later date and vary the purpose or the CRT, and an absent CRT is not taken as 3.
    const Caso casos[] = {
        {"véspera da vigência", "2026-08-02T23:59:59-03:00", 1, 3, 0},
        {"início da vigência", "2026-08-03T00:00:00-03:00", 1, 3, 1},
        {"complementar", "2026-09-15T10:00:00-03:00", 2, 3, 0},
        {"devolução", "2026-09-15T10:00:00-03:00", 4, 3, 0},
        {"ajuste", "2026-09-15T10:00:00-03:00", 3, 3, 1},
        {"Simples Nacional", "2026-09-15T10:00:00-03:00", 1, 1, 0},
        {"CRT ausente", "2026-09-15T10:00:00-03:00", 1, std::nullopt, 0},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // An item with ICMS only lacks the IBS/CBS group, so the date, purpose and CRT set below
        // are all that decide whether the rule fires.
        NFe nfe = nfe_com({item_icms(1)});
        nfe.ide.dh_emi = caso.dh_emi;
        nfe.ide.fin_nfe = caso.fin_nfe;
        nfe.emitente.crt = caso.crt;
        EXPECT_EQ(auditar(nfe).size(), caso.achados);
    }
}

TEST_F(BlocoA, Ibscbs002FormatoDeCstECClassTrib) {
    struct Caso {
        const char* cst;
        const char* c_class_trib;
        std::vector<std::string> mensagens;
    };
    // Lengths above and below the limit are both tried, as is a letter among the digits. When both
    // fields are wrong, two findings are expected, CST first. The last case shows that only ASCII
    // digits count and that the message escapes quotes and tabs.
    const std::vector<Caso> casos{
        {"000", "000001", {}},
        {"01", "12345",
         {"IBSCBS/CST \"01\" fora do formato de 3 dígitos",
          "IBSCBS/cClassTrib \"12345\" fora do formato de 6 dígitos"}},
        {"0001", "000001", {"IBSCBS/CST \"0001\" fora do formato de 3 dígitos"}},
        {"1", "000001", {"IBSCBS/CST \"1\" fora do formato de 3 dígitos"}},
        {"00A", "1234567", {"IBSCBS/CST \"00A\" fora do formato de 3 dígitos",
                            "IBSCBS/cClassTrib \"1234567\" fora do formato de 6 dígitos"}},
        // Dígitos não ASCII (3 caracteres, 6 bytes) e texto com aspas e tabulação.
        {"١٢٣", "00\"0\t1", {"IBSCBS/CST \"١٢٣\" fora do formato de 3 dígitos",
                             "IBSCBS/cClassTrib \"00\\\"0\\t1\" fora do formato de 6 dígitos"}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(std::string(caso.cst) + " / " + caso.c_class_trib);
        Item item = item_hibrido(7);
        item.ibscbs = GrupoIbsCbs{caso.cst, caso.c_class_trib};
        const auto achados = auditar(nfe_com({item}));
        // Stops here on a different count, since the loop below indexes caso.mensagens by the
        // position of the finding.
        ASSERT_EQ(achados.size(), caso.mensagens.size());
        for (std::size_t i = 0; i < achados.size(); ++i) {
            EXPECT_EQ(achados[i].regra, "A-IBSCBS-002");
            EXPECT_EQ(achados[i].mensagem, caso.mensagens[i]);
            EXPECT_EQ(achados[i].item, 7);
            // A format problem carries no amount, unlike the missing group of A-IBSCBS-001.
            EXPECT_FALSE(achados[i].valor_em_risco.has_value());
            EXPECT_EQ(achados[i].fonte, "XSD DFeTiposBasicos_v1.00.xsd — TCST (\\d{3}), TcClassTrib (\\d{6})");
        }
    }
}

TEST_F(BlocoA, TotaisIbscbsCoerentesComOsItens) {
    // Item com IBS/CBS sem IBSCBSTot: A-TOTAL-001 com o vNF.
    NFe sem_total = nfe_com({item_hibrido(1)});
    // Removing the total leaves a hybrid item without its counterpart, the one inconsistency that
    // this half of the test needs.
    sem_total.totais.ibscbs.reset();
    const auto achados = auditar(sem_total);
    ASSERT_EQ(achados.size(), 1u);
    EXPECT_EQ(achados[0].regra, "A-TOTAL-001");
    EXPECT_EQ(achados[0].mensagem, "há item com IBS/CBS mas o grupo total/IBSCBSTot está ausente");
    // The finding is about the document as a whole, so it names no item, and its value is the
    // note's total.
    EXPECT_FALSE(achados[0].item.has_value());
    EXPECT_EQ(achados[0].valor_em_risco, decimal("1000.00"));

    // IBSCBSTot sem item com IBS/CBS: A-TOTAL-002, sem valor. CRT 1 cala o A-IBSCBS-001.
    NFe so_total = nfe_com({item_icms(1)});
    so_total.emitente.crt = 1;
    so_total.totais.ibscbs = totais_ibscbs();
    const auto total_002 = auditar(so_total);
    ASSERT_EQ(total_002.size(), 1u);
    EXPECT_EQ(total_002[0].regra, "A-TOTAL-002");
    EXPECT_EQ(total_002[0].mensagem, "grupo total/IBSCBSTot informado mas nenhum item tem IBS/CBS");
    EXPECT_FALSE(total_002[0].valor_em_risco.has_value());

    // Control case: the same document without the total raises nothing, so the finding above came
    // from the total alone.
    so_total.totais.ibscbs.reset();
    EXPECT_TRUE(auditar(so_total).empty());
}

TEST_F(BlocoA, Cfop001PrimeiroDigitoContraIdDest) {
    struct Caso {
        const char* cfop;
        std::uint8_t id_dest;
        const char* mensagem;  // nullptr: nada
    };
    // First digits 5, 6 and 7 are expected to go with idDest 1, 2 and 3, and a mismatch is
    // reported even for idDest 0. The entries 1102 and 2102 agree with their idDest. A first digit
    // of 0, 4 or 9, a letter or an empty CFOP raises nothing.
    const Caso casos[] = {
        {"5102", 2, "CFOP 5102 indica operação interna (idDest 1), mas o documento tem idDest 2"},
        {"1102", 1, nullptr},
        {"6102", 1, "CFOP 6102 indica operação interestadual (idDest 2), mas o documento tem idDest 1"},
        {"2102", 2, nullptr},
        {"7101", 2, "CFOP 7101 indica operação com o exterior (idDest 3), mas o documento tem idDest 2"},
        {"5102", 0, "CFOP 5102 indica operação interna (idDest 1), mas o documento tem idDest 0"},
        {"4102", 2, nullptr},
        {"9999", 1, nullptr},
        {"0102", 1, nullptr},
        {"X102", 1, nullptr},
        {"", 2, nullptr},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(std::string(caso.cfop) + " idDest " + std::to_string(caso.id_dest));
        NFe nfe = nfe_com({item_hibrido(3, caso.cfop, "80.00")});
        nfe.ide.id_dest = caso.id_dest;
        nfe.destinatario->uf = "EX";  // isola o A-CFOP-002
        const auto achados = auditar(nfe);
        if (caso.mensagem == nullptr) {
            EXPECT_TRUE(achados.empty());
            continue;
        }
        // An exact count of one also shows that a 7101 item sent to UF "EX" does not bring in
        // A-CFOP-002.
        ASSERT_EQ(achados.size(), 1u);
        EXPECT_EQ(achados[0].regra, "A-CFOP-001");
        EXPECT_EQ(achados[0].mensagem, caso.mensagem);
        EXPECT_EQ(achados[0].item, 3);
        EXPECT_EQ(achados[0].valor_em_risco->texto(), "80.00");
    }
}

TEST_F(BlocoA, Cfop002OperacaoComExteriorPedeUfEx) {
    struct Caso {
        const char* nome;
        const char* cfop;
        std::optional<Destinatario> destinatario;
        const char* uf_na_mensagem;  // nullptr: nada
    };
    // Only the exact text "EX" satisfies the rule: "ex" and "EXT" are reported as written. A
    // recipient without a UF and a missing recipient give the same "(ausente)", and a domestic
    // CFOP is not checked at all.
    const Caso casos[] = {
        {"UF EX", "7101", Destinatario{std::nullopt, "EX"}, nullptr},
        {"UF SP", "7101", Destinatario{std::nullopt, "SP"}, "SP"},
        {"UF em minúsculas", "3101", Destinatario{std::nullopt, "ex"}, "ex"},
        {"UF de três letras", "7101", Destinatario{std::nullopt, "EXT"}, "EXT"},
        {"sem UF", "7101", Destinatario{std::nullopt, std::nullopt}, "(ausente)"},
        {"sem destinatário", "7101", std::nullopt, "(ausente)"},
        {"operação interna", "5102", Destinatario{std::nullopt, "SP"}, nullptr},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        NFe nfe = nfe_com({item_hibrido(2, caso.cfop, "10.00")});
        // A CFOP starting with 5 gets idDest 1 and the rest, which start with 3 or 7, get idDest
        // 3, so digit and destination agree.
        nfe.ide.id_dest = caso.cfop[0] == '5' ? 1 : 3;  // isola o A-CFOP-001
        nfe.destinatario = caso.destinatario;
        const auto achados = auditar(nfe);
        if (caso.uf_na_mensagem == nullptr) {
            EXPECT_TRUE(achados.empty());
            continue;
        }
        ASSERT_EQ(achados.size(), 1u);
        EXPECT_EQ(achados[0].regra, "A-CFOP-002");
        EXPECT_EQ(achados[0].severidade, Severidade::Alerta);
        EXPECT_EQ(achados[0].mensagem, "CFOP " + std::string(caso.cfop) +
                                           " é de operação com o exterior mas a UF do destinatário é " +
                                           caso.uf_na_mensagem);
        EXPECT_EQ(achados[0].item, 2);
        // Compared as a decimal, so the scale does not matter: 10.00 equals 10. Tests that care
        // about the scale compare texto() instead.
        EXPECT_EQ(achados[0].valor_em_risco, decimal("10"));
    }
}

TEST_F(BlocoA, AchadosAgrupadosPorRegraNaOrdemFixa) {
    // Documento interno para SP com dois itens de exportação: o 1 com CST fora do formato, o 2 sem
    // IBS/CBS. Os achados vêm agrupados por regra e, dentro da regra, na ordem dos itens.
    Item exportacao = item_hibrido(1, "7101");
    exportacao.ibscbs->cst = "1";
    Item sem_ibscbs = item_icms(2, "7102");
    NFe nfe = nfe_com({exportacao, sem_ibscbs});
    nfe.ide.id_dest = 1;

    // Keeps just rule and item, which is enough to check the order without repeating the messages.
    std::vector<std::pair<std::string, std::optional<std::uint16_t>>> obtidos;
    for (const Achado& achado : auditar(nfe)) obtidos.emplace_back(achado.regra, achado.item);
    // A-IBSCBS-001 on item 2 comes before A-IBSCBS-002 on item 1, which shows that the rule leads
    // and the item number only orders findings within it. Both items then fail both CFOP rules,
    // having an export CFOP with idDest 1 and a recipient outside "EX".
    const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> esperados{
        {"A-IBSCBS-001", 2}, {"A-IBSCBS-002", 1}, {"A-CFOP-001", 1},
        {"A-CFOP-001", 2},   {"A-CFOP-002", 1},   {"A-CFOP-002", 2},
    };
    EXPECT_EQ(obtidos, esperados);
}

TEST_F(BlocoA, ValorIlegivelDeixaOAchadoSemValor) {
    // The thousands point and decimal comma make the amount unreadable as a decimal. The missing
    // group must still be reported, only without a value at risk.
    Item item = item_icms(1, "5102", "1.234,56");
    const auto achados = auditar(nfe_com({item}));
    ASSERT_EQ(achados.size(), 1u);
    EXPECT_EQ(achados[0].regra, "A-IBSCBS-001");
    EXPECT_FALSE(achados[0].valor_em_risco.has_value());
}

TEST_F(BlocoA, RegraAusenteDoCatalogoDescartaOsAchados) {
    // A-IBSCBS-001 acharia algo antes, mas a falta de A-TOTAL-002 encerra a auditoria.
    Catalogo incompleto = catalogo_;
    // Two rules are removed so that the error also shows the order of lookup: A-TOTAL-002 is named
    // because it is reached before A-CFOP-002. The document breaks neither, so a rule is looked up
    // even when it has nothing to report.
    incompleto.regras.erase("A-TOTAL-002");
    incompleto.regras.erase("A-CFOP-002");
    const auto resultado = auditar_bloco_a(nfe_com({item_icms(1)}), incompleto);
    ASSERT_FALSE(resultado.has_value());
    EXPECT_EQ(resultado.error(), (ErroCatalogo{erro_catalogo::RegraDesconhecida{"A-TOTAL-002"}}));
}

TEST_F(BlocoA, RegistrarAchadoCopiaOsMetadadosDaRegra) {
    // Filled by position, so this line depends on the order of the fields in RegraMeta: id, title,
    // severity, source, start, end, correction, tolerance. The source given here is what comes
    // back as fonte.
    RegraMeta regra{"X-TESTE-001", "título", Severidade::Info, "fonte X", "", "", "corrija X", std::nullopt};
    std::vector<Achado> achados;
    registrar_achado(achados, chave_numero(5), regra, 9, "mensagem", decimal("1.50"));
    // A second call on the same list checks that findings are appended, and that item and value
    // may both be absent.
    registrar_achado(achados, chave_numero(6), regra, std::nullopt, "outra", std::nullopt);
    ASSERT_EQ(achados.size(), 2u);
    EXPECT_EQ(achados[0].chave, chave_numero(5));
    EXPECT_EQ(achados[0].item, 9);
    EXPECT_EQ(achados[0].regra, "X-TESTE-001");
    EXPECT_EQ(achados[0].severidade, Severidade::Info);
    EXPECT_EQ(achados[0].mensagem, "mensagem");
    EXPECT_EQ(achados[0].valor_em_risco->texto(), "1.50");
    EXPECT_EQ(achados[0].fonte, "fonte X");
    EXPECT_EQ(achados[1].mensagem, "outra");
    EXPECT_FALSE(achados[1].item.has_value());
}

}  // namespace
}  // namespace conferix
