#include "sistema/descritor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace conferix::descritor {

const bool ha_aviso_a_frente = true;

Descritor abrir_pasta(const std::filesystem::path& pasta) {
    return ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Uma pasta abre sem erro e falha na leitura, com EISDIR.
Aberto abrir_para_ler(const std::filesystem::path& caminho) {
    const int d = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
    return {d, d < 0 ? errno : 0};
}

Aberto abrir_na_pasta(Descritor pasta, const std::filesystem::path& nome) {
    const int d = ::openat(pasta, nome.c_str(), O_RDONLY | O_CLOEXEC);
    return {d, d < 0 ? errno : 0};
}

Aberto abrir_para_gravar(const std::filesystem::path& caminho) {
    const int d = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return {d, d < 0 ? errno : 0};
}

int fechar(Descritor d) { return ::close(d) == 0 ? 0 : errno; }

std::int64_t tamanho(Descritor d) {
    struct stat info {};
    if (::fstat(d, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return info.st_size;
}

long ler(Descritor d, char* dados, std::size_t n, std::uint64_t posicao, bool& posicional, int& erro) {
    for (;;) {
        // pread numa posição explícita: num arquivo regular, ler menos que o pedido é o fim,
        // e a leitura extra só para ver o zero some. Pipe e terminal respondem ESPIPE sem
        // consumir nada, e seguem no read até o zero.
        const ::ssize_t lidos = posicional ? ::pread(d, dados, n, static_cast<::off_t>(posicao))
                                           : ::read(d, dados, n);
        if (lidos >= 0) return static_cast<long>(lidos);
        if (errno == EINTR) continue;
        if (posicional && errno == ESPIPE) {
            posicional = false;
            continue;
        }
        erro = errno;
        return -1;
    }
}

long ler_na_posicao(Descritor d, char* dados, std::size_t n, std::uint64_t posicao, int& erro) {
    for (;;) {
        const ::ssize_t lidos = ::pread(d, dados, n, static_cast<::off_t>(posicao));
        if (lidos >= 0) return static_cast<long>(lidos);
        if (errno == EINTR) continue;
        erro = errno;
        return -1;
    }
}

int gravar(Descritor d, const char* dados, std::size_t n) {
    while (n > 0) {
        const ::ssize_t gravados = ::write(d, dados, n);
        if (gravados < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        dados += gravados;
        n -= static_cast<std::size_t>(gravados);
    }
    return 0;
}

void pedir_a_frente(Descritor d) {
    if (d >= 0) ::posix_fadvise(d, 0, 0, POSIX_FADV_WILLNEED);
}

}  // namespace conferix::descritor
