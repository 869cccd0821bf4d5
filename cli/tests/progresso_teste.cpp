// A linha de andamento da leitura de uma pasta, com um relógio de mentira: quando aparece,
// quantas vezes muda, o texto e quando some.

#include "cli/progresso.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace conferix {
namespace {
using namespace std::chrono_literals;
using Relogio = ProgressoLeitura::Relogio;

TEST(AgruparMilhares, GruposDeTresComEspaco) {
    const struct {
        std::size_t n;
        const char* texto;
    } casos[] = {
        {0, "0"},
        {999, "999"},
        {1'000, "1 000"},
        {12'345, "12 345"},
        {100'000, "100 000"},
        {1'234'567, "1 234 567"},
        {18'446'744'073'709'551'615u, "18 446 744 073 709 551 615"},
    };
    for (const auto& c : casos) EXPECT_EQ(agrupar_milhares(c.n), c.texto) << c.n;
}

struct Tela {
    std::vector<std::string> linhas;
    ProgressoLeitura::Tela funcao() {
        return [this](std::string_view linha) { linhas.emplace_back(linha); };
    }
};

// Leitura rápida: nada aparece, nem para ser apagado no fim.
TEST(ProgressoLeitura, LeituraDeMenosDeUmSegundoNaoMostraNada) {
    Tela tela;
    const auto t0 = Relogio::now();
    {
        ProgressoLeitura progresso(tela.funcao(), t0);
        for (int i = 1; i <= 5000; ++i) progresso.avancar(t0 + i * 150us);  // 0,75 s
    }
    EXPECT_TRUE(tela.linhas.empty());
}

TEST(ProgressoLeitura, DepoisDeUmSegundoNoMaximoQuatroVezesPorSegundoESomeNoFim) {
    Tela tela;
    const auto t0 = Relogio::now();
    {
        ProgressoLeitura progresso(tela.funcao(), t0);
        // Um arquivo a cada 100 ms, até 2 s.
        for (int i = 1; i <= 20; ++i) progresso.avancar(t0 + i * 100ms);
    }
    EXPECT_EQ(tela.linhas, (std::vector<std::string>{
                               "lendo NF-e: 10 arquivos…",
                               "lendo NF-e: 13 arquivos…",
                               "lendo NF-e: 16 arquivos…",
                               "lendo NF-e: 19 arquivos…",
                               "",
                           }));
}

// Listagem lenta (pasta na rede): o primeiro arquivo já chega depois do segundo de espera.
// Depois de apagada no meio da leitura, a linha volta na próxima vez.
TEST(ProgressoLeitura, PrimeiroArquivoNoSingularEVoltaDepoisDeApagada) {
    Tela tela;
    const auto t0 = Relogio::now();
    ProgressoLeitura progresso(tela.funcao(), t0);
    progresso.avancar(t0 + 3s);
    progresso.limpar();
    progresso.limpar();
    progresso.avancar(t0 + 3s + 100ms);
    progresso.avancar(t0 + 3s + 300ms);
    EXPECT_EQ(tela.linhas, (std::vector<std::string>{"lendo NF-e: 1 arquivo…", "", "lendo NF-e: 3 arquivos…"}));
}

}  // namespace
}  // namespace conferix
