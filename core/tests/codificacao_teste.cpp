// Conversões de codificação: Windows-1252, CP850, UTF-16, UTF-8 e o WTF-8 dos nomes do Windows.

#include "core/codificacao.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace conferix {
namespace {

using namespace std::literals;

const std::string fffd = "\xEF\xBF\xBD";

TEST(Windows1252, BytesAltosPelaTabela) {
    const struct {
        unsigned char byte;
        const char* utf8;
    } casos[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "€"},
        {0x81, "\u0081"},  // sem caractere na tabela: controle C1 de mesmo número
        {0x8A, "Š"},
        {0x8D, "\u008D"},
        {0x8F, "\u008F"},
        {0x90, "\u0090"},
        {0x92, "’"},
        {0x99, "™"},
        {0x9D, "\u009D"},
        {0x9F, "Ÿ"},
        {0xA0, "\u00A0"},
        {0xC7, "Ç"},
        {0xE3, "ã"},
        {0xFF, "ÿ"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(static_cast<int>(caso.byte));
        const std::string byte(1, static_cast<char>(caso.byte));
        EXPECT_EQ(windows_1252_para_utf8(byte), caso.utf8);
    }
    EXPECT_EQ(windows_1252_para_utf8("Jo\xE3o da Concei\xE7\xE3o \x80 10,00"),
              "João da Conceição € 10,00");
}

TEST(Windows1252, TodoByteViraUmCaractere) {
    std::string todos;
    for (int b = 0; b < 256; ++b) todos.push_back(static_cast<char>(b));
    const std::string texto = windows_1252_para_utf8(todos);
    // Nenhum byte se perde nem vira U+FFFD: 256 caracteres, todos válidos.
    std::size_t caracteres = 0;
    for (char c : texto)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++caracteres;
    EXPECT_EQ(caracteres, 256u);
    EXPECT_EQ(texto.find("\uFFFD"), std::string::npos);
    EXPECT_EQ(texto.substr(0, 128), todos.substr(0, 128));
}

// Nomes de arquivo gravados pelo Windows em português: as letras acentuadas ficam em posições
// próprias da 850 (ã, õ, Á, Ê... são desenhos de caixa na 437 e outras letras na 1252).
TEST(Cp850, LetrasDoPortuguesEOsDesenhosDeCaixa) {
    EXPECT_EQ(cp850_para_utf8("Devolu\x87\xC6o Jo\xC6o S\xC6o Paulo \xB5GUA \xD2 \xE4 \xE2 \xA0\x82\xA1\xA2\xA3"),
              "Devolução João São Paulo ÁGUA Ê õ Ô áéíóú");
    EXPECT_EQ(cp850_para_utf8("\x80\xB0\xC5\xD5\xF2\xFE\xFF"), "Ç░┼ı‗■\u00A0");
    std::string todos;
    for (int b = 0; b < 256; ++b) todos.push_back(static_cast<char>(b));
    const std::string texto = cp850_para_utf8(todos);
    EXPECT_TRUE(utf8_valido(texto));
    EXPECT_EQ(texto.find("\uFFFD"), std::string::npos);
    EXPECT_EQ(texto.substr(0, 128), todos.substr(0, 128));
}

TEST(Utf16, ParesSubstitutosEMalformados) {
    using enum OrdemUtf16;
    const struct {
        const char* nome;
        std::string bytes;
        OrdemUtf16 ordem;
        std::string esperado;
    } casos[] = {
        {"ASCII LE", std::string("A\0B\0", 4), LittleEndian, "AB"},
        {"ASCII BE", std::string("\0A\0B", 4), BigEndian, "AB"},
        {"Ç e €", std::string("\xC7\x00\xAC\x20", 4), LittleEndian, "Ç€"},
        {"par substituto", std::string("\xD8\x3D\xDE\x00", 4), BigEndian, "\U0001F600"},
        {"alto isolado no fim", std::string("A\0\x3D\xD8", 4), LittleEndian, "A\uFFFD"},
        {"alto seguido de letra", std::string("\xD8\x3D\x00" "B", 4), BigEndian, "\uFFFDB"},
        {"dois altos e um baixo", std::string("\xD8\x3D\xD8\x3D\xDE\x00", 6), BigEndian,
         "\uFFFD\U0001F600"},
        {"baixo isolado", std::string("\xDE\x00\x00" "C", 4), BigEndian, "\uFFFDC"},
        {"byte final ímpar", std::string("A\0B", 3), LittleEndian, "A\uFFFD"},
        {"só um byte", "A", BigEndian, "\uFFFD"},
        {"vazio", "", LittleEndian, ""},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        EXPECT_EQ(utf16_para_utf8(caso.bytes, caso.ordem), caso.esperado);
    }
}

TEST(Utf8, PrimeiroInvalidoApontaOPrimeiroByteDaSequenciaRuim) {
    const struct {
        std::string_view bytes;
        std::size_t esperado;
    } casos[] = {
        {""sv, std::string_view::npos},
        {"ação \U0001F600 \u20AC \U0010FFFF"sv, std::string_view::npos},
        {"\xC0\xAF"sv, 0},                    // forma longa
        {"abcdefghij\xE0\x80\xAF"sv, 10},     // forma longa, depois de um bloco ASCII
        {"ação\xED\xA0\x80"sv, 6},            // substituto
        {"x\xF4\x90\x80\x80"sv, 1},           // acima de U+10FFFF
        {"0123456789\xE2\x82"sv, 10},         // truncada no fim
        {"\x80"sv, 0},                        // continuação solta
        {"é\xFF"sv, 2},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(std::string(caso.bytes));
        EXPECT_EQ(primeiro_utf8_invalido(caso.bytes), caso.esperado);
        EXPECT_EQ(utf8_valido(caso.bytes), caso.esperado == std::string_view::npos);
    }
}

// Argumentos e nomes de arquivo do Windows: UTF-16 qualquer, inclusive com substitutos
// isolados, vai para WTF-8 e volta igual.
TEST(Wtf8, SubstitutosIsoladosSobrevivemAIdaEVolta) {
    const struct {
        const char* nome;
        std::u16string utf16;
        std::string wtf8;
    } casos[] = {
        {"vazio", u"", ""},
        {"ASCII e acentos", u"relatórios de março\\a.xml", "relatórios de março\\a.xml"},
        {"par substituto", u"\U0001F600", "\U0001F600"},
        {"alto isolado no meio", u"a\xD83D" u"b", "a\xED\xA0\xBD" "b"},
        {"alto isolado no fim", u"a\xD83D", "a\xED\xA0\xBD"},
        {"baixo isolado", u"\xDE00z", "\xED\xB8\x80z"},
        {"par invertido", u"\xDE00\xD83D", "\xED\xB8\x80\xED\xA0\xBD"},
        {"dois altos e um baixo", u"\xD83D\xD83D\xDE00", "\xED\xA0\xBD\U0001F600"},
        {"BMP alto", u"\xFFFF\x20AC", "\xEF\xBF\xBF\u20AC"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        EXPECT_EQ(utf16_para_wtf8(caso.utf16), caso.wtf8);
        EXPECT_EQ(wtf8_para_utf16(caso.wtf8), caso.utf16);
    }
}

TEST(Wtf8, BytesQueNaoFormamSequenciaViramUmFffdPorSubparte) {
    const struct {
        std::string_view wtf8;
        std::u16string esperado;
    } casos[] = {
        {"a\xFF" "b"sv, u"a\xFFFD" "b"},
        {"\xC0\x80"sv, u"\xFFFD\xFFFD"},        // forma longa de NUL: nunca vira NUL
        {"x\xF0\x9F\x98"sv, u"x\xFFFD"},        // truncada
        {"\xF4\x90\x80\x80"sv, u"\xFFFD\xFFFD\xFFFD\xFFFD"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(std::string(caso.wtf8));
        EXPECT_EQ(wtf8_para_utf16(caso.wtf8), caso.esperado);
    }
    // Em UTF-8 estrito o mesmo substituto é inválido.
    EXPECT_EQ(utf8_com_substituicao("\xED\xA0\xBD"), fffd + fffd + fffd);
}

}  // namespace
}  // namespace conferix
