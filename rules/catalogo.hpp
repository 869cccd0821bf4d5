#pragma once
// Catálogo de regras: metadados (título, severidade, fonte normativa, vigência) e o critério
// de classificação em baldes, lidos do TOML embutido no programa. A lógica das regras é código.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/decimal.hpp"

namespace conferix {

enum class Severidade { Erro, Alerta, Info };

// Rótulo da severidade nas listagens e na planilha ("ERRO", "ALERTA", "INFO").
constexpr std::string_view rotulo_severidade(Severidade severidade) {
    switch (severidade) {
        case Severidade::Erro: return "ERRO";
        case Severidade::Alerta: return "ALERTA";
        case Severidade::Info: return "INFO";
    }
    return {};
}

struct RegraMeta {
    std::string id;
    std::string titulo;
    Severidade severidade = Severidade::Erro;
    std::string nt_origem;
    std::string vigencia_inicio;  // "AAAA-MM-DD" ou vazio (sem limite)
    std::string vigencia_fim;     // "AAAA-MM-DD" ou vazio (sem limite)
    std::string como_corrigir;    // o procedimento de correção, para quem recebe a planilha
    // Diferença de arredondamento que não é achado, nas regras que comparam valores.
    std::optional<Decimal> tolerancia{};
};

struct ConfigClassificacao {
    std::string nt_origem;
    std::string vigencia_inicio;
    bool csosn_conta_como_icms = true;
    bool exige_vicms_positivo = false;
};

// A forma do texto do catálogo: [[regra]] e [classificacao], ambos opcionais.
struct ArquivoRegras {
    std::vector<RegraMeta> regra;
    ConfigClassificacao classificacao;
};

namespace erro_catalogo {
struct Toml {
    std::string descricao;
    bool operator==(const Toml&) const = default;
};
struct RegraDesconhecida {
    std::string id;
    bool operator==(const RegraDesconhecida&) const = default;
};
}  // namespace erro_catalogo

struct ErroCatalogo {
    std::variant<erro_catalogo::Toml, erro_catalogo::RegraDesconhecida> tipo;
    std::string mensagem() const;
    bool operator==(const ErroCatalogo&) const = default;
};

struct Catalogo {
    ConfigClassificacao classificacao;
    std::unordered_map<std::string, RegraMeta> regras;
    std::vector<std::string> ordem;  // os ids na ordem do texto, cada um uma vez
};

// Lê um texto de catálogo (os testes passam textos quebrados por aqui).
std::expected<Catalogo, ErroCatalogo> ler_catalogo(std::string_view texto_toml);

// O catálogo embutido. Se ele não carregar, é defeito de build: o programa para com
// "regras/*.toml embutidos devem ser válidos" e a descrição do erro.
Catalogo carregar_catalogo();

namespace detalhe {
// Corpo de carregar_catalogo, separado para os testes: lê o texto ou escreve no stderr
// "regras/*.toml embutidos devem ser válidos: {descrição}" e encerra com std::abort().
Catalogo carregar_catalogo_ou_parar(std::string_view texto_toml);
}  // namespace detalhe

// O texto embutido (bloco-a.toml seguido de bloco-b.toml).
std::string_view texto_catalogo_embutido();

// A regra do catálogo, ou o erro de id ausente, que encerra a execução.
using BuscaRegra = std::expected<const RegraMeta*, ErroCatalogo>;
BuscaRegra buscar_regra(const Catalogo& catalogo, std::string_view id);

// Em vigor na data de referência? Comparação de texto byte a byte, limites inclusivos.
bool vigente(const RegraMeta& regra, std::string_view data_referencia);

}  // namespace conferix
