/*
 * Runs a table of argument lists through valor_opcao, where a missing option and an empty value
 * are different answers. The value is the word right after the first exact match of the name,
 * whatever that word looks like, and a match in last place gives nothing.
 */
#include "cli/comando.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace conferix {
namespace {

TEST(ValorOpcao, Tabela) {
    struct Caso {
        const char* nome;
        std::vector<std::string> argumentos;  // depois do nome do subcomando
        const char* opcao;
        std::optional<std::string> esperado;
    };
    // Words are not consumed in pairs: in "--xmls --efd e.txt", --efd is the value of --xmls and
    // is still found as an option with the value e.txt.
    const std::vector<Caso> casos = {
        {"sem argumentos", {}, "--xmls", std::nullopt},
        {"valor simples", {"--xmls", "p"}, "--xmls", "p"},
        {"ordem livre", {"--efd", "e.txt", "--xmls", "p"}, "--xmls", "p"},
        {"último argumento é ausente", {"--efd", "e.txt", "--xmls"}, "--xmls", std::nullopt},
        {"valor que parece opção", {"--xmls", "--efd", "e.txt"}, "--xmls", "--efd"},
        {"valor de outra opção ainda é visto", {"--xmls", "--efd", "e.txt"}, "--efd", "e.txt"},
        {"valor vazio", {"--saida", ""}, "--saida", ""},
        {"repetida vale a primeira", {"--xmls", "p", "--xmls", "q"}, "--xmls", "p"},
        {"repetida com a primeira no fim não procura adiante", {"--xmls", "p", "--xmls"}, "--xmls", "p"},
        {"forma com igual não conta", {"--xmls=p", "--efd", "e.txt"}, "--xmls", std::nullopt},
        {"maiúsculas não contam", {"--XMLS", "p"}, "--xmls", std::nullopt},
        {"espaço no nome não conta", {"--xmls ", "p"}, "--xmls", std::nullopt},
        {"palavras soltas ignoradas", {"x", "--saida", "r.xlsx", "y"}, "--saida", "r.xlsx"},
        {"valor igual ao nome", {"--saida", "--saida", "z"}, "--saida", "--saida"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const auto obtido = valor_opcao(c.argumentos, c.opcao);
        // Presence is compared first, so once obtido holds a value, esperado does too and both can
        // be dereferenced.
        ASSERT_EQ(obtido.has_value(), c.esperado.has_value());
        if (obtido) {
            EXPECT_EQ(*obtido, *c.esperado);
        }
    }
}

}  // namespace
}  // namespace conferix
