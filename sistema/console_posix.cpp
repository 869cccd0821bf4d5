#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "sistema/console.hpp"
#include "sistema/console_plataforma.hpp"

namespace conferix {
namespace {

[[noreturn]] void falhar(std::FILE* fluxo, bool na_saida_de_erros) {
    const int erro = errno != 0 ? errno : EIO;
    std::clearerr(fluxo);
    throw FalhaConsole{{erro, std::generic_category()}, na_saida_de_erros};
}

void escrever(std::FILE* fluxo, std::string_view texto, bool na_saida_de_erros) {
    errno = 0;
    if (std::fwrite(texto.data(), 1, texto.size(), fluxo) != texto.size() || std::ferror(fluxo))
        falhar(fluxo, na_saida_de_erros);
}

void esvaziar(std::FILE* fluxo, bool na_saida_de_erros) {
    errno = 0;
    if (std::fflush(fluxo) != 0 || std::ferror(fluxo)) falhar(fluxo, na_saida_de_erros);
}

}  // namespace

// /dev/null aberto no sentido contrário ao do fluxo: ler da entrada e escrever nas saídas
// dá EBADF, como se continuassem fechadas.
void preparar_console() {
    for (const int d : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(d, F_GETFD) != -1 || errno != EBADF) continue;
        const int nulo = ::open("/dev/null", d == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (nulo >= 0 && nulo != d) {
            ::dup2(nulo, d);
            ::close(nulo);
        }
    }
}

void concluir_saida() { esvaziar(stdout, false); }

void avisar_falha_console(std::string_view texto) noexcept {
    const std::lock_guard guarda(console_plataforma::trava());
    std::fwrite(texto.data(), 1, texto.size(), stderr);
    std::fflush(stderr);
}

// A saída de erros de antes fica guardada num descritor acima dos padrões, fechado num exec;
// o /dev/null toma o lugar dela até o fim. O stderr não tem buffer: nada do que o gravador
// escreveu fica para sair depois.
SilencioNaSaidaDeErros::SilencioNaSaidaDeErros() {
    console_plataforma::trava().lock();
    const int erro = errno;
    std::fflush(stderr);
    const int guardada = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int nulo = guardada < 0 ? -1 : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nulo >= 0 && ::dup2(nulo, STDERR_FILENO) == STDERR_FILENO) {
        guardada_ = guardada;
    } else if (guardada >= 0) {
        ::close(guardada);
    }
    if (nulo >= 0) ::close(nulo);
    errno = erro;
}

SilencioNaSaidaDeErros::~SilencioNaSaidaDeErros() {
    const int erro = errno;
    if (guardada_ >= 0) {
        std::fflush(stderr);
        while (::dup2(guardada_, STDERR_FILENO) < 0 && errno == EINTR) {
        }
        ::close(guardada_);
    }
    errno = erro;
    console_plataforma::trava().unlock();
}

bool erros_no_terminal() { return isatty(STDERR_FILENO) == 1; }

// Aqui o programa é sempre aberto de um terminal, que fica depois dele.
bool console_proprio() { return false; }

void esperar_enter() {
    int c = 0;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
}

// O relatório fica onde o caminho mostrado diz; quem está no terminal o abre.
void abrir_no_programa_associado(std::string_view) {}

namespace console_plataforma {

void gravar_saida(std::string_view texto) { escrever(stdout, texto, false); }

void gravar_erros(std::string_view texto) {
    esvaziar(stdout, false);
    escrever(stderr, texto, true);
    esvaziar(stderr, true);
}

}  // namespace console_plataforma
}  // namespace conferix
