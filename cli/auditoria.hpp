#pragma once
// Auditoria completa de uma pasta: Bloco A em cada NF-e e, com EFD, Bloco B; a planilha de
// entrega e as duas linhas de fechamento do `auditar`. O demo reaproveita a Auditoria e concluir_auditoria.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/coerencia.hpp"
#include "cli/comando.hpp"
#include "cli/leitura_notas.hpp"
#include "cli/triagem.hpp"
#include "cli/erro.hpp"
#include "core/decimal_curto.hpp"
#include "core/indice_aberto.hpp"
#include "core/nfe.hpp"
#include "core/texto_curto.hpp"
#include "core/vetor_em_blocos.hpp"
#include "efd/escrituracao.hpp"
#include "report/relatorio.hpp"
#include "rules/achado.hpp"
#include "rules/bloco_b.hpp"
#include "rules/catalogo.hpp"
#include "rules/classificacao.hpp"

namespace conferix {

// O que a auditoria guarda de cada NF-e do mês até o fim (88 bytes): o que o Bloco B
// confere depois da pasta inteira lida (cancelamentos por evento, numeração, totais), os avisos
// de coerência, a classificação e o contexto dos achados que apontam a chave. O resto da nota
// (itens, grupos do C190, textos) só vive na thread que a leu.
struct NotaGuardada {
    // Os campos do maior para o menor alinhamento, sem folga entre eles: 88 bytes. Os textos
    // (as partes, a data, o motivo da classificação) se repetem de nota para nota: ficam uma vez
    // cada em TextosRepetidos, e aqui só a posição.
    ChaveCompacta chave;
    std::uint16_t serie = 0;
    DecimalCurto v_nf;
    DocumentoCompacto emitente;
    DocumentoCompacto destinatario;  // ausente quando a nota não tem dest/CNPJ|CPF
    std::uint32_t origem = 0;        // na listagem da pasta
    std::uint32_t numero = 0;
    std::uint32_t texto_emitente = 0;      // "CNPJ … — NOME"
    std::uint32_t texto_destinatario = 0;
    std::uint32_t data_emissao = 0;        // Identificacao::data_emissao()
    std::uint32_t motivo = 0;              // o da classificação
    std::uint32_t conferencia;       // em Auditoria::conferencias_, ou ConferenciaNota::nenhuma
    std::uint8_t modelo = 55;
    Balde balde = Balde::Tradicional;
    SituacaoNfe situacao = SituacaoNfe::Autorizada;
    bool autorizada = true;
    bool com_protocolo = false;
    bool cancelada_por_evento = false;
    bool sit_001_se_cancelada = false;  // ConferenciaNota::sit_001_se_cancelada
};
static_assert(sizeof(NotaGuardada) <= 88);

// Textos que se repetem de uma nota para outra (o emitente das notas próprias, o destinatário
// das recebidas, os clientes e fornecedores de sempre), guardados uma vez cada.
class TextosRepetidos {
public:
    TextosRepetidos() { guardar({}); }
    std::uint32_t guardar(std::string_view texto);
    // O mesmo, tentando antes o `ultimo` guardado neste campo (o emitente de uma nota própria é
    // o da anterior; a data, quase sempre), que passa a ser este.
    std::uint32_t guardar(std::string_view texto, std::uint32_t& ultimo) {
        if (textos_[ultimo] != texto) ultimo = guardar(texto);
        return ultimo;
    }
    const std::string& operator[](std::uint32_t i) const { return textos_[i]; }

private:
    VetorEmBlocos<std::string> textos_;  // não mudam de lugar: as vistas do mapa apontam para eles
    std::unordered_map<std::string_view, std::uint32_t> posicoes_;
};

// A auditoria de uma pasta, o laço comum ao auditar, ao conciliar e ao demo. A EFD, quando há,
// é lida numa thread à parte enquanto a pasta é listada; depois, cada NF-e é lida, auditada no
// Bloco A e conferida contra a escrituração (a parte do Bloco B que só depende dela) na thread
// que a leu, e aqui, na ordem dos arquivos, os achados do Bloco A seguem na hora para
// `receber`, e da nota só fica a NotaGuardada (com a conferência, quando deu achado). Uma pasta
// de centenas de milhares de notas não precisa caber inteira na memória.
class Auditoria {
public:
    // O achado do Bloco A e o seu contexto: a NF-e, o arquivo e o item.
    using ReceberAchado = std::function<void(Achado&&, ContextoAchado&&)>;

    // Sem `receber`, sem Bloco A (o conciliar). Sem `caminho_efd`, sem Bloco B.
    explicit Auditoria(ReceberAchado receber = {}, std::optional<std::string> caminho_efd = std::nullopt);
    ~Auditoria();
    Auditoria(const Auditoria&) = delete;
    Auditoria& operator=(const Auditoria&) = delete;

    // Lê a pasta de NF-e para dentro da auditoria; devolve quantas NF-e.
    Resultado<std::size_t> ler_pasta(std::string_view pasta);
    // O mesmo, para documentos já na memória (sem arquivo).
    void acrescentar(const NFe& nfe);

    // As inutilizações concedidas da pasta, que cobrem números na conferência da numeração.
    const std::vector<InutilizacaoNfe>& inutilizacoes() const { return inutilizacoes_; }

    // Depois da pasta. O erro do catálogo vem primeiro; depois, o da EFD (com o aviso de outro
    // livro do SPED antes dele): a EFD conta como lida depois do Bloco A em todas as notas, e
    // essa ordem decide qual erro o usuário vê quando há mais de um. Aplica os cancelamentos
    // por evento. Com `avisar`, os avisos de NF-e e EFD que não combinam saem aqui;
    // `ao_ler_efd` recebe a empresa dela. Devolve se há Bloco B (se houve EFD).
    Resultado<bool> preparar_bloco_b(bool avisar = false,
                                     const std::function<void(const EmpresaEfd&)>& ao_ler_efd = {});
    // O Bloco B para `destino`: as notas em ordem, o fim e as classificações. Pode ser chamado
    // mais de uma vez (o conciliar conta antes de mostrar).
    Resultado<void> entregar_bloco_b(const DestinoBlocoB& destino) const;

    // preparar_bloco_b e entregar_bloco_b; com EFD, volta a competência ("AAAA-MM").
    Resultado<std::optional<std::string>> concluir(const DestinoBlocoB& destino, bool avisar = false,
                                                   const std::function<void(const EmpresaEfd&)>& ao_ler_efd = {});

    const Catalogo& catalogo() const { return catalogo_; }
    std::size_t nfe_lidas() const { return notas_.size(); }

    // O contexto de um achado do Bloco B, pela chave dele: a NF-e da pasta com essa chave
    // (número, série, emissão, a outra parte, vNF, arquivo) e o C100 dela na EFD; sem a NF-e,
    // o que o C100 próprio diz. A linha na EFD é a do C100, ou a do C190 que o achado aponta.
    ContextoAchado contexto_b(const Achado& achado) const;
    // NF-e e C100 do mês, de emissão própria e recebidas (vazio sem EFD).
    const std::vector<TotalMes>& totais_do_mes() const { return totais_; }
    // O 0000 da EFD; ausente sem EFD.
    std::optional<Registro0000> registro_0000() const;
    // "AAAA-MM" da EFD; vazio sem EFD.
    std::string competencia() const;

private:
    // O que a thread que leu a nota entrega: o que fica dela e os achados a repassar.
    struct NotaAnalisada;
    NotaAnalisada analisar(NFe&& nfe, std::size_t origem) const;
    void receber(NotaAnalisada&& nota);
    std::optional<std::size_t> origem_anterior(const Chave& chave, std::size_t origem);
    // A EFD já lida (esperando a thread dela, se for o caso); erro, se a leitura falhou.
    void esperar_efd();
    ContextoAchado contexto_da_chave(const Chave& chave) const;
    std::uint32_t procurar(const Chave& chave) const;

    const Catalogo catalogo_ = carregar_catalogo();
    const RegrasBlocoA regras_a_{catalogo_};
    ReceberAchado receber_;
    std::optional<std::string> caminho_efd_;
    // A leitura da EFD em curso e o que ela deu.
    struct LeituraEfd;
    std::unique_ptr<LeituraEfd> leitura_efd_;
    std::optional<EscrituracaoEfd> efd_;
    std::optional<Erro> erro_efd_;
    std::optional<std::string> aviso_efd_;
    std::optional<BaseBlocoB> base_;
    CaminhoDaOrigem caminho_;  // o da pasta lida; vazio para documentos na memória

    VetorEmBlocos<NotaGuardada> notas_;
    IndiceAberto indice_;  // a primeira nota de cada chave
    TextosRepetidos textos_;
    std::uint32_t ultimos_textos_[4] = {};  // o último de cada campo da nota em textos_
    std::vector<ConferenciaNota> conferencias_;
    std::vector<bool> casadas_;  // por ChaveEscriturada::posicao(): achada por alguma NF-e
    std::vector<Chave> canceladas_;
    std::vector<InutilizacaoNfe> inutilizacoes_;
    std::optional<Erro> erro_;                   // do catálogo, no Bloco A
    std::optional<ErroCatalogo> erro_bloco_b_;   // do catálogo, na conferência de alguma nota
    std::optional<EmpresaEfd> empresa_;
    // Os avisos de NF-e e EFD que não combinam, montados na entrega de cada nota (a EFD já está
    // lida) e mostrados depois da pasta.
    std::optional<detalhe::AvisosDeCoerencia> coerencia_;
    std::vector<TotalMes> totais_;
    mutable bool c100_proprios_indexados_ = false;
    mutable std::unordered_map<Chave, const C100Proprio*, HashChave> c100_proprios_;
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
Resultado<ResultadoAuditoria> concluir_auditoria(Auditoria& auditoria, ResultadoAuditoria&& resultado);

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
