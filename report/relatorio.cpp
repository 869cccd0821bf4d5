#include "report/relatorio.hpp"

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <initializer_list>
#include <span>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core/erro_sistema.hpp"
#include "core/versao.hpp"

namespace conferix {

std::string ErroRelatorio::mensagem() const {
    return "erro ao gerar o XLSX: " + mensagem_gravador;
}

std::optional<std::string> cortar_para_celula(std::string_view texto) {
    // Cada unidade UTF-16 ocupa ao menos um byte em UTF-8: até o limite em bytes, cabe.
    if (texto.size() <= limite_texto_celula) return std::nullopt;
    constexpr std::string_view reticencias = "…";   // uma unidade UTF-16
    constexpr std::size_t antes_das_reticencias = limite_texto_celula - 1;
    std::size_t unidades = 0;
    std::size_t corte = 0;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const auto byte = static_cast<unsigned char>(texto[i]);
        if ((byte & 0xC0) == 0x80) continue;  // continuação do caractere anterior
        // Fora do plano básico o caractere vira um par substituto: duas unidades.
        const std::size_t largura = byte >= 0xF0 ? 2 : 1;
        if (unidades + largura <= antes_das_reticencias) corte = i + 1;
        unidades += largura;
        if (unidades > limite_texto_celula) break;
    }
    if (unidades <= limite_texto_celula) return std::nullopt;
    // `corte` está logo depois do primeiro byte do último caractere que cabe: avança até o
    // fim dele.
    while (corte < texto.size() && (static_cast<unsigned char>(texto[corte]) & 0xC0) == 0x80) ++corte;
    std::string cortado(texto.substr(0, corte));
    cortado += reticencias;
    return cortado;
}

namespace {

namespace fs = std::filesystem;

constexpr const char* formato_numero_moeda = "\"R$\" #,##0.00";
constexpr lxw_color_t azul_cabecalho = 0x1F3864;
// Os preenchimentos claros que as planilhas oferecem para destacar "ruim" e "neutro".
constexpr lxw_color_t vermelho_claro = 0xFFC7CE;
constexpr lxw_color_t amarelo_claro = 0xFFEB9C;
constexpr std::uint8_t papel_a4 = 9;
// Nome da aba à esquerda, número da página à direita.
constexpr const char* rodape = "&L&A&Rpágina &P de &N";
constexpr const char* titulo_documento = "conferix — auditoria de NF-e × EFD";

// Título, linha vazia e nomes das colunas.
constexpr lxw_row_t linhas_cabecalho = 3;

std::string texto_sistema(int codigo) {
    return texto_do_erro(std::error_code(codigo, std::generic_category()));
}

// Mensagens em português para as falhas que o usuário pode de fato encontrar; as demais
// ficam com o texto do próprio gravador.
std::string mensagem_do_gravador(lxw_error erro, int erro_sistema) {
    auto com_sistema = [erro_sistema](std::string texto) {
        if (erro_sistema != 0) texto += ": " + texto_sistema(erro_sistema);
        return texto;
    };
    switch (erro) {
        case LXW_ERROR_MEMORY_MALLOC_FAILED:
            return "memória insuficiente";
        case LXW_ERROR_CREATING_XLSX_FILE:
            return com_sistema("não foi possível criar o arquivo");
        case LXW_ERROR_CREATING_TMPFILE:
            return com_sistema("não foi possível criar um arquivo temporário");
        case LXW_ERROR_READING_TMPFILE:
            return com_sistema("não foi possível ler um arquivo temporário");
        case LXW_ERROR_ZIP_FILE_OPERATION:
        case LXW_ERROR_ZIP_PARAMETER_ERROR:
        case LXW_ERROR_ZIP_BAD_ZIP_FILE:
        case LXW_ERROR_ZIP_INTERNAL_ERROR:
        case LXW_ERROR_ZIP_FILE_ADD:
        case LXW_ERROR_ZIP_CLOSE:
            return "falha ao gravar o conteúdo compactado do arquivo";
        case LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED:
            return std::string(texto_acima_do_limite);
        case LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE:
            return "linha ou coluna além dos limites da planilha";
        default:
            return lxw_strerror(erro);
    }
}

ErroRelatorio erro_relatorio(lxw_error erro, int erro_sistema = 0) {
    return ErroRelatorio{mensagem_do_gravador(erro, erro_sistema)};
}

// Falhas certas de criação do arquivo, vistas antes de entregar o caminho ao gravador: assim
// a mensagem sai em português e o gravador não escreve a sua, em inglês, no stderr.
std::optional<std::error_code> impedimento_de_criacao(const fs::path& caminho) {
    std::error_code ec;
    if (fs::is_directory(caminho, ec)) return std::make_error_code(std::errc::is_a_directory);
    const fs::path pasta = caminho.parent_path();
    if (pasta.empty()) return std::nullopt;
    const fs::file_status estado = fs::status(pasta, ec);
    if (estado.type() == fs::file_type::not_found) {
        return ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (fs::exists(estado) && !fs::is_directory(estado)) {
        return std::make_error_code(std::errc::not_a_directory);
    }
    return std::nullopt;
}

// Soma de uma severidade para o Resumo, feita à medida que os achados chegam. A soma exata só
// estoura a mantissa de 96 bits com escalas longas somadas a valores altos, ou com totais acima
// de ~7,9e26; para esse caso vão juntas a soma das parcelas arredondadas a duas casas (a
// precisão que a célula mostra) e, se nem essa couber, a soma em double, que já é o tipo da
// célula.
class TotalSeveridade {
public:
    void contar(const std::optional<Decimal>& valor) {
        ++quantidade_;
        if (!valor) return;
        const Decimal arredondado = valor->arredondado_duas_casas();
        if (exata_) exata_ = exata_->somar(*valor);
        if (arredondada_) arredondada_ = arredondada_->somar(arredondado);
        em_double_ += arredondado.para_double();
    }

    std::size_t quantidade() const { return quantidade_; }

    double para_celula() const {
        if (exata_) return exata_->arredondado_duas_casas().para_double();
        if (arredondada_) return arredondada_->arredondado_duas_casas().para_double();
        return em_double_;
    }

private:
    std::size_t quantidade_ = 0;
    std::optional<Decimal> exata_ = Decimal{};        // nullopt depois de um estouro
    std::optional<Decimal> arredondada_ = Decimal{};
    double em_double_ = 0.0;
};

double valor_para_celula(const Decimal& valor) {
    return valor.arredondado_duas_casas().para_double();
}

struct Formatos {
    lxw_format* titulo = nullptr;
    lxw_format* cabecalho = nullptr;
    lxw_format* negrito = nullptr;
    lxw_format* moeda = nullptr;
    lxw_format* cabecalho_moeda = nullptr;
    // Só para a formatação condicional: trocam o fundo e deixam o resto da célula como está.
    lxw_format* fundo_erro = nullptr;
    lxw_format* fundo_alerta = nullptr;
};

void aplicar_cabecalho(lxw_format* formato) {
    format_set_bold(formato);
    format_set_font_color(formato, LXW_COLOR_WHITE);
    format_set_pattern(formato, LXW_PATTERN_SOLID);
    format_set_bg_color(formato, azul_cabecalho);
}

// O gravador espera o caminho em UTF-8 (no Windows ele mesmo converte para UTF-16).
std::string caminho_utf8(const fs::path& caminho) {
    const std::u8string texto = caminho.u8string();
    return std::string(texto.begin(), texto.end());
}

// Dono do lxw_workbook até o fechamento; guarda o primeiro erro do gravador e ignora as
// escritas seguintes, que de todo modo não chegariam ao disco.
class Livro {
public:
    Livro(const fs::path& caminho, const OpcoesRelatorio& opcoes)
        : pasta_temporaria_(caminho_utf8(opcoes.pasta_temporaria)) {
        lxw_workbook_options lxw_opcoes{};
        lxw_opcoes.constant_memory = opcoes.memoria_constante ? LXW_TRUE : LXW_FALSE;
        lxw_opcoes.tmpdir = pasta_temporaria_.empty() ? nullptr : pasta_temporaria_.data();
        livro_ = workbook_new_opt(caminho_utf8(caminho).c_str(), &lxw_opcoes);
        if (!livro_) {
            erro_ = LXW_ERROR_MEMORY_MALLOC_FAILED;
            return;
        }
        formatos_.titulo = novo_formato();
        formatos_.cabecalho = novo_formato();
        formatos_.negrito = novo_formato();
        formatos_.moeda = novo_formato();
        formatos_.cabecalho_moeda = novo_formato();
        formatos_.fundo_erro = novo_formato();
        formatos_.fundo_alerta = novo_formato();
        if (!ok()) return;
        format_set_bold(formatos_.titulo);
        format_set_font_size(formatos_.titulo, 13);
        aplicar_cabecalho(formatos_.cabecalho);
        format_set_bold(formatos_.negrito);
        format_set_num_format(formatos_.moeda, formato_numero_moeda);
        aplicar_cabecalho(formatos_.cabecalho_moeda);
        format_set_align(formatos_.cabecalho_moeda, LXW_ALIGN_RIGHT);
        format_set_num_format(formatos_.cabecalho_moeda, formato_numero_moeda);
        format_set_bg_color(formatos_.fundo_erro, vermelho_claro);
        format_set_bg_color(formatos_.fundo_alerta, amarelo_claro);

        std::string titulo = titulo_documento;
        std::string programa(nome_e_versao);
        lxw_doc_properties propriedades{};
        propriedades.title = titulo.data();
        propriedades.comments = programa.data();
        anotar(workbook_set_properties(livro_, &propriedades));  // copia os textos
    }

    ~Livro() {
        if (livro_) lxw_workbook_free(livro_);
    }

    Livro(const Livro&) = delete;
    Livro& operator=(const Livro&) = delete;

    // Falso depois do primeiro erro e depois de salvar.
    bool ok() const { return erro_ == LXW_NO_ERROR && livro_ != nullptr; }
    const Formatos& formatos() const { return formatos_; }

    // nullptr depois de um erro; as operações da aba aceitam e ignoram.
    lxw_worksheet* nova_aba(const std::string& nome) {
        if (!ok()) return nullptr;
        lxw_worksheet* aba = workbook_add_worksheet(livro_, nome.c_str());
        if (!aba) {
            const lxw_error motivo = workbook_validate_sheet_name(livro_, nome.c_str());
            erro_ = motivo != LXW_NO_ERROR ? motivo : LXW_ERROR_MEMORY_MALLOC_FAILED;
        }
        return aba;
    }

    void texto(lxw_worksheet* aba, lxw_row_t linha, lxw_col_t coluna, const std::string& valor,
               lxw_format* formato = nullptr) {
        if (ok()) anotar(worksheet_write_string(aba, linha, coluna, valor.c_str(), formato));
    }

    void numero(lxw_worksheet* aba, lxw_row_t linha, lxw_col_t coluna, double valor,
                lxw_format* formato = nullptr) {
        if (ok()) anotar(worksheet_write_number(aba, linha, coluna, valor, formato));
    }

    void larguras(lxw_worksheet* aba, std::span<const double> larguras) {
        lxw_col_t coluna = 0;
        for (double largura : larguras) {
            if (ok()) anotar(worksheet_set_column(aba, coluna, coluna, largura, nullptr));
            ++coluna;
        }
    }

    void congelar_linhas(lxw_worksheet* aba, lxw_row_t linhas) {
        if (ok()) worksheet_freeze_panes(aba, linhas, 0);
    }

    // Paisagem em A4, uma página de largura (quantas forem de altura), as linhas congeladas
    // repetidas no alto de cada página e o rodapé com a aba e a página.
    void preparar_impressao(lxw_worksheet* aba, lxw_row_t linhas_repetidas) {
        if (!ok()) return;
        worksheet_set_landscape(aba);
        worksheet_set_paper(aba, papel_a4);
        worksheet_fit_to_pages(aba, 1, 0);
        anotar(worksheet_repeat_rows(aba, 0, linhas_repetidas - 1));
        anotar(worksheet_set_footer(aba, rodape));
    }

    void filtro(lxw_worksheet* aba, lxw_row_t primeira, lxw_row_t ultima, lxw_col_t colunas) {
        if (ok()) anotar(worksheet_autofilter(aba, primeira, 0, ultima, colunas - 1));
    }

    // Fundo da célula pela severidade escrita nela; INFO fica como está.
    void cores_de_severidade(lxw_worksheet* aba, lxw_row_t primeira, lxw_row_t ultima,
                             lxw_col_t coluna) {
        const std::array<std::pair<Severidade, lxw_format*>, 2> destaques{{
            {Severidade::Erro, formatos_.fundo_erro},
            {Severidade::Alerta, formatos_.fundo_alerta},
        }};
        for (const auto& [severidade, fundo] : destaques) {
            std::string valor = "\"" + std::string(rotulo_severidade(severidade)) + "\"";
            lxw_conditional_format regra{};
            regra.type = LXW_CONDITIONAL_TYPE_CELL;
            regra.criteria = LXW_CONDITIONAL_CRITERIA_EQUAL_TO;
            regra.value_string = valor.data();
            regra.format = fundo;
            if (ok()) {
                anotar(worksheet_conditional_format_range(aba, primeira, coluna, ultima, coluna, &regra));
            }
        }
    }

    std::expected<void, ErroRelatorio> salvar(const fs::path& caminho) {
        if (!ok()) return std::unexpected(erro_relatorio(erro_));
        if (auto destino = conferir_destino(caminho); !destino) return destino;
        lxw_workbook* livro = livro_;
        livro_ = nullptr;  // workbook_close libera o livro, com ou sem erro
        errno = 0;
        const lxw_error erro = workbook_close(livro);
        const int erro_sistema = errno;
        if (erro != LXW_NO_ERROR) return std::unexpected(erro_relatorio(erro, erro_sistema));
        return {};
    }

private:
    lxw_format* novo_formato() {
        if (!ok()) return nullptr;
        lxw_format* formato = workbook_add_format(livro_);
        if (!formato) erro_ = LXW_ERROR_MEMORY_MALLOC_FAILED;
        return formato;
    }

    void anotar(lxw_error erro) {
        if (erro_ == LXW_NO_ERROR) erro_ = erro;
    }

    std::string pasta_temporaria_;  // o gravador guarda o ponteiro, não uma cópia
    lxw_workbook* livro_ = nullptr;
    Formatos formatos_;
    lxw_error erro_ = LXW_NO_ERROR;
};

// Uma aba de linhas: nome, título em A1, nomes das colunas na linha 3 e larguras.
struct ModeloAba {
    std::string_view nome;
    std::string_view titulo;
    std::span<const std::string_view> colunas;
    std::span<const double> larguras;
    std::optional<lxw_col_t> coluna_severidade;
    bool avisa_sem_linhas;  // "sem achados" em A4 quando não houve linha nenhuma
};

constexpr std::array<std::string_view, 7> colunas_bloco_a{
    "Chave", "Item", "Regra", "Severidade", "Mensagem", "Valor em risco", "Fonte"};
constexpr std::array<double, 7> larguras_bloco_a{46, 6, 14, 11, 70, 16, 60};
constexpr std::array<std::string_view, 6> colunas_bloco_b{
    "Chave", "Regra", "Severidade", "Mensagem", "Valor em risco", "Fonte"};
constexpr std::array<double, 6> larguras_bloco_b{46, 14, 11, 70, 16, 60};
constexpr std::array<std::string_view, 3> colunas_classificacao{"Chave", "Balde", "Motivo"};
constexpr std::array<double, 3> larguras_classificacao{46, 12, 70};

constexpr ModeloAba modelo_bloco_a{"Bloco A", "Bloco A — auditoria do XML da NF-e",
                                   colunas_bloco_a, larguras_bloco_a, 3, true};
constexpr ModeloAba modelo_bloco_b{"Bloco B", "Bloco B — conciliação NF-e × EFD",
                                   colunas_bloco_b, larguras_bloco_b, 2, true};
constexpr ModeloAba modelo_classificacao{"Classificação", "Classificação de cada NF-e em balde",
                                         colunas_classificacao, larguras_classificacao,
                                         std::nullopt, false};

// As linhas de um modelo, na aba do nome e nas continuações "Nome (2)", "Nome (3)", ...
struct Secao {
    const ModeloAba& modelo;
    lxw_worksheet* aba = nullptr;
    unsigned abas = 0;
    lxw_row_t proxima = 0;  // próxima linha livre da aba atual
};

}  // namespace

struct EscritorRelatorio::Estado {
    // As seções na ordem das abas; `Fim` depois da última.
    enum class Etapa { BlocoA, BlocoB, Classificacao, Fim };

    Estado(const fs::path& caminho_, OpcoesRelatorio opcoes_)
        : opcoes(std::move(opcoes_)), caminho(caminho_), livro(caminho_, opcoes) {
        const std::uint32_t maximo = std::min(opcoes.linhas_por_aba, linhas_por_aba_no_formato);
        limite_linhas = std::max<lxw_row_t>(maximo, linhas_cabecalho + 1);
        // O Resumo é a primeira aba, mas só é preenchido no fechamento, com as contagens.
        resumo = livro.nova_aba("Resumo");
        livro.larguras(resumo, std::array<double, 2>{34, 16});
        livro.congelar_linhas(resumo, 1);
        livro.preparar_impressao(resumo, 1);
        abrir_aba(bloco_a);
    }

    Secao& secao(Etapa etapa) {
        switch (etapa) {
            case Etapa::BlocoA: return bloco_a;
            case Etapa::BlocoB: return bloco_b;
            default: return classificacao;
        }
    }

    // Fecha as seções anteriores a `alvo`; uma seção sem linhas ainda ganha a sua aba.
    void avancar_ate(Etapa alvo) {
        assert(etapa <= alvo && "linhas fora da ordem das abas");
        while (etapa < alvo) {
            concluir(secao(etapa));
            etapa = static_cast<Etapa>(static_cast<int>(etapa) + 1);
        }
    }

    void abrir_aba(Secao& s) {
        const Formatos& f = livro.formatos();
        ++s.abas;
        std::string nome(s.modelo.nome);
        if (s.abas > 1) nome += " (" + std::to_string(s.abas) + ")";
        s.aba = livro.nova_aba(nome);
        livro.texto(s.aba, 0, 0, std::string(s.modelo.titulo), f.titulo);
        for (std::size_t i = 0; i < s.modelo.colunas.size(); ++i) {
            livro.texto(s.aba, 2, static_cast<lxw_col_t>(i), std::string(s.modelo.colunas[i]),
                        f.cabecalho);
        }
        livro.larguras(s.aba, s.modelo.larguras);
        livro.congelar_linhas(s.aba, linhas_cabecalho);
        livro.preparar_impressao(s.aba, linhas_cabecalho);
        s.proxima = linhas_cabecalho;
    }

    // Filtro e cores sobre as linhas que a aba recebeu.
    void fechar_aba(Secao& s) {
        if (s.proxima > linhas_cabecalho) {
            const auto colunas = static_cast<lxw_col_t>(s.modelo.colunas.size());
            livro.filtro(s.aba, linhas_cabecalho - 1, s.proxima - 1, colunas);
            if (s.modelo.coluna_severidade) {
                livro.cores_de_severidade(s.aba, linhas_cabecalho, s.proxima - 1,
                                          *s.modelo.coluna_severidade);
            }
        } else if (s.modelo.avisa_sem_linhas) {
            livro.texto(s.aba, linhas_cabecalho, 0, "sem achados");
        }
    }

    void concluir(Secao& s) {
        if (!s.aba) abrir_aba(s);
        fechar_aba(s);
    }

    // A linha da próxima entrada da seção, numa aba nova quando a atual está cheia.
    lxw_row_t nova_linha(Secao& s) {
        if (!s.aba) {
            abrir_aba(s);
        } else if (s.proxima >= limite_linhas) {
            fechar_aba(s);
            abrir_aba(s);
        }
        return s.proxima++;
    }

    // Texto vindo da NF-e, cortado se não couber na célula; o aviso sai uma vez por chave.
    void texto_da_nfe(lxw_worksheet* aba, lxw_row_t linha, lxw_col_t coluna, const std::string& valor,
                      const Chave& chave) {
        auto cortado = cortar_para_celula(valor);
        if (!cortado) {
            livro.texto(aba, linha, coluna, valor);
            return;
        }
        livro.texto(aba, linha, coluna, *cortado);
        if (opcoes.ao_cortar_texto && chaves_cortadas.emplace(chave.como_str()).second) {
            opcoes.ao_cortar_texto(chave);
        }
    }

    void achado(Secao& s, const Achado& achado, bool com_item) {
        const lxw_row_t linha = nova_linha(s);
        lxw_col_t coluna = 0;
        livro.texto(s.aba, linha, coluna++, std::string(achado.chave.como_str()));
        if (com_item) {
            if (achado.item) livro.numero(s.aba, linha, coluna, *achado.item);
            ++coluna;
        }
        texto_da_nfe(s.aba, linha, coluna++, achado.regra, achado.chave);
        livro.texto(s.aba, linha, coluna++, std::string(rotulo_severidade(achado.severidade)));
        texto_da_nfe(s.aba, linha, coluna++, achado.mensagem, achado.chave);
        if (achado.valor_em_risco) {
            livro.numero(s.aba, linha, coluna, valor_para_celula(*achado.valor_em_risco),
                         livro.formatos().moeda);
        }
        ++coluna;
        texto_da_nfe(s.aba, linha, coluna, achado.fonte, achado.chave);
        severidades[static_cast<std::size_t>(achado.severidade)].contar(achado.valor_em_risco);
    }

    void escrever_resumo(const FechamentoRelatorio& fechamento) {
        const Formatos& f = livro.formatos();
        lxw_worksheet* aba = resumo;
        livro.texto(aba, 0, 0, "conferix — relatório de conciliação", f.titulo);

        lxw_row_t linha = 2;
        auto rotulo = [&](const std::string& texto, const std::string& valor) {
            livro.texto(aba, linha, 0, texto, f.negrito);
            livro.texto(aba, linha, 1, valor);
            ++linha;
        };
        rotulo("Competência", fechamento.competencia.empty() ? "(sem EFD — só Bloco A)"
                                                              : fechamento.competencia);
        rotulo("NF-e analisadas", std::to_string(fechamento.nfe_analisadas));

        if (fechamento.com_efd) {
            ++linha;
            livro.texto(aba, linha, 0, "Classificação em baldes", f.negrito);
            ++linha;
            rotulo("  tradicionais", std::to_string(baldes[static_cast<std::size_t>(Balde::Tradicional)]));
            rotulo("  híbridas", std::to_string(baldes[static_cast<std::size_t>(Balde::Hibrido)]));
            rotulo("  só IBS/CBS", std::to_string(baldes[static_cast<std::size_t>(Balde::SoIbsCbs)]));
        }

        ++linha;
        livro.texto(aba, linha, 0, "Achados", f.cabecalho);
        livro.texto(aba, linha, 1, "Valor em risco", f.cabecalho_moeda);
        ++linha;

        // Os totais juntam os dois blocos.
        for (Severidade severidade : {Severidade::Erro, Severidade::Alerta, Severidade::Info}) {
            const TotalSeveridade& total = severidades[static_cast<std::size_t>(severidade)];
            livro.texto(aba, linha, 0,
                        "  " + std::string(rotulo_severidade(severidade)) + " (" +
                            std::to_string(total.quantidade()) + ")",
                        f.negrito);
            livro.numero(aba, linha, 1, total.para_celula(), f.moeda);
            ++linha;
        }

        ++linha;
        livro.texto(aba, linha, 0,
                    "\"Valor em risco\" é o montante da operação envolvida na divergência, não a "
                    "penalidade.");
        ++linha;
        livro.texto(aba, linha, 0,
                    "Referência RTC: a penalidade por descumprimento da obrigação acessória chega a "
                    "6% (CBS) e 12% (IBS) da operação. O cálculo oficial é da autoridade fiscal.");
    }

    OpcoesRelatorio opcoes;
    fs::path caminho;
    Livro livro;
    lxw_row_t limite_linhas = linhas_por_aba_no_formato;
    lxw_worksheet* resumo = nullptr;
    Secao bloco_a{modelo_bloco_a};
    Secao bloco_b{modelo_bloco_b};
    Secao classificacao{modelo_classificacao};
    Etapa etapa = Etapa::BlocoA;
    bool fechado = false;
    std::array<TotalSeveridade, 3> severidades;  // na ordem do enum Severidade
    std::array<std::size_t, 3> baldes{};         // na ordem do enum Balde
    std::unordered_set<std::string> chaves_cortadas;
};

EscritorRelatorio::EscritorRelatorio(const std::filesystem::path& caminho, OpcoesRelatorio opcoes)
    : estado_(std::make_unique<Estado>(caminho, std::move(opcoes))) {}

EscritorRelatorio::~EscritorRelatorio() = default;

void EscritorRelatorio::escrever_achado_a(const Achado& achado) {
    if (!estado_->livro.ok()) return;
    estado_->avancar_ate(Estado::Etapa::BlocoA);
    estado_->achado(estado_->bloco_a, achado, true);
}

void EscritorRelatorio::escrever_achado_b(const Achado& achado) {
    if (!estado_->livro.ok()) return;
    estado_->avancar_ate(Estado::Etapa::BlocoB);
    estado_->achado(estado_->bloco_b, achado, false);
}

void EscritorRelatorio::escrever_classificacao(const ClassificacaoNfe& c) {
    Estado& e = *estado_;
    if (!e.livro.ok()) return;
    e.avancar_ate(Estado::Etapa::Classificacao);
    const lxw_row_t linha = e.nova_linha(e.classificacao);
    e.livro.texto(e.classificacao.aba, linha, 0, std::string(c.chave.como_str()));
    e.livro.texto(e.classificacao.aba, linha, 1, std::string(rotulo_balde(c.balde)));
    e.texto_da_nfe(e.classificacao.aba, linha, 2, c.motivo, c.chave);
    ++e.baldes[static_cast<std::size_t>(c.balde)];
}

std::expected<void, ErroRelatorio> EscritorRelatorio::fechar(const FechamentoRelatorio& fechamento) {
    Estado& e = *estado_;
    assert(!e.fechado && "fechar() chamado duas vezes");
    e.fechado = true;
    e.avancar_ate(fechamento.com_efd ? Estado::Etapa::Fim : Estado::Etapa::BlocoB);
    e.escrever_resumo(fechamento);
    return e.livro.salvar(e.caminho);
}

std::expected<void, ErroRelatorio> conferir_destino(const std::filesystem::path& destino) {
    if (auto impedimento = impedimento_de_criacao(destino)) {
        return std::unexpected(ErroRelatorio{"não foi possível criar o arquivo: " + texto_do_erro(*impedimento)});
    }
    return {};
}

std::expected<void, ErroRelatorio> gravar_relatorio(const std::filesystem::path& caminho,
                                                    const DadosRelatorio& dados,
                                                    OpcoesRelatorio opcoes) {
    EscritorRelatorio escritor(caminho, std::move(opcoes));
    for (const Achado& achado : dados.achados_a) escritor.escrever_achado_a(achado);
    if (dados.resultado_b) {
        for (const Achado& achado : dados.resultado_b->achados) escritor.escrever_achado_b(achado);
        for (const ClassificacaoNfe& c : dados.resultado_b->classificacoes) {
            escritor.escrever_classificacao(c);
        }
    }
    return escritor.fechar(FechamentoRelatorio{
        .competencia = dados.competencia,
        .nfe_analisadas = dados.nfe_analisadas,
        .com_efd = dados.resultado_b != nullptr,
    });
}

}  // namespace conferix
