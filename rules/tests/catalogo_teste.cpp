/*
 * Exercises the rule catalogue at two levels: the TOML embedded in the program, loaded by
 * carregar_catalogo, and small texts handed straight to ler_catalogo. A parsed catalogue keeps the
 * rules in a map by id and, apart from it, a list named ordem with the order of the text; the
 * tests expect both to cover the same ids. Parsing and lookup return a value or an error, so
 * has_value is checked before either side is read. Many expectations are exact strings, so
 * rewording a message or a TOML entry needs the same change here.
 */
#include "rules/catalogo.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/texto.hpp"

namespace conferix {
namespace {

// Uma regra completa em TOML, para montar textos de teste.
std::string regra_toml(std::string_view id, std::string_view severidade = "erro") {
    return "[[regra]]\nid = \"" + std::string(id) + "\"\ntitulo = \"T\"\nseveridade = \"" +
           std::string(severidade) + "\"\nnt_origem = \"NT\"\ncomo_corrigir = \"C\"\n";
}

TEST(CatalogoEmbutido, CarregaAsVinteEUmaRegrasEAClassificacao) {
    const Catalogo catalogo = carregar_catalogo();

    std::set<std::string> ids;
    // The id is stored twice, as map key and inside the rule, and both copies must agree because
    // lookups use the key.
    for (const auto& [id, regra] : catalogo.regras) {
        EXPECT_EQ(id, regra.id);
        ids.insert(id);
    }
    // Comparing whole sets fails on a missing id and on an extra one, so adding a rule to the TOML
    // also means adding it here. A set ignores order, which is checked separately through ordem.
    const std::set<std::string> esperados{"A-IBSCBS-001", "A-IBSCBS-002", "A-TOTAL-001",  "A-TOTAL-002",
                                          "A-CFOP-001",   "A-CFOP-002",   "B-LASTRO-001", "B-LASTRO-002",
                                          "B-ESCRIT-001", "B-BALDE-001",  "B-TOTAL-001",  "B-C190-001",
                                          "B-SIT-001",    "B-SIT-002",    "B-SIT-003",    "B-DUP-001",
                                          "B-SEQ-001",    "B-ICMS-001",   "B-C190-002",   "B-PART-001",
                                          "B-DATA-001"};
    EXPECT_EQ(ids, esperados);
    // A ordem do texto, que a aba Regras da planilha segue; cada regra diz como corrigir.
    ASSERT_EQ(catalogo.ordem.size(), esperados.size());
    // front and back are undefined on an empty vector; the ASSERT above ends the test before that
    // can happen.
    EXPECT_EQ(catalogo.ordem.front(), "A-IBSCBS-001");
    EXPECT_EQ(catalogo.ordem.back(), "B-DATA-001");
    for (const auto& [id, regra] : catalogo.regras) EXPECT_FALSE(regra.como_corrigir.empty()) << id;
    // As regras de valores trazem a tolerância no catálogo.
    const Decimal centavo = *Decimal::ler("0.01");
    // at throws when the id is absent, which GoogleTest reports as a failure of this test instead
    // of creating an empty rule as operator[] would.
    EXPECT_EQ(catalogo.regras.at("B-ICMS-001").tolerancia, centavo);
    EXPECT_EQ(catalogo.regras.at("B-C190-002").tolerancia, centavo);
    EXPECT_EQ(catalogo.regras.at("B-PART-001").severidade, Severidade::Erro);
    EXPECT_EQ(catalogo.regras.at("B-DATA-001").severidade, Severidade::Alerta);
    EXPECT_EQ(catalogo.regras.at("B-SIT-001").severidade, Severidade::Erro);
    EXPECT_EQ(catalogo.regras.at("B-SIT-002").severidade, Severidade::Alerta);
    EXPECT_EQ(catalogo.regras.at("B-SIT-003").severidade, Severidade::Erro);
    EXPECT_EQ(catalogo.regras.at("B-DUP-001").severidade, Severidade::Erro);
    EXPECT_EQ(catalogo.regras.at("B-SEQ-001").severidade, Severidade::Alerta);

    const RegraMeta& ibscbs_002 = catalogo.regras.at("A-IBSCBS-002");
    EXPECT_EQ(ibscbs_002.nt_origem, "XSD DFeTiposBasicos_v1.00.xsd — TCST (\\d{3}), TcClassTrib (\\d{6})");
    EXPECT_EQ(ibscbs_002.titulo, "CST ou cClassTrib do IBS/CBS fora do formato");

    const RegraMeta& ibscbs_001 = catalogo.regras.at("A-IBSCBS-001");
    EXPECT_EQ(ibscbs_001.nt_origem, "NT 2025.002, grupo UB — rejeição 1115 (Grupo IBSCBS não informado)");
    EXPECT_EQ(ibscbs_001.vigencia_inicio, "2026-08-03");
    // An empty end date leaves the rule open-ended: in the Vigente test, a rule starting on
    // 2026-08-03 with no end still holds on 2030-01-01.
    EXPECT_EQ(ibscbs_001.vigencia_fim, "");

    EXPECT_EQ(catalogo.regras.at("A-CFOP-001").titulo, "1º dígito do CFOP incompatível com idDest");
    EXPECT_EQ(catalogo.regras.at("A-CFOP-002").severidade, Severidade::Alerta);
    EXPECT_EQ(catalogo.regras.at("B-BALDE-001").severidade, Severidade::Info);
    EXPECT_EQ(catalogo.regras.at("B-LASTRO-001").severidade, Severidade::Erro);
    EXPECT_EQ(catalogo.regras.at("B-TOTAL-001").nt_origem,
              "Guia Prático EFD-ICMS/IPI 3.2.2, p.67 e p.7 — VL_DOC considera IBS/CBS/IS, exceto no exercício 2026");
    for (const char* id : {"B-ESCRIT-001", "B-BALDE-001", "B-C190-001"}) {
        EXPECT_EQ(catalogo.regras.at(id).vigencia_inicio, "2026-01-01") << id;
    }

    EXPECT_EQ(catalogo.classificacao.nt_origem, "Guia Prático EFD-ICMS/IPI 3.2.2, p.62-63");
    EXPECT_EQ(catalogo.classificacao.vigencia_inicio, "2026-01-01");
    // Both flags equal the defaults used when [classificacao] is absent, so it is the nt_origem
    // check above, whose default is empty, that shows the table was really read.
    EXPECT_TRUE(catalogo.classificacao.csosn_conta_como_icms);
    EXPECT_FALSE(catalogo.classificacao.exige_vicms_positivo);
}

TEST(CatalogoEmbutido, TextoEhBlocoASeguidoDoBlocoBEmUtf8ComLf) {
    const std::string_view texto = texto_catalogo_embutido();
    EXPECT_TRUE(utf8_valido(texto));
    // The exact checks on the text expect plain LF, so a conversion of the TOML files to CRLF
    // before embedding would be caught here.
    EXPECT_EQ(texto.find('\r'), std::string_view::npos);
    EXPECT_TRUE(texto.starts_with("# Bloco A — auditoria do XML de NF-e isolado."));
    const auto bloco_b = texto.find("# Bloco B — conciliação NF-e × EFD ICMS/IPI da competência.");
    // npos is the largest size_t, so if the heading were missing, the next comparison would hold
    // for any id found in the text; hence the test stops here.
    ASSERT_NE(bloco_b, std::string_view::npos);
    EXPECT_LT(texto.find("\"A-CFOP-002\""), bloco_b);
    EXPECT_LT(bloco_b, texto.find("\"B-LASTRO-001\""));
    // No fonte TOML a barra invertida vem dobrada; o valor lido tem uma só.
    EXPECT_NE(texto.find("TCST (\\\\d{3}), TcClassTrib (\\\\d{6})"), std::string_view::npos);
    EXPECT_TRUE(texto.ends_with("exige_vicms_positivo = false  # além do grupo ICMS, exigir vICMS > 0 no total "
                                "para ser híbrida; false = basta o grupo (mais conservador)\n"));
}

// Reading stops at the first fault and reports only that one. The first case lacks both nt_origem
// and como_corrigir, yet the message names nt_origem alone.
TEST(LerCatalogo, TextosQuebradosDaoErroToml) {
    struct Caso {
        const char* nome;
        std::string texto;
        std::string descricao;  // exata; vazia quando a descrição é a do leitor TOML
        std::string trecho;     // parte da descrição que precisa aparecer
    };
    const std::vector<Caso> casos{
        {"nt_origem ausente", "# regras\n\n[[regra]]\nid = \"X-1\"\ntitulo = \"T\"\nseveridade = \"erro\"\n",
         "campo ausente `nt_origem` em [[regra]] na linha 3", ""},
        {"como_corrigir ausente",
         "[[regra]]\nid = \"X-1\"\ntitulo = \"T\"\nseveridade = \"erro\"\nnt_origem = \"NT\"\n",
         "campo ausente `como_corrigir` em [[regra]] na linha 1", ""},
        {"id ausente", "[[regra]]\ntitulo = \"T\"\n", "campo ausente `id` em [[regra]] na linha 1", ""},
        {"tipo errado", "[[regra]]\nid = \"X-1\"\ntitulo = 7\nseveridade = \"erro\"\nnt_origem = \"NT\"\n",
         "tipo inválido para `titulo` em [[regra]] na linha 3: esperado string, encontrado inteiro", ""},
        {"vigência não texto", regra_toml("X-1") + "vigencia_fim = 2026-12-31\n",
         "tipo inválido para `vigencia_fim` em [[regra]] na linha 7: esperado string, encontrado data", ""},
        {"severidade desconhecida", regra_toml("X-1", "grave"),
         "severidade desconhecida `grave` em [[regra]] na linha 4: esperado um de `erro`, `alerta`, `info`", ""},
        {"tolerância com vírgula", regra_toml("X-1") + "tolerancia = \"0,01\"\n",
         "tolerância inválida `0,01` em [[regra]] na linha 7: esperado um decimal como \"0.01\"", ""},
        {"tolerância negativa", regra_toml("X-1") + "tolerancia = \"-1\"\n",
         "tolerância inválida `-1` em [[regra]] na linha 7: esperado um decimal como \"0.01\"", ""},
        {"severidade em maiúsculas", regra_toml("X-1", "Erro"),
         "severidade desconhecida `Erro` em [[regra]] na linha 4: esperado um de `erro`, `alerta`, `info`", ""},
        {"booleano como texto", "[classificacao]\ncsosn_conta_como_icms = \"sim\"\n",
         "tipo inválido para `csosn_conta_como_icms` em [classificacao] na linha 2: esperado booleano, "
         "encontrado string",
         ""},
        {"regra como tabela", "[regra]\nid = \"X-1\"\n",
         "tipo inválido para `regra` na linha 1: esperado array de tabelas, encontrado tabela", ""},
        {"classificacao como texto", "classificacao = \"sim\"\n",
         "tipo inválido para `classificacao` na linha 1: esperado tabela, encontrado string", ""},
        {"chave repetida", "[[regra]]\nid = \"X-1\"\nid = \"X-2\"\n", "", "linha 3"},
        {"sintaxe", "[[regra]\n", "", "linha 1"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        const auto lido = ler_catalogo(caso.texto);
        // A text accepted by mistake has no error to read below, so the whole test ends here, not
        // just this case.
        ASSERT_FALSE(lido.has_value());
        // get_if gives null when the variant holds another kind of error, so the pointer is
        // asserted before use.
        const auto* toml = std::get_if<erro_catalogo::Toml>(&lido.error().tipo);
        ASSERT_NE(toml, nullptr);
        if (!caso.descricao.empty()) {
            EXPECT_EQ(toml->descricao, caso.descricao);
        }
        // An empty trecho is found at position 0, so this passes for the cases already checked by
        // exact description and matters for the last two, whose wording comes from the TOML
        // reader.
        EXPECT_NE(toml->descricao.find(caso.trecho), std::string::npos) << toml->descricao;
        EXPECT_EQ(lido.error().mensagem(), "TOML de regras inválido: " + toml->descricao);
    }
}

TEST(LerCatalogo, AplicaPadroesEIgnoraChavesDesconhecidas) {
    // The two unknown keys sit at different levels: versao at the root, and autor inside the rule,
    // because it follows the last key of the [[regra]] table.
    const auto lido = ler_catalogo("versao = 2\n\n" + regra_toml("X-1", "alerta") + "autor = \"fulano\"\n");
    ASSERT_TRUE(lido.has_value()) << lido.error().mensagem();
    const RegraMeta& regra = lido->regras.at("X-1");
    EXPECT_EQ(regra.titulo, "T");
    EXPECT_EQ(regra.severidade, Severidade::Alerta);
    EXPECT_EQ(regra.nt_origem, "NT");
    EXPECT_EQ(regra.vigencia_inicio, "");
    EXPECT_EQ(regra.vigencia_fim, "");
    // Sem [classificacao]: os padrões conservadores.
    EXPECT_EQ(lido->classificacao.nt_origem, "");
    EXPECT_TRUE(lido->classificacao.csosn_conta_como_icms);
    EXPECT_FALSE(lido->classificacao.exige_vicms_positivo);

    // Defaults apply field by field, not to the table as a whole: with only exige_vicms_positivo
    // given, csosn_conta_como_icms stays true.
    const auto so_um_campo = ler_catalogo("[classificacao]\nexige_vicms_positivo = true\n");
    ASSERT_TRUE(so_um_campo.has_value());
    EXPECT_TRUE(so_um_campo->classificacao.csosn_conta_como_icms);
    EXPECT_TRUE(so_um_campo->classificacao.exige_vicms_positivo);
}

TEST(LerCatalogo, IdRepetidoFicaComAUltimaTabela) {
    // Three tables with ids X-1, X-2, X-1 give two rules. The appended vigencia_fim belongs to the
    // third table, so finding it under X-1 together with Info shows that the last table replaced
    // the first.
    const auto lido = ler_catalogo(regra_toml("X-1", "erro") + "\n" + regra_toml("X-2") + "\n" +
                                   regra_toml("X-1", "info") + "vigencia_fim = \"2026-12-31\"\n");
    ASSERT_TRUE(lido.has_value());
    EXPECT_EQ(lido->regras.size(), 2u);
    // The repeated id keeps its first position and is not listed again, so ordem stays the same
    // length as the map.
    EXPECT_EQ(lido->ordem, (std::vector<std::string>{"X-1", "X-2"}));
    EXPECT_EQ(lido->regras.at("X-1").severidade, Severidade::Info);
    EXPECT_EQ(lido->regras.at("X-1").vigencia_fim, "2026-12-31");
}

// A text without rules is valid and yields an empty catalogue; the absence shows only when a rule
// is looked up.
TEST(BuscarRegra, SemNenhumaRegraAPrimeiraBuscaFalha) {
    const auto lido = ler_catalogo("# só comentário\n");
    ASSERT_TRUE(lido.has_value());
    EXPECT_TRUE(lido->regras.empty());

    const auto busca = buscar_regra(*lido, "A-CFOP-001");
    ASSERT_FALSE(busca.has_value());
    EXPECT_EQ(busca.error(), (ErroCatalogo{erro_catalogo::RegraDesconhecida{"A-CFOP-001"}}));
    EXPECT_EQ(busca.error().mensagem(), "regra A-CFOP-001: usada no código mas ausente do catálogo (regras/*.toml)");
}

TEST(BuscarRegra, ComparaOIdExatamente) {
    const Catalogo catalogo = carregar_catalogo();
    const auto achada = buscar_regra(catalogo, "A-CFOP-001");
    ASSERT_TRUE(achada.has_value());
    EXPECT_EQ((*achada)->id, "A-CFOP-001");
    // Neither letter case nor a trailing space is forgiven, so an id in code must match the TOML
    // character by character.
    EXPECT_FALSE(buscar_regra(catalogo, "a-cfop-001").has_value());
    EXPECT_FALSE(buscar_regra(catalogo, "A-CFOP-001 ").has_value());
}

TEST(Vigente, LimitesInclusivosPorComparacaoDeTexto) {
    struct Caso {
        const char* inicio;
        const char* fim;
        const char* data;
        bool vigente;
    };
    // An empty limit leaves that side open. Text order matches date order only while both sides
    // are written as YYYY-MM-DD: 2026-08-02 falls before 2026-08-03 at the last digit. With both
    // limits empty nothing is compared, so even 15/09/2026 is accepted.
    const Caso casos[] = {
        {"2026-08-03", "", "2026-08-02", false},
        {"2026-08-03", "", "2026-08-03", true},
        {"2026-08-03", "", "2030-01-01", true},
        {"", "2026-12-31", "2026-12-31", true},
        {"", "2026-12-31", "2027-01-01", false},
        {"2026-01-01", "", "", false},  // data vazia não passa de limite inferior algum
        {"", "2026-12-31", "", true},
        {"", "", "", true},
        {"", "", "15/09/2026", true},
        {"2026-01-01", "2026-12-31", "2026-12-31T10:00", false},  // texto que continua o limite é maior
        {"2026-01-01", "2026-12-31", "2026-06-30", true},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(std::string(caso.inicio) + " .. " + caso.fim + " @ " + caso.data);
        RegraMeta regra;
        regra.id = "X-1";
        regra.vigencia_inicio = caso.inicio;
        regra.vigencia_fim = caso.fim;
        EXPECT_EQ(vigente(regra, caso.data), caso.vigente);
    }
}

TEST(CarregarCatalogoDeathTest, TextoInvalidoEncerraComAMensagemDoBuild) {
    // The statement runs in a child process and must end it, with stderr matching the pattern. The
    // pattern is a regular expression, hence the escaped dots, asterisk and brackets. The text
    // lacks several fields, and titulo is the first one reported.
    EXPECT_DEATH(detalhe::carregar_catalogo_ou_parar("[[regra]]\nid = \"X-1\"\n"),
                 "regras/\\*\\.toml embutidos devem ser válidos: campo ausente `titulo` em \\[\\[regra\\]\\] na "
                 "linha 1");
}

}  // namespace
}  // namespace conferix
