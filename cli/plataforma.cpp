#include "cli/plataforma.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <malloc.h>
#include <sys/mman.h>
#include <sys/uio.h>  // preadv2, RWF_NOWAIT
#if __has_include(<linux/io_uring.h>) && __has_include(<linux/openat2.h>)
#include <linux/io_uring.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#define CONFERIX_IO_URING 1
#endif
#endif

#ifdef _WIN32
#ifndef NOMINMAX  // o MinGW já define
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>  // depois de windows.h, de que depende
#endif

namespace conferix {
namespace {

struct FecharArquivo {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using Arquivo = std::unique_ptr<std::FILE, FecharArquivo>;

std::error_code erro_errno() { return {errno, std::generic_category()}; }

Arquivo abrir(const std::filesystem::path& caminho, bool gravar) {
    errno = 0;
#ifdef _WIN32
    Arquivo arquivo(_wfopen(caminho.c_str(), gravar ? L"wb" : L"rb"));
    // O Windows recusa abrir uma pasta como arquivo com EACCES; quem lê a mensagem precisa
    // saber que é uma pasta, como no POSIX.
    if (!arquivo && errno == EACCES) {
        std::error_code erro;
        if (std::filesystem::is_directory(caminho, erro)) errno = EISDIR;
    }
    return arquivo;
#else
    return Arquivo(std::fopen(caminho.c_str(), gravar ? "wb" : "rb"));
#endif
}

#ifdef _WIN32
// UTF-16 -> WTF-8: um substituto isolado vira a sua sequência de três bytes.
std::string de_utf16(std::wstring_view largo) {
    std::string saida;
    saida.reserve(largo.size());
    for (std::size_t i = 0; i < largo.size(); ++i) {
        char32_t c = static_cast<char16_t>(largo[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < largo.size()) {
            const char32_t baixo = static_cast<char16_t>(largo[i + 1]);
            if (baixo >= 0xDC00 && baixo <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (baixo - 0xDC00);
                ++i;
            }
        }
        if (c < 0x80) {
            saida += static_cast<char>(c);
        } else if (c < 0x800) {
            saida += static_cast<char>(0xC0 | (c >> 6));
            saida += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            saida += static_cast<char>(0xE0 | (c >> 12));
            saida += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            saida += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            saida += static_cast<char>(0xF0 | (c >> 18));
            saida += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            saida += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            saida += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return saida;
}

// WTF-8 -> UTF-16. Bytes que não formam sequência viram U+FFFD (só acontece com texto
// que não veio de de_utf16).
std::wstring para_utf16(std::string_view texto) {
    std::wstring saida;
    saida.reserve(texto.size());
    std::size_t i = 0;
    while (i < texto.size()) {
        const auto b = static_cast<unsigned char>(texto[i]);
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = n != 0 && i + n <= texto.size();
        for (std::size_t k = 1; ok && k < n; ++k) {
            const auto cont = static_cast<unsigned char>(texto[i + k]);
            ok = (cont & 0xC0) == 0x80;
            c = (c << 6) | (cont & 0x3F);
        }
        if (!ok) {
            saida += static_cast<wchar_t>(0xFFFD);
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            saida += static_cast<wchar_t>(0xD800 + (c >> 10));
            saida += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        } else {
            saida += static_cast<wchar_t>(c);
        }
        i += n;
    }
    return saida;
}
#endif

}  // namespace

void preparar_memoria() {
#ifdef __linux__
    // Cada falta de página custa microssegundos; com páginas de 4 KiB, os documentos de um
    // mês inteiro pagam dezenas de milhares delas. O heap nasce com uma folga grande, que o
    // kernel pode servir com páginas de 2 MiB (só há memória física quando é tocada).
    constexpr std::size_t folga = 128 * 1024 * 1024;
    constexpr std::size_t pagina_grande = 2 * 1024 * 1024;
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * folga));  // nada volta ao sistema no meio
    ::mallopt(M_TOP_PAD, static_cast<int>(folga));
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(32 * 1024 * 1024));  // buffers grandes no heap
    // Um bloco maior que o que resta no topo obriga o heap a crescer agora, já com a folga;
    // liberado, ele volta para o topo e serve as próximas alocações.
    void* inicio = ::sbrk(0);
    void* volatile bloco = std::malloc(folga / 8);  // volatile: o par malloc/free não some
    std::free(bloco);
    void* fim = ::sbrk(0);
    const auto a = (reinterpret_cast<std::uintptr_t>(inicio) + pagina_grande - 1) & ~(pagina_grande - 1);
    const auto b = reinterpret_cast<std::uintptr_t>(fim) & ~(pagina_grande - 1);
    if (b > a) ::madvise(reinterpret_cast<void*>(a), b - a, MADV_HUGEPAGE);  // só um pedido
#endif
}

std::vector<std::string> argumentos_do_processo([[maybe_unused]] int argc,
                                                [[maybe_unused]] char** argv) {
    std::vector<std::string> argumentos;
#ifdef _WIN32
    int n = 0;
    wchar_t** largos = CommandLineToArgvW(GetCommandLineW(), &n);
    if (largos != nullptr) {
        for (int i = 1; i < n; ++i) argumentos.push_back(de_utf16(largos[i]));
        LocalFree(largos);
    }
#else
    for (int i = 1; i < argc; ++i) argumentos.emplace_back(argv[i]);
#endif
    return argumentos;
}

std::filesystem::path caminho_de(std::string_view texto) {
#ifdef _WIN32
    return std::filesystem::path(para_utf16(texto));
#else
    return std::filesystem::path(std::string(texto));
#endif
}

std::string texto_de(const std::filesystem::path& caminho) {
#ifdef _WIN32
    return de_utf16(caminho.native());
#else
    return caminho.native();
#endif
}

std::error_code ler_arquivo_inteiro(const std::filesystem::path& caminho, std::string& destino) {
    destino.clear();
    Arquivo arquivo = abrir(caminho, false);
    if (!arquivo) return erro_errno();
    // Sem o buffer interno do FILE: o fread vai direto para o nosso, e nada é alocado por arquivo.
    std::setvbuf(arquivo.get(), nullptr, _IONBF, 0);
    // Arquivo grande (a EFD): o buffer nasce do tamanho dele, sem dobrar e copiar no caminho.
    std::error_code sem_tamanho;
    if (const auto tamanho = std::filesystem::file_size(caminho, sem_tamanho);
        !sem_tamanho && tamanho + 4096 > destino.capacity())
        destino.reserve(static_cast<std::size_t>(tamanho) + 4096);
    // Lê sobre toda a capacidade que o buffer já tem; só cresce quando o arquivo é maior.
    constexpr std::size_t bloco_minimo = 64 * 1024;
    for (;;) {
        const std::size_t usado = destino.size();
        const std::size_t total = destino.capacity() >= usado + 4096 ? destino.capacity()
                                                                     : std::max(2 * usado, bloco_minimo);
        const std::size_t pedidos = total - usado;
        std::size_t lidos = 0;
        destino.resize_and_overwrite(total, [&](char* dados, std::size_t) {
            lidos = std::fread(dados + usado, 1, pedidos, arquivo.get());
            return usado + lidos;
        });
        if (lidos < pedidos) break;  // fim do arquivo ou erro
    }
    if (std::ferror(arquivo.get())) {
        const std::error_code erro = erro_errno();
        destino.clear();
        return erro ? erro : std::make_error_code(std::errc::io_error);
    }
    return {};
}

// Quantos arquivos ficam abertos à frente: o bastante para o disco trabalhar enquanto os
// anteriores são analisados, pouco perto do limite de descritores do processo.
constexpr std::size_t arquivos_a_frente = 32;

#ifdef CONFERIX_IO_URING
// Lotes de leitura pelo io_uring: abrir, ler e fechar cada arquivo numa cadeia, o lote inteiro
// numa só chamada ao sistema (aqui cada chamada custa microssegundos, e são três por arquivo).
// Só serve ao cache quente: abrir exige o caminho no cache de nomes (RESOLVE_CACHED) e ler não
// espera o disco (RWF_NOWAIT). O que faltar volta EAGAIN em vez de ir para as threads de
// trabalho do kernel, e quem chamou segue pelo caminho comum.
class AnelLeitura {
public:
    static constexpr unsigned por_lote = 16;
    // Arquivo que enche o buffer pode ser maior: vai pelo caminho comum.
    static constexpr std::size_t capacidade = 128 * 1024;

    struct Lido {
        int abrir = 0;  // 0 ou -errno
        int ler = 0;    // bytes lidos ou -errno
    };

    // nullptr quando o sistema não oferece o io_uring (kernel antigo, filtro seccomp...).
    static std::unique_ptr<AnelLeitura> criar() {
        std::unique_ptr<AnelLeitura> anel(new AnelLeitura);
        if (!anel->iniciar()) return nullptr;
        return anel;
    }

    ~AnelLeitura() {
        if (sqes_ != MAP_FAILED) ::munmap(sqes_, tamanho_sqes_);
        if (aneis_ != MAP_FAILED) ::munmap(aneis_, tamanho_aneis_);
        if (descritor_ >= 0) ::close(descritor_);
    }

    // Lê os arquivos `nomes` (até por_lote), relativos à pasta aberta em `pasta`, e espera
    // todos. false: o próprio anel falhou e não deve mais ser usado.
    bool ler_lote(int pasta, const std::filesystem::path* nomes, unsigned quantos) {
        unsigned cauda = *cauda_sq_;
        auto novo = [&]() -> io_uring_sqe& {
            const unsigned k = cauda++ & *mascara_sq_;
            indices_sq_[k] = k;
            io_uring_sqe& e = static_cast<io_uring_sqe*>(sqes_)[k];
            std::memset(&e, 0, sizeof e);
            return e;
        };
        for (unsigned j = 0; j < quantos; ++j) {
            io_uring_sqe& abrir = novo();
            abrir.opcode = IORING_OP_OPENAT2;
            abrir.fd = pasta;
            abrir.addr = reinterpret_cast<std::uintptr_t>(nomes[j].c_str());
            abrir.len = sizeof(como_abrir_);
            abrir.off = reinterpret_cast<std::uintptr_t>(&como_abrir_);
            abrir.file_index = j + 1;  // descritor direto na vaga j
            abrir.flags = IOSQE_IO_LINK;
            abrir.user_data = j * 3;
            io_uring_sqe& ler = novo();
            ler.opcode = IORING_OP_READ;
            ler.fd = static_cast<int>(j);
            ler.addr = reinterpret_cast<std::uintptr_t>(buffers_.get() + j * capacidade);
            ler.len = capacidade;
            ler.off = 0;
            ler.rw_flags = RWF_NOWAIT;
            // Elo forte: leitura curta ou com erro não impede o fechamento.
            ler.flags = IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
            ler.user_data = j * 3 + 1;
            io_uring_sqe& fechar = novo();
            fechar.opcode = IORING_OP_CLOSE;
            fechar.file_index = j + 1;
            fechar.user_data = j * 3 + 2;
        }
        __atomic_store_n(cauda_sq_, cauda, __ATOMIC_RELEASE);

        unsigned a_enviar = 3 * quantos;
        unsigned faltam = 3 * quantos;
        while (faltam > 0) {
            const long r = ::syscall(__NR_io_uring_enter, descritor_, a_enviar, 1u, IORING_ENTER_GETEVENTS, nullptr, 0);
            if (r < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            a_enviar -= std::min<unsigned>(a_enviar, static_cast<unsigned>(r));
            unsigned cabeca = *cabeca_cq_;
            const unsigned fim = __atomic_load_n(cauda_cq_, __ATOMIC_ACQUIRE);
            for (; cabeca != fim; ++cabeca, --faltam) {
                const io_uring_cqe& c = cqes_[cabeca & *mascara_cq_];
                const auto j = static_cast<unsigned>(c.user_data / 3);
                if (j >= quantos || faltam == 0) return false;
                switch (c.user_data % 3) {
                    case 0: lidos_[j].abrir = c.res; break;
                    case 1: lidos_[j].ler = c.res; break;
                    default: break;  // fechar: nada a fazer com o resultado
                }
            }
            __atomic_store_n(cabeca_cq_, cabeca, __ATOMIC_RELEASE);
        }
        return true;
    }

    const Lido& lido(unsigned j) const { return lidos_[j]; }
    std::string_view conteudo(unsigned j) const {
        return {buffers_.get() + j * capacidade, static_cast<std::size_t>(lidos_[j].ler)};
    }

private:
    AnelLeitura() = default;

    bool iniciar() {
        io_uring_params parametros{};
        parametros.flags = IORING_SETUP_SUBMIT_ALL | IORING_SETUP_SINGLE_ISSUER;
        descritor_ = static_cast<int>(::syscall(__NR_io_uring_setup, 4 * por_lote, &parametros));
        if (descritor_ < 0) return false;
        if (!(parametros.features & IORING_FEAT_SINGLE_MMAP) || parametros.sq_entries < 3 * por_lote ||
            parametros.cq_entries < 3 * por_lote)
            return false;
        tamanho_aneis_ = std::max<std::size_t>(parametros.sq_off.array + parametros.sq_entries * sizeof(unsigned),
                                               parametros.cq_off.cqes + parametros.cq_entries * sizeof(io_uring_cqe));
        aneis_ = ::mmap(nullptr, tamanho_aneis_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, descritor_,
                        IORING_OFF_SQ_RING);
        if (aneis_ == MAP_FAILED) return false;
        tamanho_sqes_ = parametros.sq_entries * sizeof(io_uring_sqe);
        sqes_ = ::mmap(nullptr, tamanho_sqes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, descritor_,
                       IORING_OFF_SQES);
        if (sqes_ == MAP_FAILED) return false;
        auto* base = static_cast<char*>(aneis_);
        cauda_sq_ = reinterpret_cast<unsigned*>(base + parametros.sq_off.tail);
        mascara_sq_ = reinterpret_cast<unsigned*>(base + parametros.sq_off.ring_mask);
        indices_sq_ = reinterpret_cast<unsigned*>(base + parametros.sq_off.array);
        cabeca_cq_ = reinterpret_cast<unsigned*>(base + parametros.cq_off.head);
        cauda_cq_ = reinterpret_cast<unsigned*>(base + parametros.cq_off.tail);
        mascara_cq_ = reinterpret_cast<unsigned*>(base + parametros.cq_off.ring_mask);
        cqes_ = reinterpret_cast<io_uring_cqe*>(base + parametros.cq_off.cqes);

        // Tabela de descritores diretos, vazia: cada abertura ocupa a vaga do seu arquivo no lote.
        io_uring_rsrc_register tabela{};
        tabela.nr = por_lote;
        tabela.flags = IORING_RSRC_REGISTER_SPARSE;
        if (::syscall(__NR_io_uring_register, descritor_, IORING_REGISTER_FILES2, &tabela, sizeof tabela) < 0)
            return false;
        como_abrir_.flags = O_RDONLY;  // descritor direto não aceita O_CLOEXEC (nem precisa)
        como_abrir_.resolve = RESOLVE_CACHED;
        buffers_.reset(new char[por_lote * capacidade]);  // sem zerar: o kernel escreve por cima
        return true;
    }

    int descritor_ = -1;
    void* aneis_ = MAP_FAILED;
    std::size_t tamanho_aneis_ = 0;
    void* sqes_ = MAP_FAILED;
    std::size_t tamanho_sqes_ = 0;
    unsigned* cauda_sq_ = nullptr;
    unsigned* mascara_sq_ = nullptr;
    unsigned* indices_sq_ = nullptr;
    unsigned* cabeca_cq_ = nullptr;
    unsigned* cauda_cq_ = nullptr;
    unsigned* mascara_cq_ = nullptr;
    io_uring_cqe* cqes_ = nullptr;
    open_how como_abrir_{};
    std::unique_ptr<char[]> buffers_;
    std::array<Lido, por_lote> lidos_{};
};
#else
class AnelLeitura {};
#endif

LeitorSequencial::LeitorSequencial(std::filesystem::path pasta, std::vector<std::filesystem::path> nomes)
    : pasta_(std::move(pasta)), nomes_(std::move(nomes)), abertos_(arquivos_a_frente) {
#ifndef _WIN32
    // Abrir relativo à pasta poupa ao kernel percorrer o caminho inteiro a cada arquivo.
    descritor_pasta_ = ::open(pasta_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
#if defined(__linux__) && defined(RWF_NOWAIT)
    sondar_cache_ = true;
#endif
#ifdef CONFERIX_IO_URING
    if (descritor_pasta_ >= 0 && nomes_.size() > 1) anel_ = AnelLeitura::criar();
#endif
}

LeitorSequencial::~LeitorSequencial() {
    fechar_antes(proximo_a_abrir_);
#ifndef _WIN32
    if (descritor_pasta_ >= 0) ::close(descritor_pasta_);
#endif
}

#ifdef _WIN32
// No Windows o cache do sistema já lê à frente nos arquivos pequenos; cada um é aberto na hora.
void LeitorSequencial::abrir_ate(std::size_t) {}
void LeitorSequencial::fechar_antes(std::size_t) {}

std::expected<std::string_view, std::error_code> LeitorSequencial::ler(std::size_t i) {
    if (const std::error_code erro = ler_arquivo_inteiro(caminho(i), buffer_)) return std::unexpected(erro);
    return buffer_;
}
#else
namespace {

// Só um pedido: o disco traz o arquivo enquanto os anteriores são analisados.
void pedir_a_frente(int descritor) {
    if (descritor >= 0) ::posix_fadvise(descritor, 0, 0, POSIX_FADV_WILLNEED);
}

}  // namespace

void LeitorSequencial::abrir_ate(std::size_t limite) {
    limite = std::min(limite, nomes_.size());
    for (; proximo_a_abrir_ < limite; ++proximo_a_abrir_) {
        Aberto& a = abertos_[proximo_a_abrir_ % abertos_.size()];
        a.descritor = descritor_pasta_ >= 0
                          ? ::openat(descritor_pasta_, nomes_[proximo_a_abrir_].c_str(), O_RDONLY | O_CLOEXEC)
                          : ::open(caminho(proximo_a_abrir_).c_str(), O_RDONLY | O_CLOEXEC);
        a.erro = a.descritor < 0 ? errno : 0;
        // Com o cache quente o aviso seria uma chamada ao sistema a mais por arquivo, à toa.
        if (!sondar_cache_) pedir_a_frente(a.descritor);
    }
}

void LeitorSequencial::fechar_antes(std::size_t i) {
    for (; primeiro_aberto_ < i && primeiro_aberto_ < proximo_a_abrir_; ++primeiro_aberto_) {
        Aberto& a = abertos_[primeiro_aberto_ % abertos_.size()];
        if (a.descritor >= 0) ::close(a.descritor);
        a = Aberto{};
    }
}

std::optional<std::string_view> LeitorSequencial::ler_do_anel([[maybe_unused]] std::size_t i) {
#ifdef CONFERIX_IO_URING
    if (i < lote_inicio_ || i >= lote_fim_) {
        const auto quantos = static_cast<unsigned>(std::min<std::size_t>(AnelLeitura::por_lote, nomes_.size() - i));
        lote_inicio_ = i;
        lote_fim_ = i + quantos;
        if (!anel_->ler_lote(descritor_pasta_, &nomes_[i], quantos)) {
            anel_.reset();
            return std::nullopt;
        }
        // Arquivos soltos fora do cache acontecem sempre (o sistema devolve páginas frias, e
        // em grupos de arquivos vizinhos): esses são lidos um a um. Três quartos do lote fora
        // dele já é o cache frio: daqui em diante, um a um, com o aviso de leitura à frente.
        unsigned fora = 0;
        for (unsigned j = 0; j < quantos; ++j)
            fora += anel_->lido(j).abrir == -EAGAIN || anel_->lido(j).ler == -EAGAIN;
        if (4 * fora >= 3 * quantos) {
            anel_.reset();
            sondar_cache_ = false;
            return std::nullopt;
        }
    }
    const AnelLeitura::Lido& lido = anel_->lido(static_cast<unsigned>(i - lote_inicio_));
    // Sem esperar o disco, a leitura para antes da primeira página fora do cache, e páginas
    // começam em múltiplos de 4096: parar fora de um múltiplo, antes de encher o buffer, só
    // pode ser o fim. O resto (raro) vai pelo caminho comum, que confirma.
    if (lido.abrir == 0 && lido.ler >= 0 && static_cast<std::size_t>(lido.ler) < AnelLeitura::capacidade &&
        lido.ler % 4096 != 0)
        return anel_->conteudo(static_cast<unsigned>(i - lote_inicio_));
#endif
    return std::nullopt;
}

std::expected<std::string_view, std::error_code> LeitorSequencial::ler(std::size_t i) {
    if (anel_) {
        if (auto conteudo = ler_do_anel(i)) return *conteudo;
    }
    std::string& destino = buffer_;
    destino.clear();
    fechar_antes(i);
    if (i >= proximo_a_abrir_) {
        primeiro_aberto_ = proximo_a_abrir_ = i;  // pulou arquivos: o anel recomeça em i
    }
    // Com o anel de io_uring ativo, este é um arquivo avulso que ele não leu: nada à frente.
    abrir_ate(i + (anel_ ? 1 : abertos_.size()));
    Aberto& a = abertos_[i % abertos_.size()];
    const int descritor = a.descritor;
    const int erro_abrir = a.erro;
    a = Aberto{};
    primeiro_aberto_ = i + 1;
    if (descritor < 0) return std::unexpected(std::error_code(erro_abrir, std::generic_category()));

    // pread numa posição explícita: num arquivo com posição (o regular), ler menos que o
    // pedido é o fim, e a leitura extra só para ver o zero some. Pipe e terminal respondem
    // ESPIPE sem consumir nada, e seguem no read até o zero, como sempre.
    bool posicional = true;
    // Primeira leitura sem esperar o disco: se falta página, o cache está frio.
    [[maybe_unused]] bool sondar = sondar_cache_;
    constexpr std::size_t bloco_minimo = 64 * 1024;
    int erro = 0;
    for (;;) {
        const std::size_t usado = destino.size();
        // Lê sobre toda a capacidade que o buffer já tem; só cresce quando o arquivo é maior,
        // e assim o buffer se estabiliza no maior arquivo.
        const std::size_t total = destino.capacity() >= usado + 4096 ? destino.capacity()
                                                                     : std::max(2 * usado, bloco_minimo);
        const std::size_t pedidos = total - usado;
        ::ssize_t lidos = 0;
        bool sondou = false;
        destino.resize_and_overwrite(total, [&](char* dados, std::size_t) {
            do {
#if defined(__linux__) && defined(RWF_NOWAIT)
                if (sondar) {
                    const ::iovec trecho{dados + usado, pedidos};
                    lidos = ::preadv2(descritor, &trecho, 1, static_cast<::off_t>(usado), RWF_NOWAIT);
                    sondou = true;
                } else
#endif
                if (posicional) {
                    lidos = ::pread(descritor, dados + usado, pedidos, static_cast<::off_t>(usado));
                } else {
                    lidos = ::read(descritor, dados + usado, pedidos);
                }
            } while (lidos < 0 && errno == EINTR);
            return usado + static_cast<std::size_t>(std::max<::ssize_t>(lidos, 0));
        });
        if (sondou) {
            sondar = false;
            if (lidos < 0) {
                // Cache frio (EAGAIN), ou sistema de arquivos sem leitura que não espera: a
                // partir daqui volta o aviso de leitura à frente, inclusive para os já abertos.
                // Qualquer outro erro reaparece na leitura normal, que vem em seguida.
                if (errno == EAGAIN || errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) {
                    sondar_cache_ = false;
                    for (std::size_t k = i + 1; k < proximo_a_abrir_; ++k)
                        pedir_a_frente(abertos_[k % abertos_.size()].descritor);
                }
                continue;
            }
            // Sem esperar, a leitura para antes de uma página que não está no cache, e
            // páginas começam em múltiplos de 4096: parar fora de um múltiplo só pode ser o fim.
            // No múltiplo (raro), a leitura normal confirma.
            if (static_cast<std::size_t>(lidos) < pedidos && lidos % 4096 != 0) break;
            continue;
        }
        if (lidos < 0 && posicional && errno == ESPIPE) {
            posicional = false;
            continue;
        }
        if (lidos < 0) erro = errno;
        if (lidos <= 0) break;  // fim do arquivo ou erro
        if (posicional && static_cast<std::size_t>(lidos) < pedidos) break;
    }
    ::close(descritor);
    if (erro != 0) {
        destino.clear();
        return std::unexpected(std::error_code(erro, std::generic_category()));
    }
    return std::string_view(destino);
}
#endif

std::error_code gravar_arquivo_inteiro(const std::filesystem::path& caminho, std::string_view bytes) {
    Arquivo arquivo = abrir(caminho, true);
    if (!arquivo) return erro_errno();
    if (std::fwrite(bytes.data(), 1, bytes.size(), arquivo.get()) != bytes.size() ||
        std::fflush(arquivo.get()) != 0) {
        const std::error_code erro = erro_errno();
        return erro ? erro : std::make_error_code(std::errc::io_error);
    }
    const int fechou = std::fclose(arquivo.release());
    if (fechou != 0) {
        const std::error_code erro = erro_errno();
        return erro ? erro : std::make_error_code(std::errc::io_error);
    }
    return {};
}

}  // namespace conferix
