#pragma once
// A leitura ordenada em paralelo: os itens 0 a n - 1 lidos e analisados por várias threads, um
// trecho de arquivos seguidos por vez, e entregues em ordem na thread de quem chama. A análise
// de um arquivo não depende dos outros e corre em qualquer thread; a entrega, que depende da
// ordem (chaves repetidas, avisos, linhas da planilha), só na de quem chama. Assim a saída é a
// mesma com uma thread ou com várias.
//
// Cada thread tem o seu leitor, criado por ela mesma (o io_uring só aceita pedidos da thread
// que o criou), e lê um trecho por uma chamada explícita, ler_trecho(primeiro, fim, f), em
// índices da listagem: nenhum lote e nenhum arquivo aberto à frente passa do fim do trecho,
// que é de outra thread.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace conferix {

// Arquivos seguidos que uma thread lê e analisa de uma vez: o lote do io_uring cabe num trecho,
// e a troca entre threads, uma vez a cada 16 arquivos, não pesa.
inline constexpr std::size_t arquivos_por_trecho = 16;

constexpr std::size_t trechos_de(std::size_t quantidade) {
    return (quantidade + arquivos_por_trecho - 1) / arquivos_por_trecho;
}

// Um item lido: os bytes (a vista vale até o próximo item do leitor) ou o erro de lê-lo.
using ItemLido = std::expected<std::string_view, std::error_code>;

// O revezamento dos trechos entre as threads, sem saber o que elas produzem. O trecho t ocupa
// a vaga t % vagas desde que uma thread o pega até ser entregue; só então a vaga serve a
// outro. A passagem de um trecho de um dono para outro é sempre sob a trava.
class Revezamento {
public:
    Revezamento(std::size_t trechos, std::size_t vagas);
    ~Revezamento();
    Revezamento(const Revezamento&) = delete;
    Revezamento& operator=(const Revezamento&) = delete;

    // Cria até `threads` threads com `trabalho` (que chama pegar/pronto); se o sistema recusar
    // uma (std::system_error: limite de processos, contêiner), fica com as que já existem.
    // Devolve quantas foram criadas, talvez 0.
    unsigned iniciar(unsigned threads, const std::function<void(Revezamento&)>& trabalho);

    // O próximo trecho sem dono para a thread que chama, quando houver vaga para ele; vazio
    // quando é hora de parar.
    std::optional<std::size_t> pegar();
    void pronto(std::size_t t);
    // Espera o trecho t ficar pronto; ele fica com quem entrega até devolver(t).
    void esperar(std::size_t t);
    void devolver(std::size_t t);
    void parar();

    std::size_t vagas() const { return vagas_; }

private:
    struct Estado;
    std::unique_ptr<Estado> estado_;
    const std::size_t trechos_;
    const std::size_t vagas_;
    // std::thread e não std::jthread: a libc++ 16 do clang dos alvos de fuzzing não tem o
    // jthread. parar() junta cada uma.
    std::vector<std::thread> threads_;
};

// Lê e analisa os itens 0 a quantidade - 1 e os entrega em ordem, nesta thread.
//
// - `novo_leitor()` devolve um std::unique_ptr de um leitor com
//   `ler_trecho(primeiro, fim, f)`, que chama `f(i, ItemLido)` para cada i de [primeiro, fim),
//   em ordem, e para quando f devolve false; é chamado na thread que vai usá-lo.
// - `analisar(i, ItemLido)` devolve o resultado do item, um valor (o erro de leitura também
//   vira valor); corre em qualquer thread, ao mesmo tempo que outras análises e entregas.
// - `entregar(i, Resultado&&)` devolve false para parar: nenhum item depois dele é entregue.
//
// Com `threads` <= 1, ou se o sistema não der nenhuma thread, quem chama lê, analisa e
// entrega tudo com um leitor só, sem trechos. Uma exceção de um leitor ou de uma análise sai
// daqui na vez do item em que saiu, depois dos anteriores entregues.
template <class NovoLeitor, class Analisar, class Entregar>
void ler_em_ordem(std::size_t quantidade, unsigned threads, NovoLeitor&& novo_leitor, Analisar&& analisar,
                  Entregar&& entregar) {
    using Resultado = std::invoke_result_t<Analisar&, std::size_t, ItemLido>;
    const auto sozinho = [&] {
        auto leitor = novo_leitor();
        leitor->ler_trecho(0, quantidade, [&](std::size_t i, ItemLido lido) {
            return static_cast<bool>(entregar(i, analisar(i, std::move(lido))));
        });
    };
    const std::size_t trechos = trechos_de(quantidade);
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, trechos));
    if (threads <= 1) return sozinho();

    struct Trecho {
        std::vector<Resultado> resultados;  // os do trecho, em ordem, até uma exceção
        std::exception_ptr excecao;         // de uma leitura ou análise, relançada na entrega
    };
    // As vagas e o trabalho vêm antes do revezamento: ele é destruído primeiro, e as threads
    // param antes que sumam.
    std::vector<Trecho> vagas(std::max<std::size_t>(4, 4 * std::size_t{threads}));
    const auto trabalhar = [&](Revezamento& revezamento) {
        // Sem leitor (faltou memória, faltaram descritores), cada trecho desta thread leva a exceção.
        decltype(novo_leitor()) leitor;
        std::exception_ptr sem_leitor;
        try {
            leitor = novo_leitor();
        } catch (...) {
            sem_leitor = std::current_exception();
        }
        while (const auto t = revezamento.pegar()) {
            Trecho& trecho = vagas[*t % vagas.size()];
            const std::size_t inicio = *t * arquivos_por_trecho;
            try {
                if (sem_leitor) std::rethrow_exception(sem_leitor);
                leitor->ler_trecho(inicio, std::min(inicio + arquivos_por_trecho, quantidade),
                                   [&](std::size_t i, ItemLido lido) {
                                       trecho.resultados.push_back(analisar(i, std::move(lido)));
                                       return true;
                                   });
            } catch (...) {
                trecho.excecao = std::current_exception();
            }
            revezamento.pronto(*t);
        }
    };
    Revezamento revezamento(trechos, vagas.size());
    if (revezamento.iniciar(threads, trabalhar) == 0) return sozinho();
    for (std::size_t t = 0; t < trechos; ++t) {
        revezamento.esperar(t);
        Trecho& trecho = vagas[t % vagas.size()];
        std::size_t i = t * arquivos_por_trecho;
        for (Resultado& resultado : trecho.resultados) {
            if (!entregar(i++, std::move(resultado))) return;
        }
        if (trecho.excecao) std::rethrow_exception(trecho.excecao);
        trecho.resultados.clear();
        revezamento.devolver(t);
    }
}

}  // namespace conferix
