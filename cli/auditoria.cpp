#include "cli/auditoria.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "cli/coerencia.hpp"
#include "cli/console.hpp"
#include "cli/entrada.hpp"
#include "core/documento_compacto.hpp"
#include "core/texto.hpp"
#include "core/versao.hpp"
#include "report/relatorio.hpp"
#include "rules/catalogo.hpp"
#include "sistema/argumentos.hpp"
#include "sistema/arquivo.hpp"
#include "sistema/console.hpp"

namespace conferix {

Auditoria::Auditoria(ReceberAchado receber) : receber_(std::move(receber)) {}

namespace {

// A outra parte como a planilha a mostra: o CNPJ ou CPF como escrito, com o tipo na frente, e o
// nome (xNome) depois, quando veio.
std::string texto_participante(const std::optional<Documento>& documento, std::string_view nome) {
    std::string texto;
    if (documento) {
        switch (documento->tipo) {
            case Documento::Tipo::Cnpj: texto = "CNPJ "; break;
            case Documento::Tipo::Cpf: texto = "CPF "; break;
            case Documento::Tipo::IdEstrangeiro: texto = "estrangeiro "; break;
        }
        texto += documento->valor;
    }
    if (!nome.empty()) {
        if (!texto.empty()) texto += " — ";
        texto += nome;
    }
    return texto;
}

std::string texto_participante(const Registro0150& registro) {
    std::optional<Documento> documento;
    if (registro.cnpj) documento = Documento{Documento::Tipo::Cnpj, *registro.cnpj};
    else if (registro.cpf) documento = Documento{Documento::Tipo::Cpf, *registro.cpf};
    return texto_participante(documento, registro.nome);
}

std::string texto_emitente(const NFe& nfe) { return texto_participante(nfe.emitente.documento, nfe.emitente.nome); }
std::string texto_destinatario(const NFe& nfe) {
    if (!nfe.destinatario) return {};
    return texto_participante(nfe.destinatario->documento, nfe.destinatario->nome);
}

// O contexto de um achado do Bloco A: a NF-e e o item. A EFD ainda não foi lida: vão as duas
// partes, e a planilha mostra o emitente, que corrige o cadastro que o Bloco A aponta, até
// saber pela EFD se a nota é da empresa (então, o destinatário).
ContextoAchado contexto_a(const NotaLida& nota, const Achado& achado) {
    const NFe& nfe = nota.nfe;
    ContextoAchado c;
    c.numero = nfe.ide.numero;
    c.serie = nfe.ide.serie;
    c.emissao = std::string(nfe.ide.data_emissao());
    c.participante = texto_emitente(nfe);
    c.destinatario = texto_destinatario(nfe);
    c.documento_emitente = DocumentoCompacto(nfe.emitente.documento);
    c.valor_nfe = nfe.totais.v_nf.valor;
    c.arquivo = nota.arquivo;
    if (achado.item) {
        for (const Item& item : nfe.itens) {
            if (item.n_item != *achado.item) continue;
            c.codigo = std::string(item.c_prod.vista());
            c.descricao = std::string(item.x_prod.vista());
            c.ncm = std::string(item.ncm.vista());
            c.cfop = std::string(item.cfop.vista());
            break;
        }
    }
    return c;
}

}  // namespace

Resultado<std::size_t> Auditoria::ler_pasta(std::string_view pasta) {
    return percorrer_pasta(
        pasta, receber_ ? &catalogo_ : nullptr, [this](NotaLida&& nota) { acrescentar(std::move(nota)); },
        [this](const Chave& chave) { cancelar(chave); },
        [this](InutilizacaoNfe&& inutilizacao) { inutilizacoes_.push_back(std::move(inutilizacao)); },
        threads_de_leitura());
}

void Auditoria::acrescentar(NotaLida&& nota) {
    posicoes_.try_emplace(nota.nfe.chave, static_cast<std::uint32_t>(resumos_.size()));
    contextos_.push_back(ContextoNfe{
        .arquivo = nota.arquivo,
        .emitente = texto_emitente(nota.nfe),
        .destinatario = texto_destinatario(nota.nfe),
    });
    resumos_.push_back(std::move(nota.resumo));
    if (erro_ || !nota.bloco_a) return;
    auto achados = sem_contexto(std::move(*nota.bloco_a));
    if (!achados) {
        erro_ = std::move(achados.error());
        return;
    }
    for (Achado& achado : *achados) {
        ContextoAchado contexto = contexto_a(nota, achado);
        receber_(std::move(achado), std::move(contexto));
    }
}

namespace {

// As NF-e lidas e os C100 regulares, de emissão própria e recebidas, para o Resumo. Sem a
// empresa identificada no 0000 toda NF-e conta como própria, como no Bloco B.
std::vector<TotalMes> somar_mes(const std::vector<ResumoNfe>& resumos, const EscrituracaoEfd& efd) {
    struct Lado {
        std::int64_t lidas = 0, autorizadas = 0, canceladas = 0, denegadas = 0;
        std::optional<Decimal> v_nf = Decimal{};  // ausente depois de um estouro
    };
    std::array<Lado, 2> lados;
    const EmpresaEfd empresa(efd.registro_0000());
    for (const ResumoNfe& r : resumos) {
        Lado& lado = lados[!empresa.identificada() || empresa.e(r.emitente) ? 0 : 1];
        ++lado.lidas;
        if (r.situacao == SituacaoNfe::Autorizada) ++lado.autorizadas;
        if (r.situacao == SituacaoNfe::Cancelada) ++lado.canceladas;
        if (r.situacao == SituacaoNfe::Denegada) ++lado.denegadas;
        if (r.v_nf && lado.v_nf) lado.v_nf = lado.v_nf->somar(*r.v_nf);
    }
    auto contagem = [&](std::string rotulo, std::int64_t Lado::*campo) {
        return TotalMes{std::move(rotulo), Decimal::de_inteiro(lados[0].*campo), Decimal::de_inteiro(lados[1].*campo), false};
    };
    return {
        contagem("NF-e lidas", &Lado::lidas),
        contagem("  autorizadas", &Lado::autorizadas),
        contagem("  canceladas", &Lado::canceladas),
        contagem("  denegadas", &Lado::denegadas),
        TotalMes{"Σ vNF das NF-e lidas", lados[0].v_nf, lados[1].v_nf, true},
        TotalMes{"Σ VL_DOC dos C100 regulares", efd.vl_doc_regulares(true), efd.vl_doc_regulares(false), true},
    };
}

}  // namespace

ContextoAchado Auditoria::contexto_b(const Achado& achado) const {
    ContextoAchado c = contexto_da_chave(achado.chave);
    if (achado.linha_efd) c.linha_efd = achado.linha_efd;
    return c;
}

ContextoAchado Auditoria::contexto_da_chave(const Chave& chave) const {
    ContextoAchado c;
    if (const auto posicao = posicoes_.find(chave); posicao != posicoes_.end()) {
        const ResumoNfe& resumo = resumos_[posicao->second];
        const ContextoNfe& nota = contextos_[posicao->second];
        c.numero = resumo.numero;
        c.serie = resumo.serie;
        c.emissao = std::string(resumo.data_emissao.vista());
        c.valor_nfe = resumo.v_nf;
        c.arquivo = nota.arquivo;
        // Sem a empresa identificada no 0000, toda NF-e conta como própria, como no Bloco B.
        const bool propria = !empresa_ || !empresa_->identificada() || empresa_->e(resumo.emitente);
        c.participante = propria ? nota.destinatario : nota.emitente;
        if (efd_) {
            if (const ChaveEscriturada* escriturada = efd_->procurar(chave, propria)) c.linha_efd = escriturada->linha();
        }
        return c;
    }
    if (!efd_) return c;
    // Só na EFD: o C100 próprio dá número, data e valor, e o 0150 do COD_PART dele, a outra parte.
    if (!c100_proprios_indexados_) {
        c100_proprios_indexados_ = true;
        for (const C100Proprio& c100 : efd_->c100_proprios()) {
            if (c100.chave) c100_proprios_.try_emplace(*c100.chave, &c100);
        }
    }
    if (const auto c100 = c100_proprios_.find(chave); c100 != c100_proprios_.end()) {
        c.numero = c100->second->num_doc;
        if (c100->second->dt_doc) c.emissao = c100->second->dt_doc->iso();
        c.valor_nfe = c100->second->vl_doc;
    }
    for (const bool propria : {true, false}) {
        if (const ChaveEscriturada* escriturada = efd_->procurar(chave, propria)) {
            c.linha_efd = escriturada->linha();
            if (escriturada->participante() == ParticipanteC100::Com0150) {
                c.participante = texto_participante(efd_->participante(escriturada->indice_participante()));
            }
            break;
        }
    }
    return c;
}

void Auditoria::acrescentar(const NFe& nfe) {
    acrescentar(analisar_nota(NFe(nfe), receber_ ? &catalogo_ : nullptr));
}

Resultado<std::optional<std::string>> Auditoria::concluir(std::optional<std::string_view> caminho_efd,
                                                          const DestinoBlocoB& destino, bool avisar,
                                                          const std::function<void(const EmpresaEfd&)>& ao_ler_efd) && {
    if (erro_) return std::unexpected(std::move(*erro_));
    marcar_canceladas(resumos_, canceladas_);
    if (!caminho_efd) return std::nullopt;
    auto efd = carregar_efd(*caminho_efd);
    if (!efd) return std::unexpected(std::move(efd.error()));
    if (avisar) {
        avisar_incoerencias(resumos_, efd->registro_0000());
        avisar_situacoes(resumos_, *efd);
    }
    registro_0000_ = efd->registro_0000();
    totais_ = somar_mes(resumos_, *efd);
    empresa_.emplace(efd->registro_0000());
    if (ao_ler_efd) ao_ler_efd(*empresa_);
    efd_ = &*efd;
    auto bloco_b = sem_contexto(conciliar_bloco_b(resumos_, *efd, catalogo_, destino, inutilizacoes_));
    efd_ = nullptr;
    c100_proprios_.clear();
    c100_proprios_indexados_ = false;
    if (!bloco_b) return std::unexpected(std::move(bloco_b.error()));
    return efd->competencia();
}

std::vector<ResumoNfe> Auditoria::resumos() && {
    marcar_canceladas(resumos_, canceladas_);
    return std::move(resumos_);
}

namespace {

// Um texto de NF-e maior que uma célula é cortado na planilha; o usuário fica sabendo qual.
void avisar_texto_cortado(const Chave& chave) {
    escrever_erros("aviso: NF-e " + std::string(chave.como_str()) + ": " +
                   std::string(texto_acima_do_limite) + ", cortado na planilha\n");
}

// O catálogo embutido, lido uma vez para as colunas "Como corrigir" e a aba Regras.
const Catalogo& catalogo_da_planilha() {
    static const Catalogo catalogo = carregar_catalogo();
    return catalogo;
}

OpcoesRelatorio opcoes_da_planilha() {
    OpcoesRelatorio opcoes;
    opcoes.catalogo = &catalogo_da_planilha();
    opcoes.ao_cortar_texto = avisar_texto_cortado;
    opcoes.silenciar_gravador = [] { return std::shared_ptr<void>(std::make_shared<SilencioNaSaidaDeErros>()); };
    return opcoes;
}

// Cada aviso da execução, guardado para a aba Avisos enquanto sai no console. O tipo e a
// origem vêm do começo do texto, que cada aviso escreve sempre igual.
struct TipoAviso {
    std::string_view trecho;
    std::string_view tipo;
};
constexpr std::array<TipoAviso, 12> tipos_de_aviso{{
    {" trazem a mesma chave de NF-e", "chave repetida"},
    {" ignorado (", "arquivo ignorado"},
    {": o registro do fim declara ", ".zip danificado"},
    {"nenhuma NF-e da pasta tem como emitente ou destinatário", "outra empresa"},
    {" com emissão fora do período da EFD", "outro período"},
    {" sem protocolo de autorização", "situação"},
    {": COD_SIT ", "situação"},
    {" por valor ilegível", "valor ilegível"},
    {" da EFD não comparado", "valor ilegível"},
    {" cortado na planilha", "texto cortado"},
    {" parece ser a ", "outro livro"},
    {"CONFERIX_THREADS", "configuração"},
}};

AvisoExecucao classificar_aviso(std::string_view texto) {
    AvisoExecucao aviso{.tipo = "outro", .origem = {}, .texto = std::string(texto)};
    for (const TipoAviso& t : tipos_de_aviso) {
        const std::size_t onde = texto.find(t.trecho);
        if (onde == std::string_view::npos) continue;
        aviso.tipo = t.tipo;
        // A origem é o que vem antes do trecho quando ele fecha o nome de um arquivo ou uma
        // linha da EFD ("x.xml ignorado (…)", "EFD, linha 12: COD_SIT …", "NF-e {chave}: …");
        // os valores ilegíveis da EFD, cada um com a sua linha no texto, vêm da EFD.
        if (t.tipo == "arquivo ignorado" || t.tipo == ".zip danificado" || t.tipo == "outro livro") {
            aviso.origem = std::string(texto.substr(0, onde));
        } else if (t.trecho == " da EFD não comparado") {
            aviso.origem = "EFD";
        } else if (texto.starts_with("EFD, linha ") || texto.starts_with("NF-e ")) {
            aviso.origem = std::string(texto.substr(0, texto.find(':')));
        }
        break;
    }
    return aviso;
}

// Liga o registro dos avisos do console enquanto vive.
class RegistroAvisos {
public:
    RegistroAvisos() {
        receber_avisos([](void* eu, std::string_view texto) {
            static_cast<RegistroAvisos*>(eu)->avisos.push_back(classificar_aviso(texto));
        }, this);
    }
    ~RegistroAvisos() { receber_avisos(nullptr, nullptr); }
    RegistroAvisos(const RegistroAvisos&) = delete;
    RegistroAvisos& operator=(const RegistroAvisos&) = delete;

    std::vector<AvisoExecucao> avisos;
};

// Quanto a troca espera por um destino preso por outro programa.
constexpr auto espera_em_uso = std::chrono::seconds(3);

// A planilha é montada numa pasta de trabalho perto do destino (no mesmo sistema de arquivos,
// com os temporários do gravador dentro), conferida e só então posta no lugar dele: uma
// planilha anterior fica intacta até a troca, e a nova nunca aparece pela metade, nem quando
// o disco enche, o processo morre no meio ou duas execuções gravam o mesmo caminho. A pasta
// de trabalho é apagada no fim, com ou sem erro.
class SaidaPlanilha {
public:
    explicit SaidaPlanilha(std::string_view saida) : saida_(saida), gravado_em_(saida), destino_(caminho_de(saida)) {
        auto pasta = PastaTemporaria::criar_perto_de(destino_);
        if (pasta) pasta_.emplace(std::move(*pasta));
        else erro_pasta_ = pasta.error();
    }

    // Onde o gravador monta a planilha (vazio quando a pasta de trabalho não pôde ser criada:
    // o erro sai em gravar, e nada é gravado). Na forma longa, como a pasta dos temporários
    // dele: o gravador abre os arquivos pelo caminho que recebe.
    std::filesystem::path arquivo() const {
        return pasta_ ? forma_longa(pasta_->caminho() / "planilha.xlsx") : std::filesystem::path();
    }

    OpcoesRelatorio opcoes() const {
        OpcoesRelatorio opcoes = opcoes_da_planilha();
        if (pasta_) opcoes.pasta_temporaria = forma_longa(pasta_->caminho());
        return opcoes;
    }

    // `montar(arquivo)` grava a planilha; depois ela é conferida e vai para o destino. Toda
    // falha sai com "gravando {}".
    template <class Montar>
    Resultado<void> gravar(Montar&& montar) {
        auto contexto = [this] { return "gravando " + exibir(saida_); };
        auto falha_sistema = [&](std::error_code codigo) {
            return std::unexpected(Erro::de(ErroSistema{codigo}).envolver(contexto()));
        };
        if (auto r = com_contexto(conferir_destino(forma_longa(destino_)), contexto); !r) return r;
        if (!pasta_) return falha_sistema(erro_pasta_);
        if (auto r = com_contexto(montar(arquivo()), contexto); !r) return r;
        {
            auto gravado = ArquivoAberto::abrir(arquivo());
            if (!gravado) return falha_sistema(gravado.error());
            auto ler = [&](std::uint64_t posicao, char* dados, std::size_t n) -> std::int64_t {
                const auto lidos = gravado->ler(posicao, dados, n);
                return lidos ? static_cast<std::int64_t>(*lidos) : -1;
            };
            if (auto r = com_contexto(conferir_planilha_gravada(gravado->tamanho(), ler), contexto); !r) return r;
        }
        // O Excel com a planilha aberta, um antivírus ou o OneDrive lendo o arquivo seguram o
        // destino por um tempo: a troca espera um pouco e, se ele continuar preso, a planilha
        // nova fica ao lado com outro nome, sem perder a execução.
        const std::error_code codigo = colocar_no_lugar(arquivo(), destino_, espera_em_uso);
        if (codigo == ErroArquivo::EmUsoPorOutroPrograma) {
            const std::string livre = nome_livre(saida_);
            if (!colocar_no_lugar(arquivo(), caminho_de(livre))) {
                escrever_erros("aviso: a planilha " + exibir(saida_) +
                               " está aberta em outro programa (feche-a no Excel); o relatório foi gravado em " +
                               exibir(livre) + "\n");
                gravado_em_ = livre;
                return {};
            }
        }
        if (codigo) return falha_sistema(codigo);
        return {};
    }

    // Onde a planilha ficou: o destino pedido, ou o nome livre ao lado dele.
    const std::string& gravado_em() const { return gravado_em_; }

private:
    std::string saida_;
    std::string gravado_em_;
    std::filesystem::path destino_;
    std::optional<PastaTemporaria> pasta_;
    std::error_code erro_pasta_;
};

// A planilha nunca vai para o lugar de uma entrada: nem da EFD nem de um arquivo da pasta,
// por qualquer caminho que leve a ele (link, "..", outro nome do mesmo arquivo). Uma saída
// que ainda não existe não é nenhuma delas.
// Também não vai para o lugar do que não é arquivo comum (/dev/null, um FIFO, um dispositivo):
// a troca final o substituiria por um arquivo. Só os .xml e .zip da pasta são lidos: uma
// planilha anterior dentro dela pode ser regravada.
Resultado<void> conferir_saida(std::string_view pasta, std::optional<std::string_view> caminho_efd,
                               std::string_view saida) {
    constexpr std::string_view escolher = "; escolha outro arquivo para o relatório";
    std::error_code sem_status;
    const auto tipo = tipo_no_caminho(caminho_de(saida), sem_status);
    if (!sem_status && tipo != std::filesystem::file_type::regular && tipo != std::filesystem::file_type::directory) {
        return std::unexpected(Erro("--saida " + exibir(saida) + ": " +
                                    std::error_code(ErroArquivo::NaoEArquivoComum).message() + std::string(escolher)));
    }
    const auto alvo = identidade_arquivo(caminho_de(saida));
    if (!alvo) return {};
    auto recusar = [&](const std::string& entrada) -> Resultado<void> {
        return std::unexpected(Erro("--saida " + exibir(saida) + " é " + entrada + std::string(escolher)));
    };
    if (caminho_efd && identidade_arquivo(caminho_de(*caminho_efd)) == alvo) {
        return recusar("o próprio arquivo da EFD (--efd " + exibir(*caminho_efd) + ")");
    }
    if (!e_pasta(caminho_de(pasta)) && identidade_arquivo(caminho_de(pasta)) == alvo) {
        return recusar("o próprio .zip das NF-e (--xmls " + exibir(pasta) + ")");
    }
    if (const auto nome = entrada_que_e(caminho_de(pasta), *alvo, {"xml", "zip"})) {
        return recusar("o arquivo " + exibir(texto_de(caminho_de(pasta) / *nome)) + " da pasta --xmls");
    }
    return {};
}

// A extensão do nome, sem o ponto; vazia quando não há (um ponto só no começo não conta).
std::string extensao_de(std::string_view caminho) {
    const std::string nome = texto_de(caminho_de(caminho).filename());
    const std::size_t ponto = nome.rfind('.');
    return ponto == std::string::npos || ponto == 0 ? std::string() : nome.substr(ponto + 1);
}

// Um --saida sem extensão ganha .xlsx (o Excel só abre a planilha pelo nome), a não ser que
// já seja uma pasta: aí o erro de sempre diz que ela não serve.
std::string com_extensao_xlsx(std::string_view saida) {
    if (caminho_de(saida).filename().empty() || !extensao_de(saida).empty() || e_pasta(caminho_de(saida))) {
        return std::string(saida);
    }
    std::string com(saida);
    if (com.back() != '.') com += '.';
    return com + "xlsx";
}

// O relatório é uma planilha .xlsx: outro nome (.csv, .xls, .pdf) faria o Excel ou o leitor
// de PDF recusarem o arquivo, ou o abrirem como o que ele não é.
Resultado<void> conferir_extensao(std::string_view saida) {
    const std::string extensao = extensao_de(saida);
    std::string minuscula;
    for (char c : extensao) minuscula += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (minuscula == "xlsx" || e_pasta(caminho_de(saida))) return {};
    return std::unexpected(Erro("--saida " + exibir(saida) +
                                ": o relatório é uma planilha .xlsx; use um nome terminado em .xlsx"));
}

}  // namespace

Resultado<ResultadoAuditoria> rodar_auditoria(const std::vector<NFe>& documentos,
                                              std::optional<std::string_view> caminho_efd) {
    ResultadoAuditoria resultado;
    Auditoria auditoria([&](Achado&& achado, ContextoAchado&& contexto) {
        resultado.achados_a.push_back(std::move(achado));
        resultado.contextos_a.push_back(std::move(contexto));
    });
    for (const NFe& nfe : documentos) auditoria.acrescentar(nfe);
    return concluir_auditoria(std::move(auditoria), std::move(resultado), caminho_efd);
}

Resultado<ResultadoAuditoria> concluir_auditoria(Auditoria&& auditoria, ResultadoAuditoria&& resultado,
                                                 std::optional<std::string_view> caminho_efd) {
    ResultadoBlocoB bloco_b;
    const DestinoBlocoB destino{
        .achado =
            [&](Achado&& achado) {
                resultado.contextos_b.push_back(auditoria.contexto_b(achado));
                bloco_b.achados.push_back(std::move(achado));
            },
        .classificacao = [&](ClassificacaoNfe&& c) { bloco_b.classificacoes.push_back(std::move(c)); },
    };
    auto competencia = std::move(auditoria).concluir(caminho_efd, destino);
    if (!competencia) return std::unexpected(std::move(competencia.error()));
    if (*competencia) {
        resultado.resultado_b = std::move(bloco_b);
        resultado.competencia = std::move(**competencia);
        resultado.registro_0000 = auditoria.registro_0000();
        resultado.totais = auditoria.totais_do_mes();
    }
    return resultado;
}

std::vector<std::pair<std::string, std::string>> identificacao_execucao(
    std::string_view pasta, std::optional<std::string_view> caminho_efd, const std::optional<Registro0000>& registro) {
    std::vector<std::pair<std::string, std::string>> linhas;
    if (registro) {
        linhas.emplace_back("Empresa", registro->nome);
        linhas.emplace_back(registro->cnpj ? "CNPJ" : "CPF", registro->cnpj.value_or(registro->cpf.value_or("")));
        linhas.emplace_back("Período", registro->dt_ini.iso() + " a " + registro->dt_fin.iso());
    }
    linhas.emplace_back("Pasta das NF-e", exibir(pasta));
    if (caminho_efd) linhas.emplace_back("EFD", exibir(*caminho_efd));
    // Data e hora locais da execução.
    const std::time_t agora = std::time(nullptr);
    char texto[32] = {};
    if (const std::tm* local = std::localtime(&agora)) std::strftime(texto, sizeof texto, "%d/%m/%Y %H:%M", local);
    linhas.emplace_back("Executado em", texto);
    linhas.emplace_back("Programa", std::string(nome_e_versao));
    return linhas;
}

Resultado<void> gravar_planilha(std::string_view caminho, const ResultadoAuditoria& resultado,
                                std::size_t nfe_analisadas,
                                std::vector<std::pair<std::string, std::string>> identificacao) {
    const DadosRelatorio dados{
        .competencia = resultado.competencia,
        .achados_a = resultado.achados_a,
        .nfe_analisadas = nfe_analisadas,
        .resultado_b = resultado.resultado_b ? &*resultado.resultado_b : nullptr,
        .contextos_a = &resultado.contextos_a,
        .contextos_b = &resultado.contextos_b,
        .avisos = {},
        .empresa = resultado.registro_0000 ? resultado.registro_0000->nome : std::string(),
        .identificacao = std::move(identificacao),
        .totais = resultado.totais,
        .empresa_da_efd = resultado.registro_0000 ? std::optional(EmpresaEfd(*resultado.registro_0000)) : std::nullopt,
    };
    SaidaPlanilha saida(caminho);
    return saida.gravar([&](const std::filesystem::path& arquivo) { return gravar_relatorio(arquivo, dados, saida.opcoes()); });
}

std::size_t contar_erros(const ResultadoAuditoria& resultado) {
    std::size_t erros = erros_em(resultado.achados_a);
    if (resultado.resultado_b) erros += erros_em(resultado.resultado_b->achados);
    return erros;
}

Resultado<StatusSaida> auditar(std::string_view pasta, std::optional<std::string_view> caminho_efd,
                               std::string_view saida_pedida, std::string* gravado_em) {
    const std::string saida = com_extensao_xlsx(saida_pedida);
    if (auto livre = conferir_saida(pasta, caminho_efd, saida); !livre) return std::unexpected(std::move(livre.error()));
    if (auto extensao = conferir_extensao(saida); !extensao) return std::unexpected(std::move(extensao.error()));
    // Os achados do Bloco A vão direto para a planilha; ficam só as contagens. O gravador só
    // cria o arquivo no fechamento, e na pasta de trabalho: até lá, nada muda no destino.
    RegistroAvisos avisos;
    SaidaPlanilha saida_planilha(saida);
    EscritorRelatorio planilha(saida_planilha.arquivo(), saida_planilha.opcoes());
    std::size_t achados_a = 0;
    std::size_t erros = 0;
    Auditoria auditoria([&](Achado&& achado, ContextoAchado&& contexto) {
        ++achados_a;
        if (achado.severidade == Severidade::Erro) ++erros;
        planilha.escrever_achado_a(achado, contexto);
    });
    auto documentos = auditoria.ler_pasta(pasta);
    if (!documentos) return std::unexpected(std::move(documentos.error()));
    if (*documentos == 0) return std::unexpected(nenhuma_nfe_em(pasta));

    // Os achados do Bloco B e as classificações também vão direto para a planilha.
    std::size_t achados_b = 0;
    ComparacoesIlegiveis ilegiveis;
    const DestinoBlocoB destino{
        .achado =
            [&](Achado&& achado) {
                ++achados_b;
                if (achado.severidade == Severidade::Erro) ++erros;
                planilha.escrever_achado_b(achado, auditoria.contexto_b(achado));
            },
        .classificacao = [&](ClassificacaoNfe&& c) { planilha.escrever_classificacao(c); },
        .ilegivel = [&](const ComparacaoIlegivel& c) { ilegiveis.anotar(c); },
    };
    auto competencia = std::move(auditoria).concluir(caminho_efd, destino, true,
                                                     [&](const EmpresaEfd& empresa) { planilha.conhecer_empresa(empresa); });
    if (!competencia) return std::unexpected(std::move(competencia.error()));
    ilegiveis.avisar();

    // Um nome solto vai para a pasta corrente: não há o que criar.
    const std::string pai = texto_de(caminho_de(saida).parent_path());
    if (!pai.empty()) {
        auto criada = criar_pasta(pai, [&] { return "criando a pasta " + exibir(pai); });
        if (!criada) return std::unexpected(std::move(criada.error()));
    }
    FechamentoRelatorio fechamento{
        .competencia = competencia->value_or(std::string{}),
        .nfe_analisadas = *documentos,
        .com_efd = competencia->has_value(),
        .avisos = {},
        .empresa = auditoria.registro_0000() ? auditoria.registro_0000()->nome : std::string(),
        .identificacao = identificacao_execucao(pasta, caminho_efd, auditoria.registro_0000()),
        .totais = auditoria.totais_do_mes(),
    };
    // Os avisos do próprio fechamento (um texto cortado) saem antes do Resumo e da aba Avisos.
    auto gravada = saida_planilha.gravar([&](const std::filesystem::path&) {
        fechamento.avisos = avisos.avisos;
        return planilha.fechar(fechamento);
    });
    if (!gravada) return std::unexpected(std::move(gravada.error()));

    mostrar_resumo_auditoria(saida_planilha.gravado_em(), *documentos, achados_a, achados_b, erros);
    if (gravado_em) *gravado_em = saida_planilha.gravado_em();
    return erros > 0 ? StatusSaida::Reprovado : StatusSaida::Sucesso;
}

std::string formatar_resumo_auditoria(std::string_view saida, std::size_t nfe, std::size_t achados_a,
                                      std::size_t achados_b, std::size_t erros) {
    return "relatório gravado em " + exibir(saida) + "\n  " + std::to_string(nfe) +
           " NF-e   |   Bloco A: " + std::to_string(achados_a) + " achados   |   Bloco B: " +
           std::to_string(achados_b) + " achados   |   " + std::to_string(erros) + " erro(s)\n";
}

void mostrar_resumo_auditoria(std::string_view saida, std::size_t nfe, std::size_t achados_a,
                              std::size_t achados_b, std::size_t erros) {
    escrever_saida(formatar_resumo_auditoria(saida, nfe, achados_a, achados_b, erros));
}

}  // namespace conferix
