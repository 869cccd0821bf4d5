#include "core/decimal.hpp"

#include "core/decimal_curto.hpp"

#include <array>
#include <charconv>
#include <system_error>
#if defined(_LIBCPP_VERSION)
#include <locale>
#include <sstream>
#endif

namespace conferix {

namespace {

// Mantissas de até 96 bits cabem com folga em 128 bits; produtos por potências de dez são
// sempre verificados antes de estourar.
__extension__ typedef unsigned __int128 U128;

constexpr U128 mantissa_maxima = (U128{1} << 96) - 1;

constexpr std::array<U128, 29> potencias_de_dez = [] {
    std::array<U128, 29> p{};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
    return p;
}();

// A maior mantissa que, multiplicada por 10^k, ainda cabe em 96 bits: alinhar escalas compara
// com ela em vez de dividir 128 bits a cada conta.
constexpr std::array<U128, 29> maiores_alinhaveis = [] {
    std::array<U128, 29> m{};
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = mantissa_maxima / potencias_de_dez[i];
    return m;
}();

}  // namespace

namespace detalhe {

// Acesso interno à mantissa sem expor 128 bits no cabeçalho.
struct DecimalInterno {
    static U128 mantissa(const Decimal& d) { return (U128{d.alto_} << 64) | d.baixo_; }

    // `m` deve caber em 96 bits e `escala` em 0..28.
    static Decimal montar(U128 m, std::uint8_t escala, bool negativo) {
        Decimal d;
        d.baixo_ = static_cast<std::uint64_t>(m);
        d.alto_ = static_cast<std::uint32_t>(m >> 64);
        d.escala_ = escala;
        d.negativo_ = negativo && m != 0;
        return d;
    }
};

}  // namespace detalhe

using detalhe::DecimalInterno;

Decimal Decimal::de_inteiro(std::int64_t valor) {
    const bool negativo = valor < 0;
    // Magnitude em sem sinal: evita o estouro de -INT64_MIN.
    const std::uint64_t magnitude =
        negativo ? ~static_cast<std::uint64_t>(valor) + 1 : static_cast<std::uint64_t>(valor);
    return DecimalInterno::montar(magnitude, 0, negativo);
}

namespace {

// A forma simples a partir de `pos` (depois do sinal). Com `verificar` falso, quem chama
// garante que há no máximo 19 bytes: a mantissa cabe em 64 bits e as casas não passam de 28,
// e o laço dispensa as duas contas (o caso de todo valor de NF-e e de EFD).
template <class Mantissa, bool verificar>
std::optional<Decimal> ler_forma(std::string_view texto, std::size_t pos, bool negativo) {
    Mantissa mantissa = 0;
    bool algum_digito = false;
    bool viu_ponto = false;
    unsigned casas = 0;
    for (; pos < texto.size(); ++pos) {
        const char c = texto[pos];
        if (c >= '0' && c <= '9') {
            algum_digito = true;
            // Antes: mantissa <= 2^96 - 1, logo o produto cabe em 128 bits.
            mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
            if constexpr (verificar) {
                if (mantissa > mantissa_maxima) return std::nullopt;
            }
            casas += viu_ponto;
            if constexpr (verificar) {
                if (casas > Decimal::escala_maxima) return std::nullopt;
            }
        } else if (c == '.') {
            if (viu_ponto) return std::nullopt;
            viu_ponto = true;
        } else if (c == '_' && algum_digito) {
            // separador de grupos de dígitos: ignorado
        } else {
            return std::nullopt;
        }
    }
    if (!algum_digito) return std::nullopt;
    return DecimalInterno::montar(mantissa, static_cast<std::uint8_t>(casas), negativo);
}

}  // namespace

std::optional<Decimal> Decimal::ler(std::string_view texto) {
    std::size_t pos = 0;
    bool negativo = false;
    if (pos < texto.size() && (texto[pos] == '+' || texto[pos] == '-')) {
        negativo = texto[pos] == '-';
        ++pos;
    }
    // 19 dígitos decimais cabem em 64 bits (10^19 < 2^64).
    if (texto.size() - pos <= 19) {
        // O caso de quase todo valor: dígitos, e talvez um ponto e mais dígitos, até o fim.
        const std::size_t n = texto.size();
        std::uint64_t mantissa = 0;
        std::size_t i = pos;
        auto digitos = [&] {
            for (; i < n && static_cast<unsigned char>(texto[i] - '0') < 10; ++i)
                mantissa = mantissa * 10 + static_cast<unsigned>(texto[i] - '0');
        };
        digitos();
        const std::size_t inteiros = i - pos;
        std::size_t casas = 0;
        if (i < n && texto[i] == '.') {
            const std::size_t depois_do_ponto = ++i;
            digitos();
            casas = i - depois_do_ponto;
        }
        if (i == n && inteiros + casas > 0)
            return DecimalInterno::montar(mantissa, static_cast<std::uint8_t>(casas), negativo);
        return ler_forma<std::uint64_t, false>(texto, pos, negativo);
    }
    return ler_forma<U128, true>(texto, pos, negativo);
}

namespace {

// m / divisor arredondado, empate para o par: só sobe no empate exato quando o quociente é
// ímpar. O divisor é par (>= 10). Em 64 ou em 128 bits, a mesma conta.
template <class Inteiro>
Inteiro dividir_para_o_par(Inteiro m, Inteiro divisor) {
    Inteiro q = m / divisor;
    const Inteiro resto = m % divisor;
    const Inteiro metade = divisor / 2;
    if (resto > metade || (resto == metade && (q & 1) != 0)) ++q;
    return q;
}

// Os dígitos de m, do último ao primeiro, em `digitos`; devolve quantos (ao menos um).
template <class Inteiro>
std::size_t digitos_invertidos(Inteiro m, char* digitos) {
    std::size_t n = 0;
    do {
        digitos[n++] = static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
    } while (m != 0);
    return n;
}

// Magnitude alinhada a `escala` (>= escala de d); nullopt quando passa de 96 bits.
std::optional<U128> alinhar(const Decimal& d, std::uint8_t escala) {
    const U128 m = DecimalInterno::mantissa(d);
    const unsigned k = escala - d.escala();
    if (k == 0) return m;
    if (m > maiores_alinhaveis[k]) return std::nullopt;
    return m * potencias_de_dez[k];
}

// a + b com sinais; ambas as magnitudes cabem em 96 bits, a soma em 97.
std::optional<Decimal> somar_com_sinal(const Decimal& a, bool neg_b, const Decimal& b) {
    const std::uint8_t escala = a.escala() > b.escala() ? a.escala() : b.escala();
    const auto ma = alinhar(a, escala);
    const auto mb = alinhar(b, escala);
    if (!ma || !mb) return std::nullopt;
    const bool neg_a = a.negativo();
    if (neg_a == neg_b) {
        const U128 soma = *ma + *mb;
        if (soma > mantissa_maxima) return std::nullopt;
        return DecimalInterno::montar(soma, escala, neg_a);
    }
    // Sinais opostos: o resultado leva o sinal da maior magnitude.
    if (*ma >= *mb) return DecimalInterno::montar(*ma - *mb, escala, neg_a);
    return DecimalInterno::montar(*mb - *ma, escala, neg_b);
}

}  // namespace

std::optional<Decimal> Decimal::somar_alinhado(const Decimal& outro) const {
    return somar_com_sinal(*this, outro.negativo_, outro);
}

std::optional<Decimal> Decimal::subtrair_alinhado(const Decimal& outro) const {
    return somar_com_sinal(*this, !outro.negativo_ && !outro.zero(), outro);
}

Decimal Decimal::absoluto() const {
    Decimal d = *this;
    d.negativo_ = false;
    return d;
}

Decimal Decimal::arredondado_duas_casas() const {
    if (escala_ <= 2) return *this;
    const U128 divisor = potencias_de_dez[escala_ - 2];
    // Mantissa e divisor em 64 bits (10^19 ainda cabe): a mesma conta, sem dividir 128 bits.
    const U128 q = alto_ == 0 && escala_ - 2 <= 19
                       ? dividir_para_o_par(baixo_, static_cast<std::uint64_t>(divisor))
                       : dividir_para_o_par(DecimalInterno::mantissa(*this), divisor);
    return DecimalInterno::montar(q, 2, negativo_);
}

double Decimal::para_double() const {
    // A partir do texto decimal: from_chars arredonda corretamente e não depende do locale.
    const std::string s = texto();
    double resultado = 0.0;
#if defined(_LIBCPP_VERSION)
    // A libc++ (só a compilação de fuzzing) não tem from_chars para double; o fluxo no
    // locale clássico dá o mesmo valor.
    std::istringstream fluxo(s);
    fluxo.imbue(std::locale::classic());
    fluxo >> resultado;
#else
    const auto [fim, erro] = std::from_chars(s.data(), s.data() + s.size(), resultado);
    (void)fim;
    (void)erro;  // o texto sempre é um número válido e cabe em double
#endif
    return resultado;
}

std::string Decimal::texto() const {
    // Os dígitos de trás para a frente num buffer: 2^96 tem 29 dígitos, e os zeros à esquerda
    // completam até escala + 1 (no máximo 29). Mantissa de 64 bits, o caso de quase todo valor:
    // divisões de 64 bits.
    char digitos[32];
    std::size_t n = alto_ == 0 ? digitos_invertidos(baixo_, digitos)
                               : digitos_invertidos(DecimalInterno::mantissa(*this), digitos);
    // Zeros à esquerda até haver ao menos um dígito inteiro.
    while (n < static_cast<std::size_t>(escala_) + 1) digitos[n++] = '0';

    std::string saida;
    saida.reserve(n + 2);
    if (negativo_) saida += '-';
    for (std::size_t i = n; i-- > 0;) {
        saida += digitos[i];
        if (i == escala_ && i != 0) saida += '.';
    }
    return saida;
}

std::strong_ordering Decimal::comparar_alinhado(const Decimal& a, const Decimal& b) {
    if (a.negativo_ != b.negativo_) {
        return a.negativo_ ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    // Compara as magnitudes por parte inteira e depois pela fração; alinhar as mantissas
    // inteiras poderia passar de 128 bits (2^96 × 10^28).
    const U128 ma = DecimalInterno::mantissa(a);
    const U128 mb = DecimalInterno::mantissa(b);
    // Na mesma escala, ou com a de menor escala alinhada à outra sem passar de 96 bits, a ordem
    // das magnitudes é a das mantissas: nenhuma divisão.
    std::strong_ordering alinhada = std::strong_ordering::equal;
    bool comparada = true;
    if (a.escala_ == b.escala_) {
        alinhada = ma <=> mb;
    } else if (a.escala_ < b.escala_ && ma <= maiores_alinhaveis[b.escala_ - a.escala_]) {
        alinhada = ma * potencias_de_dez[b.escala_ - a.escala_] <=> mb;
    } else if (b.escala_ < a.escala_ && mb <= maiores_alinhaveis[a.escala_ - b.escala_]) {
        alinhada = ma <=> mb * potencias_de_dez[a.escala_ - b.escala_];
    } else {
        comparada = false;
    }
    if (comparada) return a.negativo_ ? 0 <=> alinhada : alinhada;
    const U128 pa = potencias_de_dez[a.escala_];
    const U128 pb = potencias_de_dez[b.escala_];
    std::strong_ordering magnitude = (ma / pa) <=> (mb / pb);
    if (magnitude == 0) {
        // Frações < 10^escala <= 10^28: alinhadas à maior escala, continuam abaixo de 10^28.
        const std::uint8_t escala = a.escala_ > b.escala_ ? a.escala_ : b.escala_;
        const U128 fa = (ma % pa) * potencias_de_dez[escala - a.escala_];
        const U128 fb = (mb % pb) * potencias_de_dez[escala - b.escala_];
        magnitude = fa <=> fb;
    }
    if (a.negativo_) return 0 <=> magnitude;  // inverte para os negativos
    return magnitude;
}

void DecimalCurto::guardar(const std::optional<Decimal>& valor) {
    bits_ = 0;
    if (!valor) return;
    const U128 m = DecimalInterno::mantissa(*valor);
    if (m <= maior_mantissa) {
        bits_ = local | (valor->negativo() ? sinal : 0) |
                (std::uint64_t{valor->escala()} << deslocamento_escala) | static_cast<std::uint64_t>(m);
        return;
    }
    bits_ = reinterpret_cast<std::uintptr_t>(new Decimal(*valor));
}

void DecimalCurto::liberar() noexcept {
    if (bits_ != 0 && !(bits_ & local)) delete reinterpret_cast<Decimal*>(static_cast<std::uintptr_t>(bits_));
    bits_ = 0;
}

std::optional<Decimal> DecimalCurto::valor() const {
    if (bits_ == 0) return std::nullopt;
    if (!(bits_ & local)) return *reinterpret_cast<const Decimal*>(static_cast<std::uintptr_t>(bits_));
    const auto escala = static_cast<std::uint8_t>((bits_ >> deslocamento_escala) & 0x1F);
    return DecimalInterno::montar(U128{bits_ & maior_mantissa}, escala, (bits_ & sinal) != 0);
}

}  // namespace conferix
