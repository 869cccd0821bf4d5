// A leitura ordenada em paralelo com um leitor de mentira: a ordem da entrega, a parada no
// meio, as exceções das threads e cada item lido uma vez só, com qualquer número de threads.

#include "sistema/leitura_paralela.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace conferix {
namespace {

// Runs ler_em_ordem over an in-memory Pasta instead of the disk. Each reader built by the factory
// is a LeitorFalso pointing at the same Pasta, the analysis step turns its ItemLido into a value,
// and the delivery step records index and value in an Entregue for comparison with ate(n). The
// sentinel below is an index that no item has, so a failure or stop left at its default never
// triggers.
constexpr std::size_t nenhum = SIZE_MAX;

// Os itens são os próprios índices em texto; conta quantas vezes cada um foi lido.
struct Pasta {
    explicit Pasta(std::size_t quantidade) : leituras(quantidade) {
        for (std::size_t i = 0; i < quantidade; ++i) textos.push_back(std::to_string(i));
    }
    std::vector<std::string> textos;
    // Atomic because readers on several threads increment counters of the same Pasta. Atomics
    // cannot be moved, so the vector gets its final size in the constructor and must not grow.
    std::vector<std::atomic<int>> leituras;
    std::size_t ilegivel = nenhum;  // este item volta um erro de leitura
};

struct LeitorFalso {
    // A reference, so the counts of all readers add up in one place; the Pasta must outlive them.
    Pasta& pasta;
    template <class F>
    void ler_trecho(std::size_t primeiro, std::size_t fim, F&& f) {
        for (std::size_t i = primeiro; i < fim; ++i) {
            // Counted before the outcome is known, so an unreadable item, or one at which f stops,
            // counts as read too.
            ++pasta.leituras[i];
            const ItemLido lido = i == pasta.ilegivel ? ItemLido(std::unexpected(std::make_error_code(std::errc::io_error)))
                                                      : ItemLido(pasta.textos[i]);
            if (!f(i, lido)) return;
        }
    }
};

struct Entregue {
    std::vector<std::size_t> origens;
    std::vector<std::string> valores;
};

// Lê a pasta; `analisar_falha` lança na análise desse item, `parar_em` para a entrega nele.
Entregue ler(Pasta& pasta, unsigned threads, std::size_t analisar_falha = nenhum, std::size_t parar_em = nenhum) {
    // The delivery lambda fills this without a lock, so it relies on deliveries never overlapping.
    Entregue e;
    ler_em_ordem(
        pasta.textos.size(), threads, [&] { return std::make_unique<LeitorFalso>(LeitorFalso{pasta}); },
        [&](std::size_t i, ItemLido lido) -> std::string {
            if (i == analisar_falha) throw std::runtime_error("análise " + std::to_string(i));
            return lido ? "[" + std::string(*lido) + "]" : "erro";
        },
        [&](std::size_t i, std::string&& valor) {
            e.origens.push_back(i);
            e.valores.push_back(std::move(valor));
            // The item is recorded before the stop is signalled, so parar_em = 37 still leaves 37
            // as the last origin.
            return i != parar_em;
        });
    return e;
}

std::vector<std::size_t> ate(std::size_t n) {
    std::vector<std::size_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = i;
    return v;
}

TEST(LerEmOrdem, EntregaTudoEmOrdemLidoUmaVezComQualquerNumeroDeThreads) {
    // 15, 16 and 17 straddle the edge of a 16-item chunk, 0 covers the empty folder, and 256
    // threads exceed the chunks even 1000 items fill.
    for (const std::size_t quantidade : {0, 1, 15, 16, 17, 33, 1000}) {
        for (const unsigned threads : {1u, 2u, 3u, 8u, 256u}) {
            SCOPED_TRACE(std::to_string(quantidade) + " itens, " + std::to_string(threads) + " threads");
            Pasta pasta(quantidade);
            const Entregue e = ler(pasta, threads);
            EXPECT_EQ(e.origens, ate(quantidade));
            for (std::size_t i = 0; i < quantidade; ++i) {
                EXPECT_EQ(e.valores[i], "[" + std::to_string(i) + "]");
                EXPECT_EQ(pasta.leituras[i], 1) << "item " << i;
            }
        }
    }
}

TEST(LerEmOrdem, ErroDeLeituraEValorEQuemEntregaDecideParar) {
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Pasta pasta(100);
        pasta.ilegivel = 37;
        // Item 37 is both unreadable and the stopping point: the error reaches the analysis as an
        // ordinary value, becomes "erro" and is delivered, hence 38 origins, 0 to 37.
        const Entregue e = ler(pasta, threads, nenhum, 37);
        EXPECT_EQ(e.origens, ate(38));
        EXPECT_EQ(e.valores.back(), "erro");
    }
}

TEST(LerEmOrdem, ExcecaoNumaAnaliseSaiNaVezDelaDepoisDasAnteriores) {
    // First and last item of the first chunk, first of the second, and one inside a later chunk
    // (64 to 79).
    for (const std::size_t falha : {0, 15, 16, 70}) {
        for (const unsigned threads : {1u, 2u, 8u}) {
            SCOPED_TRACE("falha em " + std::to_string(falha) + ", " + std::to_string(threads) + " threads");
            Pasta pasta(100);
            // Declared outside the try so that what was delivered before the exception can still
            // be checked; ler would lose it with its return value.
            Entregue e;
            try {
                ler_em_ordem(
                    pasta.textos.size(), threads, [&] { return std::make_unique<LeitorFalso>(LeitorFalso{pasta}); },
                    [&](std::size_t i, ItemLido) -> std::size_t {
                        if (i == falha) throw std::runtime_error("análise");
                        return i;
                    },
                    [&](std::size_t i, std::size_t&&) {
                        e.origens.push_back(i);
                        return true;
                    });
                ADD_FAILURE() << "a exceção não saiu";
            } catch (const std::runtime_error& erro) {
                EXPECT_STREQ(erro.what(), "análise");
            }
            // The failing item itself is excluded: a failure at 16 leaves 0 to 15, and one at 0
            // leaves nothing.
            EXPECT_EQ(e.origens, ate(falha));
        }
    }
}

TEST(LerEmOrdem, LeitorQueNaoSeCriaEAExcecaoDoPrimeiroTrecho) {
    for (const unsigned threads : {1u, 4u}) {
        Pasta pasta(200);
        std::size_t entregues = 0;
        EXPECT_THROW(ler_em_ordem(
                         pasta.textos.size(), threads,
                         []() -> std::unique_ptr<LeitorFalso> { throw std::bad_alloc(); },
                         [](std::size_t i, ItemLido) { return i; },
                         [&](std::size_t, std::size_t&&) { return ++entregues > 0; }),
                     std::bad_alloc);
        // The delivery callback always asks to continue, so a zero here means it was never called.
        EXPECT_EQ(entregues, 0u);
    }
}

}  // namespace
}  // namespace conferix
