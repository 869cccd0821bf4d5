/*
 * Checks when two compact documents identify the same party: both CNPJ or both CPF, digits only,
 * at most 15 of them, and equal digit for digit. Text that does not qualify raises no error; it
 * gives an object that matches nothing, not even an identical one.
 */
#include "core/documento_compacto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace conferix {
namespace {

using Tipo = Documento::Tipo;

TEST(DocumentoCompacto, SoCnpjOuCpfLegivelComOsMesmosDigitosIdentifica) {
    struct Caso {
        Tipo tipo_a;
        std::string a;
        Tipo tipo_b;
        std::string b;
        bool mesmo;
    };
    // Length counts as well as numeric value: 01234567000189 and 1234567000189 are the same number
    // but different documents. Punctuated text is not normalised, so it fails even against itself.
    const std::vector<Caso> casos = {
        {Tipo::Cnpj, "57390264000116", Tipo::Cnpj, "57390264000116", true},
        {Tipo::Cpf, "12345678909", Tipo::Cpf, "12345678909", true},
        {Tipo::Cnpj, "999999999999999", Tipo::Cnpj, "999999999999999", true},  // 15 dígitos, o maior
        {Tipo::Cnpj, "57390264000116", Tipo::Cnpj, "57390264000117", false},
        {Tipo::Cnpj, "57390264000116", Tipo::Cnpj, "57390264000216", false},    // outra filial
        {Tipo::Cnpj, "01234567000189", Tipo::Cnpj, "1234567000189", false},     // zero à esquerda conta
        {Tipo::Cnpj, "12345678909", Tipo::Cpf, "12345678909", false},           // os mesmos dígitos, outro tipo
        {Tipo::Cnpj, "57.390.264/0001-16", Tipo::Cnpj, "57.390.264/0001-16", false},
        {Tipo::Cnpj, "", Tipo::Cnpj, "", false},
        {Tipo::Cnpj, "1234567890123456", Tipo::Cnpj, "1234567890123456", false},  // 16 dígitos
        {Tipo::IdEstrangeiro, "123", Tipo::IdEstrangeiro, "123", false},
        {Tipo::IdEstrangeiro, "57390264000116", Tipo::Cnpj, "57390264000116", false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.a + " x " + c.b);
        const DocumentoCompacto a(c.tipo_a, c.a);
        const DocumentoCompacto b(c.tipo_b, c.b);
        // Checked in both directions, because the answer must not depend on which side is asked.
        EXPECT_EQ(a.mesmo_que(b), c.mesmo);
        EXPECT_EQ(b.mesmo_que(a), c.mesmo);
    }
    // Ausente não identifica ninguém, nem outro ausente.
    EXPECT_FALSE(DocumentoCompacto().mesmo_que(DocumentoCompacto()));
    // Absence must not be confused with a document whose digits amount to zero.
    EXPECT_FALSE(DocumentoCompacto().mesmo_que(DocumentoCompacto(Tipo::Cnpj, "0")));
}

}  // namespace
}  // namespace conferix
