#include "efd/efd.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "core/texto.hpp"
#include "efd/decodificacao.hpp"

namespace conferix {

namespace {

constexpr std::string_view motivo_inteiro = "esperado inteiro";
constexpr std::string_view motivo_data = "esperado ddmmaaaa (8 dígitos)";

// `largura` dígitos de `valor`, com zeros à esquerda.
void escrever_digitos(char* destino, unsigned valor, int largura) {
    for (int i = largura - 1; i >= 0; --i) {
        destino[i] = static_cast<char>('0' + valor % 10);
        valor /= 10;
    }
}

// Espaço ASCII com a propriedade White_Space (TAB, LF, VT, FF, CR e o espaço).
constexpr bool espaco_ascii(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// aparar() sem percorrer o texto no caso comum. O texto decodificado é UTF-8 válido, então
// um byte ASCII nas pontas é sempre um caractere inteiro: os espaços ASCII saem aqui, e só
// pontas não ASCII (NBSP, U+2003...) vão para aparar(), que anda caractere a caractere.
std::string_view aparar_rapido(std::string_view s) {
    while (!s.empty() && espaco_ascii(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && espaco_ascii(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    if (s.empty()) return s;
    if (static_cast<unsigned char>(s.front()) < 0x80 && static_cast<unsigned char>(s.back()) < 0x80)
        return s;
    return aparar(s);
}

// Campos lidos por registro: no máximo 29 (C100). Os demais só são contados, de modo que
// uma linha de milhões de "|" não custa memória.
constexpr std::size_t campos_guardados = 29;

// Uma linha significativa: número, REG aparado e onde começa cada campo no texto decodificado.
struct LinhaEfd {
    std::size_t linha = 0;
    std::string_view reg;
    std::string_view primeiro;     // o campo 1 (o REG), sem aparar
    const char* resto = nullptr;  // o texto depois do REG e da sua "|"
    const char* limite = nullptr; // o fim desse texto: os bytes até aqui podem ser lidos
    // inicios[k] é a posição em `resto` onde começa o campo k + 2 (logo depois da sua "|"); o
    // campo acaba na "|" que fica logo antes de inicios[k + 1]. Há folga para um bloco de 16
    // "|" além dos campos guardados.
    std::array<std::uint32_t, campos_guardados + 17> inicios{};
    std::size_t quantidade = 0;  // todos os campos da linha, REG incluído

    // Campo n (REG = 1), aparado; posição além dos campos lê vazio. Quase todo campo começa e
    // acaba num byte ASCII visível, e sai sem passar por aparar_rapido().
    std::string_view campo(std::size_t n) const {
        if (n == 0 || n > quantidade || n > campos_guardados) return {};
        const std::string_view s = n == 1 ? primeiro
                                          : std::string_view(resto + inicios[n - 2], inicios[n - 1] - 1 - inicios[n - 2]);
        if (s.empty()) return s;
        const auto visivel = [](char c) { return static_cast<unsigned char>(c - 0x21) < 0x5F; };
        if (visivel(s.front()) && visivel(s.back())) return s;
        return aparar_rapido(s);
    }
};

// Divide o resto da linha (depois do REG) nos campos, guardando onde começam os primeiros.
// Os campos da EFD são curtos (um código, uma data, um valor): um memchr por campo custava
// mais que o campo. As barras de 16 bytes de uma vez (SSE2, que toda CPU x86-64 tem), cada uma
// um bit. Com `conferir_ascii`, confere de passagem que todos os bytes são ASCII (o texto
// decodificado é então o próprio trecho) e devolve falso, sem nada garantido em `l`, quando
// algum não é: a linha precisa ser decodificada antes.
template <bool conferir_ascii>
bool dividir(LinhaEfd& l, std::string_view resto) {
    const char* const base = resto.data();
    const std::size_t tamanho = resto.size();
    l.resto = base;
    l.limite = base + tamanho;
    l.inicios[0] = 0;
    std::size_t j = 0;  // o último início guardado (ou contado, depois dos guardados)
    unsigned alto = 0;  // os bits altos vistos
    std::size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i barras = _mm_set1_epi8('|');
    for (; i + 16 <= tamanho; i += 16) {
        const __m128i bloco = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
        if constexpr (conferir_ascii) alto |= static_cast<unsigned>(_mm_movemask_epi8(bloco));
        auto mascara = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bloco, barras)));
        if (j + 1 >= campos_guardados) {
            // Daqui em diante só conta: uma linha de milhões de "|" não custa memória.
            j += static_cast<std::size_t>(__builtin_popcount(mascara));
            continue;
        }
        for (; mascara != 0; mascara &= mascara - 1)
            l.inicios[++j] = static_cast<std::uint32_t>(i + static_cast<std::size_t>(__builtin_ctz(mascara)) + 1);
    }
#endif
    for (; i < tamanho; ++i) {
        if constexpr (conferir_ascii) alto |= static_cast<unsigned char>(base[i]) & 0x80u;
        if (base[i] == '|' && ++j < campos_guardados) l.inicios[j] = static_cast<std::uint32_t>(i + 1);
    }
    if (alto != 0) return false;
    // O último campo vai até o fim da linha.
    if (++j < campos_guardados) l.inicios[j] = static_cast<std::uint32_t>(tamanho + 1);
    l.quantidade = j + 1;
    return true;
}

void dividir_campos(LinhaEfd& l, std::string_view resto) { dividir<false>(l, resto); }
bool dividir_campos_ascii(LinhaEfd& l, std::string_view resto) { return dividir<true>(l, resto); }

// Os registros que o leitor usa; as demais linhas custam só o reconhecimento do REG.
enum class TipoRegistro : std::uint8_t { Outro, R0000, R0150, C100, C190, R9999 };

constexpr std::uint32_t codigo_reg(const char* c) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c[3])) << 24;
}

TipoRegistro tipo_registro(std::string_view reg) {
    if (reg.size() != 4) return TipoRegistro::Outro;
    switch (codigo_reg(reg.data())) {
        case codigo_reg("0000"): return TipoRegistro::R0000;
        case codigo_reg("0150"): return TipoRegistro::R0150;
        case codigo_reg("C100"): return TipoRegistro::C100;
        case codigo_reg("C190"): return TipoRegistro::C190;
        case codigo_reg("9999"): return TipoRegistro::R9999;
        default: return TipoRegistro::Outro;
    }
}

// A linha começa por "|" e um REG de 4 bytes ASCII visíveis seguido de "|": o REG é esse, com
// ou sem decodificação e aparo (os bytes ASCII são o mesmo texto em UTF-8, e nada nas pontas
// da linha o alcança).
bool reg_no_comeco(std::string_view linha) {
    if (linha.size() < 6 || linha[0] != '|' || linha[5] != '|') return false;
    for (std::size_t i = 1; i < 5; ++i) {
        const auto c = static_cast<unsigned char>(linha[i]);
        if (c < 0x21 || c > 0x7E || c == '|') return false;
    }
    return true;
}

ErroEfd erro(auto variante) { return ErroEfd{std::move(variante)}; }

// `destino` passa a ser `v` (que não aponta para ele), na memória que já tem quando cabe: o
// assign() geral custava mais que o campo, quase sempre do tamanho do anterior.
void copiar(std::string& destino, std::string_view v) {
    if (v.size() > destino.capacity()) {
        destino.assign(v);
        return;
    }
    destino.resize(v.size());
    if (!v.empty()) std::memcpy(destino.data(), v.data(), v.size());
}

// Inteiro sem sinal: "+" opcional, ao menos um dígito ASCII, nada mais, cabendo em `maximo`.
std::optional<std::uint32_t> ler_inteiro(std::string_view s, std::uint32_t maximo) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > maximo) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

std::optional<DataEfd> ler_data(std::string_view s) {
    if (s.size() != 8) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    const auto d = [&](std::size_t i) { return static_cast<unsigned>(s[i] - '0'); };
    const unsigned dia = d(0) * 10 + d(1);
    const unsigned mes = d(2) * 10 + d(3);
    const unsigned ano = d(4) * 1000 + d(5) * 100 + d(6) * 10 + d(7);
    if (dia < 1 || dia > 31 || mes < 1 || mes > 12) return std::nullopt;
    return DataEfd{static_cast<std::uint16_t>(ano), static_cast<std::uint8_t>(mes),
                   static_cast<std::uint8_t>(dia)};
}

// Leitura dos campos de uma linha, com as regras de cada tipo. A primeira falha fica guardada
// e as leituras seguintes não fazem nada: a ordem das chamadas é a ordem em que os campos são
// conferidos, e o erro relatado é o do primeiro campo ruim.
class LeitorCampos {
public:
    LeitorCampos(const LinhaEfd& linha, DestinoEfd& destino) : l_(linha), destino_(destino) {}

    std::optional<ErroEfd>& erro() { return erro_; }

    // Falha com PoucosCampos quando a linha tem menos campos que o registro exige.
    bool exigir_campos(std::size_t esperado) {
        if (l_.quantidade < esperado)
            falhar(erro_efd::PoucosCampos{std::string(l_.reg), l_.linha, esperado, l_.quantidade});
        return !erro_;
    }

    std::string_view obrigatorio(std::size_t n, std::string_view nome) {
        if (erro_) return {};
        const std::string_view v = l_.campo(n);
        if (v.empty()) falhar(erro_efd::CampoObrigatorioVazio{std::string(l_.reg), l_.linha, nome});
        return v;
    }

    std::string texto(std::size_t n, std::string_view nome) {
        return std::string(obrigatorio(n, nome));
    }

    std::optional<std::string> opcional(std::size_t n) {
        const std::string_view v = erro_ ? std::string_view() : l_.campo(n);
        if (v.empty()) return std::nullopt;
        return std::string(v);
    }

    template <class T>
    T inteiro(std::size_t n, std::string_view nome) {
        static_assert(std::is_unsigned_v<T> && sizeof(T) <= 4);
        const std::string_view v = obrigatorio(n, nome);
        if (erro_) return 0;
        const auto lido = ler_inteiro(v, std::numeric_limits<T>::max());
        if (!lido) {
            falhar(erro_efd::CampoInvalido{nome, std::string(v), motivo_inteiro});
            return 0;
        }
        return static_cast<T>(*lido);
    }

    // COD_SIT ilegível não derruba a EFD: vira um código fora da tabela (nenhuma regra de
    // situação se aplica a ele) e entra nos valores ilegíveis, com o texto como escrito.
    SituacaoDocumento situacao(std::size_t n, std::string_view nome) {
        const std::string_view v = obrigatorio(n, nome);
        if (erro_) return {};
        const auto lido = ler_inteiro(v, SituacaoDocumento::codigo_ilegivel);
        if (!lido) {
            destino_.valor_invalido(ValorInvalido{nome, std::string(v)});
            return SituacaoDocumento::de_codigo(SituacaoDocumento::codigo_ilegivel);
        }
        return SituacaoDocumento::de_codigo(static_cast<std::uint8_t>(*lido));
    }

    DataEfd data(std::size_t n, std::string_view nome) {
        const std::string_view v = obrigatorio(n, nome);
        if (erro_) return {};
        return data_de(v, nome).value_or(DataEfd{});
    }

    // Data de documento (DT_DOC, DT_E_S do C100): ilegível não derruba a EFD, fica ausente e
    // entra nos valores ilegíveis, com o texto como escrito, como um valor.
    std::optional<DataEfd> data_tolerante(std::size_t n, std::string_view nome) {
        const std::string_view v = erro_ ? std::string_view() : l_.campo(n);
        if (v.empty()) return std::nullopt;
        auto d = ler_data(v);
        if (!d) destino_.valor_invalido(ValorInvalido{nome, std::string(v)});
        return d;
    }

    // Valor: a primeira vírgula (só ela) vira ponto decimal; ilegível e não vazio é listado
    // com o texto como escrito.
    // Os registros são lidos sempre no mesmo objeto: cada campo é escrito no lugar, e os textos
    // aproveitam a memória que já têm.
    void valor(std::size_t n, std::string_view nome, ValorDecimal& lido) {
        if (erro_) {
            lido = {};
            return;
        }
        valor_de(l_.campo(n), nome, lido);
    }

    void valor_opcional(std::size_t n, std::string_view nome, std::optional<ValorDecimal>& lido) {
        const std::string_view v = erro_ ? std::string_view() : l_.campo(n);
        if (v.empty()) {
            lido.reset();
            return;
        }
        if (!lido) lido.emplace();
        valor_de(v, nome, *lido);
    }

    void texto(std::size_t n, std::string_view nome, std::string& lido) { copiar(lido, obrigatorio(n, nome)); }

    void opcional(std::size_t n, std::optional<std::string>& lido) {
        const std::string_view v = erro_ ? std::string_view() : l_.campo(n);
        if (v.empty()) lido.reset();
        else if (lido) copiar(*lido, v);
        else lido.emplace(v);
    }

private:
    void valor_de(std::string_view v, std::string_view nome, ValorDecimal& lido) {
        // O campo já chega aparado, e trocar a vírgula não cria espaço nas pontas: o resultado
        // é o de ValorDecimal::ler sem a segunda passada de aparar() por todo o texto.
#if defined(__SSE2__) || defined(_M_X64)
        // O valor de quase todo campo: até 16 bytes, com outros 16 da linha a partir dele (há
        // campos depois), lidos de uma vez; a cópia com o ponto fica na pilha.
        if (!v.empty() && v.size() <= 16 && l_.limite - v.data() >= 16) {
            const __m128i bloco = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.data()));
            const unsigned virgulas = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bloco, _mm_set1_epi8(',')))) &
                                      ((1u << v.size()) - 1);
            if (virgulas == 0) {
                lido.texto = TextoCurto(v);
            } else {
                alignas(16) char curto[16];
                _mm_store_si128(reinterpret_cast<__m128i*>(curto), bloco);
                curto[__builtin_ctz(virgulas)] = '.';
                lido.texto = TextoCurto(std::string_view(curto, v.size()));
            }
        } else
#endif
        if (const auto virgula = v.find(','); virgula == std::string_view::npos) {
            lido.texto = TextoCurto(v);
        } else if (char curto[32]; v.size() <= sizeof curto) {
            std::memcpy(curto, v.data(), v.size());
            curto[virgula] = '.';
            lido.texto = TextoCurto(std::string_view(curto, v.size()));
        } else {
            std::string com_ponto(v);
            com_ponto[virgula] = '.';
            lido.texto = TextoCurto(com_ponto);
        }
        lido.valor = Decimal::ler(lido.texto);
        if (!v.empty() && !lido.valor) destino_.valor_invalido(ValorInvalido{nome, std::string(v)});
    }

    void falhar(auto variante) {
        if (!erro_) erro_ = ErroEfd{std::move(variante)};
    }

    std::optional<DataEfd> data_de(std::string_view v, std::string_view nome) {
        auto d = ler_data(v);
        if (!d) falhar(erro_efd::CampoInvalido{nome, std::string(v), motivo_data});
        return d;
    }

    const LinhaEfd& l_;
    DestinoEfd& destino_;
    std::optional<ErroEfd> erro_;
};

// Cada leitor de registro preenche o destino campo a campo, na ordem de conferência, e
// devolve falso quando algum falhou (o erro fica no LeitorCampos).
bool ler_0000(LeitorCampos& c, Registro0000& r) {
    if (!c.exigir_campos(15)) return false;
    r.cnpj = c.opcional(7);
    r.cpf = c.opcional(8);
    r.cod_ver = c.texto(2, "COD_VER");
    r.cod_fin = c.inteiro<std::uint8_t>(3, "COD_FIN");
    r.dt_ini = c.data(4, "DT_INI");
    r.dt_fin = c.data(5, "DT_FIN");
    r.nome = c.texto(6, "NOME");
    r.uf = c.texto(9, "UF");
    r.ie = c.texto(10, "IE");
    r.cod_mun = c.texto(11, "COD_MUN");
    const std::string_view perfil = c.obrigatorio(14, "IND_PERFIL");
    if (!perfil.empty()) {
        // O primeiro caractere, não o primeiro byte: o texto decodificado é UTF-8 válido.
        const auto lider = static_cast<unsigned char>(perfil.front());
        const std::size_t tamanho = lider < 0x80 ? 1 : lider < 0xE0 ? 2 : lider < 0xF0 ? 3 : 4;
        r.ind_perfil = std::string(perfil.substr(0, tamanho));
    }
    r.ind_ativ = c.inteiro<std::uint8_t>(15, "IND_ATIV");
    return !c.erro();
}

// O 0150 não derruba a leitura: sem COD_PART ele não identifica ninguém e fica de fora.
bool ler_0150(LeitorCampos& c, Registro0150& r) {
    r.cod_part = c.opcional(2).value_or(std::string{});
    r.nome = c.opcional(3).value_or(std::string{});
    r.cnpj = c.opcional(5);
    r.cpf = c.opcional(6);
    return !c.erro();
}

// O C100 e o C190 são lidos sobre o registro anterior (o destino pode ter ficado com os textos
// dele, e então eles estão vazios): todo campo é escrito.
bool ler_c100(LeitorCampos& c, RegistroC100& r) {
    if (!c.exigir_campos(29)) return false;
    r.ind_oper = c.inteiro<std::uint8_t>(2, "IND_OPER");
    r.ind_emit = c.inteiro<std::uint8_t>(3, "IND_EMIT");
    c.opcional(4, r.cod_part);
    c.texto(5, "COD_MOD", r.cod_mod);
    r.situacao = c.situacao(6, "COD_SIT");
    c.opcional(7, r.ser);
    r.num_doc = c.inteiro<std::uint32_t>(8, "NUM_DOC");
    c.opcional(9, r.chv_nfe);
    r.dt_doc = c.data_tolerante(10, "DT_DOC");
    r.dt_e_s = c.data_tolerante(11, "DT_E_S");
    c.valor_opcional(12, "VL_DOC", r.vl_doc);
    c.valor_opcional(21, "VL_BC_ICMS", r.vl_bc_icms);
    c.valor_opcional(22, "VL_ICMS", r.vl_icms);
    c.valor_opcional(24, "VL_ICMS_ST", r.vl_icms_st);
    c.valor_opcional(25, "VL_IPI", r.vl_ipi);
    r.c190.clear();
    return !c.erro();
}

bool ler_c190(LeitorCampos& c, RegistroC190& r) {
    if (!c.exigir_campos(12)) return false;
    c.texto(2, "CST_ICMS", r.cst_icms);
    c.texto(3, "CFOP", r.cfop);
    c.valor_opcional(4, "ALIQ_ICMS", r.aliq_icms);
    c.valor(5, "VL_OPR", r.vl_opr);
    c.valor(6, "VL_BC_ICMS", r.vl_bc_icms);
    c.valor(7, "VL_ICMS", r.vl_icms);
    return !c.erro();
}

}  // namespace

DataIso::DataIso(const DataEfd& data) {
    escrever_digitos(texto_, data.ano, 4);
    texto_[4] = '-';
    escrever_digitos(texto_ + 5, data.mes, 2);
    texto_[7] = '-';
    escrever_digitos(texto_ + 8, data.dia, 2);
}

std::string DataEfd::iso() const { return std::string(DataIso(*this)); }

std::string DataEfd::competencia() const { return std::string(std::string_view(DataIso(*this)).substr(0, 7)); }

std::string ErroEfd::mensagem() const {
    struct Visitante {
        std::string operator()(const erro_efd::Vazio&) const { return "arquivo da EFD vazio"; }
        std::string operator()(const erro_efd::PrimeiraLinhaNao0000& e) const {
            return "primeira linha não é o registro 0000 (encontrado " + trecho(e.encontrado) + ")";
        }
        std::string operator()(const erro_efd::Registro0000Repetido& e) const {
            return "registro 0000 repetido na linha " + std::to_string(e.linha);
        }
        std::string operator()(const erro_efd::PoucosCampos& e) const {
            return "registro " + e.reg + " (linha " + std::to_string(e.linha) +
                   "): esperados ao menos " + std::to_string(e.esperado) + " campos, encontrados " +
                   std::to_string(e.encontrado);
        }
        std::string operator()(const erro_efd::CampoObrigatorioVazio& e) const {
            return "registro " + e.reg + " (linha " + std::to_string(e.linha) +
                   "): campo obrigatório " + std::string(e.campo) + " vazio";
        }
        std::string operator()(const erro_efd::CampoInvalido& e) const {
            return "campo " + std::string(e.campo) + " inválido (" + trecho(e.valor) +
                   "): " + std::string(e.motivo);
        }
        std::string operator()(const erro_efd::C190SemC100& e) const {
            return "registro C190 (linha " + std::to_string(e.linha) + ") sem C100 anterior";
        }
        std::string operator()(const erro_efd::LinhaLonga& e) const {
            return "linha " + std::to_string(e.linha) + " com mais de " + std::to_string(maximo_linha_efd >> 20) +
                   " MiB (uma linha da EFD tem poucas centenas de caracteres)";
        }
        std::string operator()(const erro_efd::SemRegistro9999& e) const {
            return "arquivo da EFD incompleto: termina na linha " + std::to_string(e.linha) +
                   " sem o registro 9999";
        }
    };
    return std::visit(Visitante{}, tipo);
}

namespace {
std::expected<void, ErroEfd> ler_texto_efd(std::string_view texto, bool windows_1252, DestinoEfd& destino);

bool oito_digitos(std::string_view s) {
    return s.size() == 8 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
}  // namespace

std::optional<OutroLivroSped> reconhecer_outro_livro(std::string_view bytes) {
    std::string armazenamento;
    std::string_view texto = decodificar_efd(bytes.substr(0, bytes_para_reconhecer_livro), armazenamento);
    while (!texto.empty()) {
        const std::size_t lf = texto.find('\n');
        std::string_view linha = aparar_rapido(texto.substr(0, lf));
        texto = lf == std::string_view::npos ? std::string_view{} : texto.substr(lf + 1);
        if (!linha.empty() && linha.front() == '|') linha.remove_prefix(1);
        if (!linha.empty() && linha.back() == '|') linha.remove_suffix(1);
        const std::size_t barra = linha.find('|');
        const std::string_view reg = aparar_rapido(linha.substr(0, barra));
        if (reg.empty()) continue;
        if (reg != "0000" || barra == std::string_view::npos) return std::nullopt;
        LinhaEfd l;
        l.primeiro = reg;
        dividir_campos(l, linha.substr(barra + 1));
        if (l.campo(2) == "LECD") return OutroLivroSped::Ecd;
        if (l.campo(2) == "LECF") return OutroLivroSped::Ecf;
        const std::string_view tipo_escrit = l.campo(3);
        if ((tipo_escrit == "0" || tipo_escrit == "1") && !oito_digitos(l.campo(4)) && oito_digitos(l.campo(6)) &&
            oito_digitos(l.campo(7)))
            return OutroLivroSped::EfdContribuicoes;
        return std::nullopt;
    }
    return std::nullopt;
}

namespace {

// O destino que guarda tudo.
class ModeloEfd final : public DestinoEfd {
public:
    void prever_c100(std::size_t quantidade) override { arquivo.c100.reserve(quantidade); }
    void registro_0000(Registro0000&& registro) override { arquivo.registro_0000 = std::move(registro); }
    void registro_0150(Registro0150&& registro) override { arquivo.participantes.push_back(std::move(registro)); }
    void c100(RegistroC100&& registro) override { arquivo.c100.push_back(std::move(registro)); }
    void c190(RegistroC190&& registro) override { arquivo.c100.back().c190.push_back(std::move(registro)); }
    void qtd_lin(std::optional<std::uint32_t> quantidade) override { arquivo.qtd_lin = quantidade; }
    void valor_invalido(ValorInvalido&& valor) override { arquivo.valores_invalidos.push_back(std::move(valor)); }

    ArquivoEfd arquivo;
};

std::expected<ArquivoEfd, ErroEfd> no_modelo(auto&& ler) {
    ModeloEfd modelo;
    if (auto lido = ler(modelo); !lido) return std::unexpected(std::move(lido.error()));
    return std::move(modelo.arquivo);
}

}  // namespace

std::expected<void, ErroEfd> ler_efd(std::string_view bytes, DestinoEfd& destino) {
    if (sem_marca_de_ordem(bytes)) return ler_texto_efd(bytes, true, destino);
    std::string armazenamento;
    return ler_texto_efd(decodificar_efd(bytes, armazenamento), false, destino);
}

std::expected<void, ErroEfd> ler_efd_liberando(std::string bytes, DestinoEfd& destino) {
    if (sem_marca_de_ordem(bytes)) return ler_texto_efd(bytes, true, destino);
    std::string armazenamento;
    const std::string_view texto = decodificar_efd(bytes, armazenamento);
    if (texto.data() == armazenamento.data()) std::string().swap(bytes);  // a cópia basta
    return ler_texto_efd(texto, false, destino);
}

std::expected<ArquivoEfd, ErroEfd> ler_efd(std::string_view bytes) {
    return no_modelo([&](DestinoEfd& destino) { return ler_efd(bytes, destino); });
}

std::expected<ArquivoEfd, ErroEfd> ler_efd_liberando(std::string bytes) {
    return no_modelo([&](DestinoEfd& destino) { return ler_efd_liberando(std::move(bytes), destino); });
}

namespace {

// Os registros da EFD linha a linha, com o que uma linha precisa saber das anteriores.
class LeitorLinhas {
public:
    // Com `windows_1252`, as linhas são os bytes do arquivo sem marca, decodificados aqui;
    // sem, já estão em UTF-8.
    LeitorLinhas(bool windows_1252, DestinoEfd& destino) : windows_1252_(windows_1252), destino_(destino) {}

    // O trecho entre dois fins de linha, sem eles; cada um conta na numeração, vazio ou não.
    std::expected<void, ErroEfd> linha(std::string_view linha) {
        const std::size_t numero = ++numero_;
        if (linha.size() > maximo_linha_efd) return std::unexpected(erro(erro_efd::LinhaLonga{numero}));

        // O caso de quase toda linha: "|REG|" no começo, e os bytes do arquivo lidos como estão
        // quando são todos ASCII.
        if (reg_no_comeco(linha)) {
            const std::string_view reg = linha.substr(1, 4);
            auto tipo = reconhecer(reg, numero);
            if (!tipo) return std::unexpected(std::move(tipo.error()));
            if (*tipo == TipoRegistro::Outro) return {};
            // O aparo do fim da linha e a última "|" tirada: a "|" depois do REG fica sempre. Um
            // byte não ASCII no que sobra (um NBSP no fim, que o aparo também tiraria) manda a
            // linha para a decodificação.
            std::size_t fim = linha.size();
            while (espaco_ascii(static_cast<unsigned char>(linha[fim - 1]))) --fim;
            if (linha[fim - 1] == '|') --fim;
            LinhaEfd& l = campos_;
            l.linha = numero;
            l.reg = reg;
            l.primeiro = reg;
            bool ascii = true;
            if (fim == 5)
                l.quantidade = 1;
            else
                ascii = dividir_campos_ascii(l, linha.substr(6, fim - 6));
            if (ascii) return registro(*tipo, l);
        }

        if (windows_1252_) linha = windows_1252_trecho(linha, linha_decodificada_);

        linha = aparar_rapido(linha);
        if (linha.empty()) return {};
        if (linha.front() == '|') linha.remove_prefix(1);
        if (!linha.empty() && linha.back() == '|') linha.remove_suffix(1);

        // Primeiro o REG; só os registros lidos pagam a divisão do resto.
        const std::size_t barra = linha.find('|');
        const std::string_view reg = aparar_rapido(linha.substr(0, barra));
        if (reg.empty()) return {};
        auto tipo = reconhecer(reg, numero);
        if (!tipo) return std::unexpected(std::move(tipo.error()));
        if (*tipo == TipoRegistro::Outro) return {};

        LinhaEfd& l = campos_;
        l.linha = numero;
        l.reg = reg;
        l.primeiro = linha.substr(0, barra);
        if (barra == std::string_view::npos)
            l.quantidade = 1;
        else
            dividir_campos(l, linha.substr(barra + 1));
        return registro(*tipo, l);
    }

    // Depois da última linha.
    std::expected<void, ErroEfd> fim() const {
        if (!tem_0000_) return std::unexpected(erro(erro_efd::Vazio{}));
        if (!tem_9999_) destino_.sem_9999(erro(erro_efd::SemRegistro9999{ultima_linha_}));
        return {};
    }

    // O número da próxima linha.
    std::size_t proxima() const { return numero_ + 1; }

private:
    // O que toda linha com REG faz antes dos campos: a primeira tem de ser o 0000, e até o 9999
    // cada uma é a última do arquivo (depois dele vem, nos arquivos assinados, o bloco da
    // assinatura: o arquivo já está inteiro).
    std::expected<TipoRegistro, ErroEfd> reconhecer(std::string_view reg, std::size_t numero) {
        const TipoRegistro tipo = tipo_registro(reg);
        if (!tem_0000_ && tipo != TipoRegistro::R0000)
            return std::unexpected(erro(erro_efd::PrimeiraLinhaNao0000{std::string(reg)}));
        if (!tem_9999_) ultima_linha_ = numero;
        return tipo;
    }

    // Um registro lido, com os campos já divididos.
    std::expected<void, ErroEfd> registro(TipoRegistro tipo, const LinhaEfd& l) {
        const std::size_t numero = l.linha;
        LeitorCampos campos(l, destino_);
        const auto falha = [&] { return std::unexpected(std::move(*campos.erro())); };

        if (!tem_0000_) {
            Registro0000 registro;
            if (!ler_0000(campos, registro)) return falha();
            destino_.registro_0000(std::move(registro));
            tem_0000_ = true;
            return {};
        }
        switch (tipo) {
            case TipoRegistro::R0000: return std::unexpected(erro(erro_efd::Registro0000Repetido{numero}));
            case TipoRegistro::R0150: {
                Registro0150 registro;
                if (!ler_0150(campos, registro)) return falha();
                destino_.registro_0150(std::move(registro));
                return {};
            }
            case TipoRegistro::C100: {
                if (!ler_c100(campos, c100_)) return falha();
                destino_.linha_do_proximo_c100(numero);
                destino_.c100(std::move(c100_));
                tem_c100_ = true;
                return {};
            }
            case TipoRegistro::C190: {
                if (!tem_c100_) return std::unexpected(erro(erro_efd::C190SemC100{numero}));
                if (!ler_c190(campos, c190_)) return falha();
                destino_.linha_do_proximo_c190(numero);
                destino_.c190(std::move(c190_));
                return {};
            }
            case TipoRegistro::R9999: {
                if (!campos.exigir_campos(2)) return falha();
                const auto qtd = ler_inteiro(l.campo(2), std::numeric_limits<std::uint32_t>::max());
                destino_.qtd_lin(qtd ? std::optional<std::uint32_t>(*qtd) : std::nullopt);
                tem_9999_ = true;
                return {};
            }
            case TipoRegistro::Outro: break;
        }
        return {};
    }

    bool windows_1252_;
    DestinoEfd& destino_;
    std::size_t numero_ = 0;
    bool tem_0000_ = false;
    bool tem_c100_ = false;
    bool tem_9999_ = false;
    std::size_t ultima_linha_ = 0;
    LinhaEfd campos_;
    std::string linha_decodificada_;
    // Os registros mais numerosos, lidos sempre nos mesmos objetos.
    RegistroC100 c100_;
    RegistroC190 c190_;
};

// O fim da linha que começa em `inicio`, até `tamanho`: a posição do primeiro CR ou LF, e
// onde começa a seguinte (CRLF é um fim de linha só). `lf` guarda o próximo LF enquanto ele
// está à frente: num arquivo só com CR a busca não recomeça a cada linha (seria quadrática).
struct FimDeLinha {
    std::size_t fim;
    std::size_t seguinte;
};
std::size_t proximo_lf(std::string_view texto, std::size_t inicio) {
    const void* lf = std::memchr(texto.data() + inicio, '\n', texto.size() - inicio);
    return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - texto.data()) : texto.size();
}
FimDeLinha achar_fim_de_linha(std::string_view texto, std::size_t inicio, std::size_t& lf) {
    if (lf < inicio) lf = proximo_lf(texto, inicio);
    if (const void* cr = std::memchr(texto.data() + inicio, '\r', lf - inicio)) {
        const std::size_t fim = static_cast<std::size_t>(static_cast<const char*>(cr) - texto.data());
        return {fim, fim + 1 == lf ? lf + 1 : fim + 1};
    }
    return {lf, lf + 1};
}

// Quantos "|C100|" há no texto, sem sobreposição, da esquerda para a direita. O "|" é o byte
// mais comum do arquivo, e a busca pelo primeiro byte parava em cada um: aqui 16 posições de uma
// vez são conferidas no primeiro, no segundo e no último byte (SSE2), e só essas são comparadas.
std::size_t contar_c100(std::string_view texto) {
    constexpr std::string_view procurado = "|C100|";
    const char* const base = texto.data();
    const std::size_t tamanho = texto.size();
    std::size_t quantos = 0;
    std::size_t livre = 0;  // onde pode começar a próxima ocorrência
    const auto conferir = [&](std::size_t pos) {
        if (pos >= livre && std::memcmp(base + pos, procurado.data(), procurado.size()) == 0) {
            ++quantos;
            livre = pos + procurado.size();
        }
    };
    std::size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i barras = _mm_set1_epi8('|');
    const __m128i letras = _mm_set1_epi8('C');
    for (; i + 16 + procurado.size() - 1 <= tamanho; i += 16) {
        const auto carregar = [&](std::size_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + k)); };
        const __m128i iguais = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(carregar(0), barras), _mm_cmpeq_epi8(carregar(1), letras)),
                                             _mm_cmpeq_epi8(carregar(5), barras));
        for (auto mascara = static_cast<unsigned>(_mm_movemask_epi8(iguais)); mascara != 0; mascara &= mascara - 1)
            conferir(i + static_cast<std::size_t>(__builtin_ctz(mascara)));
    }
#endif
    for (; i + procurado.size() <= tamanho; ++i) conferir(i);
    return quantos;
}

// `texto` em UTF-8 sem a marca de ordem de bytes ou, com `windows_1252`, os bytes do arquivo
// sem marca, decodificados linha a linha.
std::expected<void, ErroEfd> ler_texto_efd(std::string_view texto, bool windows_1252, DestinoEfd& destino) {
    // Contar os C100 antes poupa as realocações (e as cópias) da lista, que é grande.
    const std::size_t c100_previstos = contar_c100(texto);
    destino.prever_c100(c100_previstos);

    LeitorLinhas leitor(windows_1252, destino);
    // Cada pedaço entre fins de linha (LF, CRLF ou CR sozinho) é uma linha numerada, mesmo o
    // vazio depois do último.
    std::size_t lf = proximo_lf(texto, 0);
    for (std::size_t inicio = 0; inicio <= texto.size();) {
        const FimDeLinha f = achar_fim_de_linha(texto, inicio, lf);
        if (auto lida = leitor.linha(texto.substr(inicio, f.fim - inicio)); !lida) return lida;
        inicio = f.seguinte;
    }
    return leitor.fim();
}

}  // namespace

std::expected<void, ErroEfd> ler_efd_aos_pedacos(const LerPedacoEfd& ler, DestinoEfd& destino) {
    // Um buffer de 1 MiB (a leitura custa o mesmo que a do arquivo inteiro, e a memória não
    // cresce com ele): as linhas completas são lidas, e o resto vai para o começo antes de
    // trazer o pedaço seguinte. Só uma linha maior que o buffer o faz crescer.
    std::string buffer(std::size_t{1} << 20, '\0');
    std::size_t inicio = 0;  // da primeira linha ainda não lida
    std::size_t cheio = 0;   // bytes válidos no buffer
    bool no_fim = false;
    bool fim_de_linha_novo = false;  // algum CR ou LF no que o último pedaço trouxe
    bool linha_longa = false;        // uma linha passou de maximo_linha_efd sem acabar
    bool por_linhas = false;         // com marca de ordem, o arquivo é juntado inteiro
    const auto trazer = [&] {
        if (cheio == buffer.size()) {
            std::memmove(buffer.data(), buffer.data() + inicio, cheio - inicio);
            cheio -= inicio;
            inicio = 0;
            if (cheio == buffer.size()) {
                // Uma linha só enche o buffer: até o limite ele cresce; além, a linha é um erro,
                // sem trazer o resto dela.
                if (por_linhas && cheio > maximo_linha_efd) {
                    linha_longa = true;
                    no_fim = true;
                    return;
                }
                buffer.resize(buffer.size() * 2);
            }
        }
        const std::size_t lidos = ler(buffer.data() + cheio, buffer.size() - cheio);
        fim_de_linha_novo = std::memchr(buffer.data() + cheio, '\n', lidos) || std::memchr(buffer.data() + cheio, '\r', lidos);
        cheio += lidos;
        no_fim = lidos == 0;
    };
    // A marca de ordem de bytes (três bytes no máximo) decide a codificação. Com ela, que é
    // rara, a decodificação precisa do arquivo inteiro.
    while (cheio < 3 && !no_fim) trazer();
    if (!sem_marca_de_ordem(std::string_view(buffer.data(), cheio))) {
        while (!no_fim) trazer();
        buffer.resize(cheio);
        return ler_efd_liberando(std::move(buffer), destino);
    }

    por_linhas = true;
    LeitorLinhas leitor(true, destino);
    const auto longa = [&] { return std::unexpected(erro(erro_efd::LinhaLonga{leitor.proxima()})); };
    for (;;) {
        // As linhas completas do que chegou. Um CR no fim do que chegou espera o pedaço
        // seguinte: pode ser a metade de um CRLF.
        const std::string_view texto(buffer.data(), cheio);
        std::size_t lf = proximo_lf(texto, inicio);
        bool espera_cr = false;
        while (inicio < texto.size()) {
            const FimDeLinha f = achar_fim_de_linha(texto, inicio, lf);
            if (f.fim == texto.size()) break;
            espera_cr = !no_fim && f.fim + 1 == texto.size() && texto[f.fim] == '\r';
            if (espera_cr) break;
            if (auto lida = leitor.linha(texto.substr(inicio, f.fim - inicio)); !lida) return lida;
            inicio = f.seguinte;
        }
        if (linha_longa) return longa();
        if (no_fim) break;
        // Uma linha longa não é procurada de novo a cada pedaço, só quando chega um fim de linha.
        do trazer();
        while (!no_fim && !fim_de_linha_novo && !espera_cr);
        if (linha_longa) return longa();
    }
    // O que sobra depois do último fim de linha, mesmo vazio, é a última linha.
    if (auto lida = leitor.linha(std::string_view(buffer.data(), cheio).substr(std::min(inicio, cheio))); !lida)
        return lida;
    return leitor.fim();
}

std::expected<ArquivoEfd, ErroEfd> ler_efd_aos_pedacos(const LerPedacoEfd& ler) {
    return no_modelo([&](DestinoEfd& destino) { return ler_efd_aos_pedacos(ler, destino); });
}

}  // namespace conferix
