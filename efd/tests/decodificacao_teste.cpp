/*
 * Checks how decodificar_efd turns the bytes of an EFD into UTF-8 text: the byte order mark alone
 * picks the encoding, and Windows-1252 applies without one. One test compares the text, the other
 * where it lives. The result is a view into either the input or the storage string given by the
 * caller, so both must outlive it.
 */
#include "efd/decodificacao.hpp"

#include <gtest/gtest.h>

#include <string>

namespace conferix {
namespace {

TEST(DecodificarEfd, SoAMarcaEscolheACodificacao) {
    // A string holding NUL bytes needs an explicit length, since a bare literal would end at the
    // first one: 2 bytes of mark plus two 2-byte units make 6.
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
    // The mark takes 3 bytes, so the view starts at the fourth.
    EXPECT_EQ(decodificar_efd(utf8, armazenamento).data(), utf8.data() + 3);

    const std::string latin = "|0000|A\xE7\xE3o|\n";
    const std::string_view texto = decodificar_efd(latin, armazenamento);
    EXPECT_EQ(texto, "|0000|Ação|\n");
    EXPECT_EQ(texto.data(), armazenamento.data());
}

}  // namespace
}  // namespace conferix
