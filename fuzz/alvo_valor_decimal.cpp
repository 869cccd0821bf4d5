// Alvo ValorDecimal::ler: texto qualquer como um valor lido de arquivo.
// Confere o resultado com uma leitura de referência feita aqui à parte: o texto aparado tem a
// forma simples (sinal, dígitos, um ponto, "_" depois do primeiro dígito) e cabe no decimal
// exatamente quando há valor, e então texto() dá a forma simples esperada.
#include <string>

#include "core/texto.hpp"
#include "core/valores.hpp"
#include "fuzz/alvo.hpp"

namespace conferix::fuzz {

namespace {

// Maior mantissa de 96 bits, em decimal.
constexpr std::string_view mantissa_maxima = "79228162514264337593543950335";

// Forma simples esperada, ou vazio quando o texto não é número ou não cabe.
std::string referencia(std::string_view t) {
    bool negativo = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negativo = t[0] == '-';
        t.remove_prefix(1);
    }
    std::string inteiros, fracao;
    bool ponto = false, digito = false;
    for (char c : t) {
        if (c >= '0' && c <= '9') {
            (ponto ? fracao : inteiros) += c;
            digito = true;
        } else if (c == '.' && !ponto) {
            ponto = true;
        } else if (c == '_' && digito) {
        } else {
            return {};
        }
    }
    if (!digito || fracao.size() > 28) return {};
    std::string mantissa = inteiros + fracao;
    mantissa.erase(0, mantissa.find_first_not_of('0'));
    if (mantissa.size() > mantissa_maxima.size() ||
        (mantissa.size() == mantissa_maxima.size() && mantissa > mantissa_maxima))
        return {};
    inteiros.erase(0, inteiros.find_first_not_of('0'));
    if (inteiros.empty()) inteiros.push_back('0');
    std::string saida;
    if (negativo && !mantissa.empty()) saida.push_back('-');
    saida.append(inteiros);
    if (!fracao.empty()) {
        saida.push_back('.');
        saida.append(fracao);
    }
    return saida;
}

}  // namespace

int conferix_alvo(const std::uint8_t* dados, std::size_t tamanho) {
    if (tamanho > 4096) return 0;
    const std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
    const ValorDecimal v = ValorDecimal::ler(texto);
    exigir(v.texto == texto, "texto não guardado como recebido");
    const std::string esperado = referencia(aparar(texto));
    exigir(v.valor.has_value() == !esperado.empty(), "validade diverge da leitura de referência");
    if (!v.valor) return 0;
    exigir(v.valor->texto() == esperado, "forma simples diverge da leitura de referência");
    const auto de_novo = Decimal::ler(v.valor->texto());
    exigir(de_novo && *de_novo == *v.valor && de_novo->escala() == v.valor->escala(),
           "forma simples não relê o mesmo decimal");
    return 0;
}

}  // namespace conferix::fuzz
