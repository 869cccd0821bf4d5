#pragma once
// Chave de acesso da NF-e: 44 dígitos ASCII, o último sendo o dígito verificador (módulo 11).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace conferix {

namespace erro_chave {
struct Tamanho {
    std::size_t esperado;
    std::size_t encontrado;  // em caracteres (escalares Unicode), não em bytes
    bool operator==(const Tamanho&) const = default;
};
struct CaractereNaoNumerico {
    std::size_t posicao;  // índice do byte, a partir de 0
    bool operator==(const CaractereNaoNumerico&) const = default;
};
// 44 caracteres, mas não todos ASCII (dígitos arábicos, de largura total): o primeiro deles.
struct CaractereNaoAscii {
    std::size_t posicao;    // índice do caractere, a partir de 0
    std::string caractere;  // em UTF-8
    bool operator==(const CaractereNaoAscii&) const = default;
};
struct DigitoVerificadorInvalido {
    std::uint8_t esperado;
    std::uint8_t informado;
    bool operator==(const DigitoVerificadorInvalido&) const = default;
};
struct PrefixoIdAusente {
    bool operator==(const PrefixoIdAusente&) const = default;
};
struct CampoInvalido {
    std::string_view campo;  // sempre um literal do programa
    bool operator==(const CampoInvalido&) const = default;
};
}  // namespace erro_chave

struct ErroChave {
    std::variant<erro_chave::Tamanho, erro_chave::CaractereNaoNumerico,
                 erro_chave::DigitoVerificadorInvalido, erro_chave::PrefixoIdAusente,
                 erro_chave::CampoInvalido, erro_chave::CaractereNaoAscii>
        tipo;

    std::string mensagem() const;    // texto mostrado ao usuário
    std::string depuracao() const;   // nome da variante e campos, ex.: Tamanho { esperado: 44, encontrado: 0 }
    bool operator==(const ErroChave&) const = default;
};

struct ComponentesChave {
    std::string cnpj_cpf;  // 14 dígitos, ou 11 (CPF, completado com "000")
    std::uint8_t c_uf = 0;
    std::uint16_t aamm = 0;
    std::uint8_t modelo = 0;
    std::uint16_t serie = 0;
    std::uint32_t numero = 0;
    std::uint8_t tp_emis = 0;
    std::uint32_t codigo_numerico = 0;
};

class Chave {
public:
    static constexpr std::size_t tamanho = 44;

    static std::expected<Chave, ErroChave> de_texto(std::string_view texto);
    // Valor do atributo Id de infNFe: "NFe" seguido dos 44 dígitos.
    static std::expected<Chave, ErroChave> de_atributo_id(std::string_view valor);
    static std::expected<Chave, ErroChave> montar(const ComponentesChave& componentes);

    std::string_view como_str() const { return {digitos_.data(), digitos_.size()}; }

    bool operator==(const Chave&) const = default;

private:
    friend class ChaveCompacta;
    Chave() = default;
    explicit Chave(const class ChaveCompacta& compacta) noexcept;
    std::array<char, tamanho> digitos_{};
};

// Uma chave em 22 bytes, dois dígitos por byte, para as listas que guardam uma por NF-e ou por
// C100 de um mês inteiro; a Chave de volta, para mostrar ou comparar com quem tem uma.
class ChaveCompacta {
public:
    explicit ChaveCompacta(const Chave& chave) noexcept {
        const std::string_view d = chave.como_str();
        for (std::size_t i = 0; i < bytes_.size(); ++i)
            bytes_[i] = static_cast<std::uint8_t>((d[2 * i] - '0') << 4 | (d[2 * i + 1] - '0'));
    }
    Chave chave() const noexcept { return Chave(*this); }
    bool operator==(const ChaveCompacta&) const = default;
    // Para tabelas de hash: o hash dos 22 bytes (não o de HashChave).
    std::size_t hash() const noexcept {
        return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
    }

private:
    friend class Chave;
    std::array<std::uint8_t, Chave::tamanho / 2> bytes_;
};

// A Chave de quem guarda uma ou outra forma.
inline const Chave& como_chave(const Chave& chave) { return chave; }
inline Chave como_chave(const ChaveCompacta& chave) { return chave.chave(); }

// Para chaves em tabelas de hash.
struct HashChave {
    std::size_t operator()(const Chave& chave) const noexcept {
        return std::hash<std::string_view>{}(chave.como_str());
    }
};

inline Chave::Chave(const ChaveCompacta& compacta) noexcept {
    for (std::size_t i = 0; i < compacta.bytes_.size(); ++i) {
        digitos_[2 * i] = static_cast<char>('0' + (compacta.bytes_[i] >> 4));
        digitos_[2 * i + 1] = static_cast<char>('0' + (compacta.bytes_[i] & 0x0F));
    }
}

// Dígito verificador (módulo 11, pesos 2 a 9 da direita para a esquerda) de uma sequência
// de dígitos ASCII; entrada vazia dá 0.
std::uint8_t calcular_dv(std::string_view digitos);

}  // namespace conferix
