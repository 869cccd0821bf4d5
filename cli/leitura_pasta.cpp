#include "cli/leitura_pasta.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "cli/console.hpp"
#include "nfe/ler_evento.hpp"
#include "nfe/ler_inutilizacao.hpp"
#include "nfe/ler_nfe.hpp"

namespace conferix {

namespace {

// Um procEventoNFe é rejeitado pelo leitor de NF-e logo no elemento raiz: só então vale
// tentar o leitor de eventos, e as NF-e não pagam nada por isso.
bool raiz_de_evento(const ErroNfe& erro) {
    const auto* raiz = std::get_if<erro_nfe::RaizInesperada>(&erro.tipo);
    return raiz && raiz->encontrado == "procEventoNFe";
}

bool raiz_de_inutilizacao_nfe(const ErroNfe& erro) {
    const auto* raiz = std::get_if<erro_nfe::RaizInesperada>(&erro.tipo);
    return raiz && raiz_de_inutilizacao(raiz->encontrado);
}

// Os dois caminhos em ordem de bytes, e não na de leitura: a ordem em que o sistema lista a
// pasta muda de uma máquina para outra, e o aviso não.
std::string aviso_chave_repetida(std::string_view um, std::string_view outro, const Chave& chave) {
    if (outro < um) std::swap(um, outro);
    return "aviso: " + exibir(um) + " e " + exibir(outro) + " trazem a mesma chave de NF-e (" +
           std::string(chave.como_str()) + "); cada arquivo conta como uma nota na conferência\n";
}

}  // namespace

LeituraPasta::Analise LeituraPasta::analisar(std::string_view bytes) const {
    auto nfe = ler_nfe(bytes);
    if (nfe) return std::move(*nfe);
    if (cancelar_ && raiz_de_evento(nfe.error())) {
        if (const auto evento = ler_evento(bytes); evento && evento->cancelamento_registrado()) return evento->chave;
    }
    if (inutilizar_ && raiz_de_inutilizacao_nfe(nfe.error())) {
        if (auto inutilizacao = ler_inutilizacao(bytes)) return std::move(*inutilizacao);
    }
    return std::move(nfe.error());
}

void LeituraPasta::entregar(Analise&& analise, std::size_t origem) {
    if (const auto* cancelada = std::get_if<Chave>(&analise)) {
        cancelar_(*cancelada);
        return;
    }
    if (auto* inutilizacao = std::get_if<InutilizacaoNfe>(&analise)) {
        if (!inutilizacao->concedida()) {
            ignorar(origem, "inutilização de numeração sem o retorno 102 da SEFAZ");
            return;
        }
        (*inutilizar_)(std::move(*inutilizacao));
        return;
    }
    if (const auto* erro = std::get_if<ErroNfe>(&analise)) {
        ignorar(origem, erro->mensagem());
        return;
    }
    NFe& nfe = std::get<NFe>(analise);
    const auto [vista, nova] = vistas_.try_emplace(nfe.chave, static_cast<std::uint32_t>(origem));
    if (!nova) escrever_erros(aviso_chave_repetida(caminho_(vista->second), caminho_(origem), nfe.chave));
    receber_(std::move(nfe));
    ++entregues_;
}

namespace {

// As threads que leem e analisam, e a janela de trechos em trânsito. O trecho t (os arquivos
// de t · por_trecho em diante) ocupa a vaga t % vagas.size() desde que uma thread o pega até
// ser entregue; só então a vaga serve a outro. Cada thread pega o próximo trecho sem dono, lê
// e analisa os arquivos dele sem trava, com o seu leitor, e o marca pronto; quem chamou
// entrega os trechos em ordem. Cada trecho tem um só dono de cada vez, e a passagem é sempre
// sob a trava.
class Analistas {
public:
    static constexpr std::size_t por_trecho = LeituraPasta::arquivos_por_trecho;

    struct Arquivo {
        std::error_code erro;  // a leitura falhou: não há o que analisar
        std::optional<LeituraPasta::Analise> analise;
    };
    struct Trecho {
        std::vector<Arquivo> arquivos;  // os do trecho, em ordem, até uma exceção
        std::exception_ptr excecao;     // de uma leitura ou análise, relançada na entrega
        bool pronto = false;
    };

    Analistas(const LeituraPasta& leitura, std::size_t quantidade, const LeituraPasta::NovoLeitor& novo_leitor,
              unsigned threads)
        : leitura_(leitura),
          quantidade_(quantidade),
          trechos_(LeituraPasta::trechos(quantidade)),
          vagas_(std::max<std::size_t>(4, 4 * std::size_t{threads})) {
        threads_.reserve(threads);
        // Se a criação de uma thread falhar, o destrutor não roda: as já criadas param aqui.
        try {
            for (unsigned k = 0; k < threads; ++k) threads_.emplace_back([this, &novo_leitor] { trabalhar(novo_leitor); });
        } catch (...) {
            parar();
            throw;
        }
    }
    ~Analistas() { parar(); }
    Analistas(const Analistas&) = delete;
    Analistas& operator=(const Analistas&) = delete;

    std::size_t trechos() const { return trechos_; }

    // Espera o trecho t, que fica com quem entrega até devolver().
    Trecho& esperar(std::size_t t) {
        Trecho& trecho = vagas_[t % vagas_.size()];
        std::unique_lock trava(mutex_);
        pronto_.wait(trava, [&] { return trecho.pronto; });
        return trecho;
    }

    // O trecho t foi entregue: a vaga volta às threads.
    void devolver(std::size_t t) {
        Trecho& trecho = vagas_[t % vagas_.size()];
        trecho.arquivos.clear();
        trecho.excecao = nullptr;
        {
            const std::lock_guard trava(mutex_);
            trecho.pronto = false;
            entregues_ = t + 1;
        }
        trabalho_.notify_all();
    }

private:
    void trabalhar(const LeituraPasta::NovoLeitor& novo_leitor) {
        // Sem leitor (faltou memória), cada trecho que esta thread pegar leva a exceção.
        LeituraPasta::LerBytes ler;
        std::exception_ptr sem_leitor;
        try {
            ler = novo_leitor();
        } catch (...) {
            sem_leitor = std::current_exception();
        }
        std::string bytes;  // reaproveitado de um arquivo para o outro
        std::unique_lock trava(mutex_);
        for (;;) {
            trabalho_.wait(trava, [&] { return parar_ || (proximo_ < trechos_ && proximo_ < entregues_ + vagas_.size()); });
            if (parar_) return;
            const std::size_t t = proximo_++;
            Trecho& trecho = vagas_[t % vagas_.size()];
            trava.unlock();
            const std::size_t inicio = t * por_trecho;
            const std::size_t fim = std::min(inicio + por_trecho, quantidade_);
            try {
                if (sem_leitor) std::rethrow_exception(sem_leitor);
                for (std::size_t i = inicio; i < fim; ++i) {
                    Arquivo& arquivo = trecho.arquivos.emplace_back();
                    arquivo.erro = ler(i, bytes);
                    if (!arquivo.erro) arquivo.analise.emplace(leitura_.analisar(bytes));
                }
            } catch (...) {
                // O arquivo em que a exceção saiu não é entregue; ela é relançada no lugar dele.
                if (!trecho.arquivos.empty() && !trecho.arquivos.back().erro && !trecho.arquivos.back().analise)
                    trecho.arquivos.pop_back();
                trecho.excecao = std::current_exception();
            }
            trava.lock();
            trecho.pronto = true;
            // Só quem entrega espera por trechos prontos.
            pronto_.notify_one();
        }
    }

    void parar() {
        {
            const std::lock_guard trava(mutex_);
            parar_ = true;
        }
        trabalho_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

    const LeituraPasta& leitura_;
    const std::size_t quantidade_;
    const std::size_t trechos_;
    std::vector<Trecho> vagas_;
    std::mutex mutex_;
    std::condition_variable trabalho_;
    std::condition_variable pronto_;
    std::size_t proximo_ = 0;    // o próximo trecho sem thread
    std::size_t entregues_ = 0;  // trechos já entregues
    bool parar_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

std::optional<LeituraPasta::FalhaLeitura> LeituraPasta::ler_em_paralelo(std::size_t quantidade,
                                                                        const NovoLeitor& novo_leitor,
                                                                        unsigned threads,
                                                                        const ErroTolerado& tolerado,
                                                                        const std::function<void()>& lido) {
    const auto encerra = [&](const std::error_code& erro) { return erro && !(tolerado && tolerado(erro)); };
    Analistas analistas(*this, quantidade, novo_leitor, std::max(threads, 1u));
    for (std::size_t t = 0; t < analistas.trechos(); ++t) {
        Analistas::Trecho& trecho = analistas.esperar(t);
        std::size_t i = t * Analistas::por_trecho;
        for (Analistas::Arquivo& arquivo : trecho.arquivos) {
            if (encerra(arquivo.erro)) return FalhaLeitura{i, arquivo.erro};
            if (arquivo.erro) {
                ignorar(i, arquivo.erro.message());
            } else {
                if (lido) lido();
                entregar(std::move(*arquivo.analise), i);
            }
            ++i;
        }
        if (trecho.excecao) std::rethrow_exception(trecho.excecao);
        analistas.devolver(t);
    }
    return std::nullopt;
}

void LeituraPasta::ignorar(std::size_t origem, std::string_view motivo) const {
    escrever_erros("aviso: " + exibir(caminho_(origem)) + " ignorado (" + std::string(motivo) + ")\n");
}

}  // namespace conferix
