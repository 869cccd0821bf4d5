// Leitura de uma pasta: cada estratégia, pedida explicitamente, lê o mesmo.

#include "sistema/pasta.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace conferix {
namespace {
namespace fs = std::filesystem;

void escrever(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// O que se espera de cada entrada: os bytes, ou o erro.
struct Esperado {
    std::string nome;
    std::string bytes;
    std::error_code erro;
};

// Mais arquivos que um lote do anel e que a janela de abertos à frente, com tamanhos que sobem
// e descem (o buffer reaproveitado não pode vazar bytes do anterior) e, no meio: um vazio, um
// maior que o buffer do anel, um de tamanho múltiplo de página, um que não se abre (laço de
// links; onde o sistema não cria links, fica de fora), um que some depois de listado e uma
// pasta chamada x.xml.
std::vector<Esperado> montar_pasta(const fs::path& pasta) {
    fs::remove_all(pasta);
    fs::create_directories(pasta);
    std::vector<Esperado> esperados;
    for (int i = 0; i < 40; ++i) {
        const std::string nome = "f" + std::to_string(100 + i) + ".xml";
        if (i == 7) {
            std::error_code sem_link;
            fs::create_symlink(nome, pasta / nome, sem_link);
            if (!sem_link) esperados.push_back({nome, "", std::make_error_code(std::errc::too_many_symbolic_link_levels)});
            continue;
        }
        if (i == 12) {
            fs::create_directories(pasta / "x.xml");
            esperados.push_back({"x.xml", "", std::make_error_code(std::errc::is_a_directory)});
            continue;
        }
        if (i == 25) {
            esperados.push_back({nome, "", std::make_error_code(std::errc::no_such_file_or_directory)});
            continue;
        }
        const std::size_t tamanho = i == 3 ? 0 : i == 18 ? 300 * 1024 : i == 21 ? 8192 : (i * 7919) % 5000 + 1;
        std::string bytes(tamanho, static_cast<char>('a' + i % 26));
        if (!bytes.empty()) bytes.back() = '#';
        escrever(pasta / nome, bytes);
        esperados.push_back({nome, bytes, {}});
    }
    return esperados;
}

class EstrategiaTeste : public ::testing::TestWithParam<EstrategiaLeitura> {
protected:
    void SetUp() override {
        pasta_ = fs::path("pasta_teste") / std::to_string(static_cast<int>(GetParam()));
        esperados_ = montar_pasta(pasta_);
        for (const Esperado& e : esperados_) nomes_.push_back(e.nome);
    }
    // A janela de abertos à frente é menor que a pasta, para dar a volta.
    OpcoesLeitura opcoes() const { return {.estrategia = GetParam(), .a_frente = 4}; }

    // Lotes pedido onde o sistema não oferece io_uring vira UmAUm; só esse caso é pulado.
    bool sem_a_estrategia(const LeitorPasta& leitor) const {
        return GetParam() == EstrategiaLeitura::Lotes && leitor.estrategia() != EstrategiaLeitura::Lotes;
    }

    fs::path pasta_;
    std::vector<Esperado> esperados_;
    std::vector<fs::path> nomes_;
};

TEST_P(EstrategiaTeste, VistasNaOrdemComCadaFalhaNoSeuLugar) {
    LeitorPasta leitor(pasta_, nomes_, opcoes());
    if (sem_a_estrategia(leitor)) GTEST_SKIP() << "io_uring indisponível neste sistema";
    if (GetParam() != EstrategiaLeitura::Automatica) {
        EXPECT_EQ(leitor.estrategia(), GetParam());
    }
    ASSERT_EQ(leitor.quantidade(), esperados_.size());
    for (std::size_t i = 0; i < esperados_.size(); ++i) {
        SCOPED_TRACE(esperados_[i].nome);
        EXPECT_EQ(leitor.caminho(i), pasta_ / esperados_[i].nome);
        const auto lido = leitor.ler(i);
        if (esperados_[i].erro) {
            ASSERT_FALSE(lido.has_value());
            EXPECT_EQ(lido.error(), esperados_[i].erro);
            continue;
        }
        ASSERT_TRUE(lido.has_value()) << lido.error().message();
        ASSERT_EQ(lido->size(), esperados_[i].bytes.size());
        EXPECT_TRUE(*lido == esperados_[i].bytes);
    }
}

// Buffers de quem chama ficam com os bytes depois das leituras seguintes; os índices pulados
// são fechados sem serem lidos.
TEST_P(EstrategiaTeste, BuffersPropriosEIndicesPulados) {
    LeitorPasta leitor(pasta_, nomes_, opcoes());
    if (sem_a_estrategia(leitor)) GTEST_SKIP() << "io_uring indisponível neste sistema";
    std::vector<std::size_t> lidos;
    std::vector<std::string> buffers;
    std::vector<std::error_code> erros;
    for (std::size_t i = 0; i < esperados_.size(); ++i) {
        if (i == 9) i = 17;   // salta para o fim de um lote, depois para longe da janela
        if (i == 20) i = 30;
        lidos.push_back(i);
        buffers.emplace_back("resto de outro uso");
        erros.push_back(leitor.ler(i, buffers.back()));
    }
    for (std::size_t k = 0; k < lidos.size(); ++k) {
        const Esperado& e = esperados_[lidos[k]];
        SCOPED_TRACE(e.nome);
        EXPECT_EQ(erros[k], e.erro);
        EXPECT_TRUE(buffers[k] == e.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Leitor, EstrategiaTeste,
                         ::testing::Values(EstrategiaLeitura::UmAUm, EstrategiaLeitura::AFrente,
                                           EstrategiaLeitura::Lotes, EstrategiaLeitura::Automatica),
                         [](const auto& info) {
                             switch (info.param) {
                                 case EstrategiaLeitura::UmAUm: return "UmAUm";
                                 case EstrategiaLeitura::AFrente: return "AFrente";
                                 case EstrategiaLeitura::Lotes: return "Lotes";
                                 case EstrategiaLeitura::Automatica: break;
                             }
                             return "Automatica";
                         });

TEST(ListarPasta, SoOsAceitosESemSubpastas) {
    const fs::path pasta = "pasta_teste/listar";
    fs::remove_all(pasta);
    fs::create_directories(pasta / "sub");
    escrever(pasta / "a.xml", "a");
    escrever(pasta / "b.txt", "b");
    escrever(pasta / "sub" / "c.xml", "c");
    auto listagem = listar_pasta(pasta, [](const fs::path& p) { return p.extension() == ".xml"; });
    ASSERT_TRUE(listagem.has_value());
    EXPECT_EQ(listagem->nomes, std::vector<fs::path>{"a.xml"});
    EXPECT_FALSE(listagem->erro);

    auto falta = listar_pasta(pasta / "falta", [](const fs::path&) { return true; });
    ASSERT_FALSE(falta.has_value());
    EXPECT_EQ(falta.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace conferix
