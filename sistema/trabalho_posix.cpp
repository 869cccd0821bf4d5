#include "sistema/trabalho.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace conferix::trabalho {
namespace {

// O registro que o tratador de sinal lê: caminhos em memória fixa, cada um liberado por um
// atômico sem trava. No tratador só há chamadas seguras num sinal (open, getdents64,
// unlinkat, rmdir), nada de malloc.
struct Vaga {
    std::atomic<bool> ocupada{false};
    std::atomic<bool> valida{false};
    char caminho[4096]{};
};
constexpr int vagas_maximas = 4;
Vaga vagas[vagas_maximas];

// Apaga os arquivos da pasta (o gravador não cria subpastas) e a própria pasta.
void apagar_arquivos(const char* caminho) {
    const int d = ::open(caminho, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
#ifdef SYS_getdents64
        alignas(8) char buffer[4096];
        for (;;) {
            const long n = ::syscall(SYS_getdents64, d, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long p = 0; p < n;) {
                // struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1), d_name
                unsigned short tamanho;
                std::memcpy(&tamanho, buffer + p + 16, sizeof tamanho);
                const char* nome = buffer + p + 19;
                if (std::strcmp(nome, ".") != 0 && std::strcmp(nome, "..") != 0) ::unlinkat(d, nome, 0);
                p += tamanho;
            }
        }
#endif
        ::close(d);
    }
}

// As outras threads seguem enquanto o tratador roda, e o gravador pode criar um arquivo entre
// a passada e o rmdir: umas poucas voltas bastam.
void apagar_pasta(const char* caminho) {
    for (int volta = 0; volta < 16; ++volta) {
        apagar_arquivos(caminho);
        if (::rmdir(caminho) == 0 || errno != ENOTEMPTY) return;
    }
}

void ao_sinal(int sinal) {
    const int erro = errno;
    for (Vaga& v : vagas) {
        if (v.valida.load()) apagar_pasta(v.caminho);
    }
    errno = erro;
    // E o fim que o sinal teria: o status de quem chamou diz que foi interrompido.
    ::signal(sinal, SIG_DFL);
    ::raise(sinal);
}

void instalar_tratador() {
    static const bool instalado = [] {
        for (const int sinal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction atual {};
            // Um sinal ignorado (nohup, um processo de fundo) continua ignorado.
            if (::sigaction(sinal, nullptr, &atual) != 0 || atual.sa_handler == SIG_IGN) continue;
            struct sigaction novo {};
            novo.sa_handler = ao_sinal;
            sigemptyset(&novo.sa_mask);
            ::sigaction(sinal, &novo, nullptr);
        }
        return true;
    }();
    (void)instalado;
}

}  // namespace

Trava travar(const std::filesystem::path& pasta) {
    const int d = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return -1;
    if (::flock(d, LOCK_EX | LOCK_NB) != 0) {
        ::close(d);
        return -1;
    }
    return d;
}

void soltar(Trava trava) {
    if (trava >= 0) ::close(static_cast<int>(trava));
}

bool livre(const std::filesystem::path& pasta) {
    const int d = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (d < 0) return false;
    const bool sem_dono = ::flock(d, LOCK_EX | LOCK_NB) == 0;
    ::close(d);
    return sem_dono;
}

void ocultar(const std::filesystem::path&) {}

void anotar_trava(const std::filesystem::path&, Trava) {}

void apagar_se_interrompido(const std::filesystem::path& pasta) {
    const std::string& caminho = pasta.native();
    if (caminho.size() >= sizeof(Vaga::caminho)) return;
    for (Vaga& v : vagas) {
        bool livre_ = false;
        if (!v.ocupada.compare_exchange_strong(livre_, true)) continue;
        std::memcpy(v.caminho, caminho.c_str(), caminho.size() + 1);
        v.valida.store(true);
        instalar_tratador();
        return;
    }
}

void esquecer(const std::filesystem::path& pasta) {
    for (Vaga& v : vagas) {
        if (v.valida.load() && pasta.native() == v.caminho) {
            v.valida.store(false);
            v.ocupada.store(false);
            return;
        }
    }
}

std::optional<std::chrono::system_clock::time_point> modificada_em(const std::filesystem::path& pasta) {
    struct stat info {};
    if (::stat(pasta.c_str(), &info) != 0) return std::nullopt;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

int criar_pasta(const std::filesystem::path& pasta) { return ::mkdir(pasta.c_str(), 0777) == 0 ? 0 : errno; }

void remover_pasta(const std::filesystem::path& pasta) {
    std::error_code ignorado;
    std::filesystem::remove_all(pasta, ignorado);
}

}  // namespace conferix::trabalho
