/*
 * Turns rule-catalogue TOML into a Catalogo, then answers rule lookups and validity-date questions
 * on it. ler_catalogo calls ler_arquivo_regras, which hands each table to ler_regra or
 * ler_classificacao, and both read their fields through LeitorTabela. The first error met ends the
 * reading and travels up as the unexpected side of std::expected, so a caller gets a whole
 * catalogue or one error, never a partial one. carregar_catalogo takes the same path with the
 * embedded text but ends the process on an error. buscar_regra hands out pointers into the
 * catalogue it was given, so that catalogue must outlive them.
 */
#include "rules/catalogo.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

// O toml++ fica restrito a este arquivo (modo só-cabeçalho, sem exceções).
#if __has_include(<toml++/toml.hpp>)
#include <toml++/toml.hpp>
#else
#include <toml++/toml.h>
#endif

namespace conferix {

// std::visit picks the overload for the alternative held, so a new alternative in the variant
// won't compile until Visitante has an overload for it.
std::string ErroCatalogo::mensagem() const {
    struct Visitante {
        std::string operator()(const erro_catalogo::Toml& e) const {
            return "TOML de regras inválido: " + e.descricao;
        }
        std::string operator()(const erro_catalogo::RegraDesconhecida& e) const {
            return "regra " + e.id + ": usada no código mas ausente do catálogo (regras/*.toml)";
        }
    };
    return std::visit(Visitante{}, tipo);
}

namespace {

ErroCatalogo erro_toml(std::string descricao) {
    return ErroCatalogo{erro_catalogo::Toml{std::move(descricao)}};
}

std::string nome_tipo(toml::node_type tipo) {
    switch (tipo) {
        case toml::node_type::none: return "nada";
        case toml::node_type::table: return "tabela";
        case toml::node_type::array: return "array";
        case toml::node_type::string: return "string";
        case toml::node_type::integer: return "inteiro";
        case toml::node_type::floating_point: return "número de ponto flutuante";
        case toml::node_type::boolean: return "booleano";
        case toml::node_type::date: return "data";
        case toml::node_type::time: return "hora";
        case toml::node_type::date_time: return "data e hora";
    }
    // Reached only by a value outside the enumerators above. The switch has no default, so
    // compilers that check enum switches can point out an enumerator left without a name.
    return "desconhecido";
}

// The position comes from the node passed in: for a missing field callers pass the whole table, so
// the message points at where the table starts, while for a wrong type they pass the value itself.
std::string na_linha(const toml::node& no) {
    return " na linha " + std::to_string(no.source().begin.line);
}

// Lê os campos de uma tabela; `onde` nomeia a tabela nas mensagens ("[[regra]]").
class LeitorTabela {
public:
    LeitorTabela(const toml::table& tabela, std::string onde) : tabela_(tabela), onde_(std::move(onde)) {}

    // Campo de texto obrigatório.
    std::expected<std::string, ErroCatalogo> texto(std::string_view campo) const {
        const toml::node* no = tabela_.get(campo);
        if (no == nullptr) {
            return std::unexpected(
                erro_toml("campo ausente `" + std::string(campo) + "` em " + onde_ + na_linha(tabela_)));
        }
        return como_texto(campo, *no);
    }

    // Campo de texto opcional: vazio quando ausente.
    std::expected<std::string, ErroCatalogo> texto_ou_vazio(std::string_view campo) const {
        const toml::node* no = tabela_.get(campo);
        if (no == nullptr) return std::string{};
        return como_texto(campo, *no);
    }

    // The default stands in only for an absent key. A present value of another type, such as the
    // quoted string "true", is an error and doesn't fall back to `padrao`.
    std::expected<bool, ErroCatalogo> booleano_ou(std::string_view campo, bool padrao) const {
        const toml::node* no = tabela_.get(campo);
        if (no == nullptr) return padrao;
        if (const auto* valor = no->as_boolean()) return valor->get();
        return std::unexpected(tipo_invalido(campo, *no, "booleano"));
    }

    ErroCatalogo tipo_invalido(std::string_view campo, const toml::node& no, std::string_view esperado) const {
        return erro_toml("tipo inválido para `" + std::string(campo) + "` em " + onde_ + na_linha(no) +
                         ": esperado " + std::string(esperado) + ", encontrado " + nome_tipo(no.type()));
    }

    const std::string& onde() const { return onde_; }

private:
    // Nothing is converted to text. An unquoted vigencia_inicio = 2026-01-01 is a TOML date, not a
    // string, so it is refused with "encontrado data".
    std::expected<std::string, ErroCatalogo> como_texto(std::string_view campo, const toml::node& no) const {
        if (const auto* valor = no.as_string()) return valor->get();
        return std::unexpected(tipo_invalido(campo, no, "string"));
    }

    // Held by reference: the reader must not outlive the table it was built on.
    const toml::table& tabela_;
    std::string onde_;
};

// Fields are read in a fixed order and the first failure returns, so a table with several mistakes
// reports one at a time. Required means present: an empty string passes. Keys that aren't asked
// for here are ignored without an error.
std::expected<RegraMeta, ErroCatalogo> ler_regra(const toml::table& tabela) {
    const LeitorTabela leitor(tabela, "[[regra]]");
    RegraMeta regra;
    auto id = leitor.texto("id");
    if (!id) return std::unexpected(id.error());
    regra.id = std::move(*id);
    auto titulo = leitor.texto("titulo");
    if (!titulo) return std::unexpected(titulo.error());
    regra.titulo = std::move(*titulo);

    auto severidade = leitor.texto("severidade");
    if (!severidade) return std::unexpected(severidade.error());
    // The match is exact and case-sensitive, so "Erro" ends in the error branch.
    if (*severidade == "erro") {
        regra.severidade = Severidade::Erro;
    } else if (*severidade == "alerta") {
        regra.severidade = Severidade::Alerta;
    } else if (*severidade == "info") {
        regra.severidade = Severidade::Info;
    } else {
        // The lookup inside the message can be dereferenced because texto has already found this
        // key in the same table.
        return std::unexpected(erro_toml("severidade desconhecida `" + *severidade + "` em [[regra]]" +
                                         na_linha(*tabela.get("severidade")) +
                                         ": esperado um de `erro`, `alerta`, `info`"));
    }

    auto nt_origem = leitor.texto("nt_origem");
    if (!nt_origem) return std::unexpected(nt_origem.error());
    regra.nt_origem = std::move(*nt_origem);
    auto inicio = leitor.texto_ou_vazio("vigencia_inicio");
    if (!inicio) return std::unexpected(inicio.error());
    regra.vigencia_inicio = std::move(*inicio);
    auto fim = leitor.texto_ou_vazio("vigencia_fim");
    if (!fim) return std::unexpected(fim.error());
    regra.vigencia_fim = std::move(*fim);
    auto como_corrigir = leitor.texto("como_corrigir");
    if (!como_corrigir) return std::unexpected(como_corrigir.error());
    regra.como_corrigir = std::move(*como_corrigir);
    auto tolerancia = leitor.texto_ou_vazio("tolerancia");
    if (!tolerancia) return std::unexpected(tolerancia.error());
    // An absent key and an empty string both leave `tolerancia` as nullopt, which is different
    // from a tolerance of zero.
    if (!tolerancia->empty()) {
        regra.tolerancia = Decimal::ler(*tolerancia);
        // Text that isn't a decimal and a negative decimal share one message: "abc" and "-0.01"
        // are both refused, "0.01" is kept.
        if (!regra.tolerancia || regra.tolerancia->negativo()) {
            return std::unexpected(erro_toml("tolerância inválida `" + *tolerancia + "` em [[regra]]" +
                                             na_linha(*tabela.get("tolerancia")) + ": esperado um decimal como \"0.01\""));
        }
    }
    return regra;
}

std::expected<ConfigClassificacao, ErroCatalogo> ler_classificacao(const toml::table& tabela) {
    const LeitorTabela leitor(tabela, "[classificacao]");
    ConfigClassificacao config;
    auto nt_origem = leitor.texto_ou_vazio("nt_origem");
    if (!nt_origem) return std::unexpected(nt_origem.error());
    config.nt_origem = std::move(*nt_origem);
    auto inicio = leitor.texto_ou_vazio("vigencia_inicio");
    if (!inicio) return std::unexpected(inicio.error());
    config.vigencia_inicio = std::move(*inicio);
    // This default and the one for exige_vicms_positivo repeat the initialisers in
    // ConfigClassificacao. Change them together, or a [classificacao] table without the key will
    // behave differently from a text without the table.
    auto csosn = leitor.booleano_ou("csosn_conta_como_icms", true);
    if (!csosn) return std::unexpected(csosn.error());
    config.csosn_conta_como_icms = *csosn;
    auto vicms = leitor.booleano_ou("exige_vicms_positivo", false);
    if (!vicms) return std::unexpected(vicms.error());
    config.exige_vicms_positivo = *vicms;
    return config;
}

std::expected<ArquivoRegras, ErroCatalogo> ler_arquivo_regras(std::string_view texto_toml) {
    // `lido` owns the parsed tree. The node pointers below are valid only inside this function,
    // and the result holds its own strings.
    toml::parse_result lido = toml::parse(texto_toml);
    if (!lido) {
        const toml::parse_error& erro = lido.error();
        return std::unexpected(erro_toml(std::string(erro.description()) + " na linha " +
                                         std::to_string(erro.source().begin.line) + ", coluna " +
                                         std::to_string(erro.source().begin.column)));
    }
    const toml::table& raiz = lido.table();
    ArquivoRegras arquivo;

    if (const toml::node* no = raiz.get("regra")) {
        const toml::array* regras = no->as_array();
        // A header written with single brackets, [regra], makes a table instead of an array and
        // ends here.
        if (regras == nullptr) {
            return std::unexpected(erro_toml("tipo inválido para `regra`" + na_linha(*no) +
                                             ": esperado array de tabelas, encontrado " +
                                             nome_tipo(no->type())));
        }
        for (const toml::node& elemento : *regras) {
            const toml::table* tabela = elemento.as_table();
            if (tabela == nullptr) {
                return std::unexpected(erro_toml("tipo inválido para elemento de `regra`" + na_linha(elemento) +
                                                 ": esperado tabela, encontrado " + nome_tipo(elemento.type())));
            }
            auto regra = ler_regra(*tabela);
            if (!regra) return std::unexpected(regra.error());
            arquivo.regra.push_back(std::move(*regra));
        }
    }

    if (const toml::node* no = raiz.get("classificacao")) {
        const toml::table* tabela = no->as_table();
        if (tabela == nullptr) {
            return std::unexpected(erro_toml("tipo inválido para `classificacao`" + na_linha(*no) +
                                             ": esperado tabela, encontrado " + nome_tipo(no->type())));
        }
        auto config = ler_classificacao(*tabela);
        if (!config) return std::unexpected(config.error());
        arquivo.classificacao = std::move(*config);
    }
    return arquivo;
}

}  // namespace

std::expected<Catalogo, ErroCatalogo> ler_catalogo(std::string_view texto_toml) {
    auto arquivo = ler_arquivo_regras(texto_toml);
    if (!arquivo) return std::unexpected(arquivo.error());
    Catalogo catalogo;
    catalogo.classificacao = std::move(arquivo->classificacao);
    // Id repetido: a última tabela prevalece.
    for (RegraMeta& regra : arquivo->regra) {
        // The id is copied first because `regra` is moved from two lines below.
        std::string id = regra.id;
        // This test must come before the insertion, or the id would always be found and `ordem`
        // would stay empty. For tables A, B, A the order is A, B, while the map holds the third
        // table's content for A.
        if (!catalogo.regras.contains(id)) catalogo.ordem.push_back(id);
        catalogo.regras.insert_or_assign(std::move(id), std::move(regra));
    }
    return catalogo;
}

namespace detalhe {

Catalogo carregar_catalogo_ou_parar(std::string_view texto_toml) {
    auto catalogo = ler_catalogo(texto_toml);
    if (!catalogo) {
        // Catálogo embutido inválido é defeito do build: não há como auditar sem ele.
        // ler_catalogo só devolve o tipo Toml; RegraDesconhecida vem de buscar_regra.
        const auto& erro = std::get<erro_catalogo::Toml>(catalogo.error().tipo);
        const std::string linha = "regras/*.toml embutidos devem ser válidos: " + erro.descricao + "\n";
        std::fwrite(linha.data(), 1, linha.size(), stderr);
        // std::abort isn't required to flush open streams, so the message is flushed by hand
        // before it.
        std::fflush(stderr);
        std::abort();
    }
    // Without the move, returning the dereferenced expected would copy the whole catalogue.
    return std::move(*catalogo);
}

}  // namespace detalhe

Catalogo carregar_catalogo() { return detalhe::carregar_catalogo_ou_parar(texto_catalogo_embutido()); }

// The pointer stays valid while the catalogue lives and the rule isn't erased. Later insertions
// don't move it, since std::unordered_map keeps its elements in place when it rehashes.
BuscaRegra buscar_regra(const Catalogo& catalogo, std::string_view id) {
    // Busca exata; o mapa é por std::string, então a chave é copiada só para a consulta.
    const auto encontrada = catalogo.regras.find(std::string(id));
    if (encontrada == catalogo.regras.end()) {
        return std::unexpected(ErroCatalogo{erro_catalogo::RegraDesconhecida{std::string(id)}});
    }
    return &encontrada->second;
}

// Byte order equals date order only because the texts have the fixed-width form AAAA-MM-DD. An
// empty reference date sorts before everything, so it fails a rule that has a start and passes one
// that has only an end.
bool vigente(const RegraMeta& regra, std::string_view data_referencia) {
    // std::string_view compara byte a byte (como unsigned char), o prefixo antes.
    if (!regra.vigencia_inicio.empty() && data_referencia < std::string_view(regra.vigencia_inicio)) return false;
    // A longer text with the same prefix counts as greater: with an end of "2026-12-31", the date
    // "2026-12-31" passes but "2026-12-31T10:00:00" doesn't. Pass the date part alone.
    if (!regra.vigencia_fim.empty() && data_referencia > std::string_view(regra.vigencia_fim)) return false;
    return true;
}

}  // namespace conferix
