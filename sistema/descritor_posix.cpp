#include "sistema/descritor.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "sistema/arquivo.hpp"
#include "sistema/extensao.hpp"

namespace conferix::descritor {
namespace {

// Sem esperar (um FIFO sem quem escreva travaria o open), e um terminal nunca vira o
// terminal de controle do processo. Num arquivo comum O_NONBLOCK não muda a leitura.
constexpr int para_ler = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Só um arquivo comum segue aberto. Uma pasta abre sem erro; sai como EISDIR, o erro que a
// leitura daria. Um socket não se abre (ENXIO), nem um dispositivo sem driver (ENXIO,
// ENODEV): o stat diz se é esse o caso.
Aberto so_arquivo_comum(int d, int pasta, const char* nome) {
    struct stat info {};
    if (d < 0) {
        const int erro = errno;
        if ((erro == ENXIO || erro == ENODEV) && ::fstatat(pasta, nome, &info, 0) == 0 &&
            !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
            return {-1, nao_e_arquivo_comum};
        return {-1, erro};
    }
    if (::fstat(d, &info) != 0) {
        const int erro = errno;
        ::close(d);
        return {-1, erro};
    }
    if (S_ISREG(info.st_mode)) return {d, 0, info.st_size};
    ::close(d);
    return {-1, S_ISDIR(info.st_mode) ? EISDIR : nao_e_arquivo_comum};
}

int repetir_se_interrompido(int (*chamada)(int), int d) {
    int r;
    do r = chamada(d);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

}  // namespace

const bool ha_aviso_a_frente = true;

Descritor abrir_pasta(const std::filesystem::path& pasta) {
    return ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

Aberto abrir_para_ler(const std::filesystem::path& caminho) {
    return so_arquivo_comum(::open(caminho.c_str(), para_ler), AT_FDCWD, caminho.c_str());
}

Aberto abrir_na_pasta(Descritor pasta, const std::filesystem::path& nome) {
    return so_arquivo_comum(::openat(pasta, nome.c_str(), para_ler), pasta, nome.c_str());
}

Aberto abrir_para_gravar(const std::filesystem::path& caminho) {
    const int d = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return {d, d < 0 ? errno : 0};
}

Aberto criar_novo(const std::filesystem::path& caminho) {
    const int d = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return {d, d < 0 ? errno : 0};
}

int fechar(Descritor d) { return ::close(d) == 0 ? 0 : errno; }

// fsync vale para o arquivo, não para o descritor: um aberto só para ler basta.
int sincronizar(const std::filesystem::path& caminho) {
    const int d = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (d < 0) return errno;
    const int erro = repetir_se_interrompido(::fsync, d);
    const int erro_fechar = fechar(d);
    return erro != 0 ? erro : erro_fechar;
}

int substituir(const std::filesystem::path& origem, const std::filesystem::path& destino) {
    if (::rename(origem.c_str(), destino.c_str()) != 0) return errno;
    // O nome novo também vai ao disco: depois de uma queda de energia a pasta mostra o
    // arquivo novo, não o anterior. Uma falha aqui não desfaz a troca, já feita.
    std::filesystem::path pasta = destino.parent_path();
    if (pasta.empty()) pasta = ".";
    const int d = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        repetir_se_interrompido(::fsync, d);
        ::close(d);
    }
    return 0;
}

int remover(const std::filesystem::path& caminho) { return ::unlink(caminho.c_str()) == 0 ? 0 : errno; }

std::size_t limite_de_abertos() {
    rlimit limite{};
    if (::getrlimit(RLIMIT_NOFILE, &limite) != 0 || limite.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(limite.rlim_cur);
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

namespace {

std::filesystem::file_type tipo_de(mode_t modo) {
    namespace fs = std::filesystem;
    if (S_ISREG(modo)) return fs::file_type::regular;
    if (S_ISDIR(modo)) return fs::file_type::directory;
    if (S_ISLNK(modo)) return fs::file_type::symlink;
    if (S_ISFIFO(modo)) return fs::file_type::fifo;
    if (S_ISSOCK(modo)) return fs::file_type::socket;
    if (S_ISCHR(modo)) return fs::file_type::character;
    if (S_ISBLK(modo)) return fs::file_type::block;
    return fs::file_type::unknown;
}

// O tipo de uma entrada pelo que a listagem já traz (d_type): numa pasta de dezenas de
// milhares de NF-e, um stat por entrada custava um décimo da leitura inteira. Só links e
// sistemas de arquivos que não dizem o tipo custam um stat.
std::filesystem::file_type tipo_da_entrada(int pasta, const dirent& e, bool& link) {
    namespace fs = std::filesystem;
    link = false;
    // DTTOIF: o d_type na forma do st_mode.
    if (e.d_type != DT_UNKNOWN && e.d_type != DT_LNK) {
        if (const fs::file_type tipo = tipo_de(DTTOIF(e.d_type)); tipo != fs::file_type::unknown) return tipo;
    }
    struct stat info {};
    if (e.d_type != DT_LNK) {
        if (::fstatat(pasta, e.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return fs::file_type::not_found;
        if (!S_ISLNK(info.st_mode)) return tipo_de(info.st_mode);
    }
    // O link vale pelo que ele aponta; o que não leva a nada é not_found.
    link = true;
    if (::fstatat(pasta, e.d_name, &info, 0) != 0) return fs::file_type::not_found;
    return tipo_de(info.st_mode);
}

}  // namespace

FimListagem listar(const std::filesystem::path& pasta, const std::function<void(const EntradaDePasta&)>& visitar) {
    FimListagem fim;
    const std::unique_ptr<DIR, int (*)(DIR*)> listagem(::opendir(pasta.c_str()), ::closedir);
    if (!listagem) {
        fim.ao_abrir = std::error_code(errno, std::generic_category());
        return fim;
    }
    const int d = ::dirfd(listagem.get());
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(listagem.get());
        if (!e) {
            // Uma falha ao buscar a próxima entrada deixa a listagem com as que vieram antes.
            if (errno != 0) fim.no_meio = std::error_code(errno, std::generic_category());
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        bool link = false;
        const std::filesystem::file_type tipo = tipo_da_entrada(d, *e, link);
        visitar({e->d_name, link, tipo});
    }
    return fim;
}

std::filesystem::file_type tipo_do_caminho(const std::filesystem::path& caminho, std::error_code& erro) {
    return std::filesystem::status(caminho, erro).type();
}

}  // namespace conferix::descritor

namespace conferix {

std::optional<IdentidadeArquivo> identidade_arquivo(const std::filesystem::path& caminho) {
    struct stat info {};
    if (::stat(caminho.c_str(), &info) != 0) return std::nullopt;
    return IdentidadeArquivo{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<std::filesystem::path> entrada_que_e(const std::filesystem::path& pasta, const IdentidadeArquivo& alvo,
                                                   std::initializer_list<std::string_view> extensoes) {
    const std::unique_ptr<DIR, int (*)(DIR*)> listagem(::opendir(pasta.c_str()), ::closedir);
    if (!listagem) return std::nullopt;
    const int d = ::dirfd(listagem.get());
    struct stat info {};
    if (::fstat(d, &info) != 0) return std::nullopt;
    const bool mesmo_volume = static_cast<std::uint64_t>(info.st_dev) == alvo.volume;
    auto e_o_alvo = [&](const char* nome) {
        struct stat entrada {};
        return ::fstatat(d, nome, &entrada, 0) == 0 && static_cast<std::uint64_t>(entrada.st_dev) == alvo.volume &&
               static_cast<std::uint64_t>(entrada.st_ino) == alvo.numero;
    };
    // O número que a listagem já traz basta para as entradas que não são links: um stat por
    // entrada custaria, numa pasta de dezenas de milhares de NF-e, um décimo da leitura
    // inteira. Links (e tipos que a listagem não informa) são seguidos um a um. (Um arquivo
    // montado por cima de uma entrada não é visto: a listagem traz o número do coberto.)
    while (const dirent* entrada = ::readdir(listagem.get())) {
        const char* nome = entrada->d_name;
        if (std::strcmp(nome, ".") == 0 || std::strcmp(nome, "..") == 0) continue;
        const bool seguir = entrada->d_type == DT_LNK || entrada->d_type == DT_UNKNOWN;
        const bool candidato = mesmo_volume && static_cast<std::uint64_t>(entrada->d_ino) == alvo.numero;
        if ((seguir || candidato) && com_extensao(std::string_view(nome), extensoes) && e_o_alvo(nome))
            return std::filesystem::path(nome);
    }
    return std::nullopt;
}

}  // namespace conferix
