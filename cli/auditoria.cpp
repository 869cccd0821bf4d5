#include "cli/auditoria.hpp"

#include <array>
#include <atomic>
#include <exception>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_set>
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
#include "sistema/memoria.hpp"

namespace conferix {

namespace {

// A outra parte como a planilha a mostra: o CNPJ ou CPF como escrito, com o tipo na frente, e o
// nome (xNome) depois, quando veio.
std::string texto_participante(const std::optional<Documento>& documento, std::string_view nome) {
    std::string_view tipo;
    if (documento) {
        switch (documento->tipo) {
            case Documento::Tipo::Cnpj: tipo = "CNPJ "; break;
            case Documento::Tipo::Cpf: tipo = "CPF "; break;
            case Documento::Tipo::IdEstrangeiro: tipo = "estrangeiro "; break;
        }
    }
    constexpr std::string_view separador = " — ";
    // O tamanho final de uma vez: uma só alocação por texto.
    std::string texto;
    texto.reserve(tipo.size() + (documento ? documento->valor.size() : 0) + separador.size() + nome.size());
    if (documento) {
        texto += tipo;
        texto += documento->valor;
    }
    if (!nome.empty()) {
        if (!texto.empty()) texto += separador;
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

// O contexto de um achado do Bloco A: a NF-e e o item. Vão as duas partes, e a planilha mostra
// o emitente, que corrige o cadastro que o Bloco A aponta, até saber pela EFD se a nota é da
// empresa (então, o destinatário).
ContextoAchado contexto_a(const NFe& nfe, std::string_view arquivo, const std::string& emitente,
                          const std::string& destinatario, const Achado& achado) {
    ContextoAchado c;
    c.numero = nfe.ide.numero;
    c.serie = nfe.ide.serie;
    c.emissao = std::string(nfe.ide.data_emissao());
    c.participante = emitente;
    c.destinatario = destinatario;
    c.documento_emitente = DocumentoCompacto(nfe.emitente.documento);
    c.valor_nfe = nfe.totais.v_nf.valor;
    c.arquivo = std::string(arquivo);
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

std::uint32_t TextosRepetidos::guardar(std::string_view texto) {
    if (const auto achado = posicoes_.find(texto); achado != posicoes_.end()) return achado->second;
    const auto posicao = static_cast<std::uint32_t>(textos_.size());
    const std::string& guardado = textos_.emplace_back(texto);
    posicoes_.emplace(guardado, posicao);
    return posicao;
}

struct Auditoria::NotaAnalisada {
    Chave chave;
    NotaGuardada nota;
    std::string texto_emitente;
    std::string texto_destinatario;
    TextoCurto data_emissao;
    std::string motivo;
    // Com `receber`: os achados do Bloco A com o contexto de cada um.
    std::optional<std::expected<std::vector<std::pair<Achado, ContextoAchado>>, ErroCatalogo>> bloco_a;
    // Com EFD: a conferência da nota contra a escrituração.
    std::optional<std::expected<ConferenciaNota, ErroCatalogo>> bloco_b;
};

// A EFD lida numa thread à parte, enquanto a pasta é listada.
struct Auditoria::LeituraEfd {
    std::atomic<bool> parar{false};
    std::optional<Resultado<EscrituracaoEfd>> lida;
    std::optional<std::string> aviso;
    std::exception_ptr excecao;
    std::thread thread;
};

Auditoria::Auditoria(ReceberAchado receber, std::optional<std::string> caminho_efd)
    : receber_(std::move(receber)), caminho_efd_(std::move(caminho_efd)) {}

Auditoria::~Auditoria() {
    if (leitura_efd_ && leitura_efd_->thread.joinable()) {
        leitura_efd_->parar = true;
        leitura_efd_->thread.join();
    }
}

void Auditoria::esperar_efd() {
    if (!caminho_efd_ || efd_ || erro_efd_) return;
    std::optional<Resultado<EscrituracaoEfd>> lida;
    if (leitura_efd_) {
        if (leitura_efd_->thread.joinable()) leitura_efd_->thread.join();
        if (leitura_efd_->excecao) std::rethrow_exception(leitura_efd_->excecao);
        lida = std::move(leitura_efd_->lida);
        aviso_efd_ = std::move(leitura_efd_->aviso);
        leitura_efd_.reset();
    } else {
        lida = carregar_efd(*caminho_efd_, &aviso_efd_);
    }
    if (!*lida) {
        erro_efd_ = std::move(lida->error());
        return;
    }
    efd_.emplace(std::move(**lida));
    base_.emplace(*efd_, catalogo_);
    casadas_.assign(efd_->quantidade_chaves(), false);
}

Resultado<std::size_t> Auditoria::ler_pasta(std::string_view pasta) {
    if (caminho_efd_ && !efd_ && !erro_efd_ && !leitura_efd_) {
        leitura_efd_ = std::make_unique<LeituraEfd>();
        LeituraEfd& leitura = *leitura_efd_;
        try {
            leitura.thread = std::thread([&leitura, caminho = *caminho_efd_] {
                try {
                    leitura.lida = carregar_efd(caminho, &leitura.aviso, &leitura.parar);
                } catch (...) {
                    leitura.excecao = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // Sem thread nova (limite de processos), a EFD é lida aqui mesmo, na sua vez.
            leitura_efd_.reset();
        }
    }
    const LeituraDeNotas<NotaAnalisada> leitura{
        .analisar = [this](NFe&& nfe, std::size_t origem) { return analisar(std::move(nfe), origem); },
        .chave_de = [](const NotaAnalisada& nota) -> const Chave& { return nota.chave; },
        .receber = [this](NotaAnalisada&& nota, std::size_t) { receber(std::move(nota)); },
        .cancelar = [this](const Chave& chave) { canceladas_.push_back(chave); },
        .inutilizar = [this](InutilizacaoNfe&& inutilizacao) { inutilizacoes_.push_back(std::move(inutilizacao)); },
        .origem_anterior = [this](const Chave& chave, std::size_t origem) { return origem_anterior(chave, origem); },
        // A conferência de cada nota contra a escrituração precisa dela: a EFD termina antes
        // da primeira análise.
        .depois_da_listagem =
            [this](const CaminhoDaOrigem& caminho) {
                caminho_ = caminho;
                esperar_efd();
            },
    };
    return percorrer_pasta(pasta, leitura, threads_de_leitura());
}

void Auditoria::acrescentar(const NFe& nfe) {
    esperar_efd();
    NotaAnalisada nota = analisar(NFe(nfe), notas_.size());
    origem_anterior(nota.chave, nota.nota.origem);
    receber(std::move(nota));
}

// Na thread que leu a nota: só lê a auditoria, que não muda enquanto a pasta é lida.
Auditoria::NotaAnalisada Auditoria::analisar(NFe&& nfe, std::size_t origem) const {
    const ResumoNfe resumo = resumir(nfe);
    ClassificacaoNfe classificacao = classificar(resumo, catalogo_.classificacao);
    NotaAnalisada analisada{
        .chave = resumo.chave,
        .nota = NotaGuardada{.chave = ChaveCompacta(resumo.chave),
                             .serie = resumo.serie,
                             .v_nf = resumo.v_nf,
                             .emitente = resumo.emitente,
                             .destinatario = resumo.destinatario,
                             .origem = static_cast<std::uint32_t>(origem),
                             .numero = resumo.numero,
                             .conferencia = ConferenciaNota::nenhuma,
                             .modelo = resumo.modelo,
                             .balde = classificacao.balde,
                             .situacao = resumo.situacao,
                             .autorizada = resumo.autorizada,
                             .com_protocolo = resumo.com_protocolo},
        .texto_emitente = texto_emitente(nfe),
        .texto_destinatario = texto_destinatario(nfe),
        .data_emissao = resumo.data_emissao,
        .motivo = {},
        .bloco_a = std::nullopt,
        .bloco_b = std::nullopt,
    };
    if (receber_) {
        auto achados = auditar_bloco_a(nfe, regras_a_);
        if (!achados) {
            analisada.bloco_a = std::unexpected(std::move(achados.error()));
        } else {
            // O caminho do arquivo só vai no contexto dos achados: a nota sem achado não o monta.
            const std::string arquivo = caminho_ && !achados->empty() ? caminho_(origem) : std::string();
            std::vector<std::pair<Achado, ContextoAchado>> com_contexto;
            com_contexto.reserve(achados->size());
            for (Achado& achado : *achados) {
                ContextoAchado contexto =
                    contexto_a(nfe, arquivo, analisada.texto_emitente, analisada.texto_destinatario, achado);
                com_contexto.emplace_back(std::move(achado), std::move(contexto));
            }
            analisada.bloco_a = std::move(com_contexto);
        }
    }
    if (base_) analisada.bloco_b = conferir_nota(resumo, classificacao, *base_);
    analisada.motivo = std::move(classificacao.motivo);
    return analisada;
}

std::uint32_t Auditoria::procurar(const Chave& chave) const {
    const ChaveCompacta compacta(chave);
    return indice_.procurar(compacta.hash(), [&](std::uint32_t i) { return notas_[i].chave == compacta; });
}

std::optional<std::size_t> Auditoria::origem_anterior(const Chave& chave, std::size_t) {
    const ChaveCompacta compacta(chave);
    const std::uint32_t anterior = indice_.procurar_ou_inserir(
        compacta.hash(), static_cast<std::uint32_t>(notas_.size()),
        [&](std::uint32_t i) { return notas_[i].chave == compacta; }, [&](std::uint32_t i) { return notas_[i].chave.hash(); });
    if (anterior == IndiceAberto::vazio) return std::nullopt;
    return notas_[anterior].origem;
}

void Auditoria::receber(NotaAnalisada&& analisada) {
    NotaGuardada& nota = notas_.emplace_back(std::move(analisada.nota));
    nota.texto_emitente = textos_.guardar(analisada.texto_emitente, ultimos_textos_[0]);
    nota.texto_destinatario = textos_.guardar(analisada.texto_destinatario, ultimos_textos_[1]);
    nota.data_emissao = textos_.guardar(analisada.data_emissao, ultimos_textos_[2]);
    nota.motivo = textos_.guardar(analisada.motivo, ultimos_textos_[3]);
    if (base_) {
        if (!coerencia_) coerencia_.emplace(efd_->registro_0000());
        coerencia_->nota(analisada.chave, nota.emitente, nota.destinatario, analisada.data_emissao);
    }
    if (analisada.bloco_b) {
        if (!*analisada.bloco_b) {
            if (!erro_bloco_b_) erro_bloco_b_ = std::move(analisada.bloco_b->error());
        } else {
            ConferenciaNota& conferencia = **analisada.bloco_b;
            conferencia.marcar_casadas(casadas_);
            nota.sit_001_se_cancelada = conferencia.sit_001_se_cancelada;
            if (!conferencia.sem_achados()) {
                nota.conferencia = static_cast<std::uint32_t>(conferencias_.size());
                conferencias_.push_back(std::move(conferencia));
            }
        }
    }
    // Depois do primeiro erro do catálogo os achados seguintes são descartados; o erro sai em
    // preparar_bloco_b().
    if (erro_ || !analisada.bloco_a) return;
    if (!*analisada.bloco_a) {
        erro_ = Erro::de(std::move(analisada.bloco_a->error()));
        return;
    }
    for (auto& [achado, contexto] : **analisada.bloco_a) receber_(std::move(achado), std::move(contexto));
}

namespace {

// As NF-e lidas e os C100 regulares, de emissão própria e recebidas, para o Resumo. Sem a
// empresa identificada no 0000 toda NF-e conta como própria, como no Bloco B.
std::vector<TotalMes> somar_mes(const VetorEmBlocos<NotaGuardada>& notas, const EscrituracaoEfd& efd) {
    struct Lado {
        std::int64_t lidas = 0, autorizadas = 0, canceladas = 0, denegadas = 0;
        std::optional<Decimal> v_nf = Decimal{};  // ausente depois de um estouro
    };
    std::array<Lado, 2> lados;
    const EmpresaEfd empresa(efd.registro_0000());
    for (const NotaGuardada& r : notas) {
        Lado& lado = lados[empresa.propria(r.emitente) ? 0 : 1];
        ++lado.lidas;
        if (r.situacao == SituacaoNfe::Autorizada) ++lado.autorizadas;
        if (r.situacao == SituacaoNfe::Cancelada) ++lado.canceladas;
        if (r.situacao == SituacaoNfe::Denegada) ++lado.denegadas;
        if (const auto v_nf = r.v_nf.valor(); v_nf && lado.v_nf) lado.v_nf = lado.v_nf->somar(*v_nf);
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
    if (const std::uint32_t posicao = procurar(chave); posicao != IndiceAberto::vazio) {
        const NotaGuardada& nota = notas_[posicao];
        c.numero = nota.numero;
        c.serie = nota.serie;
        c.emissao = textos_[nota.data_emissao];
        c.valor_nfe = nota.v_nf.valor();
        c.arquivo = caminho_ ? caminho_(nota.origem) : std::string();
        // Sem a empresa identificada no 0000, toda NF-e conta como própria, como no Bloco B.
        const bool propria = !empresa_ || empresa_->propria(nota.emitente);
        c.participante = textos_[propria ? nota.texto_destinatario : nota.texto_emitente];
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
            if (c100.chave) c100_proprios_.try_emplace(c100.chave->chave(), &c100);
        }
    }
    if (const auto c100 = c100_proprios_.find(chave); c100 != c100_proprios_.end()) {
        c.numero = c100->second->num_doc;
        if (c100->second->dt_doc()) c.emissao = c100->second->data_documento.iso();
        c.valor_nfe = c100->second->vl_doc.valor();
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

Resultado<bool> Auditoria::preparar_bloco_b(bool avisar, const std::function<void(const EmpresaEfd&)>& ao_ler_efd) {
    // As notas já foram conferidas uma a uma: o que só servia a isso volta ao sistema antes do
    // fim, que também ocupa memória.
    if (efd_) {
        efd_->liberar_c190();
        devolver_memoria_livre();
    }
    if (erro_) return std::unexpected(std::move(*erro_));
    // Cancelamento por evento, aplicado agora: o evento pode vir antes ou depois da sua nota.
    // Todas as cópias de uma chave repetida são marcadas.
    if (!canceladas_.empty()) {
        std::unordered_set<std::string_view> chaves;
        for (const Chave& chave : canceladas_) chaves.insert(chave.como_str());
        for (std::size_t i = 0; i < notas_.size(); ++i) {
            NotaGuardada& nota = notas_[i];
            if (!chaves.contains(nota.chave.chave().como_str())) continue;
            nota.cancelada_por_evento = true;
            nota.autorizada = false;
            nota.situacao = SituacaoNfe::Cancelada;
        }
        canceladas_.clear();
    }
    if (!caminho_efd_) return false;
    esperar_efd();
    if (erro_efd_) {
        if (aviso_efd_) escrever_erros(*aviso_efd_);
        return std::unexpected(std::move(*erro_efd_));
    }
    if (avisar) {
        if (coerencia_) escrever_avisos(coerencia_->avisos(true));
        avisar_situacoes(notas_, *efd_);
    }
    totais_ = somar_mes(notas_, *efd_);
    empresa_.emplace(efd_->registro_0000());
    if (ao_ler_efd) ao_ler_efd(*empresa_);
    return true;
}

Resultado<void> Auditoria::entregar_bloco_b(const DestinoBlocoB& destino) const {
    if (!base_) return {};
    if (erro_bloco_b_) return std::unexpected(Erro::de(ErroCatalogo(*erro_bloco_b_)));
    std::vector<NumeroNaPasta> numeros;
    numeros.reserve(notas_.size() + efd_->quantidade_numeracao_propria());
    for (const NotaGuardada& nota : notas_) {
        const bool com_conferencia = nota.conferencia != ConferenciaNota::nenhuma;
        if (com_conferencia || (nota.cancelada_por_evento && nota.sit_001_se_cancelada)) {
            ConferenciaNota so_sit_001;
            so_sit_001.sit_001_se_cancelada = nota.sit_001_se_cancelada;
            if (auto entregue = sem_contexto(entregar_nota(com_conferencia ? conferencias_[nota.conferencia] : so_sit_001,
                                                           nota.chave.chave(), nota.cancelada_por_evento,
                                                           textos_[nota.data_emissao],
                                                           nota.v_nf.valor(), catalogo_, destino));
                !entregue) {
                return entregue;
            }
        }
        if (base_->numerada(nota.modelo, nota.emitente))
            numeros.push_back({nota.serie, nota.numero, &nota.chave});
    }
    if (auto concluido = sem_contexto(concluir_bloco_b(*base_, casadas_, std::move(numeros), inutilizacoes_, destino));
        !concluido) {
        return concluido;
    }
    if (destino.classificacao) {
        for (const NotaGuardada& nota : notas_)
            destino.classificacao(ClassificacaoNfe{nota.chave.chave(), nota.balde, textos_[nota.motivo]});
    }
    return {};
}

Resultado<std::optional<std::string>> Auditoria::concluir(const DestinoBlocoB& destino, bool avisar,
                                                          const std::function<void(const EmpresaEfd&)>& ao_ler_efd) {
    auto com_efd = preparar_bloco_b(avisar, ao_ler_efd);
    if (!com_efd) return std::unexpected(std::move(com_efd.error()));
    if (!*com_efd) return std::nullopt;
    if (auto entregue = entregar_bloco_b(destino); !entregue) return std::unexpected(std::move(entregue.error()));
    return competencia();
}

std::optional<Registro0000> Auditoria::registro_0000() const {
    if (!efd_) return std::nullopt;
    return efd_->registro_0000();
}

std::string Auditoria::competencia() const { return efd_ ? efd_->competencia() : std::string(); }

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
    Auditoria auditoria(
        [&](Achado&& achado, ContextoAchado&& contexto) {
            resultado.achados_a.push_back(std::move(achado));
            resultado.contextos_a.push_back(std::move(contexto));
        },
        caminho_efd ? std::optional<std::string>(*caminho_efd) : std::nullopt);
    for (const NFe& nfe : documentos) auditoria.acrescentar(nfe);
    return concluir_auditoria(auditoria, std::move(resultado));
}

Resultado<ResultadoAuditoria> concluir_auditoria(Auditoria& auditoria, ResultadoAuditoria&& resultado) {
    ResultadoBlocoB bloco_b;
    const DestinoBlocoB destino{
        .achado =
            [&](Achado&& achado) {
                resultado.contextos_b.push_back(auditoria.contexto_b(achado));
                bloco_b.achados.push_back(std::move(achado));
            },
        .classificacao = [&](ClassificacaoNfe&& c) { bloco_b.classificacoes.push_back(std::move(c)); },
    };
    auto competencia = auditoria.concluir(destino);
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
    Auditoria auditoria(
        [&](Achado&& achado, ContextoAchado&& contexto) {
            ++achados_a;
            if (achado.severidade == Severidade::Erro) ++erros;
            planilha.escrever_achado_a(achado, contexto);
        },
        caminho_efd ? std::optional<std::string>(*caminho_efd) : std::nullopt);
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
    auto competencia =
        auditoria.concluir(destino, true, [&](const EmpresaEfd& empresa) { planilha.conhecer_empresa(empresa); });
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
