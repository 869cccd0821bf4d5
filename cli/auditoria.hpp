#pragma once
// Auditoria completa de uma pasta: Bloco A em cada NF-e e, com EFD, Bloco B; a planilha de
// entrega e as duas linhas de fechamento do `auditar`. O demo reaproveita a Auditoria e concluir_auditoria.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/comando.hpp"
#include "cli/triagem.hpp"
#include "cli/erro.hpp"
#include "core/nfe.hpp"
#include "efd/escrituracao.hpp"
#include "report/relatorio.hpp"
#include "rules/achado.hpp"
#include "rules/bloco_b.hpp"
#include "rules/catalogo.hpp"
#include "rules/classificacao.hpp"

namespace conferix {

// A auditoria conduzida documento a documento, o laço comum ao auditar, ao conciliar e ao
// demo: o Bloco A de cada NF-e roda na thread que a leu, e aqui, na ordem dos arquivos, cada
// achado segue na hora para `receber`; do documento só fica o resumo que o Bloco B usa. Uma
// pasta de milhares de notas não precisa caber inteira na memória.
class Auditoria {
public:
    // O achado do Bloco A e o seu contexto: a NF-e, o arquivo e o item.
    using ReceberAchado = std::function<void(Achado&&, ContextoAchado&&)>;

    // Sem `receber`, sem Bloco A: só os resumos e os cancelamentos (o conciliar).
    explicit Auditoria(ReceberAchado receber = {});

    // Lê a pasta de NF-e (percorrer_pasta) para dentro da auditoria; devolve quantas NF-e.
    Resultado<std::size_t> ler_pasta(std::string_view pasta);

    // Depois do primeiro erro do catálogo os achados seguintes são descartados; o erro sai em
    // concluir().
    void acrescentar(NotaLida&& nota);
    // O mesmo, com o Bloco A feito aqui, para documentos já na memória.
    void acrescentar(const NFe& nfe);

    // Cancelamento por evento, aplicado no fim: o evento pode vir antes ou depois da sua nota.
    void cancelar(const Chave& chave) { canceladas_.push_back(chave); }

    // As inutilizações concedidas da pasta, que cobrem números na conferência da numeração.
    const std::vector<InutilizacaoNfe>& inutilizacoes() const { return inutilizacoes_; }

    // A EFD só é lida depois do Bloco A em todas as notas; essa ordem decide qual erro o
    // usuário vê primeiro quando há mais de um. Com EFD, o Bloco B sai para `destino` e volta
    // a competência ("AAAA-MM"); sem ela, nada. Com `avisar`, os avisos de NF-e e EFD que não
    // combinam saem logo depois da leitura da EFD; `ao_ler_efd` recebe a empresa dela antes do
    // primeiro achado do Bloco B.
    Resultado<std::optional<std::string>> concluir(std::optional<std::string_view> caminho_efd,
                                                   const DestinoBlocoB& destino, bool avisar = false,
                                                   const std::function<void(const EmpresaEfd&)>& ao_ler_efd = {}) &&;

    // Os resumos, com os cancelamentos já marcados (o conciliar segue com eles).
    std::vector<ResumoNfe> resumos() &&;

    const Catalogo& catalogo() const { return catalogo_; }

    // O contexto de um achado do Bloco B, pela chave dele: a NF-e da pasta com essa chave
    // (número, série, emissão, a outra parte, vNF, arquivo) e o C100 dela na EFD; sem a NF-e,
    // o que o C100 próprio diz. A linha na EFD é a do C100, ou a do C190 que o achado aponta.
    // Vale só enquanto concluir() entrega o Bloco B.
    ContextoAchado contexto_b(const Achado& achado) const;
    // NF-e e C100 do mês, de emissão própria e recebidas (vazio sem EFD).
    const std::vector<TotalMes>& totais_do_mes() const { return totais_; }
    // O 0000 da EFD lida em concluir(); ausente sem EFD.
    const std::optional<Registro0000>& registro_0000() const { return registro_0000_; }

private:
    ContextoAchado contexto_da_chave(const Chave& chave) const;

    // O que a planilha mostra de cada NF-e além do resumo.
    struct ContextoNfe {
        std::string arquivo;
        std::string emitente;
        std::string destinatario;
    };

    const Catalogo catalogo_ = carregar_catalogo();
    ReceberAchado receber_;
    std::vector<ResumoNfe> resumos_;
    std::vector<ContextoNfe> contextos_;                          // paralelo a resumos_
    std::unordered_map<Chave, std::uint32_t, HashChave> posicoes_;  // a primeira NF-e de cada chave
    const EscrituracaoEfd* efd_ = nullptr;                         // só durante concluir()
    std::optional<EmpresaEfd> empresa_;
    std::optional<Registro0000> registro_0000_;
    std::vector<TotalMes> totais_;
    mutable bool c100_proprios_indexados_ = false;
    mutable std::unordered_map<Chave, const C100Proprio*, HashChave> c100_proprios_;
    std::vector<Chave> canceladas_;
    std::vector<InutilizacaoNfe> inutilizacoes_;
    std::optional<Erro> erro_;
};

struct ResultadoAuditoria {
    std::vector<Achado> achados_a;              // na ordem dos documentos e, em cada um, das regras
    std::vector<ContextoAchado> contextos_a;    // um por achado do Bloco A
    std::vector<ContextoAchado> contextos_b;    // um por achado do Bloco B
    std::optional<ResultadoBlocoB> resultado_b;  // presente exatamente quando houve EFD
    std::string competencia;                    // "AAAA-MM" da EFD; vazio sem EFD
    std::optional<Registro0000> registro_0000;  // o da EFD, quando houve
    std::vector<TotalMes> totais;               // NF-e e C100 do mês, só com EFD
};

// Quem, o quê e quando, para o Resumo da planilha: empresa e CNPJ do 0000, período, pasta,
// EFD, data e hora da execução e a versão do programa.
std::vector<std::pair<std::string, std::string>> identificacao_execucao(
    std::string_view pasta, std::optional<std::string_view> caminho_efd, const std::optional<Registro0000>& registro);

// Bloco A em todos os documentos; só depois, com `caminho_efd`, lê a EFD e roda o Bloco B.
Resultado<ResultadoAuditoria> rodar_auditoria(const std::vector<NFe>& documentos,
                                              std::optional<std::string_view> caminho_efd);

// O fim de rodar_auditoria, para uma `auditoria` que juntou os achados do Bloco A em `resultado`.
Resultado<ResultadoAuditoria> concluir_auditoria(Auditoria&& auditoria, ResultadoAuditoria&& resultado,
                                                 std::optional<std::string_view> caminho_efd);

// Grava a planilha de entrega do resultado em `caminho` ("gravando {}" na falha). Não cria pastas.
Resultado<void> gravar_planilha(std::string_view caminho, const ResultadoAuditoria& resultado,
                                std::size_t nfe_analisadas,
                                std::vector<std::pair<std::string, std::string>> identificacao = {});

// Achados de severidade Erro nos dois blocos.
std::size_t contar_erros(const ResultadoAuditoria& resultado);

// O pipeline do `auditar`: lê a pasta, audita, grava a planilha em `saida` e fecha com o resumo.
// Antes de ler qualquer coisa, recusa uma `saida` que seja o próprio arquivo da EFD ou um
// arquivo da pasta. Os achados do Bloco A seguem para a planilha à medida que cada NF-e é
// auditada, sem ficarem todos na memória. Reprovado quando algum achado é Erro.
// Uma `saida` sem extensão ganha ".xlsx"; com outra extensão, é recusada. Quando o destino
// está preso por outro programa, a planilha vai para um nome livre ao lado, com aviso; o
// caminho onde ela ficou vai para `gravado_em`, quando dado.
Resultado<StatusSaida> auditar(std::string_view pasta, std::optional<std::string_view> caminho_efd,
                               std::string_view saida, std::string* gravado_em = nullptr);

// As duas linhas de fechamento do `auditar`.
std::string formatar_resumo_auditoria(std::string_view saida, std::size_t nfe, std::size_t achados_a,
                                      std::size_t achados_b, std::size_t erros);
void mostrar_resumo_auditoria(std::string_view saida, std::size_t nfe, std::size_t achados_a,
                              std::size_t achados_b, std::size_t erros);

}  // namespace conferix
