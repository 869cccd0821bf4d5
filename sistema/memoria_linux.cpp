#include "sistema/memoria.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace conferix {
namespace {

// O menor dos limites de memória do processo (ulimit -v e ulimit -d); o máximo de size_t
// quando não há limite.
std::size_t limite_de_memoria() {
    std::size_t limite = std::numeric_limits<std::size_t>::max();
    for (const int recurso : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit r{};
        if (::getrlimit(recurso, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
            limite = std::min(limite, static_cast<std::size_t>(r.rlim_cur));
    }
    return limite;
}

// Espaço de endereços que uma thread de leitura toma além da pilha: o buffer do arquivo, o do
// .zip inflado, o anel e a arena do alocador que ela usa.
constexpr std::size_t reserva_por_leitor = 4 * 1024 * 1024;

// O tamanho da pilha das threads novas (o do ulimit -s, ou o padrão da glibc sem ele).
std::size_t pilha_de_thread() {
    constexpr std::size_t padrao = 8 * 1024 * 1024;
    pthread_attr_t atributos;
    if (::pthread_getattr_default_np(&atributos) != 0) return padrao;
    std::size_t tamanho = 0;
    if (::pthread_attr_getstacksize(&atributos, &tamanho) != 0 || tamanho == 0) tamanho = padrao;
    ::pthread_attr_destroy(&atributos);
    return tamanho;
}

}  // namespace

void devolver_memoria_livre() { ::malloc_trim(0); }

std::size_t threads_que_cabem_na_memoria(std::size_t pedidas) {
    pedidas = std::max<std::size_t>(pedidas, 1);
    const std::size_t limite = limite_de_memoria();
    if (limite == std::numeric_limits<std::size_t>::max()) return pedidas;
    return std::clamp<std::size_t>(limite / 4 / (pilha_de_thread() + reserva_por_leitor), 1, pedidas);
}

void preparar_memoria() {
    // Cada falta de página custa microssegundos; com páginas de 4 KiB, os documentos de um
    // mês inteiro pagam dezenas de milhares delas. O heap nasce com uma folga grande, que o
    // kernel pode servir com páginas de 2 MiB (só há memória física quando é tocada).
    // A folga entra em todo crescimento do heap, e sob um limite de memória (ulimit -v) um
    // pedido pequeno mais 128 MiB já não caberia: aí ela fica em 1/16 do limite, e sob um
    // limite muito pequeno o alocador fica como está.
    constexpr std::size_t folga_sem_limite = 128 * 1024 * 1024;
    constexpr std::size_t pagina_grande = 2 * 1024 * 1024;
    const std::size_t folga = std::min(folga_sem_limite, limite_de_memoria() / 16);
    if (folga < pagina_grande) return;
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
}

}  // namespace conferix
