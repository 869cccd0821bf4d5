#include "core/texto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace conferix {
namespace {

using namespace std::literals;

const std::string fffd = "\xEF\xBF\xBD";

TEST(Aparar, RemoveTodoWhiteSpaceUnicodeNasPontas) {
    struct Caso {
        std::string entrada;
        std::string esperado;
    };
    const std::vector<Caso> casos = {
        {"  a b  ", "a b"},
        {"\t\r\n\v\f x \t", "x"},
        {"\u00A0" "42,10" "\u3000", "42,10"},                    // NBSP e espaço ideográfico
        {"\u2000\u200A\u2028\u2029\u202F\u205F\u1680y\u0085", "y"},
        {" \u00A0\u3000 ", ""},
        {"", ""},
        {"\u200Bz\u200B", "\u200Bz\u200B"},  // U+200B não é White_Space
        {"\xA0x\xA0", "\xA0x\xA0"},          // byte solto 0xA0 não é U+00A0
        {" \xE2\x80 ", "\xE2\x80"},          // sequência truncada não é espaço
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.entrada);
        EXPECT_EQ(aparar(c.entrada), c.esperado);
    }
}

TEST(Utf8, ValidacaoRejeitaFormasProibidas) {
    EXPECT_TRUE(utf8_valido(""));
    EXPECT_TRUE(utf8_valido("ação \U0001F600 \u20AC"));
    for (std::string_view ruim : {"\xC0\xAF"sv, "\xE0\x80\xAF"sv, "\xED\xA0\x80"sv,
                                  "\xF4\x90\x80\x80"sv, "\xE2\x82"sv, "\xFF"sv, "\x80"sv,
                                  "a\xC3"sv}) {
        SCOPED_TRACE(std::string(ruim));
        EXPECT_FALSE(utf8_valido(ruim));
    }
}

TEST(Utf8, SubstituicaoPorMaiorSubparteMalFormada) {
    // Exemplo clássico do padrão Unicode: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64.
    EXPECT_EQ(utf8_com_substituicao("\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64"),
              "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d");
    EXPECT_EQ(utf8_com_substituicao("\xED\xA0\x80"), fffd + fffd + fffd);  // substituto
    EXPECT_EQ(utf8_com_substituicao("\xE0\x80"), fffd + fffd);              // forma longa
    EXPECT_EQ(utf8_com_substituicao("x\xF0\x9F\x98"), "x" + fffd);          // truncada
    EXPECT_EQ(utf8_com_substituicao("ação"), "ação");
}

TEST(Utf8, AnexarCodificaTodasAsLarguras) {
    std::string s;
    for (char32_t c : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'}) anexar_utf8(s, c);
    EXPECT_EQ(s, "A\u00E9\u20AC\U0001F600");
    std::string r;
    anexar_utf8(r, 0xD800);
    anexar_utf8(r, 0x110000);
    EXPECT_EQ(r, fffd + fffd);
}

TEST(Utf8, ContaCaracteresEBytesInvalidosUmACada) {
    EXPECT_EQ(contar_caracteres(""), 0u);
    EXPECT_EQ(contar_caracteres("ação"), 4u);
    EXPECT_EQ(contar_caracteres("\U0001F600"), 1u);
    EXPECT_EQ(contar_caracteres("a\xFF" "b"), 3u);
    EXPECT_EQ(contar_caracteres("\xE2\x82"), 2u);
}

TEST(Alinhar, ContaCaracteresENaoBytes) {
    EXPECT_EQ(alinhar_esquerda("ação", 6), "ação  ");
    EXPECT_EQ(alinhar_direita("ação", 6), "  ação");
    EXPECT_EQ(alinhar_esquerda("emissão", 3), "emissão");
    EXPECT_EQ(alinhar_direita("emissão", 7), "emissão");
    EXPECT_EQ(alinhar_direita("", 2), "  ");
}

TEST(FormaCitada, EscapaSoOQueNaoEImprimivel) {
    struct Caso {
        std::string entrada;
        std::string esperado;
    };
    const std::vector<Caso> casos = {
        {"", R"("")"},
        {"diz \"oi\"", R"("diz \"oi\"")"},
        {"C:\\pasta", R"("C:\\pasta")"},
        {"a\tb\rc\nd", R"("a\tb\rc\nd")"},
        {"a\0b"s, R"("a\0b")"},
        {"\x1B[0m", R"("\u{1b}[0m")"},
        {"\x7F", R"("\u{7f}")"},
        {"\u0085", R"("\u{85}")"},            // controle C1
        {"1\u00A0000", R"("1\u{a0}000")"},    // espaço que não é U+0020
        {"a\u200Bb", R"("a\u{200b}b")"},      // formato (Cf)
        {"\u00AD", R"("\u{ad}")"},
        {"\u2028", R"("\u{2028}")"},          // separador de linha
        {"\uE000", R"("\u{e000}")"},          // uso privado
        {"\U000F0000", R"("\u{f0000}")"},
        {"\u0378", R"("\u{378}")"},           // não atribuído
        {"\U0010FFFF", R"("\u{10ffff}")"},
        {"x\xFFy", "\"x" + fffd + "y\""},     // byte inválido vira U+FFFD, sem escape
        {"ação à vista, Ünïcødé \U0001F600 ", "\"ação à vista, Ünïcødé \U0001F600 \""},
        {"\u3000", R"("\u{3000}")"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.entrada);
        EXPECT_EQ(forma_citada(c.entrada), c.esperado);
    }
}

TEST(FormaCitada, ImprimiveisNasBordasDasFaixas) {
    // Caracteres atribuídos vizinhos de faixas não imprimíveis saem como estão.
    for (std::string_view s : {"\u0377"sv, "\u037A"sv, "\u00A1"sv, "\u00AC"sv, "\u00AE"sv,
                               "~"sv, " "sv, "\uFFFD"sv}) {
        SCOPED_TRACE(std::string(s));
        EXPECT_EQ(forma_citada(s), "\"" + std::string(s) + "\"");
    }
}

// Só Cc conta: as bordas das duas faixas, C1 escrito em UTF-8 (C2 80 a C2 9F) e não um byte
// 0x85 solto (inválido, mostrado como U+FFFD) nem o C2 de "ª" ou de um C2 no fim.
// Texto de arquivo numa mensagem: até maximo_trecho caracteres (não bytes), "…" no lugar do
// resto, e citado só quando tem caractere de controle.
TEST(Trecho, CortaEmCaracteresECitaSoComControle) {
    const std::string longo(5'000'000, 'a');
    EXPECT_EQ(trecho(longo), std::string(maximo_trecho, 'a') + "…");
    EXPECT_EQ(trecho(std::string(maximo_trecho, 'a')), std::string(maximo_trecho, 'a'));
    std::string acentos;
    for (std::size_t i = 0; i < maximo_trecho + 1; ++i) acentos += "ç";
    EXPECT_EQ(contar_caracteres(trecho(acentos)), maximo_trecho + 1);  // os 80 e o "…"
    EXPECT_EQ(trecho("nao-e-nfe"), "nao-e-nfe");
    EXPECT_EQ(trecho("b\x1B[2J"), "\"b\\u{1b}[2J\"");
    EXPECT_EQ(trecho("fim\xC2"), "fim\uFFFD");
    EXPECT_EQ(trecho("\x1B" + longo), "\"\\u{1b}" + std::string(maximo_trecho - 1, 'a') + "…\"");
    EXPECT_EQ(cortado("\x1B"), "\x1B");
}

TEST(TemControle, SoOsCaracteresDeControle) {
    for (std::string_view s : {"\0"sv, "a\nb"sv, "\x1F"sv, "\x7F"sv, "x\u0080"sv, "\u009F"sv, "b\x1B[2J.xml"sv}) {
        SCOPED_TRACE(std::string(s));
        EXPECT_TRUE(tem_controle(s));
    }
    for (std::string_view s : {""sv, "notas/a-limpa.xml"sv, " ~"sv, "\u00A0\u00AA"sv, "x\x85y"sv, "fim\xC2"sv,
                               "\u2028\u200B"sv, "ação"sv}) {
        SCOPED_TRACE(std::string(s));
        EXPECT_FALSE(tem_controle(s));
    }
}

}  // namespace
}  // namespace conferix
