// Cada arquivo solto da pasta é aberto uma vez só, também quando um .zip divide os trechos das
// threads: o inotify conta as aberturas de cada arquivo, as do io_uring inclusive.

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sistema/pasta.hpp"
#include "sistema/tests/zip_de_teste.hpp"

namespace conferix {
namespace {
namespace fs = std::filesystem;

// As aberturas de cada nome da pasta desde a criação.
class Aberturas {
public:
    explicit Aberturas(const fs::path& pasta) : d_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (d_ >= 0) inotify_add_watch(d_, pasta.c_str(), IN_OPEN);
    }
    ~Aberturas() {
        if (d_ >= 0) ::close(d_);
    }
    bool ativo() const { return d_ >= 0; }
    std::map<std::string, int> contar() {
        std::map<std::string, int> contagem;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(d_, buffer, sizeof(buffer));
            if (n <= 0) break;
            for (ssize_t p = 0; p < n;) {
                const auto* evento = reinterpret_cast<const inotify_event*>(buffer + p);
                if (evento->len > 0) ++contagem[evento->name];
                p += static_cast<ssize_t>(sizeof(inotify_event) + evento->len);
            }
        }
        return contagem;
    }

private:
    int d_;
};

TEST(LeituraUnica, SoltosDeUmLadoEDoOutroDeUmZipSaoAbertosUmaVez) {
    const fs::path pasta = fs::temp_directory_path() / ("conferix-leitura-unica-" + std::to_string(::getpid()));
    fs::remove_all(pasta);
    fs::create_directories(pasta);
    // 40 soltos e um .zip de 12 membros depois do décimo: o trecho 0 (itens 0 a 15) tem 10
    // soltos e 6 membros, e os soltos 10 a 15 já são dos trechos seguintes.
    ListagemPasta listagem;
    for (int k = 0; k < 40; ++k) {
        const std::string nome = "solto-" + std::to_string(k) + ".xml";
        std::ofstream(pasta / nome) << "<x>" << k << "</x>";
        listagem.nomes.push_back(nome);
    }
    std::vector<teste::MembroDeTeste> membros;
    for (int k = 0; k < 12; ++k) membros.push_back({.nome = "membro-" + std::to_string(k) + ".xml", .dados = "<m/>"});
    teste::gravar_zip(pasta / "notas.zip", membros);
    auto zip = ZipAberto::abrir(pasta / "notas.zip");
    ASSERT_TRUE(zip);
    listagem.zips.push_back({pasta / "notas.zip", zip->listar("xml").membros, {}});
    ASSERT_EQ(listagem.zips[0].membros.size(), 12u);
    for (std::uint32_t k = 0; k < 10; ++k) listagem.entradas.push_back({EntradaListada::solto, k});
    for (std::uint32_t k = 0; k < 12; ++k) listagem.entradas.push_back({0, k});
    for (std::uint32_t k = 10; k < 40; ++k) listagem.entradas.push_back({EntradaListada::solto, k});
    const auto compartilhada = std::make_shared<const ListagemPasta>(std::move(listagem));

    // Como ler_em_ordem divide os trechos, mas cada trecho com um leitor certo: o trecho t é do
    // leitor t % leitores (com threads de verdade, uma thread rápida pode pegar todos).
    for (const std::size_t leitores : {1u, 2u, 3u}) {
        SCOPED_TRACE(std::to_string(leitores) + " leitores");
        Aberturas aberturas(pasta);
        ASSERT_TRUE(aberturas.ativo());
        std::vector<std::unique_ptr<LeitorPasta>> leitor;
        for (std::size_t k = 0; k < leitores; ++k)
            leitor.push_back(std::make_unique<LeitorPasta>(pasta, compartilhada, OpcoesLeitura{.leitores = leitores}));
        std::vector<std::string> lidos;
        for (std::size_t t = 0; t < trechos_de(compartilhada->quantidade()); ++t) {
            const std::size_t inicio = t * arquivos_por_trecho;
            leitor[t % leitores]->ler_trecho(inicio, std::min(inicio + arquivos_por_trecho, compartilhada->quantidade()),
                                             [&](std::size_t, ItemLido lido) {
                                                 lidos.push_back(lido ? std::string(*lido) : "erro");
                                                 return true;
                                             });
        }
        leitor.clear();
        ASSERT_EQ(lidos.size(), 52u);
        EXPECT_EQ(lidos[10], "<m/>");
        EXPECT_EQ(lidos[22], "<x>10</x>");
        const std::map<std::string, int> contagem = aberturas.contar();
        for (int k = 0; k < 40; ++k) {
            const std::string nome = "solto-" + std::to_string(k) + ".xml";
            EXPECT_EQ(contagem.contains(nome) ? contagem.at(nome) : 0, 1) << nome;
        }
    }
    fs::remove_all(pasta);
}

}  // namespace
}  // namespace conferix
