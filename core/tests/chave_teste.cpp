/*
 * Exercises the 44-digit access key along its whole path: the check-digit calculation, parsing
 * from plain text and from an Id attribute, assembly from numeric components, error texts, and the
 * compact form. Most tests run a table of inputs with expected results and pass failing cases
 * through erro_de, which unwraps the expected error. The valid key and the base components
 * describe the same key, so parsing and assembly are checked against each other.
 */
#include "core/chave.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/impressao.hpp"

namespace conferix {
namespace {

// Splits as 35, 2609, fourteen zeros, 55, 001, 000000001, 1, 12345678 and the check digit 8.
// componentes_base() spells out the same parts, and several tests derive bad keys from this text
// by position, so a change here has to be carried over to them.
const std::string chave_valida = "35260900000000000000550010000000011123456788";

// A key where an error was expected is recorded as a non-fatal failure and an empty error is
// returned. The ASSERT macros return without a value, so they cannot be used in a function that
// returns one.
ErroChave erro_de(const std::expected<Chave, ErroChave>& r) {
    if (r) {
        ADD_FAILURE() << "esperava erro, veio a chave " << r->como_str();
        return {};
    }
    return r.error();
}

// Repeats whole strings, not chars, so a multibyte character can be repeated: 22 times "é" is 44
// bytes but 22 characters.
std::string repetir(const std::string& s, int vezes) {
    std::string saida;
    for (int i = 0; i < vezes; ++i) saida += s;
    return saida;
}

// Weights run 2 to 9 from the rightmost digit and start over; the digit is 11 minus the sum's
// remainder by 11, or 0 when the remainder is 0 or 1. So 388 leaves 3 and gives 8. For 43 nines
// the weights add up to 229, the sum is 2061, the remainder 4 and the digit 7. Empty text sums to
// 0 and gives 0.
TEST(CalcularDv, ValoresTrabalhadosERestosDasPontas) {
    struct Caso {
        std::string digitos;
        int dv;
    };
    const std::vector<Caso> casos = {
        {"3526090000000000000055001000000001112345678", 8},  // soma 388, resto 3
        {"3526090000000000000055001000000004112345678", 0},  // soma 397, resto 1
        {"3526090000000000000055001000000016112345678", 0},  // soma 407, resto 0
        {"3526090000000000000055001000000007112345678", 1},  // resto 10
        {"3526090000000000000055001000000008112345678", 9},  // resto 2
        {"1234567890123456789012345678901234567890123", 5},  // pesos voltam a 2 depois do 9
        {"9999999999999999999999999999999999999999999", 7},
        {"", 0},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.digitos);
        EXPECT_EQ(calcular_dv(c.digitos), c.dv);
    }
}

TEST(ChaveDeTexto, AceitaChaveValida) {
    const auto r = Chave::de_texto(chave_valida);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->como_str(), chave_valida);
    const auto outra = Chave::de_texto("35260900000000000000550010000000161123456780");
    ASSERT_TRUE(outra.has_value());
    EXPECT_NE(*r, *outra);
    // Initialised by position, so this line depends on the field order of ComponentesChave. The
    // eleven zeros are padded on the left to fourteen, which yields the same key as the text.
    EXPECT_EQ(*r, *Chave::montar(ComponentesChave{"00000000000", 35, 2609, 55, 1, 1, 1, 12345678}));
}

TEST(ChaveDeTexto, ErrosNaOrdemDasVerificacoes) {
    using namespace erro_chave;
    struct Caso {
        std::string entrada;
        ErroChave erro;
    };
    std::string letra_no_10 = chave_valida;
    letra_no_10[10] = 'A';
    std::string letra_no_fim = chave_valida;
    letra_no_fim[43] = 'X';
    // Length is tested first, in bytes, but reported in characters: 60 bytes of "é" report 30.
    // When the bytes are not 44 but the characters are, as with 44 Arabic digits in 88 bytes, the
    // length message would read "44, found 44", so the first non-ASCII character is reported
    // instead. Text of exactly 44 bytes goes on to the digit check, and only all-digit text
    // reaches the check digit.
    const std::vector<Caso> casos = {
        {"", {Tamanho{44, 0}}},
        {chave_valida.substr(0, 43), {Tamanho{44, 43}}},
        {chave_valida + "0", {Tamanho{44, 45}}},
        {repetir("é", 22), {CaractereNaoNumerico{0}}},    // 44 bytes, 22 caracteres
        {repetir("é", 30), {Tamanho{44, 30}}},             // 60 bytes, 30 caracteres
        {"\xFF\xFE\xFD", {Tamanho{44, 3}}},                // bytes inválidos contam um a um
        {letra_no_10, {CaractereNaoNumerico{10}}},
        {letra_no_fim, {CaractereNaoNumerico{43}}},         // não é erro de dígito verificador
        {chave_valida.substr(0, 20) + "é" + chave_valida.substr(22), {CaractereNaoNumerico{20}}},
        {"35260900000000000000550010000000011123456781", {DigitoVerificadorInvalido{8, 1}}},
        // 44 caracteres, mas não todos ASCII: o primeiro que não é, pela posição do caractere.
        {repetir("\u0663", 44), {CaractereNaoAscii{0, "\u0663"}}},                // dígitos arábicos
        {chave_valida.substr(0, 5) + "\uFF15" + chave_valida.substr(6), {CaractereNaoAscii{5, "\uFF15"}}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.entrada);
        EXPECT_EQ(erro_de(Chave::de_texto(c.entrada)).depuracao(), c.erro.depuracao());
    }
}

TEST(ChaveDeAtributoId, PrefixoNFeSensivelAMaiusculas) {
    using namespace erro_chave;
    const auto ok = Chave::de_atributo_id("NFe" + chave_valida);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->como_str(), chave_valida);

    struct Caso {
        std::string entrada;
        ErroChave erro;
    };
    // The prefix is tested before the length, so "NF" is a missing prefix and not a short key. The
    // length counts only what follows the prefix: "NFe" alone reports 0, and a trailing space is
    // not trimmed and makes 45.
    const std::vector<Caso> casos = {
        {"nfe" + chave_valida, {PrefixoIdAusente{}}},
        {"ID" + chave_valida, {PrefixoIdAusente{}}},
        {"NF", {PrefixoIdAusente{}}},
        {"", {PrefixoIdAusente{}}},
        {" NFe" + chave_valida, {PrefixoIdAusente{}}},
        {"NFe", {Tamanho{44, 0}}},
        {"NFe" + chave_valida + " ", {Tamanho{44, 45}}},
        {"NFe35260900000000000000550010000000011123456781", {DigitoVerificadorInvalido{8, 1}}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.entrada);
        EXPECT_EQ(erro_de(Chave::de_atributo_id(c.entrada)), c.erro);
    }
}

// Returns a fresh copy on each call, so a test can spoil one field without affecting the next
// case.
ComponentesChave componentes_base() {
    ComponentesChave c;
    c.cnpj_cpf = "00000000000";
    c.c_uf = 35;
    c.aamm = 2609;
    c.modelo = 55;
    c.serie = 1;
    c.numero = 1;
    c.tp_emis = 1;
    c.codigo_numerico = 12345678;
    return c;
}

TEST(ChaveMontar, ComponentesNasPosicoesEDigitoCalculado) {
    const auto r = Chave::montar(componentes_base());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->como_str(), chave_valida);

    ComponentesChave cpf = componentes_base();
    cpf.cnpj_cpf = "12345678901";
    const auto com_cpf = Chave::montar(cpf);
    ASSERT_TRUE(com_cpf.has_value());
    EXPECT_EQ(com_cpf->como_str(), "35260900012345678901550010000000011123456780");

    // Numeric fields at the widest value that fits their digits, while 5 and 601 show the zero
    // padding to "05" and "0601". CampoForaDaFaixa uses the next value up for the same maxima,
    // such as 1000 for serie.
    ComponentesChave cnpj = componentes_base();
    cnpj.cnpj_cpf = "11222333000181";
    cnpj.c_uf = 5;
    cnpj.aamm = 601;
    cnpj.numero = 999999999;
    cnpj.codigo_numerico = 99999999;
    cnpj.tp_emis = 9;
    cnpj.serie = 999;
    cnpj.modelo = 99;
    const auto maximos = Chave::montar(cnpj);
    ASSERT_TRUE(maximos.has_value());
    EXPECT_EQ(maximos->como_str().substr(0, 43), "0506011122233300018199999999999999999999999");
    EXPECT_EQ(maximos->como_str()[43] - '0', calcular_dv(maximos->como_str().substr(0, 43)));
}

TEST(ChaveMontar, CampoForaDaFaixa) {
    struct Caso {
        const char* descricao;
        void (*alterar)(ComponentesChave&);
        std::string_view campo;
    };
    // The letter and the dots come in texts of 14 and 11 characters, valid lengths for the field,
    // so they fail on content and not on size.
    const std::vector<Caso> casos = {
        {"12 dígitos", [](ComponentesChave& c) { c.cnpj_cpf = "123456789012"; }, "cnpj_cpf"},
        {"vazio", [](ComponentesChave& c) { c.cnpj_cpf = ""; }, "cnpj_cpf"},
        {"cnpj com letra", [](ComponentesChave& c) { c.cnpj_cpf = "1122233300018X"; }, "cnpj_cpf"},
        {"cpf com ponto", [](ComponentesChave& c) { c.cnpj_cpf = "123.456.789"; }, "cnpj_cpf"},
        {"c_uf", [](ComponentesChave& c) { c.c_uf = 100; }, "c_uf"},
        {"aamm", [](ComponentesChave& c) { c.aamm = 10000; }, "aamm"},
        {"modelo", [](ComponentesChave& c) { c.modelo = 100; }, "modelo"},
        {"serie", [](ComponentesChave& c) { c.serie = 1000; }, "serie"},
        {"numero", [](ComponentesChave& c) { c.numero = 1000000000; }, "numero"},
        {"tp_emis", [](ComponentesChave& c) { c.tp_emis = 10; }, "tp_emis"},
        {"codigo_numerico", [](ComponentesChave& c) { c.codigo_numerico = 100000000; },
         "codigo_numerico"},
        {"primeira falha vence",
         [](ComponentesChave& c) {
             // Both fields are out of range; serie must be the one reported, which fixes the order
             // of the checks.
             c.serie = 1000;
             c.tp_emis = 10;
         },
         "serie"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.descricao);
        ComponentesChave comp = componentes_base();
        c.alterar(comp);
        EXPECT_EQ(erro_de(Chave::montar(comp)), ErroChave{erro_chave::CampoInvalido{c.campo}});
    }
}

TEST(ErroChave, MensagensEFormaDeDepuracao) {
    using namespace erro_chave;
    struct Caso {
        ErroChave erro;
        std::string mensagem;
        std::string depuracao;
    };
    const std::vector<Caso> casos = {
        {{Tamanho{44, 0}}, "chave de acesso deve ter 44 dígitos, encontrado 0",
         "Tamanho { esperado: 44, encontrado: 0 }"},
        {{CaractereNaoNumerico{10}}, "caractere não numérico na posição 10 da chave de acesso",
         "CaractereNaoNumerico { posicao: 10 }"},
        {{DigitoVerificadorInvalido{8, 1}}, "dígito verificador inválido: esperado 8, informado 1",
         "DigitoVerificadorInvalido { esperado: 8, informado: 1 }"},
        {{PrefixoIdAusente{}}, "atributo Id deve começar com o literal \"NFe\"", "PrefixoIdAusente"},
        {{CampoInvalido{"serie"}}, "campo serie inválido para compor a chave de acesso",
         "CampoInvalido { campo: \"serie\" }"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.depuracao);
        EXPECT_EQ(c.erro.mensagem(), c.mensagem);
        EXPECT_EQ(c.erro.depuracao(), c.depuracao);
    }
    // size() counts bytes: the message has 44 characters, and "ç" takes two bytes in UTF-8.
    EXPECT_EQ(ErroChave{PrefixoIdAusente{}}.mensagem().size(), 45u);
}

// A compacta devolve a mesma chave, dígito a dígito, e distingue chaves que só diferem num.
TEST(ChaveCompacta, IdaEVoltaSemPerderDigito) {
    for (const std::string_view texto : {"35260911222333000181550010000005001333333332",
                                         "00000000000000000000000000000000000000000000",
                                         "99999999999999999999999999999999999999999999"}) {
        SCOPED_TRACE(texto);
        const auto chave = Chave::de_texto(texto);
        // 43 nines call for digit 7, so the all-nines text, which ends in 9, does not parse and is
        // passed over here.
        if (!chave) continue;  // só as de dígito verificador certo; a primeira sempre tem
        const ChaveCompacta compacta(*chave);
        EXPECT_EQ(compacta.chave(), *chave);
        EXPECT_EQ(compacta.chave().como_str(), texto);
    }
    const auto a = Chave::de_texto("35260911222333000181550010000005001333333332");
    ASSERT_TRUE(a);
    std::string outro(a->como_str());
    // Stays a decimal digit in either branch; here '5' becomes '6'.
    outro[20] = outro[20] == '9' ? '8' : static_cast<char>(outro[20] + 1);
    // Must follow the change above, or de_texto would reject the key. Position 20 has weight 8, so
    // the sum goes from 515 to 523, the remainder from 9 to 6 and the check digit from 2 to 5.
    outro[43] = static_cast<char>('0' + calcular_dv(std::string_view(outro).substr(0, 43)));
    const auto b = Chave::de_texto(outro);
    ASSERT_TRUE(b);
    EXPECT_FALSE(ChaveCompacta(*a) == ChaveCompacta(*b));
    EXPECT_EQ(ChaveCompacta(*a), ChaveCompacta(*a));
}

}  // namespace
}  // namespace conferix
