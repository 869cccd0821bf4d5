#include "efd/decodificacao.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/texto.hpp"

namespace conferix {

namespace {

// Tabela publicada do Windows-1252; só 80–9F diferem do Latin-1. Os cinco bytes que a tabela
// deixa sem caractere ficam com o controle C1 de mesmo número, como faz o Windows.
constexpr std::array<char16_t, 256> tabela_windows_1252 = [] {
    std::array<char16_t, 256> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char16_t>(i);
    constexpr char16_t faixa_80_9f[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80–87
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88–8F
        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90–97
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98–9F
    };
    for (std::size_t i = 0; i < 32; ++i) t[0x80 + i] = faixa_80_9f[i];
    return t;
}();

// A mesma tabela já codificada em UTF-8 (no máximo 3 bytes por caractere do BMP).
struct Utf8Curto {
    char bytes[3];
    std::uint8_t tamanho;
};

constexpr Utf8Curto codificar_bmp(char16_t c) {
    Utf8Curto r{};
    if (c < 0x80) {
        r.bytes[0] = static_cast<char>(c);
        r.tamanho = 1;
    } else if (c < 0x800) {
        r.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
        r.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
        r.tamanho = 2;
    } else {
        r.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
        r.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        r.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
        r.tamanho = 3;
    }
    return r;
}

constexpr std::array<Utf8Curto, 256> tabela_windows_1252_utf8 = [] {
    std::array<Utf8Curto, 256> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = codificar_bmp(tabela_windows_1252[i]);
    return t;
}();

static_assert(tabela_windows_1252[0x80] == 0x20AC);
static_assert(tabela_windows_1252[0x8D] == 0x008D);
static_assert(tabela_windows_1252[0xC7] == 0x00C7);
static_assert(tabela_windows_1252_utf8[0x80].tamanho == 3);

constexpr char32_t substituto = 0xFFFD;

// Escreve o caractere em UTF-8 a partir de `p` e devolve o fim.
inline char* escrever_utf8(char* p, char32_t c) {
    if (c < 0x80) {
        *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *p++ = static_cast<char>(0xC0 | (c >> 6));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *p++ = static_cast<char>(0xE0 | (c >> 12));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *p++ = static_cast<char>(0xF0 | (c >> 18));
        *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return p;
}

// Posição do primeiro byte >= 0x80, ou o tamanho quando tudo é ASCII. Blocos de 32 bytes
// (quatro palavras de 64 bits) antes do byte a byte.
std::size_t primeiro_nao_ascii(std::string_view bytes, std::size_t inicio = 0) {
    std::size_t i = inicio;
    const std::size_t n = bytes.size();
    for (; i + 32 <= n; i += 32) {
        std::uint64_t b[4];
        std::memcpy(b, bytes.data() + i, sizeof b);
        if ((b[0] | b[1] | b[2] | b[3]) & 0x8080808080808080ull) break;
    }
    for (; i < n; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) return i;
    return n;
}

bool comeca_com(std::string_view bytes, std::string_view marca) {
    return bytes.size() >= marca.size() && bytes.substr(0, marca.size()) == marca;
}

}  // namespace

std::string windows_1252_para_utf8(std::string_view bytes) {
    // Tamanho exato primeiro: uma só alocação, sem crescer no meio de um arquivo grande.
    std::size_t tamanho = 0;
    for (const char b : bytes)
        tamanho += tabela_windows_1252_utf8[static_cast<unsigned char>(b)].tamanho;

    std::string saida;
    saida.resize_and_overwrite(tamanho, [&](char* p, std::size_t) {
        char* const comeco = p;
        std::size_t i = 0;
        const std::size_t n = bytes.size();
        while (i < n) {
            // Trecho ASCII copiado de uma vez; o resto byte a byte pela tabela.
            const std::size_t fim_ascii = primeiro_nao_ascii(bytes, i);
            std::memcpy(p, bytes.data() + i, fim_ascii - i);
            p += fim_ascii - i;
            for (i = fim_ascii; i < n && static_cast<unsigned char>(bytes[i]) >= 0x80; ++i) {
                const Utf8Curto& u = tabela_windows_1252_utf8[static_cast<unsigned char>(bytes[i])];
                p[0] = u.bytes[0];
                p[1] = u.bytes[1];
                if (u.tamanho == 3) p[2] = u.bytes[2];
                p += u.tamanho;
            }
        }
        return static_cast<std::size_t>(p - comeco);
    });
    return saida;
}

std::string utf16_para_utf8(std::string_view bytes, OrdemUtf16 ordem) {
    const auto unidade = [&](std::size_t i) -> char16_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return ordem == OrdemUtf16::LittleEndian ? static_cast<char16_t>(a | (b << 8))
                                                 : static_cast<char16_t>((a << 8) | b);
    };
    const std::size_t pares = bytes.size() / 2 * 2;
    // Cada unidade dá no máximo 3 bytes (um par substituto, 4 por duas); mais o U+FFFD final.
    std::string saida;
    saida.resize_and_overwrite(pares / 2 * 3 + 3, [&](char* p, std::size_t) {
        char* const comeco = p;
        std::size_t i = 0;
        while (i < pares) {
            const char16_t u = unidade(i);
            i += 2;
            if (u < 0xD800 || u > 0xDFFF) {
                p = escrever_utf8(p, u);
            } else if (u <= 0xDBFF && i < pares) {
                const char16_t baixo = unidade(i);
                if (baixo >= 0xDC00 && baixo <= 0xDFFF) {
                    p = escrever_utf8(p, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                             (static_cast<char32_t>(baixo) - 0xDC00));
                    i += 2;
                } else {
                    p = escrever_utf8(p, substituto);  // a unidade seguinte é lida por si mesma
                }
            } else {
                p = escrever_utf8(p, substituto);
            }
        }
        if (pares != bytes.size()) p = escrever_utf8(p, substituto);
        return static_cast<std::size_t>(p - comeco);
    });
    return saida;
}

bool sem_marca_de_ordem(std::string_view bytes) {
    return !comeca_com(bytes, "\xEF\xBB\xBF") && !comeca_com(bytes, "\xFF\xFE") && !comeca_com(bytes, "\xFE\xFF");
}

std::string_view windows_1252_trecho(std::string_view trecho, std::string& armazenamento) {
    if (primeiro_nao_ascii(trecho) == trecho.size()) return trecho;
    armazenamento = windows_1252_para_utf8(trecho);
    return armazenamento;
}

std::string_view decodificar_efd(std::string_view bytes, std::string& armazenamento) {
    if (comeca_com(bytes, "\xEF\xBB\xBF")) {
        const std::string_view resto = bytes.substr(3);
        if (utf8_valido(resto)) return resto;
        armazenamento = utf8_com_substituicao(resto);
        return armazenamento;
    }
    if (comeca_com(bytes, "\xFF\xFE")) {
        armazenamento = utf16_para_utf8(bytes.substr(2), OrdemUtf16::LittleEndian);
        return armazenamento;
    }
    if (comeca_com(bytes, "\xFE\xFF")) {
        armazenamento = utf16_para_utf8(bytes.substr(2), OrdemUtf16::BigEndian);
        return armazenamento;
    }
    // Sem marca é Windows-1252; ASCII puro é o mesmo texto em UTF-8.
    if (primeiro_nao_ascii(bytes) == bytes.size()) return bytes;
    armazenamento = windows_1252_para_utf8(bytes);
    return armazenamento;
}

}  // namespace conferix
