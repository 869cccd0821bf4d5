// Leitura de uma pasta: cada estratégia, pedida explicitamente, lê o mesmo, também com .zip
// no meio dos arquivos soltos.

#include "sistema/pasta.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sistema/argumentos.hpp"
#include "sistema/arquivo.hpp"
#include "sistema/tests/zip_de_teste.hpp"

namespace conferix {
namespace {
namespace fs = std::filesystem;

void escrever(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

#ifndef _WIN32
// Um socket de domínio Unix no caminho; fica lá depois de fechado o descritor.
void criar_socket(const fs::path& caminho) {
    const int d = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(d, 0);
    sockaddr_un endereco{};
    endereco.sun_family = AF_UNIX;
    ASSERT_LT(caminho.native().size(), sizeof(endereco.sun_path));
    std::copy(caminho.native().begin(), caminho.native().end(), endereco.sun_path);
    ASSERT_EQ(::bind(d, reinterpret_cast<const sockaddr*>(&endereco), sizeof(endereco)), 0);
    ::close(d);
}
#endif

// O que se espera de cada entrada: os bytes, ou o erro.
struct Esperado {
    std::string nome;
    std::string bytes;
    std::error_code erro;
};

// Mais arquivos que um lote do anel e que a janela de abertos à frente, com tamanhos que sobem
// e descem (o buffer reaproveitado não pode vazar bytes do anterior) e, no meio: um vazio, um
// maior que o buffer do anel, um de tamanho múltiplo de página, um que não se abre (laço de
// links; onde o sistema não cria links, fica de fora), um que some depois de listado, uma
// pasta chamada x.xml, um link para um arquivo comum (lido como ele) e, no POSIX, o que não é
// arquivo comum: um FIFO sem quem escreva (abri-lo ou lê-lo esperando travaria), um socket e
// um link para /dev/zero (que nunca termina).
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
        if (i == 30) {
            std::error_code sem_link;
            fs::create_symlink("f101.xml", pasta / nome, sem_link);
            if (!sem_link) esperados.push_back({nome, esperados[1].bytes, {}});
            continue;
        }
#ifndef _WIN32
        if (i == 5 || i == 14 || i == 33) {
            const fs::path caminho = pasta / nome;
            if (i == 5) {
                EXPECT_EQ(::mkfifo(caminho.c_str(), 0600), 0);
            }
            if (i == 14) criar_socket(caminho);
            if (i == 33) fs::create_symlink("/dev/zero", caminho);
            esperados.push_back({nome, "", ErroArquivo::NaoEArquivoComum});
            continue;
        }
#endif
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
        // Uma pasta por teste, e não por estratégia: o CTest roda os casos em paralelo.
        std::string nome = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(nome.begin(), nome.end(), '/', '-');
        pasta_ = fs::path("pasta_teste") / nome;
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

// A extensão em qualquer caixa, com algum nome antes do ponto; sem entrar em subpastas.
// Os nomes guardados voltam iguais, byte a byte, com as sequências de dígitos de qualquer
// tamanho e o caractere que a forma guardada usa de marca.
TEST(NomesPasta, CadaNomeVoltaComoEntrou) {
    const std::vector<fs::path> nomes = {
        "35260951346720000144550010005117481519110958-procNFe.xml",
        "NFe35260951346720000144550010005117481519110958.xml",
        "1234567.xml", "12345678.xml", "123456789.xml", std::string(300, '7') + ".xml",
        std::string("a\x01b\x01") + "00000000000.xml", "São João 0001.xml", "0", "x",
        "90909090909090909090"};
    NomesPasta guardados(nomes);
    guardados.push_back("depois.xml");
    ASSERT_EQ(guardados.size(), nomes.size() + 1);
    NomesPasta::Texto buffer;
    for (std::size_t i = 0; i < nomes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(guardados[i], nomes[i]);
        EXPECT_EQ(fs::path(guardados.nome(i, buffer)), nomes[i]);
    }
    EXPECT_EQ(guardados[nomes.size()], fs::path("depois.xml"));
    // Muitos nomes atravessam os blocos sem se misturar.
    NomesPasta muitos;
    for (int i = 0; i < 5000; ++i) muitos.push_back(std::to_string(i) + "-3526095134672000014455001000511748151911" + std::to_string(i % 10) + ".xml");
    for (int i = 0; i < 5000; i += 37) {
        EXPECT_EQ(muitos[i], fs::path(std::to_string(i) + "-3526095134672000014455001000511748151911" + std::to_string(i % 10) + ".xml"));
    }
}

TEST(ListarPasta, ExtensaoEmQualquerCaixaESemSubpastas) {
    const fs::path pasta = "pasta_teste/listar";
    fs::remove_all(pasta);
    fs::create_directories(pasta / "sub");
    for (const char* nome : {"a.xml", "B.XML", "c.Xml", "d.txt", ".xml", ".XML", "semxml", "e.xmll", "f.xml.bak"})
        escrever(pasta / nome, "x");
    escrever(pasta / "sub" / "g.xml", "g");
    auto listagem = listar_pasta(pasta, "xml");
    ASSERT_TRUE(listagem.has_value());
    std::vector<fs::path> nomes = listagem->nomes.todos();
    std::ranges::sort(nomes);
    EXPECT_EQ(nomes, (std::vector<fs::path>{"B.XML", "a.xml", "c.Xml"}));
    EXPECT_TRUE(listagem->zips.empty());
    EXPECT_TRUE(listagem->entradas.empty());
    EXPECT_FALSE(listagem->erro);

    auto falta = listar_pasta(pasta / "falta", "xml");
    ASSERT_FALSE(falta.has_value());
    EXPECT_EQ(falta.error(), std::errc::no_such_file_or_directory);
}

// Com .zip na pasta, os membros dele são lidos no lugar em que a pasta lista o .zip, entre os
// arquivos soltos e pela estratégia de cada um; o .zip que não se lê dá o erro dele no lugar
// dele.
TEST_P(EstrategiaTeste, MembrosDosZipNoLugarDeles) {
    // Maior que o buffer do anel e que um pedaço da descompressão, sem comprimir demais.
    std::string dois;
    for (unsigned i = 0; dois.size() < 1'500'000; ++i) dois += std::to_string(i * 2654435761u) + ";";
    teste::gravar_zip(pasta_ / "m.zip", {{.nome = "sub/um.xml", .dados = "um"},
                                         {.nome = "leia.txt", .dados = "não"},
                                         {.nome = "DOIS.XML", .dados = dois},
                                         {.nome = "velho.zip", .dados = "PK"}});
    escrever(pasta_ / "quebrado.ZIP", "não sou um zip");
    std::map<fs::path, Esperado> soltos;
    for (const Esperado& e : esperados_) soltos[e.nome] = e;

    // O esperado, na ordem em que o sistema lista a pasta.
    // A listagem deixa de fora a subpasta x.xml e o link em laço f107.xml (este, anotado).
    std::vector<Esperado> ordem;
    for (const auto& entrada : fs::directory_iterator(pasta_)) {
        const fs::path nome = entrada.path().filename();
        if (nome == "x.xml" || nome == "f107.xml") continue;
        if (nome == "m.zip") {
            ordem.push_back({"m.zip/sub/um.xml", "um", {}});
            ordem.push_back({"m.zip/DOIS.XML", dois, {}});
            ordem.push_back({"m.zip/velho.zip", "", ProblemaZip::Aninhado});
        } else if (nome == "quebrado.ZIP") {
            ordem.push_back({"quebrado.ZIP", "", ProblemaZip::Ilegivel});
        } else if (soltos.contains(nome)) {
            ordem.push_back(soltos[nome]);
        }
    }

    auto listagem = listar_pasta(pasta_, "xml");
    ASSERT_TRUE(listagem.has_value());
    if (fs::is_symlink(pasta_ / "f107.xml")) {
        EXPECT_EQ(listagem->links_quebrados, (std::vector<fs::path>{"f107.xml"}));
    }
    LeitorPasta leitor(pasta_, std::move(*listagem), opcoes());
    if (sem_a_estrategia(leitor)) GTEST_SKIP() << "io_uring indisponível neste sistema";
    ASSERT_EQ(leitor.quantidade(), ordem.size());
    std::string buffer;
    for (std::size_t i = 0; i < ordem.size(); ++i) {
        SCOPED_TRACE(ordem[i].nome);
        EXPECT_EQ(texto_de(leitor.caminho(i)), texto_de((pasta_ / ordem[i].nome).make_preferred()));
        // Alternando a vista do leitor e um buffer de quem chama.
        if (i % 2 == 0) {
            const auto lido = leitor.ler(i);
            EXPECT_EQ(lido ? std::error_code{} : lido.error(), ordem[i].erro);
            if (lido) {
                EXPECT_TRUE(*lido == ordem[i].bytes);
            }
        } else {
            EXPECT_EQ(leitor.ler(i, buffer), ordem[i].erro);
            EXPECT_TRUE(buffer == ordem[i].bytes);
        }
    }
}

// --xmls com um .zip: o .zip é a pasta; o que tem nome de .zip e não abre dá o erro do
// sistema na vez dele; uma pasta chamada .zip continua pasta.
TEST(ListarPasta, ZipNoLugarDaPasta) {
    const fs::path pasta = "pasta_teste/zip_direto";
    fs::remove_all(pasta);
    fs::create_directories(pasta / "d.zip");
    escrever(pasta / "d.zip" / "a.xml", "a");
    teste::gravar_zip(pasta / "s.zip", {{.nome = "notas/b.xml", .dados = "b"}});

    auto zip = listar_pasta(pasta / "s.zip", "xml");
    ASSERT_TRUE(zip.has_value());
    LeitorPasta leitor(pasta / "s.zip", std::move(*zip));
    ASSERT_EQ(leitor.quantidade(), 1u);
    EXPECT_EQ(texto_de(leitor.caminho(0)), texto_de(pasta / "s.zip" / "notas" / "b.xml"));
    const auto b = leitor.ler(0);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(*b, "b");

    auto falta = listar_pasta(pasta / "falta.zip", "xml");
    ASSERT_TRUE(falta.has_value());
    LeitorPasta sem_zip(pasta / "falta.zip", std::move(*falta));
    ASSERT_EQ(sem_zip.quantidade(), 1u);
    EXPECT_EQ(sem_zip.caminho(0), pasta / "falta.zip");
    const auto lido = sem_zip.ler(0);
    ASSERT_FALSE(lido.has_value());
    EXPECT_EQ(lido.error(), std::errc::no_such_file_or_directory);

    auto pasta_zip = listar_pasta(pasta / "d.zip", "xml");
    ASSERT_TRUE(pasta_zip.has_value());
    EXPECT_EQ(pasta_zip->nomes.todos(), std::vector<fs::path>{"a.xml"});
}

#ifndef _WIN32
// Limite de descritores baixo (ulimit -n 32), e só sobra o que o teste deixar livre; tudo é
// desfeito no fim, também quando uma verificação falha.
class DescritoresEscassos {
public:
    DescritoresEscassos(rlim_t limite, std::size_t livres) {
        ::getrlimit(RLIMIT_NOFILE, &original_);
        rlimit baixo = original_;
        baixo.rlim_cur = limite;
        ok_ = ::setrlimit(RLIMIT_NOFILE, &baixo) == 0;
        if (livres == 0) return;
        for (int d; (d = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) ocupados_.push_back(d);
        for (std::size_t i = 0; i < livres && !ocupados_.empty(); ++i) {
            ::close(ocupados_.back());
            ocupados_.pop_back();
        }
    }
    ~DescritoresEscassos() {
        for (const int d : ocupados_) ::close(d);
        ::setrlimit(RLIMIT_NOFILE, &original_);
    }
    bool ok() const { return ok_; }

private:
    rlimit original_{};
    bool ok_ = false;
    std::vector<int> ocupados_;
};

// Com o limite em 32, a janela à frente cabe nele; e quando os descritores acabam assim
// mesmo (outra parte do programa os tomou), os arquivos seguintes esperam a sua vez em vez de
// falhar com "Too many open files". Cada arquivo chega inteiro, em ordem.
TEST(LimiteDeDescritores, LeituraAFrenteCabeNoLimiteENaoFalhaSemDescritores) {
    const fs::path pasta = "pasta_teste/limite";
    fs::remove_all(pasta);
    fs::create_directories(pasta);
    std::vector<fs::path> nomes;
    std::vector<std::string> conteudos;
    for (int i = 0; i < 100; ++i) {
        nomes.push_back("n" + std::to_string(i) + ".xml");
        conteudos.push_back(std::string(static_cast<std::size_t>(100 + i), static_cast<char>('a' + i % 26)));
        escrever(pasta / nomes.back(), conteudos.back());
    }
    // 0: só o limite; 2: um descritor para a pasta e um para o arquivo da vez.
    for (const std::size_t livres : {std::size_t{0}, std::size_t{2}}) {
        SCOPED_TRACE("livres: " + std::to_string(livres));
        DescritoresEscassos escassos(32, livres);
        if (!escassos.ok()) GTEST_SKIP() << "o limite de descritores não pôde ser baixado";
        LeitorPasta leitor(pasta, nomes, {.estrategia = EstrategiaLeitura::AFrente, .a_frente = 32});
        for (std::size_t i = 0; i < nomes.size(); ++i) {
            const auto lido = leitor.ler(i);
            ASSERT_TRUE(lido.has_value()) << nomes[i] << ": " << lido.error().message();
            EXPECT_TRUE(*lido == conteudos[i]) << nomes[i];
        }
    }
}
#endif

// Um solto maior que qualquer NF-e fica de fora sem ser lido (o buffer não cresce), com o
// motivo; o seguinte é lido normalmente. Em qualquer estratégia.
TEST(LeitorPasta, SoltoMaiorQue64MiBFicaDeForaSemSerLido) {
    const fs::path pasta = fs::temp_directory_path() / "conferix-pasta-enorme";
    fs::remove_all(pasta);
    fs::create_directories(pasta);
    {
        std::ofstream(pasta / "enorme.xml");
    }
    fs::resize_file(pasta / "enorme.xml", std::uintmax_t{65} << 20);  // esparso: não ocupa o disco
    escrever(pasta / "nota.xml", "<NFe/>");
    for (const EstrategiaLeitura estrategia :
         {EstrategiaLeitura::Automatica, EstrategiaLeitura::UmAUm, EstrategiaLeitura::AFrente, EstrategiaLeitura::Lotes}) {
        LeitorPasta leitor(pasta, std::vector<fs::path>{"enorme.xml", "nota.xml"}, OpcoesLeitura{.estrategia = estrategia});
        std::string destino;
        const std::error_code erro = leitor.ler(0, destino);
        EXPECT_EQ(erro.category(), categoria_pasta());
        EXPECT_EQ(erro.message(), "arquivo maior que 64 MiB: não é uma NF-e");
        EXPECT_LT(destino.capacity(), std::size_t{1} << 20);
        EXPECT_FALSE(leitor.ler(1, destino));
        EXPECT_EQ(destino, "<NFe/>");
    }
    fs::remove_all(pasta);
}

// O orçamento de bytes: arquivos grandes esperam o que outro leitor segura; um maior que o
// total espera o orçamento inteiro; os pequenos não esperam nada.
TEST(OrcamentoBytes, GrandesEsperamOQueOutroSegura) {
    OrcamentoBytes orcamento(std::uint64_t{100} << 20);
    EXPECT_EQ(orcamento.reservar(1000), 0u);
    const std::uint64_t primeiro = orcamento.reservar(std::uint64_t{60} << 20);
    std::atomic<bool> reservou = false;
    std::thread outra([&] {
        const std::uint64_t r = orcamento.reservar(std::uint64_t{1} << 30);  // maior que o total
        reservou = true;
        EXPECT_EQ(r, std::uint64_t{100} << 20);
        orcamento.devolver(r);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(reservou);
    orcamento.devolver(primeiro);
    outra.join();
    EXPECT_TRUE(reservou);
}

}  // namespace
}  // namespace conferix
