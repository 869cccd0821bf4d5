#include "core/texto.hpp"

#include <algorithm>
#include <cstdint>

#include "core/tabela_unicode.hpp"

namespace conferix {

namespace detalhe {

bool nao_imprimivel(char32_t c) {
    const FaixaUnicode* fim = faixas_nao_imprimiveis + total_faixas_nao_imprimiveis;
    // Primeira faixa que termina em c ou depois; c está nela se não começa depois de c.
    const FaixaUnicode* f = std::lower_bound(
        faixas_nao_imprimiveis, fim, c,
        [](const FaixaUnicode& faixa, char32_t valor) { return faixa.fim < valor; });
    return f != fim && f->inicio <= c;
}

}  // namespace detalhe

bool espaco_unicode(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
        case 0x20: case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view aparar(std::string_view texto) {
    std::size_t inicio = 0;
    while (inicio < texto.size()) {
        const CaractereUtf8 d = decodificar_utf8(texto, inicio);
        if (!d.valido || !espaco_unicode(d.c)) break;
        inicio += d.tamanho;
    }
    // Atalho do caso comum: um byte ASCII nunca é continuação de sequência, então espaços
    // ASCII no fim saem byte a byte, e um último byte ASCII que não é espaço encerra a busca.
    std::size_t fim = texto.size();
    while (fim > inicio && static_cast<unsigned char>(texto[fim - 1]) < 0x80 &&
           espaco_unicode(static_cast<unsigned char>(texto[fim - 1])))
        --fim;
    if (fim == inicio || static_cast<unsigned char>(texto[fim - 1]) < 0x80)
        return texto.substr(inicio, fim - inicio);
    // Fim do último caractere que não é espaço, andando para a frente (UTF-8 não se lê bem
    // de trás para a frente quando há bytes inválidos).
    fim = inicio;
    for (std::size_t pos = inicio; pos < texto.size();) {
        const CaractereUtf8 d = decodificar_utf8(texto, pos);
        pos += d.tamanho;
        if (!d.valido || !espaco_unicode(d.c)) fim = pos;
    }
    return texto.substr(inicio, fim - inicio);
}

std::size_t contar_caracteres(std::string_view texto) {
    std::size_t total = 0;
    for (std::size_t pos = 0; pos < texto.size();) {
        const CaractereUtf8 d = decodificar_utf8(texto, pos);
        total += d.valido ? 1 : d.tamanho;  // cada byte inválido conta como um
        pos += d.tamanho;
    }
    return total;
}

std::string alinhar_esquerda(std::string_view texto, std::size_t largura) {
    std::string saida(texto);
    const std::size_t n = contar_caracteres(texto);
    if (n < largura) saida.append(largura - n, ' ');
    return saida;
}

std::string alinhar_direita(std::string_view texto, std::size_t largura) {
    const std::size_t n = contar_caracteres(texto);
    std::string saida;
    if (n < largura) saida.assign(largura - n, ' ');
    saida += texto;
    return saida;
}

bool tem_controle(std::string_view texto) {
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const auto b = static_cast<unsigned char>(texto[i]);
        if (b < 0x20 || b == 0x7F) return true;
        // U+0080 a U+009F em UTF-8: C2 80 a C2 9F.
        if (b == 0xC2 && i + 1 < texto.size() && static_cast<unsigned char>(texto[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(texto[i + 1]) >= 0x80)
            return true;
    }
    return false;
}

std::string forma_citada(std::string_view texto) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string saida;
    saida.reserve(texto.size() + 2);
    saida += '"';
    for (std::size_t pos = 0; pos < texto.size();) {
        const CaractereUtf8 d = decodificar_utf8(texto, pos);
        const std::string_view bruto = texto.substr(pos, d.tamanho);
        pos += d.tamanho;
        if (!d.valido) {
            anexar_utf8(saida, caractere_substituto);
            continue;
        }
        switch (d.c) {
            case U'"': saida += "\\\""; continue;
            case U'\\': saida += "\\\\"; continue;
            case U'\t': saida += "\\t"; continue;
            case U'\r': saida += "\\r"; continue;
            case U'\n': saida += "\\n"; continue;
            case U'\0': saida += "\\0"; continue;
            default: break;
        }
        if (!detalhe::nao_imprimivel(d.c)) {
            saida += bruto;
            continue;
        }
        saida += "\\u{";
        std::string digitos;
        char32_t v = d.c;
        do {
            digitos.insert(digitos.begin(), hex[v & 0xF]);
            v >>= 4;
        } while (v != 0);
        saida += digitos;
        saida += '}';
    }
    saida += '"';
    return saida;
}

std::string cortado(std::string_view texto) {
    std::size_t pos = 0;
    for (std::size_t caracteres = 0; pos < texto.size() && caracteres < maximo_trecho; ++caracteres)
        pos += decodificar_utf8(texto, pos).tamanho;
    if (pos >= texto.size()) return utf8_com_substituicao(texto);
    return utf8_com_substituicao(texto.substr(0, pos)) + "…";
}

std::string trecho(std::string_view texto) {
    std::string s = cortado(texto);
    return tem_controle(s) ? forma_citada(s) : s;
}

}  // namespace conferix
