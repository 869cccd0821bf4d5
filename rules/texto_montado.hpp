#pragma once
// Textos de mensagens e motivos montados sem intermediários: as partes juntas numa alocação só,
// e os números escritos num buffer na pilha. Saem milhares por execução (um motivo por NF-e, um
// achado por C100 sem nota).

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace conferix {

// Um inteiro sem sinal em decimal, como std::to_string o escreve, sem alocar.
class Numero {
public:
    explicit Numero(std::uint64_t n) {
        const auto [fim, erro] = std::to_chars(digitos_, digitos_ + sizeof digitos_, n);
        (void)erro;  // 20 dígitos bastam para qualquer std::uint64_t
        tamanho_ = static_cast<std::size_t>(fim - digitos_);
    }
    operator std::string_view() const { return {digitos_, tamanho_}; }

private:
    char digitos_[20];
    std::size_t tamanho_;
};

// As partes juntas num texto, com o tamanho reservado de uma vez.
inline std::string juntar(std::initializer_list<std::string_view> partes) {
    std::size_t tamanho = 0;
    for (const std::string_view parte : partes) tamanho += parte.size();
    std::string texto;
    texto.reserve(tamanho);
    for (const std::string_view parte : partes) texto += parte;
    return texto;
}

}  // namespace conferix
