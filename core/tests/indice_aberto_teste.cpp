// IndiceAberto: cada posição se acha pela sua chave depois de a tabela crescer várias vezes,
// também quando o elemento novo ainda não está na lista no momento em que ela cresce.

#include "core/indice_aberto.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace conferix {
namespace {

template <class T>
class Indices : public ::testing::Test {};
using Tipos = ::testing::Types<IndiceAberto, IndiceAbertoComMarca>;
TYPED_TEST_SUITE(Indices, Tipos);

TYPED_TEST(Indices, AchaCadaChaveDepoisDeCrescerEDizAPrimeiraDeUmaRepetida) {
    TypeParam indice;
    std::vector<std::string> lista;
    // Colisões de propósito, nos bits da vaga e nos da marca.
    const auto hash = [](const std::string& s) {
        const std::size_t h = std::hash<std::string>{}(s);
        return (h & 0xFF) | ((h & 0x3) << 32);
    };
    const auto inserir = [&](const std::string& chave) {
        const auto nova = static_cast<std::uint32_t>(lista.size());
        const std::uint32_t anterior = indice.procurar_ou_inserir(
            hash(chave), nova, [&](std::uint32_t p) { return lista[p] == chave; },
            [&](std::uint32_t p) { return hash(lista[p]); });  // nunca pede a nova: ela ainda não está na lista
        lista.push_back(chave);
        return anterior;
    };
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(inserir("c" + std::to_string(i)), IndiceAberto::vazio);
    EXPECT_EQ(inserir("c7"), 7u);
    for (int i = 0; i < 1000; ++i) {
        const std::string chave = "c" + std::to_string(i);
        EXPECT_EQ(indice.procurar(hash(chave), [&](std::uint32_t p) { return lista[p] == chave; }), static_cast<std::uint32_t>(i));
    }
    EXPECT_EQ(indice.procurar(hash("ausente"), [&](std::uint32_t p) { return lista[p] == "ausente"; }), IndiceAberto::vazio);
    EXPECT_EQ(indice.size(), 1000u);
}

}  // namespace
}  // namespace conferix
