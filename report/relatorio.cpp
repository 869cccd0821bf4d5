#include "report/relatorio.hpp"

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <bit>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <type_traits>
#include <cassert>
#include <cerrno>
#include <cmath>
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
constexpr const char* formato_numero_data = "dd/mm/yyyy";
constexpr lxw_color_t azul_cabecalho = 0x1F3864;
// Os preenchimentos claros que as planilhas oferecem para destacar "ruim" e "neutro".
constexpr lxw_color_t vermelho_claro = 0xFFC7CE;
constexpr lxw_color_t amarelo_claro = 0xFFEB9C;
constexpr std::uint8_t papel_a4 = 9;
// Margens em polegadas: as laterais estreitas deixam as colunas impressas em 100 %.
constexpr double margem_lateral = 0.4;
constexpr double margem_vertical = 0.6;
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
        case LXW_ERROR_ZIP_FILE_OPERATION:  // o minizip falhou numa chamada do sistema (errno)
            return com_sistema("falha ao gravar o conteúdo compactado do arquivo");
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
// Um caminho na forma longa do Windows (\\?\…) fica de fora: a biblioteca C não o lê (recusa o
// "?"); uma pasta ou um destino impossível nele falham depois, na troca.
std::optional<std::error_code> impedimento_de_criacao(const fs::path& caminho) {
    const auto& nativo = caminho.native();
    if (nativo.size() > 4 && nativo[0] == '\\' && nativo[1] == '\\' && nativo[2] == '?' && nativo[3] == '\\') {
        return std::nullopt;
    }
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
    // Um achado sem valor em risco.
    void contar() { ++quantidade_; }

    // Um achado com valor em risco: `arredondado` é ele a duas casas e `celula`, esse em
    // double.
    void contar(const Decimal& valor, const Decimal& arredondado, double celula) {
        ++quantidade_;
        if (exata_) exata_ = exata_->somar(valor);
        if (arredondada_) arredondada_ = arredondada_->somar(arredondado);
        em_double_ += celula;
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

// Texto do cabeçalho de página: "&" é código de formatação ali e vai dobrado; o cabeçalho
// inteiro tem limite de 255 caracteres, então o nome é cortado bem antes.
std::string cabecalho_sem_codigos(std::string_view texto) {
    std::string saida;
    std::size_t caracteres = 0;
    for (char c : texto) {
        const bool inicio = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        if (inicio && ++caracteres > 100) break;
        if (c == '&') saida += '&';
        saida += c;
    }
    return saida;
}

double valor_para_celula(const Decimal& valor) {
    return valor.arredondado_duas_casas().para_double();
}

struct Formatos {
    lxw_format* titulo = nullptr;
    lxw_format* cabecalho = nullptr;
    lxw_format* negrito = nullptr;
    lxw_format* moeda = nullptr;
    lxw_format* cabecalho_moeda = nullptr;
    lxw_format* cabecalho_quebra = nullptr;  // nomes de coluna em mais de uma linha
    lxw_format* data = nullptr;
    lxw_format* quebra = nullptr;  // texto longo que quebra linha dentro da célula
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
        : pasta_temporaria_(caminho_utf8(opcoes.pasta_temporaria)), silenciar_(opcoes.silenciar_gravador) {
        lxw_workbook_options lxw_opcoes{};
        lxw_opcoes.constant_memory = opcoes.memoria_constante ? LXW_TRUE : LXW_FALSE;
        lxw_opcoes.tmpdir = pasta_temporaria_.empty() ? nullptr : pasta_temporaria_.data();
        {
            const auto silencio = silenciar();
            livro_ = workbook_new_opt(caminho_utf8(caminho).c_str(), &lxw_opcoes);
        }
        if (!livro_) {
            erro_ = LXW_ERROR_MEMORY_MALLOC_FAILED;
            return;
        }
        formatos_.titulo = novo_formato();
        formatos_.cabecalho = novo_formato();
        formatos_.negrito = novo_formato();
        formatos_.moeda = novo_formato();
        formatos_.cabecalho_moeda = novo_formato();
        formatos_.cabecalho_quebra = novo_formato();
        formatos_.fundo_erro = novo_formato();
        formatos_.fundo_alerta = novo_formato();
        formatos_.data = novo_formato();
        formatos_.quebra = novo_formato();
        if (!ok()) return;
        format_set_num_format(formatos_.data, formato_numero_data);
        format_set_text_wrap(formatos_.quebra);
        format_set_bold(formatos_.titulo);
        format_set_font_size(formatos_.titulo, 13);
        aplicar_cabecalho(formatos_.cabecalho);
        format_set_bold(formatos_.negrito);
        format_set_num_format(formatos_.moeda, formato_numero_moeda);
        aplicar_cabecalho(formatos_.cabecalho_moeda);
        format_set_align(formatos_.cabecalho_moeda, LXW_ALIGN_RIGHT);
        format_set_num_format(formatos_.cabecalho_moeda, formato_numero_moeda);
        aplicar_cabecalho(formatos_.cabecalho_quebra);
        format_set_text_wrap(formatos_.cabecalho_quebra);
        format_set_align(formatos_.cabecalho_quebra, LXW_ALIGN_VERTICAL_TOP);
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
        lxw_worksheet* aba = nullptr;
        {
            const auto silencio = silenciar();
            aba = workbook_add_worksheet(livro_, nome.c_str());
        }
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

    void texto_(lxw_worksheet* aba, lxw_row_t linha, lxw_col_t coluna, const std::string& valor) {
        texto(aba, linha, coluna, valor);
    }

    void numero(lxw_worksheet* aba, lxw_row_t linha, lxw_col_t coluna, double valor,
                lxw_format* formato = nullptr) {
        if (ok()) anotar(worksheet_write_number(aba, linha, coluna, valor, formato));
    }

    // "AAAA-MM-DD…" como data da planilha; outro texto fica como está.
    void data(lxw_worksheet* aba, lxw_row_t linha, lxw_col_t coluna, std::string_view texto) {
        auto numero = [&](std::size_t inicio, std::size_t n) {
            int valor = 0;
            for (std::size_t i = inicio; i < inicio + n; ++i) {
                if (texto[i] < '0' || texto[i] > '9') return -1;
                valor = valor * 10 + (texto[i] - '0');
            }
            return valor;
        };
        if (texto.empty()) return;
        if (texto.size() < 10 || texto[4] != '-' || texto[7] != '-' || numero(0, 4) < 1900 ||
            numero(5, 2) < 1 || numero(5, 2) > 12 || numero(8, 2) < 1 || numero(8, 2) > 31) {
            texto_(aba, linha, coluna, std::string(texto));
            return;
        }
        lxw_datetime data{numero(0, 4), numero(5, 2), numero(8, 2), 0, 0, 0};
        if (ok()) anotar(worksheet_write_datetime(aba, linha, coluna, &data, formatos_.data));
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
        worksheet_set_margins(aba, margem_lateral, margem_lateral, margem_vertical, margem_vertical);
        worksheet_fit_to_pages(aba, 1, 0);
        anotar(worksheet_repeat_rows(aba, 0, linhas_repetidas - 1));
        anotar(worksheet_set_footer(aba, rodape));
    }

    // Altura de uma linha com textos que quebram: a planilha gravada em fluxo não ajusta a
    // altura sozinha, e as linhas de texto ficariam umas sobre as outras. Cada par é o texto e
    // a largura da coluna dele; conta-se por alto: o caractere médio do texto é mais estreito
    // que o dígito que dá a unidade de largura.
    void altura_para(lxw_worksheet* aba, lxw_row_t linha,
                     std::initializer_list<std::pair<const std::string*, double>> textos) {
        std::size_t linhas = 1;
        for (const auto& [texto, largura] : textos) {
            const auto caracteres = static_cast<double>(std::ranges::count_if(
                *texto, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
            linhas = std::max(linhas, static_cast<std::size_t>(std::ceil(caracteres / (largura * 1.15))));
        }
        linhas = std::min<std::size_t>(linhas, 27);  // 409 pontos, o máximo de uma linha
        if (linhas > 1) altura(aba, linha, linhas);
    }

    // Altura de `linhas` linhas de texto.
    void altura(lxw_worksheet* aba, lxw_row_t linha, std::size_t linhas) {
        if (ok()) anotar(worksheet_set_row(aba, linha, 15.0 * static_cast<double>(linhas), nullptr));
    }

    // O que se imprime: do alto até `ultima_linha`, da coluna A até `ultima_coluna`.
    void area_impressa(lxw_worksheet* aba, lxw_row_t ultima_linha, lxw_col_t ultima_coluna) {
        if (ok()) anotar(worksheet_print_area(aba, 0, 0, ultima_linha, ultima_coluna));
    }

    // O Resumo decide numa folha só.
    void uma_pagina(lxw_worksheet* aba) {
        if (ok()) worksheet_fit_to_pages(aba, 1, 1);
    }

    void fora_da_impressao(lxw_worksheet* aba) {
        if (ok()) anotar(worksheet_print_area(aba, 1, 0, 1, 0));
    }

    void cabecalho_pagina(lxw_worksheet* aba, const std::string& texto) {
        if (ok() && !texto.empty()) anotar(worksheet_set_header(aba, texto.c_str()));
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
        lxw_error erro = LXW_NO_ERROR;
        int erro_sistema = 0;
        {
            const auto silencio = silenciar();
            errno = 0;
            erro = workbook_close(livro);
            erro_sistema = errno;
        }
        if (erro != LXW_NO_ERROR) return std::unexpected(erro_relatorio(erro, erro_sistema));
        return {};
    }

private:
    std::shared_ptr<void> silenciar() const { return silenciar_ ? silenciar_() : nullptr; }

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
    std::function<std::shared_ptr<void>()> silenciar_;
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
    // As colunas que se imprimem (da primeira até esta), legíveis em A4 deitado sem reduzir;
    // ausente, a aba não se imprime (fica no arquivo, para consulta na tela).
    std::optional<lxw_col_t> ultima_impressa;
    std::string_view sem_linhas;  // o texto em A4 quando não houve linha nenhuma; vazio, nada
    // Linhas de texto do cabeçalho das colunas: mais de uma deixa as colunas estreitas com os
    // nomes quebrados.
    unsigned linhas_dos_nomes = 1;
};

// Depois das colunas do achado, o que leva até ele: a correção da regra, a NF-e, a EFD e, no
// Bloco A, o item.
constexpr std::array<std::string_view, 19> colunas_bloco_a{
    "Chave", "Item", "Regra", "Severidade", "Mensagem", "Valor em risco", "Fonte", "Como corrigir",
    "Número", "Série", "Emissão", "Participante", "Valor da NF-e", "Linha na EFD", "Arquivo",
    "Código", "Descrição", "NCM", "CFOP"};
constexpr std::array<double, 19> larguras_bloco_a{46, 6, 14, 11, 48, 16, 60, 100, 10, 6, 11, 40, 16, 10, 50,
                                                  14, 40, 10, 6};
constexpr std::array<std::string_view, 14> colunas_bloco_b{
    "Chave", "Regra", "Severidade", "Mensagem", "Valor em risco", "Fonte", "Como corrigir",
    "Número", "Série", "Emissão", "Participante", "Valor da NF-e", "Linha na EFD", "Arquivo"};
constexpr std::array<double, 14> larguras_bloco_b{46, 14, 11, 50, 16, 60, 100, 10, 6, 11, 40, 16, 10, 50};
constexpr std::array<std::string_view, 8> colunas_regras{
    "Regra", "Severidade", "Título", "Fonte", "Vigente desde", "Vigente até", "Como corrigir",
    "Achados nesta execução"};
// Todas se imprimem, numa página de largura sem reduzir (umas 143 unidades em A4 deitado): os
// textos longos quebram e a linha cresce.
constexpr std::array<double, 8> larguras_regras{13, 11, 26, 24, 11, 11, 38, 10};
constexpr std::array<std::string_view, 3> colunas_avisos{"Tipo", "Origem", "Aviso"};
constexpr std::array<double, 3> larguras_avisos{22, 50, 120};
constexpr std::array<std::string_view, 3> colunas_classificacao{"Chave", "Balde", "Motivo"};
constexpr std::array<double, 3> larguras_classificacao{46, 12, 70};

constexpr ModeloAba modelo_bloco_a{"Bloco A", "Bloco A — auditoria do XML da NF-e",
                                   colunas_bloco_a, larguras_bloco_a, 3, 5, "sem achados"};
constexpr ModeloAba modelo_bloco_b{"Bloco B", "Bloco B — conciliação NF-e × EFD",
                                   colunas_bloco_b, larguras_bloco_b, 2, 4, "sem achados"};
constexpr ModeloAba modelo_classificacao{"Classificação", "Classificação de cada NF-e em balde",
                                         colunas_classificacao, larguras_classificacao,
                                         std::nullopt, std::nullopt, ""};
constexpr ModeloAba modelo_regras{"Regras", "Regras do catálogo: o que cada uma confere e como corrigir",
                                  colunas_regras, larguras_regras, 1, 7, "", 3};
constexpr ModeloAba modelo_avisos{"Avisos", "Avisos da execução", colunas_avisos, larguras_avisos,
                                  std::nullopt, std::nullopt, "sem avisos nesta execução"};

// Um achado como a planilha o escreve: os valores já no double da célula.
struct LinhaAchado {
    std::string chave;
    std::optional<std::uint16_t> item;
    std::string regra;
    std::uint8_t severidade = 0;
    std::string mensagem;
    std::optional<double> valor;
    std::string fonte;
    std::optional<std::uint32_t> numero;
    std::optional<std::uint16_t> serie;
    std::string emissao;
    std::string participante;
    std::optional<double> valor_nfe;
    std::optional<std::uint32_t> linha_efd;
    std::string arquivo;
    std::string codigo;
    std::string descricao;
    std::string ncm;
    std::string cfop;
    std::string destinatario;
    DocumentoCompacto documento_emitente;
};

// Bytes de um achado e de volta: números em little endian fixo, textos com o tamanho na
// frente, opcionais com um byte de presença. Gravados ao fim de `bytes`.
class Serializador {
public:
    explicit Serializador(std::string& bytes) : bytes_(bytes) {}

    template <class Inteiro>
    void inteiro(Inteiro v) {
        char b[sizeof(Inteiro)];
        for (std::size_t i = 0; i < sizeof(Inteiro); ++i) b[i] = static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
        bytes_.append(b, sizeof b);
    }
    void real(double v) { inteiro(std::bit_cast<std::uint64_t>(v)); }
    void texto(std::string_view v) {
        inteiro(static_cast<std::uint32_t>(v.size()));
        bytes_ += v;
    }
    template <class T>
    void opcional(const std::optional<T>& v) {
        bytes_ += static_cast<char>(v ? 1 : 0);
        if (!v) return;
        if constexpr (std::is_same_v<T, double>) real(*v);
        else inteiro(*v);
    }

private:
    std::string& bytes_;
};

class Desserializador {
public:
    explicit Desserializador(std::string_view bytes) : bytes_(bytes) {}

    template <class Inteiro>
    Inteiro inteiro() {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < sizeof(Inteiro); ++i) v |= static_cast<std::uint64_t>(byte()) << (8 * i);
        return static_cast<Inteiro>(v);
    }
    double real() { return std::bit_cast<double>(inteiro<std::uint64_t>()); }
    // No lugar do que `destino` tinha, aproveitando a memória dele.
    void texto(std::string& destino) {
        const auto n = inteiro<std::uint32_t>();
        const std::size_t cabe = std::min<std::size_t>(n, bytes_.size() - posicao_);
        destino.assign(bytes_.substr(posicao_, cabe));
        posicao_ += cabe;
    }
    template <class T>
    std::optional<T> opcional() {
        if (byte() == 0) return std::nullopt;
        if constexpr (std::is_same_v<T, double>) return real();
        else return inteiro<T>();
    }

private:
    unsigned char byte() { return posicao_ < bytes_.size() ? static_cast<unsigned char>(bytes_[posicao_++]) : 0; }
    std::string_view bytes_;
    std::size_t posicao_ = 0;
};

// O achado e o seu contexto como a LinhaAchado que desserializar() devolve, com o valor em
// risco já no double da célula.
void serializar(const Achado& a, const ContextoAchado& c, std::optional<double> valor, std::string& bytes) {
    Serializador s(bytes);
    s.texto(a.chave.como_str());
    s.opcional(a.item);
    s.texto(a.regra);
    s.inteiro(static_cast<std::uint8_t>(a.severidade));
    s.texto(a.mensagem);
    s.opcional(valor);
    s.texto(a.fonte);
    s.opcional(c.numero);
    s.opcional(c.serie);
    s.texto(c.emissao);
    s.texto(c.participante);
    s.opcional(c.valor_nfe ? std::optional<double>(valor_para_celula(*c.valor_nfe)) : std::nullopt);
    s.opcional(c.linha_efd);
    for (const std::string* t : {&c.arquivo, &c.codigo, &c.descricao, &c.ncm, &c.cfop, &c.destinatario}) s.texto(*t);
    s.inteiro(std::bit_cast<std::uint64_t>(c.documento_emitente));
}

// Em `l`, por inteiro: todos os campos são regravados.
void desserializar(std::string_view bytes, LinhaAchado& l) {
    Desserializador d(bytes);
    d.texto(l.chave);
    l.item = d.opcional<std::uint16_t>();
    d.texto(l.regra);
    l.severidade = d.inteiro<std::uint8_t>();
    d.texto(l.mensagem);
    l.valor = d.opcional<double>();
    d.texto(l.fonte);
    l.numero = d.opcional<std::uint32_t>();
    l.serie = d.opcional<std::uint16_t>();
    d.texto(l.emissao);
    d.texto(l.participante);
    l.valor_nfe = d.opcional<double>();
    l.linha_efd = d.opcional<std::uint32_t>();
    for (std::string* t : {&l.arquivo, &l.codigo, &l.descricao, &l.ncm, &l.cfop, &l.destinatario}) d.texto(*t);
    l.documento_emitente = std::bit_cast<DocumentoCompacto>(d.inteiro<std::uint64_t>());
}

// Os achados de um bloco esperam em disco até o fim do bloco, para sair ordenados por
// severidade e valor em risco. Vão ao arquivo em séries de até 1 MiB, cada série já ordenada;
// no fim, as séries são intercaladas, cada uma lida em sequência, aos pedaços. Na memória
// ficam a chave de ordem de cada achado (16 bytes) e os pedaços das séries (até uns 4 MiB),
// e a planilha segue com memória constante mesmo com milhões de achados. O arquivo fica na
// pasta temporária do gravador e é apagado depois de lido.
class EsperaAchados {
public:
    explicit EsperaAchados(fs::path pasta) : pasta_(std::move(pasta)) {}
    ~EsperaAchados() { descartar(); }
    EsperaAchados(const EsperaAchados&) = delete;
    EsperaAchados& operator=(const EsperaAchados&) = delete;

    // `valor` é o valor em risco no double da célula. Falso quando o arquivo não pôde ser
    // criado ou gravado.
    bool guardar(const Achado& achado, const ContextoAchado& contexto, std::optional<double> valor) {
        if (falhou_) return false;
        const std::size_t inicio = pendentes_.size();
        serializar(achado, contexto, valor, pendentes_);
        inicios_.push_back(inicio);
        posicoes_.push_back(Posicao{
            .valor = valor.value_or(-std::numeric_limits<double>::infinity()),
            .tamanho = static_cast<std::uint32_t>(pendentes_.size() - inicio),
            .severidade = static_cast<std::uint8_t>(achado.severidade),
        });
        return pendentes_.size() < bloco || esvaziar();
    }

    // Chama escrever(LinhaAchado) em ordem e libera tudo. Falso numa falha de leitura.
    template <class Escrever>
    bool em_ordem(Escrever&& escrever) {
        if (posicoes_.empty() || falhou_) {
            descartar();
            return !falhou_;
        }
        if (!esvaziar()) return false;
        arquivo_.flush();
        const std::size_t pedaco = std::clamp<std::size_t>(memoria_de_leitura / series_.size(), 16 * 1024, bloco);
        // A próxima de cada série no alto do monte: a de severidade mais grave, depois a de
        // maior valor, e no empate a série que chegou antes (a ordem de chegada).
        std::vector<std::size_t> monte;
        monte.reserve(series_.size());
        for (std::size_t i = 0; i < series_.size(); ++i) monte.push_back(i);
        const auto depois = [&](std::size_t a, std::size_t b) { return antes(b, a); };
        std::ranges::make_heap(monte, depois);
        LinhaAchado linha;
        while (!monte.empty()) {
            std::ranges::pop_heap(monte, depois);
            Serie& serie = series_[monte.back()];
            const std::string_view bytes = trazer(serie, posicoes_[serie.proxima].tamanho, pedaco);
            if (falhou_) {
                descartar();
                return false;
            }
            desserializar(bytes, linha);
            escrever(std::as_const(linha));
            if (++serie.proxima == serie.fim) {
                std::string().swap(serie.lidos);
                monte.pop_back();
            } else {
                std::ranges::push_heap(monte, depois);
            }
        }
        descartar();
        return true;
    }

    int erro_sistema() const { return erro_sistema_; }

private:
    static constexpr std::size_t bloco = 1 << 20;
    static constexpr std::size_t memoria_de_leitura = 4 << 20;  // somados os pedaços das séries

    struct Posicao {
        double valor;  // -infinito sem valor em risco: depois dos que têm
        std::uint32_t tamanho;
        std::uint8_t severidade;
    };

    // Os achados [proxima, fim) de `posicoes_`, gravados nessa ordem no arquivo até
    // `fim_no_arquivo`.
    struct Serie {
        std::uint64_t fim_no_arquivo;
        std::size_t fim;
        std::size_t proxima;       // a próxima a sair
        std::uint64_t lido_ate;    // do arquivo, já em `lidos`
        std::string lidos;         // o pedaço da série que está na memória
        std::size_t usados = 0;    // quanto de `lidos` já saiu
    };

    static bool antes(const Posicao& a, const Posicao& b) {
        if (a.severidade != b.severidade) return a.severidade < b.severidade;
        return a.valor > b.valor;
    }

    bool antes(std::size_t serie_a, std::size_t serie_b) const {
        const Posicao& a = posicoes_[series_[serie_a].proxima];
        const Posicao& b = posicoes_[series_[serie_b].proxima];
        if (antes(a, b)) return true;
        if (antes(b, a)) return false;
        return serie_a < serie_b;
    }

    // Os `tamanho` bytes seguintes da série, lendo do arquivo um pedaço quando faltam.
    std::string_view trazer(Serie& s, std::size_t tamanho, std::size_t pedaco) {
        if (s.lidos.size() - s.usados < tamanho) {
            s.lidos.erase(0, s.usados);
            s.usados = 0;
            const std::uint64_t restam = s.fim_no_arquivo - s.lido_ate;
            const std::size_t faltam = tamanho - s.lidos.size();
            const auto pedir = static_cast<std::size_t>(std::min<std::uint64_t>(restam, std::max(faltam, pedaco)));
            const std::size_t antes_da_leitura = s.lidos.size();
            arquivo_.seekg(static_cast<std::streamoff>(s.lido_ate));
            // O tamanho pedido, não o `n` recebido: ao crescer, a string pode passar um `n` maior.
            s.lidos.resize_and_overwrite(antes_da_leitura + pedir, [&](char* dados, std::size_t) {
                arquivo_.read(dados + antes_da_leitura, static_cast<std::streamsize>(pedir));
                return antes_da_leitura + pedir;
            });
            if (!arquivo_ || pedir < faltam) {
                erro_sistema_ = errno;
                falhou_ = true;
                return {};
            }
            s.lido_ate += pedir;
        }
        const std::string_view bytes(s.lidos.data() + s.usados, tamanho);
        s.usados += tamanho;
        return bytes;
    }

    // Ordena a série que está em `pendentes_` e a grava no fim do arquivo.
    bool esvaziar() {
        if (!arquivo_.is_open()) {
            std::random_device aleatorio;
            const fs::path pasta = pasta_.empty() ? fs::temp_directory_path() : pasta_;
            caminho_ = pasta / ("achados-" + std::to_string(aleatorio()) + "-" + std::to_string(aleatorio()) + ".tmp");
            errno = 0;
            arquivo_.open(caminho_, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
            if (!arquivo_.is_open()) return falhar();
        }
        const std::size_t primeira = posicoes_.size() - inicios_.size();
        std::vector<std::uint32_t> ordem(inicios_.size());
        for (std::size_t i = 0; i < ordem.size(); ++i) ordem[i] = static_cast<std::uint32_t>(i);
        std::ranges::stable_sort(ordem, [&](std::uint32_t a, std::uint32_t b) {
            return antes(posicoes_[primeira + a], posicoes_[primeira + b]);
        });
        std::string ordenados;
        ordenados.reserve(pendentes_.size());
        std::vector<Posicao> reordenadas;
        reordenadas.reserve(ordem.size());
        for (const std::uint32_t i : ordem) {
            const Posicao& p = posicoes_[primeira + i];
            ordenados.append(pendentes_, inicios_[i], p.tamanho);
            reordenadas.push_back(p);
        }
        std::ranges::copy(reordenadas, posicoes_.begin() + static_cast<std::ptrdiff_t>(primeira));
        arquivo_.write(ordenados.data(), static_cast<std::streamsize>(ordenados.size()));
        if (!arquivo_) return falhar();
        if (!ordem.empty()) {
            series_.push_back(Serie{.fim_no_arquivo = gravados_ + ordenados.size(), .fim = posicoes_.size(),
                                    .proxima = primeira, .lido_ate = gravados_, .lidos = {}});
        }
        gravados_ += ordenados.size();
        pendentes_.clear();
        inicios_.clear();
        return true;
    }
    bool falhar() {
        erro_sistema_ = errno;
        falhou_ = true;
        return false;
    }

    void descartar() {
        std::vector<Posicao>().swap(posicoes_);
        std::vector<std::size_t>().swap(inicios_);
        std::vector<Serie>().swap(series_);
        std::string().swap(pendentes_);
        if (arquivo_.is_open()) arquivo_.close();
        if (!caminho_.empty()) {
            std::error_code ignorado;
            fs::remove(caminho_, ignorado);
            caminho_.clear();
        }
        gravados_ = 0;
    }

    fs::path pasta_;
    fs::path caminho_;
    std::fstream arquivo_;
    std::vector<Posicao> posicoes_;  // cada série em sequência, já ordenada depois de gravada
    std::vector<std::size_t> inicios_;  // de cada achado da série em `pendentes_`
    std::vector<Serie> series_;
    std::string pendentes_;
    std::uint64_t gravados_ = 0;
    bool falhou_ = false;
    int erro_sistema_ = 0;
};

// Quanto cada regra produziu, para o Resumo e a aba Regras.
struct TotalRegra {
    std::size_t achados = 0;
    std::unordered_set<std::uint64_t> chaves;  // o hash de cada chave: as NF-e atingidas
    TotalSeveridade valor;
};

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
        abas.push_back(resumo);
        livro.larguras(resumo, std::array<double, 6>{34, 16, 16, 16, 11, 60});
        livro.congelar_linhas(resumo, 1);
        livro.preparar_impressao(resumo, 1);
        livro.uma_pagina(resumo);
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
            if (etapa == Etapa::BlocoA) despejar(bloco_a, espera_a, true);
            if (etapa == Etapa::BlocoB) despejar(bloco_b, espera_b, false);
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
                        s.modelo.linhas_dos_nomes > 1 ? f.cabecalho_quebra : f.cabecalho);
        }
        if (s.modelo.linhas_dos_nomes > 1) livro.altura(s.aba, 2, s.modelo.linhas_dos_nomes);
        livro.larguras(s.aba, s.modelo.larguras);
        livro.congelar_linhas(s.aba, linhas_cabecalho);
        livro.preparar_impressao(s.aba, linhas_cabecalho);
        abas.push_back(s.aba);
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
        } else if (!s.modelo.sem_linhas.empty()) {
            livro.texto(s.aba, linhas_cabecalho, 0, std::string(s.modelo.sem_linhas));
        }
        // Sem colunas impressas, a área é uma célula vazia (A2): a aba não sai no papel.
        if (s.modelo.ultima_impressa) {
            livro.area_impressa(s.aba, std::max<lxw_row_t>(s.proxima, linhas_cabecalho + 1) - 1,
                                *s.modelo.ultima_impressa);
        } else {
            livro.fora_da_impressao(s.aba);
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
                      const Chave& chave, lxw_format* formato = nullptr) {
        auto cortado = cortar_para_celula(valor);
        if (!cortado) {
            livro.texto(aba, linha, coluna, valor, formato);
            return;
        }
        livro.texto(aba, linha, coluna, *cortado, formato);
        avisar_corte(chave);
    }

    // Um achado chega: entra nas contagens e espera em disco pelo fim do bloco. O aviso de
    // texto cortado sai agora, na ordem em que os achados chegam.
    void receber(EsperaAchados& espera, const Achado& achado, const ContextoAchado& contexto) {
        for (const std::string* texto : {&achado.regra, &achado.mensagem, &achado.fonte, &contexto.participante,
                                         &contexto.arquivo, &contexto.codigo, &contexto.descricao, &contexto.ncm,
                                         &contexto.cfop, &contexto.destinatario}) {
            if (texto->size() > limite_texto_celula && cortar_para_celula(*texto)) avisar_corte(achado.chave);
        }
        TotalSeveridade& severidade = severidades[static_cast<std::size_t>(achado.severidade)];
        TotalRegra& total = regras[achado.regra];
        ++total.achados;
        total.chaves.insert(std::hash<std::string_view>{}(achado.chave.como_str()));
        // O valor a duas casas e o double da célula, uma vez para as duas somas e a linha.
        std::optional<double> celula;
        if (achado.valor_em_risco) {
            const Decimal arredondado = achado.valor_em_risco->arredondado_duas_casas();
            celula = arredondado.para_double();
            severidade.contar(*achado.valor_em_risco, arredondado, *celula);
            total.valor.contar(*achado.valor_em_risco, arredondado, *celula);
        } else {
            severidade.contar();
            total.valor.contar();
        }
        if (!espera.guardar(achado, contexto, celula) && !erro_espera) {
            erro_espera = erro_relatorio(LXW_ERROR_CREATING_TMPFILE, espera.erro_sistema());
        }
    }

    // Os achados do bloco, do mais grave ao menos e, em cada severidade, do maior valor em
    // risco ao menor; empates na ordem de chegada.
    void despejar(Secao& s, EsperaAchados& espera, bool com_item) {
        const bool lidos = espera.em_ordem([&](const LinhaAchado& l) { escrever_linha(s, l, com_item); });
        if (!lidos && !erro_espera) erro_espera = erro_relatorio(LXW_ERROR_READING_TMPFILE, espera.erro_sistema());
    }

    // Texto já conferido na chegada: aqui só se corta.
    void texto_longo(lxw_worksheet* aba, lxw_row_t linha, lxw_col_t coluna, const std::string& valor,
                     lxw_format* formato = nullptr) {
        if (valor.empty()) return;
        const auto cortado = cortar_para_celula(valor);
        livro.texto(aba, linha, coluna, cortado ? *cortado : valor, formato);
    }

    void escrever_linha(Secao& s, const LinhaAchado& l, bool com_item) {
        const Formatos& f = livro.formatos();
        const lxw_row_t linha = nova_linha(s);
        const RegraMeta* meta = regra(l.regra);
        // A altura segue a Mensagem, que se imprime; o "Como corrigir", numa coluna larga, fica
        // por inteiro na aba Regras e na barra de fórmulas quando não cabe.
        livro.altura_para(s.aba, linha, {{&l.mensagem, s.modelo.larguras[com_item ? 4 : 3]}});
        lxw_col_t coluna = 0;
        livro.texto(s.aba, linha, coluna++, l.chave);
        if (com_item) {
            if (l.item) livro.numero(s.aba, linha, coluna, *l.item);
            ++coluna;
        }
        texto_longo(s.aba, linha, coluna++, l.regra);
        livro.texto(s.aba, linha, coluna++, std::string(rotulo_severidade(static_cast<Severidade>(l.severidade))));
        texto_longo(s.aba, linha, coluna++, l.mensagem, f.quebra);
        if (l.valor) livro.numero(s.aba, linha, coluna, *l.valor, f.moeda);
        ++coluna;
        texto_longo(s.aba, linha, coluna++, l.fonte);
        if (meta) livro.texto(s.aba, linha, coluna, meta->como_corrigir, f.quebra);
        ++coluna;
        if (l.numero) livro.numero(s.aba, linha, coluna, *l.numero);
        ++coluna;
        if (l.serie) livro.numero(s.aba, linha, coluna, *l.serie);
        ++coluna;
        livro.data(s.aba, linha, coluna++, l.emissao);
        texto_longo(s.aba, linha, coluna++, com_item ? participante_a(l) : l.participante);
        if (l.valor_nfe) livro.numero(s.aba, linha, coluna, *l.valor_nfe, f.moeda);
        ++coluna;
        if (l.linha_efd) livro.numero(s.aba, linha, coluna, *l.linha_efd);
        ++coluna;
        texto_longo(s.aba, linha, coluna++, l.arquivo);
        if (com_item) {
            for (const std::string* valor : {&l.codigo, &l.descricao, &l.ncm, &l.cfop}) texto_longo(s.aba, linha, coluna++, *valor);
        }
    }

    // A outra parte de um achado do Bloco A. Sem EFD, o emitente; com ela, o destinatário na
    // nota que a empresa emitiu e o emitente na recebida. Sem a empresa identificada no 0000 toda
    // nota conta como própria, como no Bloco B.
    const std::string& participante_a(const LinhaAchado& l) const {
        if (!empresa) return l.participante;
        const bool propria = empresa->propria(l.documento_emitente);
        return propria ? l.destinatario : l.participante;
    }

    void avisar_corte(const Chave& chave) {
        if (opcoes.ao_cortar_texto && chaves_cortadas.emplace(chave.como_str()).second) opcoes.ao_cortar_texto(chave);
    }

    const RegraMeta* regra(const std::string& id) const {
        if (!opcoes.catalogo) return nullptr;
        const auto achada = opcoes.catalogo->regras.find(id);
        return achada == opcoes.catalogo->regras.end() ? nullptr : &achada->second;
    }

    // As regras do catálogo na ordem do texto, cada uma com os seus achados desta execução.
    void escrever_regras() {
        if (!opcoes.catalogo) {
            concluir(regras_aba);
            return;
        }
        for (const std::string& id : opcoes.catalogo->ordem) {
            const RegraMeta& meta = opcoes.catalogo->regras.at(id);
            const lxw_row_t linha = nova_linha(regras_aba);
            lxw_worksheet* aba = regras_aba.aba;
            livro.altura_para(aba, linha, {{&meta.titulo, larguras_regras[2]}, {&meta.nt_origem, larguras_regras[3]},
                                           {&meta.como_corrigir, larguras_regras[6]}});
            livro.texto(aba, linha, 0, meta.id);
            livro.texto(aba, linha, 1, std::string(rotulo_severidade(meta.severidade)));
            livro.texto(aba, linha, 2, meta.titulo, livro.formatos().quebra);
            livro.texto(aba, linha, 3, meta.nt_origem, livro.formatos().quebra);
            livro.data(aba, linha, 4, meta.vigencia_inicio);
            livro.data(aba, linha, 5, meta.vigencia_fim);
            livro.texto(aba, linha, 6, meta.como_corrigir, livro.formatos().quebra);
            const auto total = regras.find(id);
            livro.numero(aba, linha, 7, total == regras.end() ? 0.0 : static_cast<double>(total->second.achados));
        }
        concluir(regras_aba);
    }

    void escrever_avisos(const std::vector<AvisoExecucao>& avisos) {
        for (const AvisoExecucao& aviso : avisos) {
            const lxw_row_t linha = nova_linha(avisos_aba);
            livro.altura_para(avisos_aba.aba, linha, {{&aviso.texto, larguras_avisos[2]}});
            livro.texto(avisos_aba.aba, linha, 0, aviso.tipo);
            livro.texto(avisos_aba.aba, linha, 1, aviso.origem);
            const auto cortado = cortar_para_celula(aviso.texto);
            livro.texto(avisos_aba.aba, linha, 2, cortado ? *cortado : aviso.texto, livro.formatos().quebra);
        }
        concluir(avisos_aba);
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
        auto contagem = [&](const std::string& texto, std::size_t valor) {
            livro.texto(aba, linha, 0, texto, f.negrito);
            livro.numero(aba, linha, 1, static_cast<double>(valor));
            ++linha;
        };
        rotulo("Competência", fechamento.competencia.empty() ? "(sem EFD — só Bloco A)"
                                                              : fechamento.competencia);
        contagem("NF-e analisadas", fechamento.nfe_analisadas);

        if (fechamento.com_efd) {
            ++linha;
            livro.texto(aba, linha, 0, "Classificação em baldes", f.negrito);
            ++linha;
            contagem("  tradicionais", baldes[static_cast<std::size_t>(Balde::Tradicional)]);
            contagem("  híbridas", baldes[static_cast<std::size_t>(Balde::Hibrido)]);
            contagem("  só IBS/CBS", baldes[static_cast<std::size_t>(Balde::SoIbsCbs)]);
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
        ++linha;

        // O que decide: a execução, os avisos e cada regra.
        ++linha;
        livro.texto(aba, linha, 0, "Execução", f.negrito);
        ++linha;
        for (const auto& [nome, valor] : fechamento.identificacao) {
            if (!valor.empty()) rotulo("  " + nome, valor);
        }
        contagem("Avisos (aba Avisos)", fechamento.avisos.size());

        if (!fechamento.totais.empty()) {
            ++linha;
            livro.texto(aba, linha, 0, "Totais do mês", f.cabecalho);
            livro.texto(aba, linha, 1, "Emissão própria", f.cabecalho_moeda);
            livro.texto(aba, linha, 2, "Recebidas", f.cabecalho_moeda);
            ++linha;
            for (const TotalMes& total : fechamento.totais) {
                livro.texto(aba, linha, 0, total.rotulo, f.negrito);
                lxw_col_t coluna = 1;
                for (const std::optional<Decimal>& valor : {total.propria, total.recebida}) {
                    if (valor) livro.numero(aba, linha, coluna, valor_para_celula(*valor), total.moeda ? f.moeda : nullptr);
                    ++coluna;
                }
                ++linha;
            }
        }

        ++linha;
        const std::array<std::string_view, 6> cabecalho{"Por regra", "Achados", "NF-e", "Valor em risco",
                                                        "Severidade", "Título"};
        for (std::size_t i = 0; i < cabecalho.size(); ++i) {
            livro.texto(aba, linha, static_cast<lxw_col_t>(i), std::string(cabecalho[i]),
                        i == 3 ? f.cabecalho_moeda : f.cabecalho);
        }
        ++linha;
        auto linha_regra = [&](const std::string& id, const TotalRegra& total) {
            livro.texto(aba, linha, 0, "  " + id, f.negrito);
            livro.numero(aba, linha, 1, static_cast<double>(total.achados));
            livro.numero(aba, linha, 2, static_cast<double>(total.chaves.size()));
            livro.numero(aba, linha, 3, total.valor.para_celula(), f.moeda);
            if (const RegraMeta* meta = regra(id)) {
                livro.texto(aba, linha, 4, std::string(rotulo_severidade(meta->severidade)));
                livro.texto(aba, linha, 5, meta->titulo);
            }
            ++linha;
        };
        // As do catálogo na ordem dele (as que não dispararam, com zero); depois alguma de fora.
        const TotalRegra nenhum;
        if (opcoes.catalogo) {
            for (const std::string& id : opcoes.catalogo->ordem) {
                const auto total = regras.find(id);
                linha_regra(id, total == regras.end() ? nenhum : total->second);
            }
        }
        std::vector<std::string> fora;
        for (const auto& [id, total] : regras) {
            if (!regra(id)) fora.push_back(id);
        }
        std::ranges::sort(fora);
        for (const std::string& id : fora) linha_regra(id, regras.at(id));
    }

    OpcoesRelatorio opcoes;
    fs::path caminho;
    Livro livro;
    lxw_row_t limite_linhas = linhas_por_aba_no_formato;
    lxw_worksheet* resumo = nullptr;
    Secao bloco_a{modelo_bloco_a};
    Secao bloco_b{modelo_bloco_b};
    Secao classificacao{modelo_classificacao};
    Secao regras_aba{modelo_regras};
    Secao avisos_aba{modelo_avisos};
    std::unordered_map<std::string, TotalRegra> regras;
    std::vector<lxw_worksheet*> abas;  // todas, o Resumo primeiro
    EsperaAchados espera_a{opcoes.pasta_temporaria};
    EsperaAchados espera_b{opcoes.pasta_temporaria};
    std::optional<ErroRelatorio> erro_espera;
    Etapa etapa = Etapa::BlocoA;
    bool fechado = false;
    std::array<TotalSeveridade, 3> severidades;  // na ordem do enum Severidade
    std::array<std::size_t, 3> baldes{};         // na ordem do enum Balde
    std::unordered_set<std::string> chaves_cortadas;
    std::optional<EmpresaEfd> empresa;  // a da EFD, quando conhecida
};

EscritorRelatorio::EscritorRelatorio(const std::filesystem::path& caminho, OpcoesRelatorio opcoes)
    : estado_(std::make_unique<Estado>(caminho, std::move(opcoes))) {}

EscritorRelatorio::~EscritorRelatorio() = default;

void EscritorRelatorio::conhecer_empresa(const EmpresaEfd& empresa) {
    assert(estado_->etapa == Estado::Etapa::BlocoA && "a empresa chega antes do Bloco B");
    estado_->empresa.emplace(empresa);
}

void EscritorRelatorio::escrever_achado_a(const Achado& achado, const ContextoAchado& contexto) {
    if (!estado_->livro.ok()) return;
    estado_->avancar_ate(Estado::Etapa::BlocoA);
    estado_->receber(estado_->espera_a, achado, contexto);
}

void EscritorRelatorio::escrever_achado_b(const Achado& achado, const ContextoAchado& contexto) {
    if (!estado_->livro.ok()) return;
    estado_->avancar_ate(Estado::Etapa::BlocoB);
    estado_->receber(estado_->espera_b, achado, contexto);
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
    e.escrever_regras();
    e.escrever_avisos(fechamento.avisos);
    e.escrever_resumo(fechamento);
    // O cabeçalho das páginas só se sabe no fim (a empresa vem da EFD, lida depois do Bloco A).
    std::string cabecalho;
    if (!fechamento.empresa.empty()) cabecalho += "&L" + cabecalho_sem_codigos(fechamento.empresa);
    if (!fechamento.competencia.empty()) cabecalho += "&Rcompetência " + fechamento.competencia;
    for (lxw_worksheet* aba : e.abas) e.livro.cabecalho_pagina(aba, cabecalho);
    if (e.erro_espera) return std::unexpected(std::move(*e.erro_espera));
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
    if (dados.empresa_da_efd) escritor.conhecer_empresa(*dados.empresa_da_efd);
    const ContextoAchado nenhum;
    auto contexto = [&](const std::vector<ContextoAchado>* contextos, std::size_t i) -> const ContextoAchado& {
        return contextos && i < contextos->size() ? (*contextos)[i] : nenhum;
    };
    for (std::size_t i = 0; i < dados.achados_a.size(); ++i) {
        escritor.escrever_achado_a(dados.achados_a[i], contexto(dados.contextos_a, i));
    }
    if (dados.resultado_b) {
        const std::vector<Achado>& achados_b = dados.resultado_b->achados;
        for (std::size_t i = 0; i < achados_b.size(); ++i) {
            escritor.escrever_achado_b(achados_b[i], contexto(dados.contextos_b, i));
        }
        for (const ClassificacaoNfe& c : dados.resultado_b->classificacoes) {
            escritor.escrever_classificacao(c);
        }
    }
    return escritor.fechar(FechamentoRelatorio{
        .competencia = dados.competencia,
        .nfe_analisadas = dados.nfe_analisadas,
        .com_efd = dados.resultado_b != nullptr,
        .avisos = dados.avisos,
        .empresa = dados.empresa,
        .identificacao = dados.identificacao,
        .totais = dados.totais,
    });
}

}  // namespace conferix
