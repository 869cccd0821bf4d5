#include "sistema/descritor.hpp"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>  // _getmaxstdio
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "sistema/argumentos.hpp"
#include "sistema/arquivo.hpp"
#include "sistema/extensao.hpp"

#include "sistema/windows.hpp"

namespace conferix::descritor {
namespace {

// Abrir uma pasta como arquivo falha aqui com EACCES, e a mensagem seria "permissão negada";
// é a mesma situação que o Linux chama de EISDIR.
int erro_de_abrir(const std::filesystem::path& caminho) {
    const int erro = errno;
    if (erro == EACCES) {
        const DWORD atributos = GetFileAttributesW(forma_longa(caminho).c_str());
        if (atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
    }
    return erro;
}

}  // namespace

int errno_de(unsigned long erro) {
    switch (erro) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_ACCESS_DENIED: return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE: return em_uso;
        case ERROR_INVALID_DRIVE:
        case ERROR_NOT_READY:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return ENODEV;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS: return EEXIST;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        default: return EIO;
    }
}

// O cache do sistema já lê à frente nos arquivos pequenos; cada um é aberto na hora.
const bool ha_aviso_a_frente = false;

Descritor abrir_pasta(const std::filesystem::path&) { return -1; }

// Um dispositivo (CON, NUL, COM1) ou um pipe com nome abre como arquivo: o tipo diz.
Aberto abrir_para_ler(const std::filesystem::path& caminho) {
    const int d = _wopen(forma_longa(caminho).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (d < 0) return {-1, erro_de_abrir(caminho)};
    struct _stat64 info {};
    if (_fstat64(d, &info) != 0) {
        const int erro = errno;
        _close(d);
        return {-1, erro};
    }
    if ((info.st_mode & _S_IFMT) == _S_IFREG) return {d, 0, info.st_size};
    _close(d);
    return {-1, (info.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : nao_e_arquivo_comum};
}

// Nunca chamada: aqui não há pasta aberta (abrir_pasta dá -1).
Aberto abrir_na_pasta(Descritor, const std::filesystem::path&) { return {-1, ENOSYS}; }

Aberto abrir_para_gravar(const std::filesystem::path& caminho) {
    const int d = _wopen(forma_longa(caminho).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
    return {d, d < 0 ? erro_de_abrir(caminho) : 0};
}

Aberto criar_novo(const std::filesystem::path& caminho) {
    const int d = _wopen(forma_longa(caminho).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
    return {d, d < 0 ? erro_de_abrir(caminho) : 0};
}

int fechar(Descritor d) { return _close(d) == 0 ? 0 : errno; }

// _commit (FlushFileBuffers) exige o arquivo aberto para gravar.
int sincronizar(const std::filesystem::path& caminho) {
    const int d = _wopen(forma_longa(caminho).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (d < 0) return erro_de_abrir(caminho);
    const int erro = _commit(d) == 0 ? 0 : errno;
    const int erro_fechar = fechar(d);
    return erro != 0 ? erro : erro_fechar;
}

// A troca só volta depois de gravada no disco (MOVEFILE_WRITE_THROUGH).
int substituir(const std::filesystem::path& origem, const std::filesystem::path& destino) {
    if (MoveFileExW(forma_longa(origem).c_str(), forma_longa(destino).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    const DWORD erro = GetLastError();
    // Uma pasta no lugar do destino: o mesmo EISDIR do rename do POSIX.
    if (erro == ERROR_ACCESS_DENIED) {
        const DWORD atributos = GetFileAttributesW(forma_longa(destino).c_str());
        if (atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
        // Um destino aberto por outro programa sem licença de apagar (o Excel com a planilha)
        // também dá acesso negado na troca; a abertura para apagar diz se é isso.
        if (atributos != INVALID_FILE_ATTRIBUTES && !(atributos & FILE_ATTRIBUTE_READONLY)) {
            const HANDLE h = CreateFileW(forma_longa(destino).c_str(), DELETE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
            else if (GetLastError() == ERROR_SHARING_VIOLATION) return em_uso;
        }
    }
    return errno_de(erro);
}

int remover(const std::filesystem::path& caminho) { return _wunlink(forma_longa(caminho).c_str()) == 0 ? 0 : errno; }

std::size_t limite_de_abertos() { return static_cast<std::size_t>(_getmaxstdio()); }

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
    bool sequencial = false;
    return ler(d, dados, n, posicao, sequencial, erro);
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

namespace {

namespace fs = std::filesystem;

// Link simbólico ou junção: os outros pontos de nova análise (os arquivos só na nuvem do
// OneDrive, a deduplicação) são arquivos comuns para quem lê.
bool e_link(DWORD atributos, DWORD etiqueta) {
    return (atributos & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (etiqueta == IO_REPARSE_TAG_SYMLINK || etiqueta == IO_REPARSE_TAG_MOUNT_POINT);
}

// O tipo do que está do outro lado do link; not_found, com o erro, se ele não leva a nada.
fs::file_type tipo_seguido(const fs::path& caminho, std::error_code& erro) {
    const HANDLE h = CreateFileW(forma_longa(caminho).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const int e = errno_de(GetLastError());
        erro = codigo(e);
        return e == ENOENT ? fs::file_type::not_found : fs::file_type::none;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) {
        erro = codigo(EIO);
        return fs::file_type::none;
    }
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? fs::file_type::directory : fs::file_type::regular;
}

}  // namespace

// Pela API de busca, e não pelo _wopendir da biblioteca C, que monta o caminho num buffer de
// MAX_PATH: com uma pasta mais longa ele listava a pasta corrente.
FimListagem listar(const fs::path& pasta, const std::function<void(const EntradaDePasta&)>& visitar) {
    FimListagem fim;
    if (pasta.empty()) {
        fim.ao_abrir = codigo(ENOENT);
        return fim;
    }
    WIN32_FIND_DATAW dados{};
    const HANDLE busca = FindFirstFileExW((forma_longa(pasta) / L"*").c_str(), FindExInfoBasic, &dados,
                                          FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (busca == INVALID_HANDLE_VALUE) {
        const DWORD erro = GetLastError();
        if (erro == ERROR_FILE_NOT_FOUND) return fim;  // a raiz de um disco vazio: nem "." há
        // Um arquivo no lugar da pasta, como o POSIX diz.
        const DWORD atributos = GetFileAttributesW(forma_longa(pasta).c_str());
        fim.ao_abrir = codigo(atributos != INVALID_FILE_ATTRIBUTES && !(atributos & FILE_ATTRIBUTE_DIRECTORY)
                                  ? ENOTDIR
                                  : errno_de(erro));
        return fim;
    }
    do {
        const std::wstring_view nome(dados.cFileName);
        if (nome == L"." || nome == L"..") continue;
        EntradaDePasta entrada{fs::path(nome), e_link(dados.dwFileAttributes, dados.dwReserved0),
                               fs::file_type::regular};
        if (entrada.link) {
            std::error_code sem_tipo;
            entrada.tipo = tipo_seguido(pasta / entrada.nome, sem_tipo);
        } else if (dados.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            entrada.tipo = fs::file_type::directory;
        }
        visitar(entrada);
    } while (FindNextFileW(busca, &dados));
    const DWORD erro = GetLastError();
    if (erro != ERROR_NO_MORE_FILES) fim.no_meio = codigo(errno_de(erro));
    FindClose(busca);
    return fim;
}

// Um caminho curto vai pela biblioteca C, como sempre (dispositivos como NUL saem como
// caracteres); o longo, pelos atributos, que a biblioteca C não lê com o prefixo \\?\.
fs::file_type tipo_do_caminho(const fs::path& caminho, std::error_code& erro) {
    const fs::path longo = forma_longa(caminho);
    if (longo.native() == caminho.native()) return fs::status(caminho, erro).type();
    erro.clear();
    const DWORD atributos = GetFileAttributesW(longo.c_str());
    if (atributos == INVALID_FILE_ATTRIBUTES) {
        const int e = errno_de(GetLastError());
        erro = codigo(e);
        return e == ENOENT ? fs::file_type::not_found : fs::file_type::none;
    }
    if (atributos & FILE_ATTRIBUTE_REPARSE_POINT) return tipo_seguido(caminho, erro);
    return (atributos & FILE_ATTRIBUTE_DIRECTORY) ? fs::file_type::directory : fs::file_type::regular;
}

}  // namespace conferix::descritor

namespace conferix {
namespace {

// Pasta ou arquivo aberto só para consultar, seguindo links.
HANDLE abrir_para_consultar(const std::filesystem::path& caminho, DWORD acesso) {
    return CreateFileW(forma_longa(caminho).c_str(), acesso, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::optional<IdentidadeArquivo> identidade_de(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
    return IdentidadeArquivo{info.dwVolumeSerialNumber,
                             (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

std::optional<IdentidadeArquivo> identidade_arquivo(const std::filesystem::path& caminho) {
    const HANDLE h = abrir_para_consultar(caminho, FILE_READ_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    const auto identidade = identidade_de(h);
    CloseHandle(h);
    return identidade;
}

std::optional<std::filesystem::path> entrada_que_e(const std::filesystem::path& pasta, const IdentidadeArquivo& alvo,
                                                   std::initializer_list<std::string_view> extensoes) {
    const HANDLE h = abrir_para_consultar(pasta, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    const auto da_pasta = identidade_de(h);
    const bool mesmo_volume = da_pasta && da_pasta->volume == alvo.volume;
    // A listagem com o número de cada arquivo: abrir cada um para perguntar custaria, numa
    // pasta de milhares de NF-e, mais que a leitura. Só os pontos de nova análise (links,
    // junções) são abertos, para seguir até o arquivo a que levam.
    std::vector<std::byte> buffer(64 * 1024);
    std::optional<std::filesystem::path> achada;
    while (!achada && GetFileInformationByHandleEx(h, FileIdBothDirectoryInfo, buffer.data(),
                                                   static_cast<DWORD>(buffer.size()))) {
        for (std::size_t posicao = 0;;) {
            const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + posicao);
            const std::wstring nome(e->FileName, e->FileNameLength / sizeof(wchar_t));
            if (nome != L"." && nome != L".." && com_extensao(std::wstring_view(nome), extensoes)) {
                if (e->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                    if (identidade_arquivo(pasta / nome) == alvo) achada = std::filesystem::path(nome);
                } else if (mesmo_volume && static_cast<std::uint64_t>(e->FileId.QuadPart) == alvo.numero) {
                    achada = std::filesystem::path(nome);
                }
            }
            if (achada || e->NextEntryOffset == 0) break;
            posicao += e->NextEntryOffset;
        }
    }
    CloseHandle(h);
    return achada;
}

}  // namespace conferix
