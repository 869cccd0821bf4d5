#pragma once
// Valor de erro da linha de comando: uma cadeia de mensagens, a de contexto mais externa
// primeiro, até a causa raiz. Impresso uma vez como "erro: " + mensagens unidas por ": ".

#include <concepts>
#include <expected>
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace conferix {

// Todo erro de módulo (ErroChave, ErroNfe, ErroEfd, ...) expõe o seu texto fixo assim.
template <class E>
concept ErroDeModulo = requires(const E& e) {
    { e.mensagem() } -> std::convertible_to<std::string>;
};

class Erro {
public:
    // Erro feito de uma mensagem montada por quem chama.
    explicit Erro(std::string mensagem) { cadeia_.push_back(std::move(mensagem)); }

    // Erro feito do erro de outro módulo: o texto dele vira a mensagem raiz.
    template <ErroDeModulo E>
    static Erro de(const E& erro) { return Erro(std::string(erro.mensagem())); }

    // Acrescenta uma frase de contexto por fora da cadeia.
    Erro& envolver(std::string contexto) {
        cadeia_.insert(cadeia_.begin(), std::move(contexto));
        return *this;
    }

    const std::vector<std::string>& cadeia() const { return cadeia_; }

    // Mensagens unidas por ": ", a mais externa primeiro.
    std::string texto() const {
        std::string saida;
        for (std::size_t i = 0; i < cadeia_.size(); ++i) {
            if (i > 0) saida += ": ";
            saida += cadeia_[i];
        }
        return saida;
    }

private:
    std::vector<std::string> cadeia_;
};

template <class T>
using Resultado = std::expected<T, Erro>;

// Converte o resultado de um passo em Resultado, envolvendo a falha numa frase de contexto.
// A frase só é montada quando o passo falhou: `frase` é chamada sem argumentos.
template <class T, class E, class F>
Resultado<T> com_contexto(std::expected<T, E>&& r, F&& frase) {
    if (r) {
        if constexpr (std::is_void_v<T>) return {};
        else return std::move(*r);
    }
    Erro erro = [&] {
        if constexpr (std::same_as<E, Erro>) return std::move(r.error());
        else return Erro::de(r.error());
    }();
    erro.envolver(std::string(std::forward<F>(frase)()));
    return std::unexpected(std::move(erro));
}

// Sem frase de contexto: só traz o erro do módulo para a cadeia.
template <class T, class E>
Resultado<T> sem_contexto(std::expected<T, E>&& r) {
    if (r) {
        if constexpr (std::is_void_v<T>) return {};
        else return std::move(*r);
    }
    if constexpr (std::same_as<E, Erro>) return std::unexpected(std::move(r.error()));
    else return std::unexpected(Erro::de(r.error()));
}

}  // namespace conferix
