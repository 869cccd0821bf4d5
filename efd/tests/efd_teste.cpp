/*
 * Tests the EFD reader on small files built in memory, with no fixtures on disk. Builders return a
 * valid record as a list of fields, com() and sem_ultimo() damage a copy of it, and linha() and
 * efd() turn the lists into bytes. Those bytes go to ler_efd through sucesso() or falha(), which
 * check the outcome and hand back the model or the error for comparison. Later tests take the same
 * bytes through the chunked reader, the variant that releases its input and the recogniser of
 * other SPED books. The tests share no mutable state, so their order does not matter.
 */
#include "efd/efd.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace conferix {
namespace {

// Montagem de arquivos pequenos: cada registro é a lista dos seus campos (REG primeiro) e
// cada caso troca só o campo que lhe interessa.
using Campos = std::vector<std::string>;

// Exactly 15 fields, the minimum the reader accepts for a 0000, so sem_ultimo() is enough to
// provoke the too-few-fields error. Positions used with com() count REG as 1: DT_INI is 4, NOME is
// 6, IND_PERFIL is 14.
Campos r0000() {
    return {"0000", "017", "0", "01092026", "30092026", "EMPRESA TESTE LTDA", "12345678000195", "",
            "SP", "110042490114", "3550308", "", "", "A", "1"};
}

// The literal part holds positions 1 to 12, ending at VL_DOC, and the loop adds 17 more to reach
// the required 29. Adding or removing a literal without moving the loop bounds would shift the
// later positions that tests address by number, such as 21, 22, 24 and 25.
Campos c100() {
    Campos c{"C100", "1", "0", "", "55", "00", "1", "123",
             "35260912345678000195550010000001231000001234", "05092026", "05092026", "1000,00"};
    // IND_PGTO e os valores que o leitor não usa (posições 13 a 29).
    for (int i = 13; i <= 29; ++i) c.push_back("0");
    return c;
}

// Twelve fields, again the exact minimum. Position 4 is ALIQ_ICMS, 5 VL_OPR, 6 VL_BC_ICMS and 7
// VL_ICMS; the tests rely on these numbers when they swap a value.
Campos c190() {
    return {"C190", "000", "5102", "18,00", "1000,00", "1000,00",
            "180,00", "0", "0", "0", "0", "OBS1"};
}

// The default of 5 does not match the four lines of minimo(). The tests expect 5 back, which pins
// down that the declared quantity is stored as written and not compared with the real line count.
Campos r9999(std::string qtd = "5") { return {"9999", std::move(qtd)}; }

// Troca o campo da posição (REG = 1).
Campos com(Campos c, std::size_t posicao, std::string valor) {
    // at() makes a wrong position throw instead of writing outside the vector; position 0 also
    // throws, because the subtraction wraps to the largest size_t. The record arrives by value, so
    // the caller's copy stays intact and calls can be nested.
    c.at(posicao - 1) = std::move(valor);
    return c;
}

Campos sem_ultimo(Campos c) {
    // Removes one field, not its content: a record of 29 fields becomes one of 28. Blanking the
    // last field with com() would keep the count and exercise a different check. The list must not
    // be empty.
    c.pop_back();
    return c;
}

// Puts a bar before the first field and one after each field, so n fields give n + 1 bars and an
// empty field shows as two bars together. The line ending is a parameter because several tests
// vary it, and an empty one leaves the line open.
std::string linha(const Campos& c, std::string_view fim = "\n") {
    std::string s = "|";
    for (const auto& campo : c) s += campo + "|";
    return s += fim;
}

// Joins the records with LF, one per line, so without blank lines the position of a record in the
// list is the line number that errors report.
std::string efd(std::initializer_list<Campos> registros) {
    std::string s;
    for (const auto& r : registros) s += linha(r);
    return s;
}

// The smallest file with one record of each main kind. Several tests use its model as the
// reference that other spellings of the same content must equal.
std::string minimo() { return efd({r0000(), c100(), c190(), r9999()}); }

// EXPECT_FALSE does not stop the function, so a value is still needed when the reading
// unexpectedly succeeds. Vazio fills that role; even where a case expects Vazio, the failed
// expectation has already marked the test as failed.
ErroEfd falha(std::string_view bytes) {
    auto r = ler_efd(bytes);
    EXPECT_FALSE(r.has_value());
    return r ? ErroEfd{erro_efd::Vazio{}} : r.error();
}

// After an unexpected error the test goes on with a default ArquivoEfd. Callers therefore check
// the size of c100 with ASSERT_EQ, or use at(0), before they touch a document.
ArquivoEfd sucesso(std::string_view bytes) {
    auto r = ler_efd(bytes);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().mensagem());
    return r ? std::move(*r) : ArquivoEfd{};
}

// Expected values are written with a decimal point, although the files use a comma, because the
// reader turns the first comma into a point before parsing: 1000,00 in the file must equal
// valor("1000.00").
ValorDecimal valor(std::string texto) { return ValorDecimal::ler(texto); }

// Checks the fields one by one, which gives the other tests a trusted base: they compare whole
// models and would not tell which field is wrong. The empty CPF and COD_PART must come out as
// absent, not as empty strings.
TEST(LerEfd, ArquivoMinimoPreencheOModelo) {
    const ArquivoEfd a = sucesso(minimo());

    const Registro0000& r = a.registro_0000;
    EXPECT_EQ(r.cod_ver, "017");
    EXPECT_EQ(r.cod_fin, 0);
    EXPECT_EQ(r.dt_ini, (DataEfd{2026, 9, 1}));
    EXPECT_EQ(r.dt_fin, (DataEfd{2026, 9, 30}));
    EXPECT_EQ(r.nome, "EMPRESA TESTE LTDA");
    EXPECT_EQ(r.cnpj, "12345678000195");
    EXPECT_EQ(r.cpf, std::nullopt);
    EXPECT_EQ(r.uf, "SP");
    EXPECT_EQ(r.ie, "110042490114");
    EXPECT_EQ(r.cod_mun, "3550308");
    EXPECT_EQ(r.ind_perfil, "A");
    EXPECT_EQ(r.ind_ativ, 1);
    EXPECT_EQ(a.competencia(), "2026-09");
    EXPECT_EQ(a.qtd_lin, 5u);
    EXPECT_TRUE(a.valores_invalidos.empty());

    ASSERT_EQ(a.c100.size(), 1u);
    const RegistroC100& d = a.c100[0];
    EXPECT_EQ(d.ind_oper, 1);
    EXPECT_EQ(d.ind_emit, 0);
    EXPECT_EQ(d.cod_part, std::nullopt);
    EXPECT_EQ(d.cod_mod, "55");
    EXPECT_EQ(d.situacao, SituacaoDocumento::de_codigo(0));
    EXPECT_EQ(d.ser, "1");
    EXPECT_EQ(d.num_doc, 123u);
    EXPECT_EQ(d.chv_nfe, "35260912345678000195550010000001231000001234");
    EXPECT_EQ(d.dt_doc, (DataEfd{2026, 9, 5}));
    EXPECT_EQ(d.dt_e_s, (DataEfd{2026, 9, 5}));
    EXPECT_EQ(d.vl_doc, valor("1000.00"));
    ASSERT_EQ(d.c190.size(), 1u);
    const RegistroC190& t = d.c190[0];
    EXPECT_EQ(t.cst_icms, "000");
    EXPECT_EQ(t.cfop, "5102");
    EXPECT_EQ(t.aliq_icms, valor("18.00"));
    EXPECT_EQ(t.vl_opr, valor("1000.00"));
    EXPECT_EQ(t.vl_bc_icms, valor("1000.00"));
    EXPECT_EQ(t.vl_icms, valor("180.00"));
    ASSERT_TRUE(t.vl_icms.valor);
    // The scale is checked apart from the value because it records the two decimals written in the
    // file: 180,00 keeps scale 2.
    EXPECT_EQ(t.vl_icms.valor->escala(), 2);
}

// The year is padded to four digits and the month and day to two, so year 7 gives 0007-01-31.
// DataEfd accepts year 0 here, and the competence is just the first two parts of the ISO form.
TEST(DataEfd, FormasIsoECompetenciaComZeros) {
    EXPECT_EQ((DataEfd{2026, 9, 5}).iso(), "2026-09-05");
    EXPECT_EQ((DataEfd{7, 1, 31}).iso(), "0007-01-31");
    EXPECT_EQ((DataEfd{2026, 12, 1}).competencia(), "2026-12");
    EXPECT_EQ((DataEfd{0, 1, 1}).competencia(), "0000-01");
}

// Different line endings, missing outer bars and surrounding blanks must give a model equal to
// that of minimo(), field by field. Line numbers do not take part in this comparison, so the extra
// empty lines created by repeated CRs make no difference here; the structure errors cover the
// counting.
TEST(LerEfd, FormasDeLinhaLeemIgual) {
    const ArquivoEfd referencia = sucesso(minimo());
    const auto todas = [](auto transformar) {
        std::string s;
        for (const auto& r : {r0000(), c100(), c190(), r9999()}) s += transformar(r);
        return s;
    };
    // Linha sem LF que mantém só as barras das pontas pedidas.
    const auto com_barras = [](const Campos& c, bool inicio, bool fim) {
        // With an empty ending the string finishes in the closing bar, so erase and pop_back
        // remove exactly the outer bars. With LF already appended, pop_back would take the LF
        // instead; the callers add it afterwards.
        std::string s = linha(c, "");
        if (!inicio) s.erase(0, 1);
        if (!fim) s.pop_back();
        return s;
    };
    const std::string sem_lf_final = minimo().substr(0, minimo().size() - 1);
    const struct {
        const char* nome;
        std::string texto;
    } casos[] = {
        {"CR LF", todas([](const Campos& c) { return linha(c, "\r\n"); })},
        {"CRs repetidos", todas([](const Campos& c) { return linha(c, "\r\r\n"); })},
        {"só CR", todas([](const Campos& c) { return linha(c, "\r"); })},
        {"CR, LF e CRLF misturados", linha(r0000(), "\r") + linha(c100(), "\n") + linha(c190(), "\r\n") +
                                         linha(r9999(), "\r")},
        {"sem LF final", sem_lf_final},
        {"sem barra inicial",
         todas([&](const Campos& c) { return com_barras(c, false, true) + "\n"; })},
        {"sem barra final",
         todas([&](const Campos& c) { return com_barras(c, true, false) + "\n"; })},
        {"sem barras", todas([&](const Campos& c) { return com_barras(c, false, false) + "\n"; })},
        {"espaços e NBSP em volta",
         todas([](const Campos& c) { return " \t\xA0" + linha(c, " \r\n"); })},
        {"NBSP e espaços só no fim", todas([](const Campos& c) { return linha(c, "\xA0 \t\xA0\n"); })},
        {"REG aparado entre as barras", todas([](const Campos& c) { return "| " + linha(c).substr(1); })},
        {"linhas em branco e de barras", "\n  \n|\n||\n" + minimo() + "\n\n"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        EXPECT_EQ(sucesso(caso.texto), referencia);
    }
}

// The error is compared both as a structure, with its record, line and counts, and as the text
// shown to the user, so a change in the wording of a message breaks a case even when the structure
// is still right.
struct CasoErro {
    const char* nome;
    std::string texto;
    ErroEfd esperado;
    std::string mensagem;
};

void verificar(const std::vector<CasoErro>& casos) {
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        const ErroEfd e = falha(caso.texto);
        EXPECT_EQ(e, caso.esperado);
        EXPECT_EQ(e.mensagem(), caso.mensagem);
    }
}

TEST(LerEfd, ErrosDeEstrutura) {
    using namespace erro_efd;
    verificar({
        {"vazio", "", {Vazio{}}, "arquivo da EFD vazio"},
        {"só brancos e barras", "\n \r\n|\n||\n\xA0\n", {Vazio{}}, "arquivo da EFD vazio"},
        {"primeiro registro 0001", "\n" + efd({{"0001", "0"}, r0000()}),
         {PrimeiraLinhaNao0000{"0001"}},
         "primeira linha não é o registro 0000 (encontrado 0001)"},
        {"0000 em minúsculas não conta", efd({com(r0000(), 1, " c100 ")}),
         {PrimeiraLinhaNao0000{"c100"}},
         "primeira linha não é o registro 0000 (encontrado c100)"},
        {"0000 repetido depois do 9999", efd({r0000(), r9999(), {"0001", "0"}, r0000()}),
         {Registro0000Repetido{4}}, "registro 0000 repetido na linha 4"},
        {"0000 com 14 campos", efd({sem_ultimo(r0000())}),
         {PoucosCampos{"0000", 1, 15, 14}},
         "registro 0000 (linha 1): esperados ao menos 15 campos, encontrados 14"},
        {"C100 com 28 campos", efd({r0000(), sem_ultimo(c100())}),
         {PoucosCampos{"C100", 2, 29, 28}},
         "registro C100 (linha 2): esperados ao menos 29 campos, encontrados 28"},
        {"C190 com 11 campos", efd({r0000(), c100(), sem_ultimo(c190())}),
         {PoucosCampos{"C190", 3, 12, 11}},
         "registro C190 (linha 3): esperados ao menos 12 campos, encontrados 11"},
        {"9999 sozinho entre barras", efd({r0000(), {"9999"}}),
         {PoucosCampos{"9999", 2, 2, 1}},
         "registro 9999 (linha 2): esperados ao menos 2 campos, encontrados 1"},
        {"C190 antes de C100, linhas em branco contadas",
         linha(r0000()) + "\n\n" + linha({"C170", "1"}) + linha(c190()),
         {C190SemC100{5}}, "registro C190 (linha 5) sem C100 anterior"},
        // CR sozinho termina a linha; CRLF conta uma vez só, e CR seguido de CRLF, duas.
        {"linhas só com CR", linha(r0000(), "\r") + "\r\r" + linha({"C170", "1"}, "\r") + linha(c190(), "\r"),
         {C190SemC100{5}}, "registro C190 (linha 5) sem C100 anterior"},
        {"CRLF e CR misturados", linha(r0000(), "\r\n") + "\r" + linha({"C170", "1"}, "\r\r\n") + linha(c190()),
         {C190SemC100{5}}, "registro C190 (linha 5) sem C100 anterior"},
    });
}

// Covers the fields whose bad content stops the whole reading. The errors carry the trimmed text,
// so " 12 3 " is reported as "12 3": outer blanks are dropped but an inner one makes the integer
// invalid.
TEST(LerEfd, ErrosDeCampo) {
    using namespace erro_efd;
    const std::string inteiro = "esperado inteiro";
    const std::string data = "esperado ddmmaaaa (8 dígitos)";
    const auto c100_com = [](std::size_t pos, std::string v) {
        return efd({r0000(), com(c100(), pos, std::move(v))});
    };
    // The limits are tested just past the edge: 256 does not fit the 8-bit IND_OPER, and
    // 4294967296, which is 2 to the 32nd, does not fit NUM_DOC. The IND_PERFIL case blanks field
    // 14 of a record that still has 15 fields, so the count check passes and the mandatory-field
    // check is the one that answers.
    verificar({
        {"DT_INI vazio", efd({com(r0000(), 4, " ")}),
         {CampoObrigatorioVazio{"0000", 1, "DT_INI"}},
         "registro 0000 (linha 1): campo obrigatório DT_INI vazio"},
        {"COD_MOD vazio", c100_com(5, ""), {CampoObrigatorioVazio{"C100", 2, "COD_MOD"}},
         "registro C100 (linha 2): campo obrigatório COD_MOD vazio"},
        {"CFOP vazio", efd({r0000(), c100(), com(c190(), 3, "")}),
         {CampoObrigatorioVazio{"C190", 3, "CFOP"}},
         "registro C190 (linha 3): campo obrigatório CFOP vazio"},
        {"IND_PERFIL além dos campos da linha lê vazio", efd({com(r0000(), 14, "")}),
         {CampoObrigatorioVazio{"0000", 1, "IND_PERFIL"}},
         "registro 0000 (linha 1): campo obrigatório IND_PERFIL vazio"},
        {"IND_OPER -1", c100_com(2, "-1"), {CampoInvalido{"IND_OPER", "-1", inteiro}},
         "campo IND_OPER inválido (-1): esperado inteiro"},
        {"IND_OPER 256", c100_com(2, "256"), {CampoInvalido{"IND_OPER", "256", inteiro}},
         "campo IND_OPER inválido (256): esperado inteiro"},
        {"IND_OPER só +", c100_com(2, "+"), {CampoInvalido{"IND_OPER", "+", inteiro}},
         "campo IND_OPER inválido (+): esperado inteiro"},
        {"NUM_DOC além de 32 bits", c100_com(8, "4294967296"),
         {CampoInvalido{"NUM_DOC", "4294967296", inteiro}},
         "campo NUM_DOC inválido (4294967296): esperado inteiro"},
        {"NUM_DOC com espaço dentro", c100_com(8, " 12 3 "),
         {CampoInvalido{"NUM_DOC", "12 3", inteiro}},
         "campo NUM_DOC inválido (12 3): esperado inteiro"},
        {"DT_INI de 7 dígitos", efd({com(r0000(), 4, "0109202")}),
         {CampoInvalido{"DT_INI", "0109202", data}},
         "campo DT_INI inválido (0109202): esperado ddmmaaaa (8 dígitos)"},
        {"DT_INI dia 32", efd({com(r0000(), 4, "32092026")}),
         {CampoInvalido{"DT_INI", "32092026", data}},
         "campo DT_INI inválido (32092026): esperado ddmmaaaa (8 dígitos)"},
        {"DT_INI mês 13", efd({com(r0000(), 4, "30132026")}),
         {CampoInvalido{"DT_INI", "30132026", data}},
         "campo DT_INI inválido (30132026): esperado ddmmaaaa (8 dígitos)"},
        {"DT_FIN dia 00", efd({com(r0000(), 5, "00092026")}),
         {CampoInvalido{"DT_FIN", "00092026", data}},
         "campo DT_FIN inválido (00092026): esperado ddmmaaaa (8 dígitos)"},
    });
}

// Each case has two faults, and the error must be that of the one read first, which makes the
// reported message deterministic. The field count comes before any content: a C100 with 28 fields
// and an empty IND_OPER fails for the count. Reordering the reads in the parser would break these
// cases.
TEST(LerEfd, PrimeiraFalhaNaOrdemDosCampos) {
    using namespace erro_efd;
    const std::string inteiro = "esperado inteiro";
    const std::string data = "esperado ddmmaaaa (8 dígitos)";
    using Trocas = std::initializer_list<std::pair<std::size_t, const char*>>;
    // Applies the swaps in sequence to the same record; positions are independent because com()
    // replaces a field without changing the length.
    const auto campos = [](Campos c, Trocas trocas) {
        for (const auto& [pos, v] : trocas) c = com(std::move(c), pos, v);
        return c;
    };
    const struct {
        const char* nome;
        std::string texto;
        ErroEfd esperado;
    } casos[] = {
        {"COD_VER vazio antes de COD_FIN inválido",
         efd({campos(r0000(), {{2, ""}, {3, "x"}})}),
         {CampoObrigatorioVazio{"0000", 1, "COD_VER"}}},
        {"DT_FIN antes de NOME", efd({campos(r0000(), {{5, "1"}, {6, ""}})}),
         {CampoInvalido{"DT_FIN", "1", data}}},
        {"COD_MUN antes de IND_ATIV", efd({campos(r0000(), {{11, ""}, {15, "x"}})}),
         {CampoObrigatorioVazio{"0000", 1, "COD_MUN"}}},
        {"IND_OPER antes de IND_EMIT", efd({r0000(), campos(c100(), {{2, "x"}, {3, "y"}})}),
         {CampoInvalido{"IND_OPER", "x", inteiro}}},
        {"COD_SIT vazio antes de NUM_DOC", efd({r0000(), campos(c100(), {{6, ""}, {8, ""}})}),
         {CampoObrigatorioVazio{"C100", 2, "COD_SIT"}}},
        {"poucos campos antes de campo vazio", efd({r0000(), sem_ultimo(com(c100(), 2, ""))}),
         {PoucosCampos{"C100", 2, 29, 28}}},
        {"CST_ICMS antes de CFOP", efd({r0000(), c100(), campos(c190(), {{2, ""}, {3, ""}})}),
         {CampoObrigatorioVazio{"C190", 3, "CST_ICMS"}}},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        EXPECT_EQ(falha(caso.texto), caso.esperado);
    }
}

// The accepting side of the field rules. Integers may have a plus sign, leading zeros and outer
// blanks. Dates have day and month checked against 1 to 31 and 1 to 12, without looking at the
// length of the month, so 31 February is kept as written. An unreadable COD_SIT or DT_DOC is
// listed and reading goes on, unlike IND_OPER, which stops it.
TEST(LerEfd, InteirosEDatasAceitos) {
    const struct {
        const char* ind_oper;
        const char* cod_sit;
        const char* dt_doc;
        std::uint8_t ind_oper_lido;
        SituacaoDocumento situacao;
        std::optional<DataEfd> data;
        std::vector<ValorInvalido> invalidos;
    } casos[] = {
        {"+1", "02", "31022026", 1, SituacaoDocumento::de_codigo(2), DataEfd{2026, 2, 31}, {}},
        {"00", "09", "", 0, SituacaoDocumento::de_codigo(9), std::nullopt, {}},
        {" 255 ", "99", "01010000", 255, SituacaoDocumento::de_codigo(99), DataEfd{0, 1, 1}, {}},
        {"0000000001", "255", "31129999", 1, SituacaoDocumento::de_codigo(255), DataEfd{9999, 12, 31}, {}},
        // Ilegível: fora da tabela, como um código desconhecido, e listado entre os valores ilegíveis.
        {"1", "x", "", 1, SituacaoDocumento::de_codigo(SituacaoDocumento::codigo_ilegivel), std::nullopt,
         {{"COD_SIT", "x"}}},
        {"1", "256", "", 1, SituacaoDocumento::de_codigo(SituacaoDocumento::codigo_ilegivel), std::nullopt,
         {{"COD_SIT", "256"}}},
        // DT_DOC ilegível não derruba a EFD: fica ausente e listada, como um valor.
        {"2", "00", "05/09/26", 2, SituacaoDocumento::de_codigo(0), std::nullopt, {{"DT_DOC", "05/09/26"}}},
        {"3", "00", "32092026", 3, SituacaoDocumento::de_codigo(0), std::nullopt, {{"DT_DOC", "32092026"}}},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.ind_oper);
        // Positions 2, 6 and 10 are IND_OPER, COD_SIT and DT_DOC. The file has no C190 and no
        // 9999, so a C100 alone after the 0000 is enough for a successful reading.
        const Campos c = com(com(com(c100(), 2, caso.ind_oper), 6, caso.cod_sit), 10, caso.dt_doc);
        const ArquivoEfd a = sucesso(efd({r0000(), c}));
        ASSERT_EQ(a.c100.size(), 1u);
        EXPECT_EQ(a.c100[0].ind_oper, caso.ind_oper_lido);
        EXPECT_EQ(a.c100[0].situacao, caso.situacao);
        EXPECT_EQ(a.c100[0].dt_doc, caso.data);
        EXPECT_EQ(a.valores_invalidos, caso.invalidos);
    }
    // As duas datas ilegíveis, na ordem dos campos, e o C100 segue lido.
    const ArquivoEfd datas = sucesso(efd({r0000(), com(com(c100(), 10, "1"), 11, "2"), c190()}));
    ASSERT_EQ(datas.c100.size(), 1u);
    EXPECT_EQ(datas.c100[0].dt_e_s, std::nullopt);
    EXPECT_EQ(datas.c100[0].c190.size(), 1u);
    EXPECT_EQ(datas.valores_invalidos, (std::vector<ValorInvalido>{{"DT_DOC", "1"}, {"DT_E_S", "2"}}));
    // The comparisons above only check that the code is preserved; these two check its
    // classification. Code 9 is not in the table and falls into Outro instead of causing an error.
    EXPECT_EQ(SituacaoDocumento::de_codigo(2).tipo(), SituacaoDocumento::Tipo::Cancelado);
    EXPECT_EQ(SituacaoDocumento::de_codigo(9).tipo(), SituacaoDocumento::Tipo::Outro);

    // The largest value that fits in 32 bits, with a sign in front, must pass. It pairs with
    // 4294967296 in ErrosDeCampo, one more, which must fail.
    const ArquivoEfd maximo = sucesso(efd({r0000(), com(c100(), 8, "+4294967295")}));
    EXPECT_EQ(maximo.c100.at(0).num_doc, 4294967295u);
}

// Two blanks count as empty because fields are trimmed before the test for emptiness. An absent
// optional is not an unreadable one, hence the empty valores_invalidos. The same blank in a
// mandatory field such as DT_INI fails the reading.
TEST(LerEfd, OpcionaisVaziosFicamAusentes) {
    Campos c = c100();
    for (std::size_t pos : {4, 7, 9, 10, 11, 12}) c = com(std::move(c), pos, "  ");
    const ArquivoEfd a = sucesso(efd({com(com(r0000(), 7, ""), 8, "12345678909"), c,
                                      com(c190(), 4, "")}));
    EXPECT_EQ(a.registro_0000.cnpj, std::nullopt);
    EXPECT_EQ(a.registro_0000.cpf, "12345678909");
    const RegistroC100& d = a.c100.at(0);
    EXPECT_EQ(d.cod_part, std::nullopt);
    EXPECT_EQ(d.ser, std::nullopt);
    EXPECT_EQ(d.chv_nfe, std::nullopt);
    EXPECT_EQ(d.dt_doc, std::nullopt);
    EXPECT_EQ(d.dt_e_s, std::nullopt);
    EXPECT_EQ(d.vl_doc, std::nullopt);
    EXPECT_EQ(d.c190.at(0).aliq_icms, std::nullopt);
    EXPECT_TRUE(a.valores_invalidos.empty());
}

// Two texts of the same field are in play. The document keeps the text after the first comma
// became a point, and the list of invalid values keeps it as written in the file: 1.234,56 gives
// "1.234.56" in vl_doc and "1.234,56" in the list. The list follows file order, so the two VL_DOC
// entries are first and last.
TEST(LerEfd, ValoresIlegiveisSaoListadosEALeituraSegue) {
    const ArquivoEfd a = sucesso(efd({
        r0000(),
        com(c100(), 12, " 1.234,56 "),
        com(com(com(com(c190(), 4, "abc"), 5, ""), 6, "\xA0 12,5\t"), 7, "1,5,0"),
        com(com(c190(), 5, "1234,56"), 6, "1234.56"),
        com(c100(), 12, "12,3x"),
    }));
    // The size is asserted before c100[0] is indexed, and it also proves that neither the bad
    // VL_DOC nor the bad C190 values made a document disappear.
    ASSERT_EQ(a.c100.size(), 2u);
    const RegistroC100& d = a.c100[0];
    ASSERT_TRUE(d.vl_doc);
    EXPECT_EQ(d.vl_doc->texto, "1.234.56");
    EXPECT_EQ(d.vl_doc->valor, std::nullopt);

    ASSERT_EQ(d.c190.size(), 2u);
    EXPECT_EQ(d.c190[0].aliq_icms, valor("abc"));
    // VL_OPR vazio: valor sem número e nada listado.
    EXPECT_EQ(d.c190[0].vl_opr.texto, "");
    EXPECT_EQ(d.c190[0].vl_opr.valor, std::nullopt);
    // NBSP (A0 no Windows-1252) e tabulação em volta são aparados antes da leitura.
    EXPECT_EQ(d.c190[0].vl_bc_icms, valor("12.5"));
    // Only the first comma is converted, so 1,5,0 becomes "1.5,0" and is not a number. Converting
    // both would give a different text here.
    EXPECT_EQ(d.c190[0].vl_icms.texto, "1.5,0");
    // Vírgula e ponto decimais dão o mesmo número.
    EXPECT_EQ(d.c190[1].vl_opr, valor("1234.56"));
    EXPECT_EQ(d.c190[1].vl_bc_icms, valor("1234.56"));

    const std::vector<ValorInvalido> esperados{
        {"VL_DOC", "1.234,56"}, {"ALIQ_ICMS", "abc"}, {"VL_ICMS", "1,5,0"}, {"VL_DOC", "12,3x"}};
    EXPECT_EQ(a.valores_invalidos, esperados);
}

// A primeira vírgula vira ponto igual num valor do meio da linha (VL_DOC, com campos depois
// dele) e num do fim (VL_IPI, com poucos bytes depois), de qualquer tamanho.
TEST(LerEfd, VirgulaDoValorEmQualquerPontoDaLinha) {
    // The texts run from 1 to 20 characters, with some of 16 and 17, and place the comma at the
    // start, in the middle, at the end and beyond the sixteenth byte, where an implementation that
    // converts in blocks could miss it.
    for (const std::string texto : {"7", "1,5", ",5", "5,", "-0,01", "1,2,3", "1234567890123,45", "12345678901234,56",
                                    "1234567890123456", "123456789012345678,9"}) {
        SCOPED_TRACE(texto);
        std::string com_ponto = texto;
        if (const auto v = com_ponto.find(','); v != std::string::npos) com_ponto[v] = '.';
        // The expectation comes from ValorDecimal::ler on text converted here, so the test checks
        // the conversion and not which texts count as numbers.
        const ValorDecimal esperado = valor(com_ponto);
        const ArquivoEfd a = sucesso(efd({r0000(), com(com(c100(), 12, texto), 25, texto)}));
        const RegistroC100& d = a.c100.at(0);
        EXPECT_EQ(d.vl_doc, esperado);
        EXPECT_EQ(d.vl_ipi, esperado);
        // The same text sits in VL_DOC and VL_IPI, so an unreadable one is listed twice. For 1,2,3
        // the converted text is "1.2,3", which has no number, and two entries are expected.
        EXPECT_EQ(a.valores_invalidos.size(), esperado.valor ? 0u : 2u);
    }
}

// O 0150 (COD_PART, NOME, CNPJ, CPF) e os valores do ICMS e do IPI do C100, com os ilegíveis listados
// como o VL_DOC; um 0150 curto ou sem COD_PART não derruba a leitura.
TEST(LerEfd, ParticipantesEValoresDoIcmsDoC100) {
    const ArquivoEfd a = sucesso(efd({
        r0000(),
        {"0150", "CLI01", "CLIENTE", "01058", "28461037000136", "", "", "3106200", "", "RUA", "1", "", "CENTRO"},
        {"0150", "PF01", "PESSOA", "01058", "", "12345678909"},
        {"0150", ""},
        com(com(com(com(com(c100(), 4, "CLI01"), 21, "1000,00"), 22, "180,00"), 24, ""), 25, "1.5,0"),
        c190(),
    }));
    // The initialisers follow the order code, CNPJ, CPF, name, which is not that of the file,
    // where the name comes right after the code.
    const std::vector<Registro0150> participantes{
        {"CLI01", "28461037000136", std::nullopt, "CLIENTE"},
        {"PF01", std::nullopt, "12345678909", "PESSOA"},
        {"", std::nullopt, std::nullopt}};
    EXPECT_EQ(a.participantes, participantes);
    ASSERT_EQ(a.c100.size(), 1u);
    const RegistroC100& d = a.c100[0];
    EXPECT_EQ(d.cod_part, "CLI01");
    EXPECT_EQ(d.vl_bc_icms, valor("1000.00"));
    EXPECT_EQ(d.vl_icms, valor("180.00"));
    EXPECT_EQ(d.vl_icms_st, std::nullopt);
    ASSERT_TRUE(d.vl_ipi);
    // VL_IPI is present but has no number, while the empty VL_ICMS_ST is absent altogether. Code
    // that reads these amounts has to tell the two levels apart: first the optional field, then
    // its valor.
    EXPECT_EQ(d.vl_ipi->valor, std::nullopt);
    const std::vector<ValorInvalido> esperados{{"VL_IPI", "1.5,0"}};
    EXPECT_EQ(a.valores_invalidos, esperados);
}

// An unreadable quantity leaves qtd_lin absent and does not fail the reading, although a 9999
// without the field at all is an error. The last 9999 decides even when it is unreadable: 7
// followed by x gives no quantity, not 7.
TEST(LerEfd, Registro9999) {
    const struct {
        const char* nome;
        std::string texto;
        std::optional<std::uint32_t> qtd_lin;
    } casos[] = {
        {"sem 9999", efd({r0000()}), std::nullopt},
        {"com sinal", efd({r0000(), r9999("+230")}), 230},
        {"abc", efd({r0000(), r9999("abc")}), std::nullopt},
        {"vazio", efd({r0000(), r9999("")}), std::nullopt},
        {"negativo", efd({r0000(), r9999("-1")}), std::nullopt},
        {"além de 32 bits", efd({r0000(), r9999("4294967296")}), std::nullopt},
        {"o último vale", efd({r0000(), r9999("7"), r9999("8")}), 8},
        {"o último ilegível apaga", efd({r0000(), r9999("7"), r9999("x")}), std::nullopt},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        EXPECT_EQ(sucesso(caso.texto).qtd_lin, caso.qtd_lin);
    }
}

// A C190 joins the most recent C100, and records in between, such as C170 and C990, do not close
// that document. Hence 5403 goes to document 3 and document 2 stays empty. REG is compared with
// case, so the lowercase c190 is ignored instead of failing for having few fields.
TEST(LerEfd, C190PertenceAoC100PendenteEOutrosRegistrosSaoIgnorados) {
    const ArquivoEfd a = sucesso(efd({
        r0000(),
        {"0001", "0"},
        com(c100(), 8, "1"),
        {"C170", "1", "PROD"},
        com(c190(), 3, "5101"),
        {"c190", "minúsculo", "é", "ignorado"},
        com(c190(), 3, "5102"),
        com(c100(), 8, "2"),
        com(c100(), 8, "3"),
        {"C990", "9"},
        com(c190(), 3, "5403"),
        r9999("10"),
        com(c100(), 8, "4"),  // a leitura não para no 9999
    }));
    ASSERT_EQ(a.c100.size(), 4u);
    // Reduces a document to its CFOPs, in reading order, so one comparison checks both which C190
    // belong to it and their sequence.
    const auto cfops = [](const RegistroC100& d) {
        std::vector<std::string> s;
        for (const auto& c : d.c190) s.push_back(c.cfop);
        return s;
    };
    EXPECT_EQ(a.c100[0].num_doc, 1u);
    EXPECT_EQ(cfops(a.c100[0]), (std::vector<std::string>{"5101", "5102"}));
    EXPECT_TRUE(a.c100[1].c190.empty());
    EXPECT_EQ(cfops(a.c100[2]), (std::vector<std::string>{"5403"}));
    EXPECT_EQ(a.c100[3].num_doc, 4u);
    EXPECT_TRUE(a.c100[3].c190.empty());
    EXPECT_EQ(a.qtd_lin, 10u);
}

// Os campos de uma linha são divididos de 16 em 16 bytes, e só os 29 primeiros são guardados: o
// C100 lê igual e o que não tem o último campo falha igual onde quer que as barras caiam nos
// blocos, e um byte não ASCII (Windows-1252) é decodificado em qualquer posição da linha.
TEST(LerEfd, CamposEmQualquerPosicaoDosBlocos) {
    const ArquivoEfd referencia = sucesso(minimo());
    // Widths from 0 to 40 slide the bars after IND_PGTO across more than two blocks of 16 bytes.
    // The model must equal the reference because IND_PGTO is not stored. The second half drops the
    // last field and must count 28 at each width, so a bar lost or counted twice at a block edge
    // shows up.
    for (std::size_t largura = 0; largura <= 40; ++largura) {
        SCOPED_TRACE("IND_PGTO com " + std::to_string(largura) + " bytes");
        const Campos c = com(c100(), 13, std::string(largura, '7'));
        EXPECT_EQ(sucesso(efd({r0000(), c, c190(), r9999()})), referencia);
        const ErroEfd e = falha(efd({r0000(), sem_ultimo(c)}));
        EXPECT_EQ(e, (ErroEfd{erro_efd::PoucosCampos{"C100", 2, 29, 28}}));
    }
    // Steps of 17, one more than a block, change both the block and the offset inside it. Byte C3
    // is Ã in Windows-1252 and becomes the two bytes C3 83 in UTF-8, so the text grows by one byte
    // while the zeros around it must stay in place.
    for (std::size_t antes = 0; antes <= 34; antes += 17) {
        for (std::size_t depois = 0; depois <= 34; depois += 17) {
            SCOPED_TRACE(std::to_string(antes) + " zeros antes e " + std::to_string(depois) + " depois");
            const std::string cst = std::string(antes, '0') + "\xC3" + std::string(depois, '0');
            const ArquivoEfd a = sucesso(efd({r0000(), c100(), {"C190", cst, "5", "", "", "", "", "", "", "", "", ""}}));
            EXPECT_EQ(a.c100.at(0).c190.at(0).cst_icms, std::string(antes, '0') + "\xC3\x83" + std::string(depois, '0'));
        }
    }
}

// C100 e C190 seguidos, cheios e vazios: nada de um passa ao seguinte.
TEST(LerEfd, CadaRegistroLidoSoComOsSeusCampos) {
    // The emptied positions include the optional amounts, which would show a leftover if the
    // reader reused a record without clearing it. Full, empty and full again tests both
    // directions: values leaking into an empty record and gaps leaking into a full one.
    Campos vazio = c100();
    for (std::size_t pos : {4, 7, 9, 10, 11, 12, 21, 22, 24, 25}) vazio = com(std::move(vazio), pos, "");
    const Campos cheio = com(com(com(com(c100(), 4, "P1"), 7, "1"), 22, "180,00"), 25, "x");
    const Campos c190_vazio = com(com(com(c190(), 4, ""), 5, ""), 7, "y");
    const ArquivoEfd so_cheio = sucesso(efd({r0000(), cheio, c190()}));
    const ArquivoEfd so_vazio = sucesso(efd({r0000(), vazio, c190_vazio}));
    const ArquivoEfd a = sucesso(efd({r0000(), cheio, c190(), vazio, c190_vazio, cheio, c190()}));
    ASSERT_EQ(a.c100.size(), 3u);
    EXPECT_EQ(a.c100[0], so_cheio.c100.at(0));
    EXPECT_EQ(a.c100[1], so_vazio.c100.at(0));
    EXPECT_EQ(a.c100[2], so_cheio.c100.at(0));
    // The full document has one unreadable value, VL_IPI "x", and the empty one has VL_ICMS "y" in
    // its C190, so the joined file must list 2 * 1 + 1 = 3.
    EXPECT_EQ(a.valores_invalidos.size(), 2 * so_cheio.valores_invalidos.size() + so_vazio.valores_invalidos.size());
}

// The C100 has 1029 fields, of which those past 29 are ignored, and the unknown C500 has over a
// hundred thousand bars. Neither may cause an error or disturb the fields that are kept.
TEST(LerEfd, CamposAlemDosLidosEQuantidadeGrande) {
    Campos longo = c100();
    for (int i = 0; i < 1000; ++i) longo.push_back("x");
    const ArquivoEfd a = sucesso(efd({r0000(), longo, com(c190(), 2, " 0 00 ")}) +
                                 "|C500|" + std::string(100000, '|') + "\n");
    ASSERT_EQ(a.c100.size(), 1u);
    EXPECT_EQ(a.c100[0].vl_doc, valor("1000.00"));
    // Texto interno é mantido como escrito; só as pontas são aparadas.
    EXPECT_EQ(a.c100[0].c190.at(0).cst_icms, "0 00");
}

// Arquivo cujo NOME é "A" + `meio` + "O", com o resto em ASCII, nas codificações de teste.
std::string com_nome(std::string meio) { return efd({com(r0000(), 6, "A" + meio + "O")}); }

// Builds the whole file from 16-bit units, with the given ones in place of the single @ in the
// template. It takes units and not characters so that a test can pass a lone surrogate, which no
// valid text could express.
std::string utf16(std::u16string_view meio, bool big_endian) {
    const std::string modelo = com_nome("@");
    std::u16string unidades;
    for (char c : modelo) {
        if (c == '@') unidades += meio;
        else unidades += static_cast<char16_t>(c);
    }
    // The mark goes first because it is what tells the reader the encoding and the byte order.
    // After it each unit is split in two: Ç, unit 00C7, is written C7 00 in little endian and 00
    // C7 in big endian.
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : unidades) {
        const char alto = static_cast<char>(u >> 8), baixo = static_cast<char>(u & 0xFF);
        bytes += big_endian ? alto : baixo;
        bytes += big_endian ? baixo : alto;
    }
    return bytes;
}

// Without a mark the bytes are taken as Windows-1252 even when they form valid UTF-8: Ç is C3 87
// in UTF-8 and reads as the two characters Ã‡. With a mark, an invalid sequence becomes U+FFFD and
// the reading still succeeds.
TEST(LerEfd, CodificacaoPelaMarcaDeOrdemDeBytes) {
    const struct {
        const char* nome;
        std::string bytes;
        std::string nome_lido;
    } casos[] = {
        {"ASCII puro", com_nome("C"), "ACO"},
        {"Windows-1252", com_nome("\xC7"), "AÇO"},
        {"UTF-8 sem marca lido como Windows-1252", com_nome("Ç"), "AÃ‡O"},
        {"UTF-8 com marca", "\xEF\xBB\xBF" + com_nome("Ç"), "AÇO"},
        {"UTF-8 com marca e byte inválido", "\xEF\xBB\xBF" + com_nome("\xC7"), "A\uFFFDO"},
        {"UTF-16 LE", utf16(u"Ç", false), "AÇO"},
        {"UTF-16 BE", utf16(u"Ç", true), "AÇO"},
        {"UTF-16 fora do BMP", utf16(u"\U0001F600", true), "A\U0001F600O"},
        {"UTF-16 com substituto isolado", utf16(u"\xD800", false), "A\uFFFDO"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        EXPECT_EQ(sucesso(caso.bytes).registro_0000.nome, caso.nome_lido);
        // Ficando com os bytes (e liberando-os quando há cópia decodificada), o mesmo modelo.
        auto liberando = ler_efd_liberando(caso.bytes);
        ASSERT_TRUE(liberando.has_value());
        EXPECT_EQ(liberando->registro_0000.nome, caso.nome_lido);
    }
}

// Lida aos pedaços, de qualquer tamanho, a EFD dá o mesmo modelo e os mesmos erros que lida
// inteira, com os fins de linha partidos entre um pedaço e o seguinte (o CR de um CRLF num, o
// LF no outro) e linhas maiores que um pedaço.
TEST(LerEfdAosPedacos, IgualALeituraInteira) {
    // The run of x has 3 << 19 = 1572864 bytes, so the line spans many pieces of 4096 and has to
    // be assembled across reads even though its record is ignored.
    const std::string longa = "|C500|" + std::string((std::size_t{3} << 19), 'x') + "|\r\n";
    const struct {
        const char* nome;
        std::string bytes;
    } casos[] = {
        {"LF", minimo()},
        {"CRLF", linha(r0000(), "\r\n") + linha(c100(), "\r\n") + linha(c190(), "\r\n")},
        {"só CR, sem fim na última", linha(r0000(), "\r") + "\r\r" + linha(c100(), "\r") + linha(c190(), "")},
        {"CR seguido de CRLF e linhas em branco", linha(r0000(), "\r\r\n") + "\n\r\n  \n" + linha(c100(), "\r\r") +
                                                      linha(c190(), "\r\n") + linha(r9999("8"), "\r")},
        {"Windows-1252 e linha maior que um pedaço", linha(com(r0000(), 6, "A\xC7O")) + longa + linha(c100()) +
                                                         linha(c190()) + linha(r9999())},
        {"valor ilegível", efd({r0000(), com(c100(), 12, "1.000,00"), c190()})},
        {"vazio", ""},
        {"só linhas em branco", "\r\n\n  \r"},
        {"primeira linha não é 0000", "\n" + linha(c100()) + linha(r0000())},
        {"C190 sem C100 na linha 3, depois de um CR", linha(r0000(), "\r") + "\r" + linha(c190())},
        {"0000 repetido", linha(r0000(), "\r\n") + linha(r0000(), "\r\n")},
        {"poucos campos no C100", efd({r0000(), sem_ultimo(c100())})},
        {"UTF-8 com marca", "\xEF\xBB\xBF" + linha(com(r0000(), 6, "AÇO"), "\r\n") + linha(c100(), "\r")},
        {"UTF-16 LE", utf16(u"Ç", false)},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        const auto inteira = ler_efd(caso.bytes);
        // With pieces of 1 byte, line endings, byte order marks and 16-bit units are all split.
        // The last size exceeds the file, so the source itself sets no limit and the size of the
        // reader's own request decides.
        for (const std::size_t pedaco : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                         std::size_t{4096}, caso.bytes.size() + 1}) {
            SCOPED_TRACE("pedaços de " + std::to_string(pedaco));
            std::size_t posicao = 0;
            const auto lida = ler_efd_aos_pedacos([&](char* dados, std::size_t n) {
                // The copy is bounded by the space requested, the size under test and what is
                // left. Once the bytes run out the result is 0, which is how the source signals
                // the end. posicao starts again at 0 for each size.
                const std::size_t m = std::min({n, pedaco, caso.bytes.size() - posicao});
                std::copy_n(caso.bytes.data() + posicao, m, dados);
                posicao += m;
                return m;
            });
            // Success or failure must agree before the contents are compared, because the two
            // branches below read either both models or both errors.
            ASSERT_EQ(lida.has_value(), inteira.has_value());
            if (inteira) EXPECT_EQ(*lida, *inteira);
            else EXPECT_EQ(lida.error(), inteira.error()) << lida.error().mensagem() << " / " << inteira.error().mensagem();
        }
    }
}

// The field is trimmed and cut to its first character, not its first byte: Á takes two bytes in
// UTF-8 and must come out whole. The mark is needed, since without it the bytes would be read as
// Windows-1252.
TEST(LerEfd, IndPerfilEOPrimeiroCaractere) {
    const std::string bytes = "\xEF\xBB\xBF" + efd({com(r0000(), 14, " ÁB ")});
    EXPECT_EQ(sucesso(bytes).registro_0000.ind_perfil, "Á");
}

// O 0000 de outro livro do SPED no lugar da EFD ICMS/IPI: o leitor falha, e o livro é reconhecido
// para dizer ao usuário o que ele deu.
TEST(OutroLivro, ReconhecidoPeloRegistro0000) {
    // This record has 14 fields, with the period at positions 6 and 7, while the EFD ICMS/IPI has
    // at least 15 and the period at 4 and 5. Its second field is numeric in both books, so that
    // field alone does not distinguish them.
    const Campos contribuicoes{"0000", "006", "0", "", "", "01092026", "30092026", "EMPRESA TESTE LTDA",
                               "12345678000195", "SP", "3550308", "", "00", "1"};
    const Campos ecd{"0000", "LECD", "01012026", "31122026", "EMPRESA TESTE LTDA", "12345678000195", "SP",
                     "110042490114", "3550308", "", "", "0", "0", "0", "", "0", "G", "", "N", "N", "0", "0", "1"};
    // Has 15 fields, so it passes the minimum count for a 0000. It is still refused as EFD
    // ICMS/IPI because position 4, where DT_INI is expected, holds 14 digits instead of 8.
    const Campos ecf{"0000", "LECF", "0010", "12345678000195", "EMPRESA TESTE LTDA", "0", "0", "", "",
                     "01012026", "31122026", "N", "", "0", ""};
    // Adding a zero byte after each character is a valid UTF-16 LE encoding here because this
    // record is pure ASCII. The utf16() helper does not serve, as it starts from the EFD ICMS/IPI
    // template.
    std::string utf16_le = "\xFF\xFE";
    for (char c : linha(contribuicoes)) {
        utf16_le += c;
        utf16_le += '\0';
    }
    const struct {
        const char* nome;
        std::string bytes;
        std::optional<OutroLivroSped> livro;
    } casos[] = {
        {"EFD ICMS/IPI", minimo(), std::nullopt},
        {"EFD ICMS/IPI retificadora", efd({com(r0000(), 3, "1")}), std::nullopt},
        {"EFD-Contribuições", efd({contribuicoes, r9999()}), OutroLivroSped::EfdContribuicoes},
        {"EFD-Contribuições retificadora, CR LF e linhas em branco antes",
         "\r\n  \r\n" + linha(com(com(contribuicoes, 3, "1"), 4, "0"), "\r\n"), OutroLivroSped::EfdContribuicoes},
        {"EFD-Contribuições em UTF-16", utf16_le, OutroLivroSped::EfdContribuicoes},
        {"ECD", efd({ecd}), OutroLivroSped::Ecd},
        {"ECF", efd({ecf}), OutroLivroSped::Ecf},
        {"primeira linha não é 0000", efd({c100(), ecd}), std::nullopt},
        {"0000 sem campos", "|0000|\n", std::nullopt},
        {"vazio", "", std::nullopt},
    };
    // The recogniser looks at the first record that is not blank: empty lines before it are
    // skipped, but an ECD after a C100 gives no book. An empty file or a 0000 without fields also
    // gives none, and so does an EFD ICMS/IPI, original or amended.
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        EXPECT_EQ(reconhecer_outro_livro(caso.bytes), caso.livro);
    }
    // Nenhum desses livros é lido como EFD ICMS/IPI.
    for (const auto& livro : {contribuicoes, ecd, ecf}) EXPECT_FALSE(ler_efd(efd({livro})).has_value());
}

}  // namespace
}  // namespace conferix
