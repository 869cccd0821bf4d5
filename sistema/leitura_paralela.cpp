#include "sistema/leitura_paralela.hpp"

#include <condition_variable>
#include <mutex>

namespace conferix {

struct Revezamento::Estado {
    std::mutex mutex;
    std::condition_variable trabalho;  // há trecho sem dono com vaga, ou é hora de parar
    std::condition_variable pronto;    // um trecho ficou pronto (só quem entrega espera)
    std::vector<bool> prontos;         // por vaga
    std::size_t proximo = 0;           // o próximo trecho sem thread
    std::size_t entregues = 0;         // trechos já entregues
    bool parar = false;
};

Revezamento::Revezamento(std::size_t trechos, std::size_t vagas)
    : estado_(std::make_unique<Estado>()), trechos_(trechos), vagas_(vagas) {
    estado_->prontos.assign(vagas, false);
}

Revezamento::~Revezamento() { parar(); }

unsigned Revezamento::iniciar(unsigned threads, const std::function<void(Revezamento&)>& trabalho) {
    threads_.reserve(threads);
    for (unsigned k = 0; k < threads; ++k) {
        try {
            threads_.emplace_back([this, trabalho] { trabalho(*this); });
        } catch (const std::system_error&) {
            // O sistema não dá mais threads: as que já existem dão conta dos trechos.
            break;
        }
    }
    return static_cast<unsigned>(threads_.size());
}

std::optional<std::size_t> Revezamento::pegar() {
    std::unique_lock trava(estado_->mutex);
    estado_->trabalho.wait(trava, [&] {
        return estado_->parar || (estado_->proximo < trechos_ && estado_->proximo < estado_->entregues + vagas_);
    });
    if (estado_->parar) return std::nullopt;
    return estado_->proximo++;
}

void Revezamento::pronto(std::size_t t) {
    {
        const std::lock_guard trava(estado_->mutex);
        estado_->prontos[t % vagas_] = true;
    }
    estado_->pronto.notify_one();
}

void Revezamento::esperar(std::size_t t) {
    std::unique_lock trava(estado_->mutex);
    estado_->pronto.wait(trava, [&] { return static_cast<bool>(estado_->prontos[t % vagas_]); });
}

void Revezamento::devolver(std::size_t t) {
    {
        const std::lock_guard trava(estado_->mutex);
        estado_->prontos[t % vagas_] = false;
        estado_->entregues = t + 1;
    }
    // Uma vaga livre dá trabalho a uma thread só: acordar todas custava, com 15 núcleos, um
    // quinto do tempo de quem entrega.
    estado_->trabalho.notify_one();
}

void Revezamento::parar() {
    {
        const std::lock_guard trava(estado_->mutex);
        estado_->parar = true;
    }
    estado_->trabalho.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
}

}  // namespace conferix
