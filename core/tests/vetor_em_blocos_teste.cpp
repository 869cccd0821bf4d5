// VetorEmBlocos: os elementos não mudam de lugar quando a lista cresce, e as faixas atravessam
// os blocos sem perder nem repetir elemento.

#include "core/vetor_em_blocos.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace conferix {
namespace {

TEST(VetorEmBlocos, EnderecosFicamEFaixasAtravessamBlocos) {
    VetorEmBlocos<std::string, 4> v;
    std::vector<const std::string*> enderecos;
    // Each address is taken at insertion but compared only after all 11 elements exist, so a
    // relocation by any later insertion shows up.
    for (int i = 0; i < 11; ++i) enderecos.push_back(&v.emplace_back(std::to_string(i)));
    ASSERT_EQ(v.size(), 11u);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(&v[i], enderecos[i]);
        EXPECT_EQ(v[i], std::to_string(i));
    }
    struct Caso {
        std::size_t inicio, fim;
        std::vector<std::string> esperado;
    };
    // Ranges are half-open: 3 to 6 yields "3", "4", "5". An empty expected list means the contents
    // are not compared, only the length and, if there is one, the first element.
    for (const Caso& c : std::vector<Caso>{{3, 6, {"3", "4", "5"}}, {0, 11, {}}, {7, 7, {}}, {8, 11, {"8", "9", "10"}}}) {
        SCOPED_TRACE(c.inicio);
        const auto faixa = v.faixa(c.inicio, c.fim);
        std::vector<std::string> lidos(faixa.begin(), faixa.end());
        EXPECT_EQ(lidos.size(), c.fim - c.inicio);
        EXPECT_EQ(faixa.empty(), c.inicio == c.fim);
        if (!c.esperado.empty()) {
            EXPECT_EQ(lidos, c.esperado);
        }
        // An empty range such as 7 to 7 has no first element to read.
        if (!faixa.empty()) {
            EXPECT_EQ(faixa.front(), std::to_string(c.inicio));
        }
    }
    // Iterating the whole container must also stop exactly after the last element.
    std::vector<std::string> todos(v.begin(), v.end());
    EXPECT_EQ(todos.size(), 11u);
    EXPECT_EQ(todos.back(), "10");
}

}  // namespace
}  // namespace conferix
