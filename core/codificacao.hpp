#pragma once
// Codificações de texto, num só lugar: as tabelas Windows-1252 e CP850, UTF-16, UTF-8 e o
// WTF-8 dos nomes de arquivo do Windows. Os textos do programa são UTF-8; o que chega em outra
// codificação é convertido aqui, e o malformado vira U+FFFD (decodificar nunca falha).
// O que os leitores da NF-e e da EFD chamam a cada byte fica inline neste cabeçalho.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace conferix {

inline constexpr char32_t caractere_substituto = 0xFFFD;

// Tabela publicada do Windows-1252; só 80–9F diferem do Latin-1. Os cinco bytes que a tabela
// deixa sem caractere (81 8D 8F 90 9D) ficam com o controle C1 de mesmo número, como faz o
// Windows.
inline constexpr std::array<char16_t, 256> windows_1252 = [] {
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

// Tabela publicada da página de código 850 (a OEM do Windows em português), só 80–FF: abaixo
// disso é ASCII. É a dos nomes de membro de um .zip sem a marca de UTF-8 gravado no Windows.
inline constexpr std::array<char16_t, 128> cp850_80_ff = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80–87
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88–8F
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90–97
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 98–9F
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0–A7
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8–AF
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0–B7
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // B8–BF
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0–C7
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8–CF
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // D0–D7
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // D8–DF
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // E0–E7
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // E8–EF
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0–F7
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // F8–FF
};

// Escreve `c` em UTF-8 a partir de `p` (até 4 bytes) e devolve o fim. Não confere `c`: um
// substituto sai com a sua sequência de três bytes, que é a forma WTF-8 dele.
constexpr char* escrever_utf8(char* p, char32_t c) {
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

// Acrescenta o caractere em UTF-8. Substitutos e valores fora do Unicode não têm forma UTF-8:
// saem como U+FFFD.
inline void anexar_utf8(std::string& destino, char32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = caractere_substituto;
    char bytes[4];
    destino.append(bytes, static_cast<std::size_t>(escrever_utf8(bytes, c) - bytes));
}

struct CaractereUtf8 {
    char32_t c;             // válido só quando `valido`
    std::uint8_t tamanho;   // bytes consumidos; no inválido, a maior subparte mal formada (>= 1)
    bool valido;
};

// Decodifica um caractere a partir de `pos` (pos < bytes.size()). Sequência inválida consome a
// sua maior subparte, como recomenda o padrão Unicode para a troca por U+FFFD. Com
// `aceitar_substitutos` (WTF-8), ED A0–BF xx é o substituto isolado que codifica.
inline CaractereUtf8 decodificar_utf8(std::string_view bytes, std::size_t pos,
                                      bool aceitar_substitutos = false) {
    const auto b0 = static_cast<unsigned char>(bytes[pos]);
    if (b0 < 0x80) return {b0, 1, true};

    std::uint8_t continuacoes;
    unsigned char min1 = 0x80, max1 = 0xBF;  // faixa permitida do segundo byte
    char32_t c;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        continuacoes = 1;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        continuacoes = 2;
        c = b0 & 0x0F;
        if (b0 == 0xE0) min1 = 0xA0;                                // formas longas
        else if (b0 == 0xED && !aceitar_substitutos) max1 = 0x9F;  // substitutos
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        continuacoes = 3;
        c = b0 & 0x07;
        if (b0 == 0xF0) min1 = 0x90;       // formas longas
        else if (b0 == 0xF4) max1 = 0x8F;  // acima de U+10FFFF
    } else {
        return {0, 1, false};
    }

    std::uint8_t i = 1;
    for (; i <= continuacoes; ++i) {
        if (pos + i >= bytes.size()) return {0, i, false};
        const auto b = static_cast<unsigned char>(bytes[pos + i]);
        const unsigned char lo = i == 1 ? min1 : 0x80;
        const unsigned char hi = i == 1 ? max1 : 0xBF;
        if (b < lo || b > hi) return {0, i, false};
        c = (c << 6) | (b & 0x3F);
    }
    return {c, i, true};
}

// Posição do primeiro byte >= 0x80 a partir de `inicio`, ou o tamanho quando o resto é ASCII.
// Blocos de 32 bytes (quatro palavras de 64 bits) antes do byte a byte.
inline std::size_t primeiro_nao_ascii(std::string_view bytes, std::size_t inicio = 0) {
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

// Posição do primeiro byte de uma sequência UTF-8 malformada (forma longa, substituto, acima
// de U+10FFFF ou truncada), ou npos.
std::size_t primeiro_utf8_invalido(std::string_view bytes);

// Verdadeiro quando os bytes são UTF-8 bem formado.
inline bool utf8_valido(std::string_view bytes) {
    return primeiro_utf8_invalido(bytes) == std::string_view::npos;
}

// Copia os bytes trocando cada sequência UTF-8 inválida (a maior subparte) por U+FFFD.
std::string utf8_com_substituicao(std::string_view bytes);

// Cada byte vira o seu caractere da tabela Windows-1252.
std::string windows_1252_para_utf8(std::string_view bytes);

// Cada byte vira o seu caractere da página de código 850.
std::string cp850_para_utf8(std::string_view bytes);

enum class OrdemUtf16 { LittleEndian, BigEndian };

// Unidades de 16 bits na ordem dada; substituto isolado e byte final ímpar viram U+FFFD.
std::string utf16_para_utf8(std::string_view bytes, OrdemUtf16 ordem);

// UTF-16 do Windows (nomes de arquivo, argumentos) para WTF-8: UTF-8 que admite substitutos
// isolados, cada um com a sua sequência de três bytes. Volta ao mesmo UTF-16 sem perda.
std::string utf16_para_wtf8(std::u16string_view texto);

// WTF-8 (e portanto UTF-8) para UTF-16. Bytes que não formam sequência viram U+FFFD, um por
// maior subparte mal formada (só acontece com texto que não veio de utf16_para_wtf8).
std::u16string wtf8_para_utf16(std::string_view texto);

}  // namespace conferix
