// A linha provisória vista de fora do processo: num pseudoterminal, como a pessoa a vê, e num
// arquivo, onde não pode sair byte nenhum dela. E o silêncio na saída de erros, que cala só o
// que uma biblioteca escreve direto no descritor 2.

#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "sistema/console.hpp"

namespace conferix {
namespace {

// Enquanto vive, as saídas padrão e de erros do processo vão para `destino`.
class Desvio {
public:
    explicit Desvio(int destino) {
        std::fflush(stdout);
        std::fflush(stderr);
        saida_ = dup(STDOUT_FILENO);
        erros_ = dup(STDERR_FILENO);
        dup2(destino, STDOUT_FILENO);
        dup2(destino, STDERR_FILENO);
    }
    ~Desvio() {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saida_, STDOUT_FILENO);
        dup2(erros_, STDERR_FILENO);
        close(saida_);
        close(erros_);
    }

private:
    int saida_;
    int erros_;
};

std::string ler_tudo(int d) {
    std::string bytes;
    char bloco[4096];
    for (ssize_t n; (n = read(d, bloco, sizeof bloco)) > 0;) bytes.append(bloco, static_cast<std::size_t>(n));
    return bytes;
}

// O que sai de uma leitura com um aviso no meio e o resultado no fim. "…" ocupa uma coluna.
void escrever_sequencia() {
    mostrar_linha_provisoria("lendo 10…");
    escrever_erros("aviso: x\n");
    mostrar_linha_provisoria("lendo 11…");
    mostrar_linha_provisoria("lendo 9…");
    escrever_saida("fim\n");
    mostrar_linha_provisoria("");
    mostrar_linha_provisoria("lendo 12…");
    mostrar_linha_provisoria("");
}

TEST(LinhaProvisoria, NoTerminalSeReescreveESomeAntesDeQualquerOutraEscrita) {
    const int mestre = posix_openpt(O_RDWR | O_NOCTTY);
    if (mestre < 0) GTEST_SKIP() << "sem pseudoterminal nesta máquina (/dev/ptmx)";
    ASSERT_EQ(grantpt(mestre), 0);
    ASSERT_EQ(unlockpt(mestre), 0);
    const int escravo = open(ptsname(mestre), O_RDWR | O_NOCTTY);
    ASSERT_GE(escravo, 0);
    // Sem o "\n" → "\r\n" do terminal, para comparar os bytes do programa.
    termios modo{};
    ASSERT_EQ(tcgetattr(escravo, &modo), 0);
    cfmakeraw(&modo);
    ASSERT_EQ(tcsetattr(escravo, TCSANOW, &modo), 0);
    bool terminal = false;
    {
        Desvio desvio(escravo);
        terminal = erros_no_terminal();
        escrever_sequencia();
    }
    close(escravo);
    EXPECT_TRUE(terminal);
    fcntl(mestre, F_SETFL, O_NONBLOCK);
    const std::string apaga9 = "\r         \r";
    EXPECT_EQ(ler_tudo(mestre), "\rlendo 10…" + apaga9 + "aviso: x\n" + "\rlendo 11…" + "\rlendo 9… " + apaga9 +
                                    "fim\n" + "\rlendo 12…" + apaga9);
    close(mestre);
}

TEST(LinhaProvisoria, EmArquivoNaoSaiNada) {
    char nome[] = "linha_provisoria_XXXXXX";
    const int arquivo = mkstemp(nome);
    ASSERT_GE(arquivo, 0);
    bool terminal = true;
    {
        Desvio desvio(arquivo);
        terminal = erros_no_terminal();
        escrever_sequencia();
    }
    EXPECT_FALSE(terminal);
    lseek(arquivo, 0, SEEK_SET);
    EXPECT_EQ(ler_tudo(arquivo), "aviso: x\nfim\n");
    close(arquivo);
    unlink(nome);
}

// Um arquivo temporário que recebe as duas saídas enquanto o teste roda.
class Captura {
public:
    Captura() : arquivo_(mkstemp(nome_)) {}
    ~Captura() {
        close(arquivo_);
        unlink(nome_);
    }
    int descritor() const { return arquivo_; }
    std::string conteudo() const {
        lseek(arquivo_, 0, SEEK_SET);
        return ler_tudo(arquivo_);
    }

private:
    char nome_[32] = "silencio_XXXXXX";
    int arquivo_;
};

// Como o gravador escreve: direto no descritor e pelo stderr da biblioteca C.
void escrever_como_o_gravador(std::string_view linha) {
    (void)!write(STDERR_FILENO, linha.data(), linha.size());
    std::fputs("System error = No space left on device\n", stderr);
}

TEST(SilencioNaSaidaDeErros, CalaOGravadorEnquantoViveMasNaoAsLinhasDoPrograma) {
    Captura captura;
    ASSERT_GE(captura.descritor(), 0);
    {
        Desvio desvio(captura.descritor());
        escrever_erros("antes\n");
        std::jthread outra;
        {
            const SilencioNaSaidaDeErros silencio;
            escrever_como_o_gravador("[ERROR][packager.c:63]: Error writing to file\n");
            // Uma linha do programa de outra thread no meio do silêncio espera por ele.
            outra = std::jthread([] { escrever_erros("aviso: de outra thread\n"); });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            escrever_como_o_gravador("[ERROR][workbook.c:2]: x\n");
        }
        outra.join();
        (void)!write(STDERR_FILENO, "depois\n", 7);
    }
    EXPECT_EQ(captura.conteudo(), "antes\naviso: de outra thread\ndepois\n");
}

TEST(SilencioNaSaidaDeErros, SemDescritorLivreNadaSome) {
    Captura captura;
    ASSERT_GE(captura.descritor(), 0);
    rlimit limite{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limite), 0);
    {
        Desvio desvio(captura.descritor());
        rlimit sem_descritores = limite;
        sem_descritores.rlim_cur = STDERR_FILENO + 1;  // nenhum acima dos padrões
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &sem_descritores), 0);
        {
            const SilencioNaSaidaDeErros silencio;
            escrever_como_o_gravador("[ERROR]\n");
        }
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limite), 0);
    }
    EXPECT_EQ(captura.conteudo(), "[ERROR]\nSystem error = No space left on device\n");
}

}  // namespace
}  // namespace conferix
