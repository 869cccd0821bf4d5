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
#include "nfe/ler_nfe.hpp"

namespace conferix {

namespace {

// Um procEventoNFe é rejeitado pelo leitor de NF-e logo no elemento raiz: só então vale
// tentar o leitor de eventos, e as NF-e não pagam nada por isso.
bool raiz_de_evento(const ErroNfe& erro) {
    const auto* raiz = std::get_if<erro_nfe::RaizInesperada>(&erro.tipo);
    return raiz && raiz->encontrado == "procEventoNFe";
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
    return std::move(nfe.error());
}

void LeituraPasta::entregar(Analise&& analise, std::size_t origem) {
    if (const auto* cancelada = std::get_if<Chave>(&analise)) {
        cancelar_(*cancelada);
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

// As threads que analisam e a janela de arquivos em trânsito. O arquivo k ocupa a vaga
// k % vagas.size() do momento em que é lido até ser entregue; só então a vaga serve a outro.
// Quem lê e entrega é a thread que chamou: ela escreve os bytes numa vaga livre e a publica
// (`lidos`); uma thread de análise pega o próximo publicado (`proximo`), analisa sem trava e
// marca a vaga pronta. Cada vaga tem um só dono de cada vez, e a passagem é sempre sob a trava.
class Analistas {
public:
    struct Vaga {
        std::string bytes;
        std::error_code erro;  // a leitura falhou: não há o que analisar
        std::optional<LeituraPasta::Analise> analise;
        std::exception_ptr excecao;  // da análise, relançada na entrega
        bool pronta = false;
    };

    Analistas(const LeituraPasta& leitura, unsigned threads)
        : leitura_(leitura), vagas_(std::max<std::size_t>(16, 4 * std::size_t{threads})) {
        threads_.reserve(threads);
        // Se a criação de uma thread falhar, o destrutor não roda: as já criadas param aqui.
        try {
            for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { trabalhar(); });
        } catch (...) {
            parar();
            throw;
        }
    }
    ~Analistas() { parar(); }
    Analistas(const Analistas&) = delete;
    Analistas& operator=(const Analistas&) = delete;

    std::size_t janela() const { return vagas_.size(); }

    // A vaga do arquivo k, que está com quem lê e entrega.
    Vaga& vaga(std::size_t k) { return vagas_[k % vagas_.size()]; }

    // Entrega a vaga do próximo arquivo lido às threads de análise.
    void publicar() {
        {
            const std::lock_guard trava(mutex_);
            Vaga& v = vaga(lidos_);
            v.pronta = false;
            ++lidos_;
        }
        para_analisar_.notify_one();
    }

    // Espera a análise do arquivo k e devolve a vaga a quem lê e entrega.
    Vaga& esperar(std::size_t k) {
        Vaga& v = vaga(k);
        std::unique_lock trava(mutex_);
        analisada_.wait(trava, [&] { return v.pronta; });
        return v;
    }

private:
    void trabalhar() {
        std::unique_lock trava(mutex_);
        for (;;) {
            para_analisar_.wait(trava, [&] { return parar_ || proximo_ < lidos_; });
            if (parar_) return;
            Vaga& v = vaga(proximo_++);
            trava.unlock();
            if (!v.erro) {
                try {
                    v.analise.emplace(leitura_.analisar(v.bytes));
                } catch (...) {
                    v.excecao = std::current_exception();
                }
            }
            trava.lock();
            v.pronta = true;
            // Só quem entrega espera por análises.
            analisada_.notify_one();
        }
    }

    void parar() {
        {
            const std::lock_guard trava(mutex_);
            parar_ = true;
        }
        para_analisar_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

    const LeituraPasta& leitura_;
    std::vector<Vaga> vagas_;
    std::mutex mutex_;
    std::condition_variable para_analisar_;
    std::condition_variable analisada_;
    std::size_t lidos_ = 0;    // arquivos publicados
    std::size_t proximo_ = 0;  // o próximo publicado sem thread de análise
    bool parar_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

std::optional<LeituraPasta::FalhaLeitura> LeituraPasta::ler_em_paralelo(std::size_t quantidade,
                                                                        const LerBytes& ler_bytes,
                                                                        unsigned threads,
                                                                        const ErroTolerado& tolerado) {
    const auto encerra = [&](const std::error_code& erro) { return erro && !(tolerado && tolerado(erro)); };
    Analistas analistas(*this, std::max(threads, 1u));
    std::size_t lidos = 0;
    bool falhou = false;
    for (std::size_t i = 0; i < quantidade; ++i) {
        // A janela cheia à frente da entrega; depois do arquivo que falhou, nada mais é lido.
        for (; !falhou && lidos < quantidade && lidos < i + analistas.janela(); ++lidos) {
            Analistas::Vaga& v = analistas.vaga(lidos);
            v.erro = ler_bytes(lidos, v.bytes);
            falhou = encerra(v.erro);
            analistas.publicar();
        }
        Analistas::Vaga& v = analistas.esperar(i);
        if (encerra(v.erro)) return FalhaLeitura{i, v.erro};
        if (v.erro) {
            ignorar(i, v.erro.message());
            continue;
        }
        if (v.excecao) std::rethrow_exception(std::exchange(v.excecao, nullptr));
        entregar(std::move(*v.analise), i);
        v.analise.reset();
    }
    return std::nullopt;
}

void LeituraPasta::ignorar(std::size_t origem, std::string_view motivo) const {
    escrever_erros("aviso: " + exibir(caminho_(origem)) + " ignorado (" + std::string(motivo) + ")\n");
}

}  // namespace conferix
