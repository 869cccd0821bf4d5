#include "sistema/descritor.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace conferix::descritor {
namespace {

// Abrir uma pasta como arquivo falha aqui com EACCES, e a mensagem seria "Permission denied";
// é a mesma situação que o Linux chama de EISDIR.
int erro_de_abrir(const std::filesystem::path& caminho) {
    const int erro = errno;
    if (erro == EACCES) {
        const DWORD atributos = GetFileAttributesW(caminho.c_str());
        if (atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
    }
    return erro;
}

}  // namespace

// O cache do sistema já lê à frente nos arquivos pequenos; cada um é aberto na hora.
const bool ha_aviso_a_frente = false;

Descritor abrir_pasta(const std::filesystem::path&) { return -1; }

Aberto abrir_para_ler(const std::filesystem::path& caminho) {
    const int d = _wopen(caminho.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    return {d, d < 0 ? erro_de_abrir(caminho) : 0};
}

// Nunca chamada: aqui não há pasta aberta (abrir_pasta dá -1).
Aberto abrir_na_pasta(Descritor, const std::filesystem::path&) { return {-1, ENOSYS}; }

Aberto abrir_para_gravar(const std::filesystem::path& caminho) {
    const int d = _wopen(caminho.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
    return {d, d < 0 ? erro_de_abrir(caminho) : 0};
}

int fechar(Descritor d) { return _close(d) == 0 ? 0 : errno; }

std::int64_t tamanho(Descritor d) {
    struct _stat64 info {};
    if (_fstat64(d, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return -1;
    return info.st_size;
}

// Sem leitura por posição: segue de onde parou, até o zero.
long ler(Descritor d, char* dados, std::size_t n, std::uint64_t, bool& posicional, int& erro) {
    posicional = false;
    const int lidos = _read(d, dados, static_cast<unsigned>(n > INT_MAX ? INT_MAX : n));
    if (lidos < 0) erro = errno;
    return lidos;
}

long ler_na_posicao(Descritor d, char* dados, std::size_t n, std::uint64_t posicao, int& erro) {
    if (_lseeki64(d, static_cast<__int64>(posicao), SEEK_SET) < 0) {
        erro = errno;
        return -1;
    }
    const int lidos = _read(d, dados, static_cast<unsigned>(n > INT_MAX ? INT_MAX : n));
    if (lidos < 0) erro = errno;
    return lidos;
}

int gravar(Descritor d, const char* dados, std::size_t n) {
    while (n > 0) {
        const unsigned pedaco = static_cast<unsigned>(n > INT_MAX ? INT_MAX : n);
        const int gravados = _write(d, dados, pedaco);
        if (gravados < 0) return errno;
        dados += gravados;
        n -= static_cast<std::size_t>(gravados);
    }
    return 0;
}

void pedir_a_frente(Descritor) {}

}  // namespace conferix::descritor
