#pragma once
// Cenário do demo: uma competência sintética (setembro/2026) com 20 NF-e, a EFD que as escritura
// (mais um lançamento sem XML), o LEIA-ME e o gabarito: quantos achados cada regra deve dar.
// Determinístico: as notas "a-" saem de sementes fixas de um SplitMix64.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/chave.hpp"
#include "gen/escritores.hpp"
#include "nfe/ler_nfe.hpp"

namespace conferix {

// Gerador SplitMix64: o k-ésimo valor (k = 1, 2, ...) é mix(semente + k * 0x9E3779B97F4A7C15),
// tudo com aritmética módulo 2^64.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t semente) : estado_(semente) {}
    std::uint64_t proximo();

private:
    std::uint64_t estado_;
};

// Defeito plantado numa nota semeada; a numeração (0 a 6) é a de r1 mod 7.
enum class Defeito : std::uint8_t {
    Nenhum,
    ItemSemGrupoIbsCbs,
    CstIbsCbsForaDoFormato,
    TotalIbsCbsAusente,
    TotalIbsCbsSemItem,
    CfopIncoerenteComIdDest,
    CfopExteriorSemUfEx,
};

inline constexpr std::size_t quantidade_defeitos = 7;

// Nome da variante, como na forma de depuração (ex.: CfopExteriorSemUfEx).
std::string_view nome_do_defeito(Defeito defeito);

// A nota sorteada por uma semente, já com o defeito plantado.
struct NotaSemeada {
    Defeito defeito = Defeito::Nenhum;
    NotaSintetica nota;
};

NotaSemeada sortear_nota(std::uint64_t semente);

struct XmlSemeado {
    std::string xml;
    Defeito defeito = Defeito::Nenhum;
};

// XML da nota sorteada pela semente e o defeito plantado nela.
std::expected<XmlSemeado, ErroChave> nota_da_semente(std::uint64_t semente);

namespace erro_demo {
struct Parse {  // o XML gerado não voltou pelo leitor de NF-e
    ErroNfe erro;
    bool operator==(const Parse&) const = default;
};
struct ChaveInvalida {  // a variante Chave: montar recusou um componente
    ErroChave erro;
    bool operator==(const ChaveInvalida&) const = default;
};
struct SementeNaoEncontrada {
    Defeito defeito;
    std::uint64_t tentadas;
    bool operator==(const SementeNaoEncontrada&) const = default;
};
}  // namespace erro_demo

struct ErroDemo {
    std::variant<erro_demo::Parse, erro_demo::ChaveInvalida, erro_demo::SementeNaoEncontrada> tipo;

    std::string mensagem() const;
    std::string depuracao() const;
    bool operator==(const ErroDemo&) const = default;
};

inline constexpr std::uint64_t limite_sementes = 1000000;

// Primeira semente, de 0 até limite - 1, cuja nota tem o defeito pedido.
std::expected<std::uint64_t, ErroDemo> buscar_semente(Defeito defeito,
                                                      std::uint64_t limite = limite_sementes);

struct CenarioDemo {
    std::vector<std::pair<std::string, std::string>> arquivos;  // (nome do arquivo, XML), na ordem
    std::string efd;
    std::string leia_me;
    std::map<std::string, unsigned> gabarito;  // id da regra -> achados esperados
};

std::expected<CenarioDemo, ErroDemo> gerar_cenario();

}  // namespace conferix
