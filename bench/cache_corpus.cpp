// Cache de páginas do corpus, para a parte fria do benchmark. Só Linux.
//
//     cache_corpus despejar <caminho>...    tira do cache as páginas de cada arquivo
//                                           (pastas recursivamente), por posix_fadvise
//     cache_corpus residente <caminho>...   conta as páginas em cache (mincore)
//     cache_corpus aquecer <caminho>...     lê cada arquivo inteiro, para pôr as páginas no
//                                           cache logo antes de um caso quente (a máquina
//                                           tira do cache as páginas paradas há um minuto)
//
// O despejo só solta páginas limpas: por isso um syncfs antes, caso o corpus acabe de ser
// gravado. Não precisa de root, e só mexe nos arquivos do corpus.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool cada_arquivo(const std::vector<std::string>& caminhos, const std::function<bool(const fs::path&)>& f) {
    for (const auto& c : caminhos) {
        std::error_code ec;
        if (fs::is_directory(c, ec)) {
            for (fs::recursive_directory_iterator it(c, ec), fim; !ec && it != fim; it.increment(ec))
                if (it->is_regular_file(ec) && !f(it->path())) return false;
        } else if (!f(c)) {
            return false;
        }
        if (ec) {
            std::fprintf(stderr, "cache_corpus: %s: %s\n", c.c_str(), ec.message().c_str());
            return false;
        }
    }
    return true;
}

int abrir(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::fprintf(stderr, "cache_corpus: abrindo %s: %s\n", p.c_str(), std::strerror(errno));
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "despejar") != 0 && std::strcmp(argv[1], "residente") != 0 &&
                     std::strcmp(argv[1], "aquecer") != 0)) {
        std::fprintf(stderr, "uso: cache_corpus despejar|residente|aquecer <caminho>...\n");
        return 2;
    }
    std::vector<std::string> caminhos(argv + 2, argv + argc);
    const long pagina = ::sysconf(_SC_PAGESIZE);
    unsigned long long arquivos = 0, paginas = 0, residentes = 0;

    if (std::strcmp(argv[1], "despejar") == 0) {
        if (int fd = abrir(caminhos.front()); fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
        bool ok = cada_arquivo(caminhos, [&](const fs::path& p) {
            int fd = abrir(p);
            if (fd < 0) return false;
            int r = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
            if (r != 0) {
                std::fprintf(stderr, "cache_corpus: posix_fadvise %s: %s\n", p.c_str(), std::strerror(r));
                return false;
            }
            ++arquivos;
            return true;
        });
        if (!ok) return 1;
        std::printf("arquivos=%llu\n", arquivos);
        return 0;
    }

    if (std::strcmp(argv[1], "aquecer") == 0) {
        std::vector<char> buffer(1 << 20);
        unsigned long long bytes = 0;
        bool ok = cada_arquivo(caminhos, [&](const fs::path& p) {
            int fd = abrir(p);
            if (fd < 0) return false;
            ssize_t n;
            while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) bytes += static_cast<unsigned long long>(n);
            ::close(fd);
            ++arquivos;
            return n == 0;
        });
        if (!ok) return 1;
        std::printf("arquivos=%llu bytes=%llu\n", arquivos, bytes);
        return 0;
    }

    std::vector<unsigned char> mapa;
    bool ok = cada_arquivo(caminhos, [&](const fs::path& p) {
        int fd = abrir(p);
        if (fd < 0) return false;
        off_t tamanho = ::lseek(fd, 0, SEEK_END);
        ++arquivos;
        if (tamanho <= 0) {
            ::close(fd);
            return true;
        }
        void* m = ::mmap(nullptr, static_cast<size_t>(tamanho), PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (m == MAP_FAILED) {
            std::fprintf(stderr, "cache_corpus: mmap %s: %s\n", p.c_str(), std::strerror(errno));
            return false;
        }
        size_t n = (static_cast<size_t>(tamanho) + static_cast<size_t>(pagina) - 1) / static_cast<size_t>(pagina);
        mapa.resize(n);
        bool certo = ::mincore(m, static_cast<size_t>(tamanho), mapa.data()) == 0;
        ::munmap(m, static_cast<size_t>(tamanho));
        if (!certo) {
            std::fprintf(stderr, "cache_corpus: mincore %s: %s\n", p.c_str(), std::strerror(errno));
            return false;
        }
        paginas += n;
        for (unsigned char b : mapa) residentes += b & 1u;
        return true;
    });
    if (!ok) return 1;
    std::printf("arquivos=%llu paginas=%llu residentes=%llu\n", arquivos, paginas, residentes);
    return 0;
}
