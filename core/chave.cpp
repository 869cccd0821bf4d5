/*
 * Validates, assembles and describes NF-e access keys. Reading from the Id attribute and
 * assembling from components both end in de_texto, which fills the digits only after the length,
 * character and check digit tests pass. Failures travel as ErroChave inside std::expected, and the
 * same variant yields either the user's message or a dump of its fields.
 */
#include "core/chave.hpp"

#include <type_traits>

#include "core/codificacao.hpp"
#include "core/texto.hpp"
#include "core/visitante.hpp"

namespace conferix {

namespace {

bool digito(char c) { return c >= '0' && c <= '9'; }

// Escreve `valor` com `largura` dígitos, completando com zeros à esquerda.
void anexar_com_zeros(std::string& destino, std::uint32_t valor, std::size_t largura) {
    std::string digitos = std::to_string(valor);
    // A value wider than largura is written whole, never cut: 7 in width 3 gives "007", but 1234
    // would give "1234" and shift every later field. Callers check the range first.
    if (digitos.size() < largura) destino.append(largura - digitos.size(), '0');
    destino += digitos;
}

// The error keeps only a view of campo, so the text must outlive it; the callers pass string
// literals.
std::unexpected<ErroChave> campo_invalido(std::string_view campo) {
    return std::unexpected(ErroChave{erro_chave::CampoInvalido{campo}});
}

}  // namespace

std::string ErroChave::mensagem() const {
    return std::visit(
        Visitante{
            [](const erro_chave::Tamanho& e) {
                return "chave de acesso deve ter " + std::to_string(e.esperado) +
                       " dígitos, encontrado " + std::to_string(e.encontrado);
            },
            [](const erro_chave::CaractereNaoNumerico& e) {
                return "caractere não numérico na posição " + std::to_string(e.posicao) +
                       " da chave de acesso";
            },
            [](const erro_chave::CaractereNaoAscii& e) {
                return "caractere não ASCII " + forma_citada(e.caractere) + " na posição " +
                       std::to_string(e.posicao) + " da chave de acesso (só valem os dígitos de 0 a 9)";
            },
            [](const erro_chave::DigitoVerificadorInvalido& e) {
                return "dígito verificador inválido: esperado " + std::to_string(e.esperado) +
                       ", informado " + std::to_string(e.informado);
            },
            [](const erro_chave::PrefixoIdAusente&) {
                // std::visit needs one return type from all the lambdas, so the bare literal is
                // wrapped to match the concatenations in the others.
                return std::string("atributo Id deve começar com o literal \"NFe\"");
            },
            [](const erro_chave::CampoInvalido& e) {
                return "campo " + std::string(e.campo) + " inválido para compor a chave de acesso";
            },
        },
        tipo);
}

std::string ErroChave::depuracao() const {
    return std::visit(
        Visitante{
            [](const erro_chave::Tamanho& e) {
                return "Tamanho { esperado: " + std::to_string(e.esperado) +
                       ", encontrado: " + std::to_string(e.encontrado) + " }";
            },
            [](const erro_chave::CaractereNaoNumerico& e) {
                return "CaractereNaoNumerico { posicao: " + std::to_string(e.posicao) + " }";
            },
            [](const erro_chave::CaractereNaoAscii& e) {
                return "CaractereNaoAscii { posicao: " + std::to_string(e.posicao) + ", caractere: " +
                       forma_citada(e.caractere) + " }";
            },
            [](const erro_chave::DigitoVerificadorInvalido& e) {
                return "DigitoVerificadorInvalido { esperado: " + std::to_string(e.esperado) +
                       ", informado: " + std::to_string(e.informado) + " }";
            },
            [](const erro_chave::PrefixoIdAusente&) { return std::string("PrefixoIdAusente"); },
            [](const erro_chave::CampoInvalido& e) {
                return "CampoInvalido { campo: " + forma_citada(e.campo) + " }";
            },
        },
        tipo);
}

std::uint8_t calcular_dv(std::string_view digitos) {
    unsigned soma = 0;
    unsigned peso = 2;
    // Testing before decrementing lets the unsigned index stop at 0 and skips the loop for empty
    // input. For "1234" the sum is 4*2 + 3*3 + 2*4 + 1*5 = 30, the remainder is 8 and the digit is
    // 3.
    for (std::size_t i = digitos.size(); i-- > 0;) {
        soma += static_cast<unsigned>(digitos[i] - '0') * peso;
        peso = peso == 9 ? 2 : peso + 1;
    }
    const unsigned resto = soma % 11;
    // Remainders 0 and 1 would give 11 and 10, which do not fit in one digit, so both become 0.
    return static_cast<std::uint8_t>(resto < 2 ? 0 : 11 - resto);
}

std::expected<Chave, ErroChave> Chave::de_texto(std::string_view texto) {
    if (texto.size() != tamanho) {
        // size() counts bytes, while the error reports characters. With 43 digits and one "é"
        // there are 45 bytes but 44 characters, so the search below names the "é" instead of
        // reporting a wrong length.
        const std::size_t caracteres = contar_caracteres(texto);
        if (caracteres == tamanho) {
            // Quantos caracteres basta, mas há bytes a mais: algum não é ASCII.
            std::size_t pos = 0;
            for (std::size_t i = 0; pos < texto.size(); ++i) {
                const std::size_t n = decodificar_utf8(texto, pos).tamanho;
                // A malformed byte can be consumed with length 1, so the length alone would miss
                // it; the second test catches it.
                if (n > 1 || static_cast<unsigned char>(texto[pos]) >= 0x80)
                    return std::unexpected(ErroChave{erro_chave::CaractereNaoAscii{i, std::string(texto.substr(pos, n))}});
                pos += n;
            }
        }
        return std::unexpected(ErroChave{erro_chave::Tamanho{tamanho, caracteres}});
    }
    // This must precede calcular_dv, which subtracts '0' without checking. Text of exactly 44
    // bytes that holds non-ASCII characters also ends here, with a byte position.
    for (std::size_t i = 0; i < tamanho; ++i) {
        if (!digito(texto[i])) {
            return std::unexpected(ErroChave{erro_chave::CaractereNaoNumerico{i}});
        }
    }
    const std::uint8_t esperado = calcular_dv(texto.substr(0, tamanho - 1));
    const auto informado = static_cast<std::uint8_t>(texto[tamanho - 1] - '0');
    if (esperado != informado) {
        return std::unexpected(
            ErroChave{erro_chave::DigitoVerificadorInvalido{esperado, informado}});
    }
    Chave chave;
    // Copies exactly 44 characters with no terminator; como_str supplies the length.
    texto.copy(chave.digitos_.data(), tamanho);
    return chave;
}

std::expected<Chave, ErroChave> Chave::de_atributo_id(std::string_view valor) {
    if (!valor.starts_with("NFe")) {
        return std::unexpected(ErroChave{erro_chave::PrefixoIdAusente{}});
    }
    return de_texto(valor.substr(3));
}

std::expected<Chave, ErroChave> Chave::montar(const ComponentesChave& c) {
    std::string documento;
    // Either form fills 14 positions, since a CPF gets three leading zeros. Any other length is
    // rejected before the digits are examined.
    if (c.cnpj_cpf.size() == 14) documento = c.cnpj_cpf;
    else if (c.cnpj_cpf.size() == 11) documento = "000" + c.cnpj_cpf;  // CPF
    else return campo_invalido("cnpj_cpf");
    for (char ch : documento) {
        if (!digito(ch)) return campo_invalido("cnpj_cpf");
    }
    // The integer types can hold more than their columns allow, so each limit is the largest value
    // that fits the width used below.
    if (c.c_uf > 99) return campo_invalido("c_uf");
    if (c.aamm > 9999) return campo_invalido("aamm");
    if (c.modelo > 99) return campo_invalido("modelo");
    if (c.serie > 999) return campo_invalido("serie");
    if (c.numero > 999999999) return campo_invalido("numero");
    if (c.tp_emis > 9) return campo_invalido("tp_emis");
    if (c.codigo_numerico > 99999999) return campo_invalido("codigo_numerico");

    std::string texto;
    texto.reserve(tamanho);
    anexar_com_zeros(texto, c.c_uf, 2);
    anexar_com_zeros(texto, c.aamm, 4);
    texto += documento;
    anexar_com_zeros(texto, c.modelo, 2);
    anexar_com_zeros(texto, c.serie, 3);
    anexar_com_zeros(texto, c.numero, 9);
    anexar_com_zeros(texto, c.tp_emis, 1);
    anexar_com_zeros(texto, c.codigo_numerico, 8);
    // The widths 2+4+14+2+3+9+1+8 add up to 43, and the check digit is computed over those before
    // being appended as the 44th.
    texto += static_cast<char>('0' + calcular_dv(texto));
    // Going through de_texto again puts assembled keys under the same checks as keys that were
    // read.
    return de_texto(texto);
}

}  // namespace conferix
