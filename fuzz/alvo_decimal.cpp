// Alvo da aritmética decimal: a entrada são dois números em forma simples separados por uma
// quebra de linha (sem quebra, o mesmo número dos dois lados). Confere as leis que o resto do
// programa supõe: soma comutativa, a + b - b == a quando não estoura, escala da soma, ordem
// antissimétrica e coerente com a subtração, arredondamento a meio centavo, ida e volta do texto.
#include <compare>
#include <string>

#include "core/decimal.hpp"
#include "fuzz/alvo.hpp"

namespace conferix::fuzz {

namespace {

std::strong_ordering invertida(std::strong_ordering o) { return 0 <=> o; }

void conferir_um(const Decimal& a) {
    const auto de_novo = Decimal::ler(a.texto());
    exigir(de_novo && *de_novo == a && de_novo->escala() == a.escala() && de_novo->texto() == a.texto(),
           "texto() não relê o mesmo decimal");
    exigir(!(a.zero() && a.negativo()), "zero negativo");
    exigir(a.absoluto() >= Decimal{}, "absoluto negativo");

    // Arredondado fica a no máximo meio centavo, com escala min(escala, 2).
    const Decimal r = a.arredondado_duas_casas();
    exigir(r.escala() == (a.escala() < 2 ? a.escala() : 2), "escala do arredondamento");
    if (const auto dif = a.subtrair(r)) {
        exigir(dif->absoluto() <= *Decimal::ler("0.005"), "arredondamento longe demais");
    }
}

void conferir_par(const Decimal& a, const Decimal& b) {
    const auto ab = a <=> b;
    exigir((b <=> a) == invertida(ab), "comparação não é antissimétrica");
    exigir((a == b) == (ab == 0), "igualdade diverge da ordem");

    const std::uint8_t escala = a.escala() > b.escala() ? a.escala() : b.escala();
    const auto soma = a.somar(b);
    const auto soma_inv = b.somar(a);
    exigir(soma.has_value() == soma_inv.has_value(), "estouro da soma não é comutativo");
    if (soma) {
        exigir(*soma == *soma_inv && soma->escala() == soma_inv->escala(), "soma não é comutativa");
        exigir(soma->escala() == escala, "escala da soma");
        if (const auto volta = soma->subtrair(b)) {
            exigir(*volta == a, "a + b - b difere de a");
        }
    }
    const auto dif = a.subtrair(b);
    const auto dif_inv = b.subtrair(a);
    exigir(dif.has_value() == dif_inv.has_value(), "estouro da subtração não é simétrico");
    if (dif) {
        exigir(dif->escala() == escala, "escala da diferença");
        exigir((*dif <=> Decimal{}) == ab, "sinal de a - b diverge da ordem");
        exigir(dif->absoluto() == dif_inv->absoluto() && (dif->zero() || dif->negativo() != dif_inv->negativo()),
               "a - b não é o oposto de b - a");
        if (const auto volta = dif->somar(b)) {
            exigir(*volta == a, "a - b + b difere de a");
        }
    }
    exigir((a.absoluto() <=> b.absoluto()) == invertida(b.absoluto() <=> a.absoluto()),
           "comparação dos absolutos não é antissimétrica");
}

}  // namespace

int conferix_alvo(const std::uint8_t* dados, std::size_t tamanho) {
    if (tamanho > 256) return 0;
    const std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
    const std::size_t quebra = texto.find('\n');
    const std::string_view ta = texto.substr(0, quebra);
    const std::string_view tb = quebra == std::string_view::npos ? ta : texto.substr(quebra + 1);
    const auto a = Decimal::ler(ta);
    const auto b = Decimal::ler(tb);
    if (a) conferir_um(*a);
    if (b) conferir_um(*b);
    if (a && b) conferir_par(*a, *b);
    return 0;
}

}  // namespace conferix::fuzz
