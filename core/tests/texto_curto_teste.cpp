// TextoCurto e TextoMinimo guardam o texto inteiro dentro ou fora do objeto; cópias,
// movimentos e trocas entre as duas formas não podem perder nem misturar bytes.

#include "core/texto_curto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace conferix {
namespace {

template <class T>
class Textos : public ::testing::Test {};
using Tipos = ::testing::Types<TextoCurto, TextoMinimo>;
TYPED_TEST_SUITE(Textos, Tipos);

TYPED_TEST(Textos, GuardaQualquerTamanhoDentroOuForaDoObjeto) {
    const std::vector<std::string> textos = {
        "", "5102", std::string("a\0b", 3), std::string(7, 'w'), std::string(8, 'v'), std::string(15, 'x'),
        std::string(16, 'y'), std::string(70000, 'z') + "fim"};
    for (const std::string& t : textos) {
        SCOPED_TRACE(t.size());
        const TypeParam c(t);
        EXPECT_EQ(c.size(), t.size());
        EXPECT_EQ(c.vista(), t);
        EXPECT_EQ(c.str(), t);
        EXPECT_EQ(c.empty(), t.empty());
    }
}

TYPED_TEST(Textos, CopiaMoveETrocaEntreAsDuasFormas) {
    using TextoCurto = TypeParam;
    const std::string curto = "00", longo(40, 'L');
    for (const auto& [origem, destino] : std::vector<std::pair<std::string, std::string>>{
             {curto, longo}, {longo, curto}, {longo, longo + "2"}, {curto, "1"}}) {
        SCOPED_TRACE(origem.size() * 100 + destino.size());
        TextoCurto a(origem), b(destino);
        b = a;  // cópia
        EXPECT_EQ(b, origem);
        EXPECT_EQ(a, origem);
        TextoCurto c(destino);
        c = std::move(a);  // movimento: a fica vazio e c com o texto
        EXPECT_EQ(c, origem);
        EXPECT_TRUE(a.empty());
        TextoCurto d(std::move(c));
        EXPECT_EQ(d, origem);
        EXPECT_TRUE(c.empty());
        d = d;  // atribuição a si mesmo
        EXPECT_EQ(d, origem);
        std::vector<TextoCurto> v(3, TextoCurto(destino));
        v.push_back(d);  // realoca: os elementos mudam de lugar
        EXPECT_EQ(v.back(), origem);
        EXPECT_EQ(v.front(), destino);
    }
}

TEST(TextoCurto, ComparaEConcatenaComoTexto) {
    const TextoCurto cfop("5102"), outro("5102");
    EXPECT_TRUE(cfop == "5102");
    EXPECT_TRUE(cfop == std::string("5102"));
    EXPECT_TRUE(cfop == outro);
    EXPECT_FALSE(cfop == "510");
    EXPECT_EQ("CFOP " + cfop + " inválido", "CFOP 5102 inválido");
    EXPECT_EQ(cfop.front(), '5');
    EXPECT_EQ(cfop.back(), '2');
}

}  // namespace
}  // namespace conferix
