#include "core/codificacao.hpp"

namespace conferix {

namespace {

// A tabela Windows-1252 já codificada em UTF-8 (no máximo 3 bytes por caractere do BMP).
struct Utf8Curto {
    char bytes[3];
    std::uint8_t tamanho;
};

constexpr std::array<Utf8Curto, 256> windows_1252_utf8 = [] {
    std::array<Utf8Curto, 256> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
        char bytes[4]{};
        t[i].tamanho = static_cast<std::uint8_t>(escrever_utf8(bytes, windows_1252[i]) - bytes);
        for (std::size_t k = 0; k < 3; ++k) t[i].bytes[k] = bytes[k];
    }
    return t;
}();

static_assert(windows_1252[0x80] == 0x20AC);
static_assert(windows_1252[0x8D] == 0x008D);
static_assert(windows_1252[0xC7] == 0x00C7);
static_assert(windows_1252_utf8[0x80].tamanho == 3);

// UTF-16 para UTF-8 a partir de `p`, com `unidade(i)` dando a i-ésima de `n` unidades. Um par
// substituto vira o seu caractere; o substituto isolado vira U+FFFD, ou, com
// `manter_substitutos`, ele mesmo (WTF-8). Cabe em 3 bytes por unidade.
template <class Unidade>
char* utf16_em_utf8(std::size_t n, Unidade unidade, bool manter_substitutos, char* p) {
    std::size_t i = 0;
    while (i < n) {
        const char32_t u = unidade(i++);
        if (u < 0xD800 || u > 0xDFFF) {
            p = escrever_utf8(p, u);
            continue;
        }
        if (u <= 0xDBFF && i < n) {
            const char32_t baixo = unidade(i);
            if (baixo >= 0xDC00 && baixo <= 0xDFFF) {
                p = escrever_utf8(p, 0x10000 + ((u - 0xD800) << 10) + (baixo - 0xDC00));
                ++i;
                continue;
            }
        }
        // Isolado: a unidade seguinte, se houver, é lida por si mesma.
        p = escrever_utf8(p, manter_substitutos ? u : caractere_substituto);
    }
    return p;
}

}  // namespace

std::size_t primeiro_utf8_invalido(std::string_view bytes) {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Trecho ASCII de 8 em 8 bytes.
        while (i + 8 <= n) {
            std::uint64_t bloco;
            std::memcpy(&bloco, bytes.data() + i, 8);
            if (bloco & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const CaractereUtf8 d = decodificar_utf8(bytes, i);
        if (!d.valido) return i;
        i += d.tamanho;
    }
    return std::string_view::npos;
}

std::string utf8_com_substituicao(std::string_view bytes) {
    std::string saida;
    saida.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const CaractereUtf8 d = decodificar_utf8(bytes, pos);
        if (d.valido) saida.append(bytes.substr(pos, d.tamanho));
        else anexar_utf8(saida, caractere_substituto);
        pos += d.tamanho;
    }
    return saida;
}

std::string windows_1252_para_utf8(std::string_view bytes) {
    // Tamanho exato primeiro: uma só alocação, sem crescer no meio de um arquivo grande.
    std::size_t tamanho = 0;
    for (const char b : bytes) tamanho += windows_1252_utf8[static_cast<unsigned char>(b)].tamanho;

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
                const Utf8Curto& u = windows_1252_utf8[static_cast<unsigned char>(bytes[i])];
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

std::string cp850_para_utf8(std::string_view bytes) {
    // Só nomes curtos passam por aqui: sem a tabela já em UTF-8 do Windows-1252.
    std::string saida;
    saida.reserve(bytes.size() * 2);
    for (const char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        if (u < 0x80) saida += b;
        else anexar_utf8(saida, cp850_80_ff[u - 0x80]);
    }
    return saida;
}

std::string utf16_para_utf8(std::string_view bytes, OrdemUtf16 ordem) {
    const auto unidade = [&](std::size_t k) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[2 * k]);
        const auto b = static_cast<unsigned char>(bytes[2 * k + 1]);
        return ordem == OrdemUtf16::LittleEndian ? static_cast<char32_t>(a | (b << 8))
                                                 : static_cast<char32_t>((a << 8) | b);
    };
    const std::size_t unidades = bytes.size() / 2;
    const bool impar = bytes.size() % 2 != 0;
    // Cada unidade dá no máximo 3 bytes (um par substituto, 4 por duas); mais o U+FFFD final.
    std::string saida;
    saida.resize_and_overwrite(unidades * 3 + 3, [&](char* p, std::size_t) {
        char* fim = utf16_em_utf8(unidades, unidade, false, p);
        if (impar) fim = escrever_utf8(fim, caractere_substituto);
        return static_cast<std::size_t>(fim - p);
    });
    return saida;
}

std::string utf16_para_wtf8(std::u16string_view texto) {
    std::string saida;
    saida.resize_and_overwrite(texto.size() * 3, [&](char* p, std::size_t) {
        const auto unidade = [&](std::size_t k) -> char32_t { return texto[k]; };
        return static_cast<std::size_t>(utf16_em_utf8(texto.size(), unidade, true, p) - p);
    });
    return saida;
}

std::u16string wtf8_para_utf16(std::string_view texto) {
    std::u16string saida;
    saida.reserve(texto.size());
    for (std::size_t pos = 0; pos < texto.size();) {
        const CaractereUtf8 d = decodificar_utf8(texto, pos, true);
        pos += d.tamanho;
        const char32_t c = d.valido ? d.c : caractere_substituto;
        if (c >= 0x10000) {
            saida += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            saida += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            saida += static_cast<char16_t>(c);
        }
    }
    return saida;
}

}  // namespace conferix
