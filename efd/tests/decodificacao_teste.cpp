#include "efd/decodificacao.hpp"

#include <gtest/gtest.h>

#include <string>

namespace conferix {
namespace {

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

TEST(DecodificarEfd, SoAMarcaEscolheACodificacao) {
    const struct {
        const char* nome;
        std::string bytes;
        std::string esperado;
    } casos[] = {
        {"vazio", "", ""},
        {"um byte sem marca", "\xEF", "ï"},
        {"marca UTF-8 incompleta", "\xEF\xBB", "ï»"},
        {"só a marca UTF-8", "\xEF\xBB\xBF", ""},
        {"UTF-8 com marca", "\xEF\xBB\xBF" "Ação", "Ação"},
        {"UTF-8 com marca e malformado", "\xEF\xBB\xBF" "a\xC3(b\xFF", "a\uFFFD(b\uFFFD"},
        {"UTF-8 sem marca", "Ação", "AÃ§Ã£o"},
        {"só a marca UTF-16 LE", "\xFF\xFE", ""},
        {"UTF-16 LE", std::string("\xFF\xFE" "A\0\xE7\0", 6), "Aç"},
        {"UTF-16 BE", std::string("\xFE\xFF\0A\0\xE7", 6), "Aç"},
        {"marca UTF-16 sem o resto vira Windows-1252", "\xFF", "ÿ"},
        // Texto UTF-16 sem marca não é adivinhado.
        {"UTF-16 sem marca", std::string("A\0", 2), std::string("A\0", 2)},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        std::string armazenamento;
        EXPECT_EQ(decodificar_efd(caso.bytes, armazenamento), caso.esperado);
    }
}

TEST(DecodificarEfd, SemCopiaQuandoOTextoNaoMuda) {
    std::string armazenamento;
    const std::string ascii = "|0000|017|\n";
    EXPECT_EQ(decodificar_efd(ascii, armazenamento).data(), ascii.data());

    const std::string utf8 = "\xEF\xBB\xBF|0000|Ação|\n";
    EXPECT_EQ(decodificar_efd(utf8, armazenamento).data(), utf8.data() + 3);

    const std::string latin = "|0000|A\xE7\xE3o|\n";
    const std::string_view texto = decodificar_efd(latin, armazenamento);
    EXPECT_EQ(texto, "|0000|Ação|\n");
    EXPECT_EQ(texto.data(), armazenamento.data());
}

}  // namespace
}  // namespace conferix
