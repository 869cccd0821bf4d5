#pragma once
// Planilha .xlsx de entrega: Resumo, Bloco A e, com EFD, Bloco B e Classificação; depois
// Regras e Avisos.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/documento_compacto.hpp"
#include "rules/achado.hpp"
#include "rules/bloco_b.hpp"
#include "rules/catalogo.hpp"

namespace conferix {


struct ErroRelatorio {
    std::string mensagem_gravador;  // a mensagem do próprio gravador de planilhas
    std::string mensagem() const;   // "erro ao gerar o XLSX: {}"
};

// Linhas de uma aba no formato .xlsx; as três primeiras são o cabeçalho (título, linha vazia,
// nomes das colunas).
inline constexpr std::uint32_t linhas_por_aba_no_formato = 1'048'576;

// Quanto texto cabe numa célula, contado como a planilha conta: em unidades UTF-16.
inline constexpr std::size_t limite_texto_celula = 32'767;
inline constexpr std::string_view texto_acima_do_limite =
    "texto maior que o limite de 32767 caracteres de uma célula";

// O texto cortado para caber numa célula: termina em "…" e o corte cai entre caracteres
// UTF-8. nullopt quando o texto já cabe.
std::optional<std::string> cortar_para_celula(std::string_view texto);

// Onde ir para corrigir um achado, ao lado dele na planilha: a identidade da NF-e, o lugar na
// EFD e, no Bloco A, o item. O que o achado não tem fica vazio.
struct ContextoAchado {
    std::optional<std::uint32_t> numero;
    std::optional<std::uint16_t> serie;
    std::string emissao;                  // "AAAA-MM-DD…"; a planilha mostra a data
    std::string participante;             // CNPJ/CPF e nome (xNome, 0150) da outra parte
    std::optional<Decimal> valor_nfe;     // vNF
    std::optional<std::uint32_t> linha_efd;
    std::string arquivo;                  // como a execução o nomeia, com "x.zip/membro.xml"
    // Só no Bloco A, do item do achado.
    std::string codigo;
    std::string descricao;
    std::string ncm;
    std::string cfop;
    // Só no Bloco A, escrito antes de a EFD ser lida: `participante` é o emitente, que corrige o
    // cadastro que o Bloco A aponta, e é o que fica sem EFD. Conhecida a empresa da EFD
    // (EscritorRelatorio::conhecer_empresa), a nota que ela emitiu mostra o destinatário, como
    // no Bloco B.
    std::string destinatario;
    DocumentoCompacto documento_emitente;
};

// Um aviso da execução, como saiu na saída de erros, com o tipo e a origem (arquivo, linha da
// EFD, NF-e) para a aba Avisos.
struct AvisoExecucao {
    std::string tipo;
    std::string origem;
    std::string texto;
};

// Uma linha dos totais do mês no Resumo: emissão própria e recebidas lado a lado. Ausente
// deixa a célula vazia.
struct TotalMes {
    std::string rotulo;
    std::optional<Decimal> propria;
    std::optional<Decimal> recebida;
    bool moeda = false;
};

struct DadosRelatorio {
    std::string competencia;             // "AAAA-MM"; vazio sem EFD
    const std::vector<Achado>& achados_a;
    std::size_t nfe_analisadas = 0;
    const ResultadoBlocoB* resultado_b = nullptr;  // presente exatamente quando houve EFD
    // Um contexto por achado, na mesma ordem; ausentes, as colunas de contexto ficam vazias.
    const std::vector<ContextoAchado>* contextos_a = nullptr;
    const std::vector<ContextoAchado>* contextos_b = nullptr;
    std::vector<AvisoExecucao> avisos{};
    std::string empresa{};
    std::vector<std::pair<std::string, std::string>> identificacao{};
    std::vector<TotalMes> totais{};
    std::optional<EmpresaEfd> empresa_da_efd{};  // a do 0000, quando houve EFD
};

struct OpcoesRelatorio {
    // O catálogo da execução: o "Como corrigir" de cada achado e a aba Regras. Sem ele, ambos
    // ficam vazios.
    const Catalogo* catalogo = nullptr;
    // Cada linha vai para um arquivo temporário assim que a seguinte começa; desligado, a
    // planilha inteira fica na memória até o fechamento. Não muda nenhuma célula.
    bool memoria_constante = true;
    // Pasta dos arquivos temporários do gravador; vazia, a do sistema.
    std::filesystem::path pasta_temporaria;
    // Linhas por aba, cabeçalho incluído (mínimo 4). As que não cabem seguem numa aba de
    // continuação ("Bloco A (2)"). Menos que o formato só em testes.
    std::uint32_t linhas_por_aba = linhas_por_aba_no_formato;
    // Chamada na primeira vez que um texto de cada NF-e é cortado em limite_texto_celula.
    std::function<void(const Chave&)> ao_cortar_texto;
    // Em volta de cada chamada do gravador que pode escrever na saída de erros (criar o livro,
    // criar uma aba, gravar): enquanto o valor devolvido vive, as linhas de erro do gravador
    // não aparecem (o código de erro dele vira a mensagem do ErroRelatorio). Vazia, saem.
    std::function<std::shared_ptr<void>()> silenciar_gravador;
};

// O que o Resumo precisa além do que o escritor contou nas linhas.
struct FechamentoRelatorio {
    std::string competencia;          // "AAAA-MM"; vazio sem EFD
    std::size_t nfe_analisadas = 0;
    bool com_efd = false;             // Bloco B e Classificação existem, mesmo vazios
    std::vector<AvisoExecucao> avisos{};
    std::string empresa{};            // o nome do 0000, no cabeçalho das páginas
    // Quem, o quê e quando: pares (rótulo, valor) na ordem do Resumo; um valor vazio não sai.
    std::vector<std::pair<std::string, std::string>> identificacao{};
    std::vector<TotalMes> totais{};  // só com EFD, que diz de quem é a emissão própria
};

// A planilha escrita linha a linha, à medida que os achados são produzidos: nada das linhas
// fica na memória além das contagens e somas do Resumo. As linhas chegam nesta ordem: achados
// do Bloco A, achados do Bloco B, classificações (cada tipo depois do anterior; o Bloco B e a
// Classificação só com EFD). O primeiro erro do gravador fica guardado e sai em fechar().
class EscritorRelatorio {
public:
    explicit EscritorRelatorio(const std::filesystem::path& caminho, OpcoesRelatorio opcoes = {});
    ~EscritorRelatorio();
    EscritorRelatorio(const EscritorRelatorio&) = delete;
    EscritorRelatorio& operator=(const EscritorRelatorio&) = delete;

    // A empresa da EFD, que decide a outra parte dos achados do Bloco A: chamada depois da
    // leitura da EFD e antes do primeiro achado do Bloco B (até lá os do Bloco A esperam).
    void conhecer_empresa(const EmpresaEfd& empresa);

    void escrever_achado_a(const Achado& achado, const ContextoAchado& contexto = {});
    void escrever_achado_b(const Achado& achado, const ContextoAchado& contexto = {});
    void escrever_classificacao(const ClassificacaoNfe& classificacao);

    // Escreve o Resumo e grava o arquivo. Só aqui algo é criado no caminho; sem esta chamada
    // o destrutor descarta tudo. Chamada uma vez.
    std::expected<void, ErroRelatorio> fechar(const FechamentoRelatorio& fechamento);

private:
    struct Estado;
    std::unique_ptr<Estado> estado_;
};

// Toda a planilha de uma vez, a partir dos resultados já prontos.
std::expected<void, ErroRelatorio> gravar_relatorio(const std::filesystem::path& caminho,
                                                    const DadosRelatorio& dados,
                                                    OpcoesRelatorio opcoes = {});

// O destino pode receber a planilha: não é uma pasta, e a pasta dele existe. O erro tem o
// texto da falha de criação do arquivo ("não foi possível criar o arquivo: {}").
std::expected<void, ErroRelatorio> conferir_destino(const std::filesystem::path& destino);

// Leitura do arquivo gravado em qualquer posição, dada por quem chama (o acesso ao disco fica
// com ele): os bytes lidos, 0 no fim, -1 na falha.
using LerNaPosicao = std::function<std::int64_t(std::uint64_t posicao, char* dados, std::size_t n)>;

// Confere um .xlsx gravado antes que ele tome o lugar de outro: cada parte do zip é lida até o
// fim (o que confere o CRC dela) e cada parte XML termina no fechamento do seu elemento raiz.
// O gravador não confere as próprias gravações temporárias: uma parte cortada por falta de
// espaço sai num zip válido, com o CRC da parte cortada.
std::expected<void, ErroRelatorio> conferir_planilha_gravada(std::uint64_t tamanho, const LerNaPosicao& ler);

}  // namespace conferix
