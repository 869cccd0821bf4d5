/*
 * Chooses the encoding from the leading bytes alone and yields UTF-8 without the mark. The
 * returned view points into either the input or armazenamento, so both must outlive it and stay
 * unchanged meanwhile.
 */
#include "efd/decodificacao.hpp"

#include "core/codificacao.hpp"

namespace conferix {

namespace {

bool comeca_com(std::string_view bytes, std::string_view marca) {
    return bytes.size() >= marca.size() && bytes.substr(0, marca.size()) == marca;
}

}  // namespace

bool sem_marca_de_ordem(std::string_view bytes) {
    // These must stay the same three marks decodificar_efd() tests, because callers use this
    // answer to choose line-by-line Windows-1252 decoding.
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
        // This view starts three bytes into the input and leaves armazenamento untouched;
        // ler_efd_liberando() compares pointers to detect that and keep the input alive.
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
